// The mtbridge tool's pure parts: ISO 8601 and OLE dates, the host's step
// parser, and the stitching of long histories from 300-bar requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "bridge/block.h"
#include "bridge/time_conversion.h"
#include "tools/mtbridge/args.h"
#include "tools/mtbridge/host_figures.h"
#include "tools/mtbridge/host_history.h"
#include "tools/mtbridge/host_script.h"
#include "tools/mtbridge/json.h"
#include "tools/mtbridge/oledate.h"
#include "tools/mtbridge/terminal_options.h"

namespace {

// --- dates -------------------------------------------------------------------

struct DateCase {
  // Only the full form with T and whole seconds stands here, since the text must also come back
  // unchanged from the date.
  const char* iso;
  // Whole days from 1899-12-30 with the time as a fraction. Before day zero the fraction is
  // subtracted: 06:00 on day -1 is -1 - 0.25 = -1.25, not -0.75.
  double ole;
};

// Canonical texts and their OLE dates: leap days, the 1900 common year, and
// dates before 1899-12-30, whose whole days count back while the fraction
// counts forward.
const DateCase kDates[] = {
    {"1899-12-30T00:00:00", 0.0},
    {"1899-12-31T00:00:00", 1.0},
    {"1899-12-30T06:00:00", 0.25},
    {"1899-12-29T00:00:00", -1.0},
    {"1899-12-29T06:00:00", -1.25},
    {"1899-12-28T18:00:00", -2.75},
    {"1899-01-01T12:00:00", -363.5},
    {"1900-02-28T00:00:00", 60.0},
    {"1900-03-01T00:00:00", 61.0},
    {"1970-01-01T00:00:00", 25569.0},
    {"2000-02-29T00:00:00", 36585.0},
    {"2024-02-29T12:00:00", 45351.5},
    {"2026-12-18T14:00:00", 46374.0 + 14.0 / 24.0},
    {"1600-02-29T00:00:00", -109512.0},
    {"0100-01-01T00:00:00", -657434.0},
    {"9999-12-31T23:59:59", 2958465.0 + 86399.0 / 86400.0},
};

// Runs the table in both directions, so an error in one conversion can't be hidden by the opposite
// error in the other.
TEST(OleDate, IsoAndOleBothWays) {
  for (const DateCase& c : kDates) {
    // A start value far from every date in the table makes a call that reports success without
    // writing its result fail below.
    double d = -1e9;
    ASSERT_TRUE(mtb::OleFromIso(c.iso, &d)) << c.iso;
    // 1e-9 of a day is about 86 microseconds: room for floating-point noise, far less than one
    // second.
    EXPECT_NEAR(d, c.ole, 1e-9) << c.iso;
    EXPECT_EQ(mtb::IsoFromOle(c.ole), c.iso);
  }
}

// These forms are checked in one direction only, as the formatter writes a full date and time in
// whole seconds and would not give the same text back.
TEST(OleDate, ShorterFormsAndFractions) {
  struct {
    const char* iso;
    double ole;
  } cases[] = {
      {"2026-12-18", 46374.0},
      {"2026-12-18T14:00", 46374.0 + 14.0 / 24.0},
      {"2026-12-18 14:00:30", 46374.0 + (14 * 3600 + 30) / 86400.0},
      {"1970-01-01T00:00:00.5", 25569.0 + 0.5 / 86400.0},
      {"1899-12-29T00:00:00.5", -1.0 - 0.5 / 86400.0},
  };
  for (const auto& c : cases) {
    // Needs no start value: ASSERT_TRUE leaves the test before d is read if the parse fails.
    double d;
    ASSERT_TRUE(mtb::OleFromIso(c.iso, &d)) << c.iso;
    // Half a second is about 5.8e-6 of a day, so a parser that dropped the fraction would miss
    // this tolerance by far.
    EXPECT_NEAR(d, c.ole, 1e-10) << c.iso;
  }
}

// Covers both bad calendar values and bad form. 1900 is refused as a leap year because a century
// needs to divide by 400, and zone suffixes and trailing blanks are refused instead of being
// ignored.
TEST(OleDate, RejectsWhatIsNoCalendarTime) {
  const char* bad[] = {
      "", "2026", "26-12-18", "2026-12-1", "2026/12/18", "2023-02-29", "1900-02-29", "2026-13-01", "2026-00-10",
      "2026-04-31", "2026-12-18T24:00:00", "2026-12-18T14:60", "2026-12-18T14:00:60", "2026-12-18T14",
      "2026-12-18T14:00:00.", "2026-12-18T14:00:00Z", "2026-12-18T14:00:00+02:00", "2026-12-18X14:00",
      "0099-12-31", "2026-12-18T14:00:00 ",
  };
  for (const char* s : bad) {
    double d = 123.0;
    EXPECT_FALSE(mtb::OleFromIso(s, &d)) << s;
    // A failed parse must leave the caller's value as it was, so 123.0 has to survive.
    EXPECT_EQ(d, 123.0) << s;
  }
}

// The rounding has to carry into minutes and days: 59.6 s becomes 00:01:00, and 0.9999999999 of a
// day, some 9 microseconds short of midnight, becomes the next date. Dates that are not finite or
// lie outside the supported years give the text "invalid".
TEST(OleDate, FormattingRoundsToTheSecondOnEitherSideOfDayZero) {
  struct {
    double ole;
    const char* iso;
  } cases[] = {
      {0.9999999999, "1899-12-31T00:00:00"},
      // Day -1 at 23:59:59.99 ends where day 0 begins, and day 0 late in the
      // evening (written -0.99...) rounds into 1899-12-31.
      {-1.9999999999, "1899-12-30T00:00:00"},
      {-0.9999999999, "1899-12-31T00:00:00"},
      {25569.0 + 59.4 / 86400.0, "1970-01-01T00:00:59"},
      {25569.0 + 59.6 / 86400.0, "1970-01-01T00:01:00"},
      // A bar time as the terminal side writes it: seconds / 86400 + epoch.
      {1712345678 / 86400.0 + 25569.0, "2024-04-05T19:34:38"},
      {std::nan(""), "invalid"},
      {INFINITY, "invalid"},
      {1e10, "invalid"},
      {-700000.0, "invalid"},
  };
  for (const auto& c : cases) EXPECT_EQ(mtb::IsoFromOle(c.ole), c.iso) << c.ole;
}

// The values sit on and beside minute and day borders on both sides of 1970, and include
// 1900-01-01, 1899-12-31 and the last second of the year 9999.
TEST(OleDate, CalendarSecondsRoundTrip) {
  const int64_t seconds[] = {0, 1, 59, 60, 86399, 86400, -1, -86399, -86400, -86401, 1712345678, -2208988800LL,
                             -2209075200LL, 253402300799LL};
  for (int64_t s : seconds) {
    int64_t back = 0;
    ASSERT_TRUE(mtb::CalendarSecondsFromOle(mtb::OleFromCalendarSeconds(s), &back)) << s;
    EXPECT_EQ(back, s);
  }
  // 1899-12-30 is -2209161600 s; the day before it at 06:00 is OLE -1.25.
  EXPECT_DOUBLE_EQ(mtb::OleFromCalendarSeconds(-2209161600LL - 86400 + 6 * 3600), -1.25);
}

// The library truncates when it turns a host date into terminal seconds, so
// the plain seconds / 86400 + epoch can arrive one second short. The dates
// the history download sends must arrive exact.
TEST(OleDate, RequestDatesArriveAsTheirOwnSecond) {
  velmora::SetAttachedBlock(nullptr);  // no block: time shift 0
  bool plainLoses = false;
  // A step of 7 shares no factor with the 86400 seconds of a day, so the samples don't keep
  // hitting the same times of day. The range spans more than a day on each side of 1970, and the
  // second check repeats it around a date in 2023.
  for (int64_t s = -100000; s <= 100000; s += 7) {
    EXPECT_EQ(velmora::TerminalSecondsFromDate(mtb::RequestDate(s)), s) << s;
    EXPECT_EQ(velmora::TerminalSecondsFromDate(mtb::RequestDate(1700000000 + s)), 1700000000 + s);
    // Remembers whether the plain formula lost a second at least once. After the first loss the
    // left side is true and the conversion is no longer called.
    plainLoses = plainLoses || velmora::TerminalSecondsFromDate(mtb::kOleEpoch1970 + s / 86400.0) != s;
  }
  // Proves the premise: if the plain formula were exact for all samples, the two checks in the
  // loop would pass even without the special request date.
  EXPECT_TRUE(plainLoses) << "the plain conversion never lost a second: this test checks nothing";
}

// --- the host's steps ----------------------------------------------------------

mtb::Step Parse(const std::string& line) {
  std::vector<std::string> words;
  std::string error;
  // EXPECT and not ASSERT, because ASSERT can only return from a void function. After a failure
  // the helper carries on, so the caller's own checks may fail as well.
  EXPECT_TRUE(mtb::SplitLine(line, &words, &error)) << line << ": " << error;
  mtb::Step s;
  EXPECT_TRUE(mtb::ParseStep(words, &s, &error)) << line << ": " << error;
  return s;
}

// Returns the message from whichever stage refuses the line, splitting or parsing, and an empty
// text if the line is accepted. A refusal without a message becomes "(empty error)", so that it
// can't be mistaken for success.
std::string ParseError(const std::string& line) {
  std::vector<std::string> words;
  std::string error;
  if (!mtb::SplitLine(line, &words, &error)) return error;
  mtb::Step s;
  if (mtb::ParseStep(words, &s, &error)) return "";
  return error.empty() ? "(empty error)" : error;
}

TEST(HostScript, StepsAndTheirArguments) {
  mtb::Step s = Parse("login 123 --real");
  EXPECT_EQ(s.kind, mtb::StepKind::Login);
  EXPECT_EQ(s.account, "123");
  EXPECT_TRUE(s.real);
  EXPECT_FALSE(Parse("login 123").real);

  // The slash belongs to the asset name and must not split it.
  EXPECT_EQ(Parse("buy EUR/USD -5 -1").asset, "EUR/USD");

  s = Parse("history EURUSD 2026-01-05 2026-01-06T12:00 60 100 --csv out.csv");
  EXPECT_EQ(s.kind, mtb::StepKind::History);
  // A date without a time means midnight, hence the whole number; 12:00 on the following day adds
  // 1.5 to it.
  EXPECT_DOUBLE_EQ(s.start, 46027.0);
  EXPECT_DOUBLE_EQ(s.end, 46028.5);
  EXPECT_EQ(s.period, 60);
  EXPECT_EQ(s.maxBars, 100);
  EXPECT_EQ(s.csv, "out.csv");
  // MAXBARS may be left out and is then 300, which is also the largest value accepted.
  EXPECT_EQ(Parse("history EURUSD 2026-01-05 2026-01-06 5").maxBars, 300);
}

// The numbers of the trading and timing steps land in their fields (poll and
// timeout carry their milliseconds as the command's number too); the fields a
// step does not use keep 0.
TEST(HostScript, StepNumbers) {
  using K = mtb::StepKind;
  // One row lists the expected value of every number field, including the unused ones, so a number
  // that lands in a neighbouring field is caught twice: in the field it missed and in the one it
  // hit.
  struct {
    const char* line;
    K kind;
    int32_t id, amount;
    double price;
    int32_t command;
    int64_t number;
    int32_t ms;
  } cases[] = {
      {"buy EUR/USD -5 -1", K::Buy, 0, -5, -1.0, 0, 0, 0},
      {"buy EURUSD 10", K::Buy, 0, 10, 0.0, 0, 0, 0},
      {"sell 7 3", K::Sell, 7, 3, 0.0, 0, 0, 0},
      {"stop 7 1.0825", K::Stop, 7, 0, 1.0825, 0, 0, 0},
      {"poll 5", K::Poll, 0, 0, 0.0, 169, 5, 5},
      {"timeout 0", K::Timeout, 0, 0, 0.0, 170, 0, 0},
      {"sleep 250", K::Sleep, 0, 0, 0.0, 0, 0, 250},
  };
  for (const auto& c : cases) {
    const mtb::Step s = Parse(c.line);
    EXPECT_EQ(s.kind, c.kind) << c.line;
    EXPECT_EQ(s.id, c.id) << c.line;
    EXPECT_EQ(s.amount, c.amount) << c.line;
    // An exact comparison is fine here, as the step's text and the literal spell the same short
    // decimal.
    EXPECT_EQ(s.price, c.price) << c.line;
    EXPECT_EQ(s.command, c.command) << c.line;
    EXPECT_EQ(s.number, c.number) << c.line;
    EXPECT_EQ(s.ms, c.ms) << c.line;
  }
}

// How each command's parameter is packed: what the library copies out of
// an array must exist, and no argument the user gave may be dropped.
TEST(HostScript, CommandParameters) {
  // The command code decides how the rest of the line is read: as one number, as an array of
  // doubles, or as text.
  struct {
    const char* line;
    mtb::ParamKind kind;
    // The length counts as much as the values. A short argument list is padded with zeros to the
    // size the command needs: 282 with the single argument 1 gives {1, 0, 0}, and 280 with none
    // gives five zeros.
    std::vector<double> array;
    // The words after the code are joined with single blanks. Quotes keep inner blanks as typed,
    // and a word such as --x is text here, not an option.
    const char* text;
    // Both -1 and 4294967295 are accepted and kept as distinct values, so the field needs 64 bits
    // even though the argument is limited to what fits in 32, signed or unsigned.
    int64_t number;
  } cases[] = {
      {"command 1000", mtb::ParamKind::Number, {}, "", 0},
      {"command 1010 -1", mtb::ParamKind::Number, {}, "", -1},
      {"command 1010 4294967295", mtb::ParamKind::Number, {}, "", 4294967295LL},
      {"command 171 7", mtb::ParamKind::Number, {}, "", 7},
      {"command 135 2.5", mtb::ParamKind::Array, {2.5}, "", 0},
      {"command 281 1.5 2.5 3.5 4.5", mtb::ParamKind::Array, {1.5, 2.5, 3.5, 4.5}, "", 0},
      {"command 282 1", mtb::ParamKind::Array, {1, 0, 0}, "", 0},
      {"command 280", mtb::ParamKind::Array, {0, 0, 0, 0, 0}, "", 0},
      {"command 289 1 2 3 4 5", mtb::ParamKind::Array, {1, 2, 3, 4, 5}, "", 0},
      {"command 3999 1 2 3 4 5 6 7 8", mtb::ParamKind::Array, {1, 2, 3, 4, 5, 6, 7, 8}, "", 0},
      {"command 180 hello world", mtb::ParamKind::Text, {}, "hello world", 0},
      {"command 180 \"two  blanks\"", mtb::ParamKind::Text, {}, "two  blanks", 0},
      {"command 131", mtb::ParamKind::Text, {}, "", 0},
      {"command 4999 12 --x", mtb::ParamKind::Text, {}, "12 --x", 0},
      {"command 190 3", mtb::ParamKind::Number, {}, "", 3},
      {"command 2999 3", mtb::ParamKind::Number, {}, "", 3},
  };
  for (const auto& c : cases) {
    const mtb::Step s = Parse(c.line);
    EXPECT_EQ(s.kind, mtb::StepKind::Command) << c.line;
    EXPECT_EQ(s.param, c.kind) << c.line;
    EXPECT_EQ(s.array, c.array) << c.line;
    EXPECT_EQ(s.text, c.text) << c.line;
    EXPECT_EQ(s.number, c.number) << c.line;
  }
}

TEST(HostScript, Errors) {
  // The rows hold a wrong line and a part of the message it must give. Some parts name just the
  // argument at fault, others pin the full wording with the accepted range.
  struct {
    std::string line;
    // Must not be empty: an empty text is found in every string, so the row would pass even for a
    // line that was accepted.
    std::string says;
  } cases[] = {
      {"fly EURUSD", "unknown step"},
      {"login", "usage: login"},
      {"login 1 2", "usage: login"},
      {"login 1 --fast", "unknown option"},
      {"time now", "usage: time"},
      {"buy EURUSD ten", "AMOUNT"},
      {"buy EURUSD 99999999999", "AMOUNT"},
      {"buy EURUSD 1 nan", "STOP"},
      {"trade 1.5", "ID"},
      {"stop 1", "usage: stop"},
      {"history EURUSD 2026-01-06 2026-01-05 60", "earlier"},
      {"history EURUSD 2026-01-05 2026-01-05 60", "earlier"},
      {"history EURUSD 2026-02-30 2026-03-05 60", "START"},
      {"history EURUSD 2026-01-05 tomorrow 60", "END"},
      {"history EURUSD 2026-01-05 2026-01-06 0", "PERIOD"},
      {"history EURUSD 2026-01-05 2026-01-06 60 301", "MAXBARS"},
      {"history EURUSD 2026-01-05 2026-01-06 60 0", "MAXBARS"},
      {"history EURUSD 2026-01-05 2026-01-06 60 --csv", "--csv"},
      {"command", "usage: command"},
      {"command x", "whole number"},
      {"command 281 1 2 3 4 5", "at most 4"},
      {"command 135 1 2", "at most 1"},
      {"command 3000 a", "not a number"},
      {"command 1010 4294967296", "32-bit"},
      {"command 1010 1 2", "one number"},
      {"sleep -1", "MS '-1' is out of range (0 to 86400000)"},
      {"poll fast", "MS 'fast' is not a whole number (1 to 60000)"},
      // Numbers out of range say so, with the range, however long they are.
      {"buy EURUSD 99999999999", "AMOUNT '99999999999' is out of range (-2147483648 to 2147483647)"},
      {"buy EURUSD " + std::string(2000, '9'), "out of range"},
      {"buy EURUSD 1 1e400", "STOP '1e400' is out of range"},
      {"stop 1 inf", "PRICE 'inf' is not a number"},
      {"login abc", "ACCOUNT 'abc' is not an account number"},
      {"login +123", "ACCOUNT '+123' is not an account number"},
      {"login 0", "not an account number"},
      {"login " + std::string(19, '1'), "not an account number"},
      {"poll 0", "MS '0' is out of range (1 to 60000)"},
      {"timeout -5", "MS '-5' is out of range (0 to 3600000)"},
      {"trade 0", "ID '0' is out of range (1 to 2147483647)"},
      {"sell 3 -1", "AMOUNT '-1' is out of range (0 to 2147483647)"},
      {"history EURUSD 1969-12-31 2026-01-06 60", "START '1969-12-31' is out of range (1970-01-01T00:00:00 to 2038-01-19T03:14:07)"},
      {"history EURUSD 2026-01-05 2038-01-19T03:14:08 60", "END"},
      {"history EURUSD 2026-01-05 2026-01-06 1441", "PERIOD '1441' is out of range (1 to 1440)"},
      {"command 281 1 inf", "argument 2 'inf' is not a number"},
      {"login \"123", "unterminated"},
  };
  for (const auto& c : cases) {
    // An accepted line gives an empty text, in which the expected part can't be found, so it fails
    // the check below like a wrong message does.
    const std::string e = ParseError(c.line);
    // The line is cut to 80 characters because one of the cases carries 2000 digits.
    EXPECT_NE(e.find(c.says), std::string::npos) << c.line.substr(0, 80) << " gave: " << (e.empty() ? "no error" : e);
  }
}

TEST(HostScript, CommandLineSeparatorsAndScripts) {
  // Both "--" and ";" end a step. The empty step between the two semicolons and the one after the
  // last "--" are dropped, which leaves three steps.
  const std::vector<std::string> args = {"login", "1", "--", "time", ";", ";", "quote", "EURUSD", "--"};
  const auto steps = mtb::SplitSteps(args);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0], (std::vector<std::string>{"login", "1"}));
  EXPECT_EQ(steps[1], (std::vector<std::string>{"time"}));
  EXPECT_EQ(steps[2], (std::vector<std::string>{"quote", "EURUSD"}));

  std::vector<mtb::Step> script;
  std::string error;
  ASSERT_TRUE(mtb::ParseScript("# a session\r\nlogin 1\n\n   \ntime  # the clock\r\ncommand 180 \"a # b\"", &script,
                               &error))
      << error;
  ASSERT_EQ(script.size(), 3u);
  EXPECT_EQ(script[0].line, 2);
  EXPECT_EQ(script[1].kind, mtb::StepKind::Time);
  EXPECT_EQ(script[1].line, 5);
  // A # inside quotes is part of the text and starts no comment.
  EXPECT_EQ(script[2].text, "a # b");

  script.clear();
  EXPECT_FALSE(mtb::ParseScript("login 1\ntime\nbuy EURUSD\n", &script, &error));
  // Searching backwards from position 0 can only match at the very start, so this asks for the
  // message to begin with the number of the script's faulty line. There, buy lacks its amount.
  EXPECT_EQ(error.rfind("line 3:", 0), 0u) << error;
}

// --- numbers on the command line ----------------------------------------------

TEST(Args, WholeNumbersInRange) {
  // Two kinds of refusal are kept apart: text that is no plain decimal integer, and an integer
  // outside the limits, however many digits it has.
  struct {
    std::string text;
    // Both limits are included: with 0 to 10, the text "10" is accepted and "11" refused.
    int64_t lo, hi;
    bool ok;
    int64_t value;
    // Looked at only when the parse is expected to fail; value, in turn, only when it should
    // succeed.
    const char* says;
  } cases[] = {
      {"0", 0, 10, true, 0, ""},
      {"-7", -10, 10, true, -7, ""},
      {"10", 0, 10, true, 10, ""},
      {"11", 0, 10, false, 0, "'11' is out of range (0 to 10)"},
      {"-1", 0, 10, false, 0, "out of range"},
      {"9223372036854775807", INT64_MIN, INT64_MAX, true, INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, INT64_MAX, true, INT64_MIN, ""},
      {"9223372036854775808", INT64_MIN, INT64_MAX, false, 0, "out of range"},
      {"-9223372036854775809", INT64_MIN, INT64_MAX, false, 0, "out of range"},
      {std::string(40, '9'), 0, 10, false, 0, "out of range"},
      {std::string(2000, '9') + "x", 0, 10, false, 0, "...' is not a whole number"},
      {"", 0, 10, false, 0, "'' is not a whole number"},
      {"-", 0, 10, false, 0, "not a whole number"},
      {"+5", 0, 10, false, 0, "not a whole number"},
      {" 5", 0, 10, false, 0, "not a whole number"},
      {"5 ", 0, 10, false, 0, "not a whole number"},
      {"0x10", 0, 100, false, 0, "not a whole number"},
      {"1e2", 0, 1000, false, 0, "not a whole number"},
      {"3.0", 0, 10, false, 0, "not a whole number"},
  };
  for (const auto& c : cases) {
    // A value outside what the rows expect, so that both a missing write on success and a stray
    // write on failure show up.
    int64_t v = -99;
    std::string why;
    const bool ok = mtb::ParseWhole(c.text, c.lo, c.hi, &v, &why);
    // Names the case in a failure report, shortened because some texts are thousands of characters
    // long.
    SCOPED_TRACE(c.text.substr(0, 50));
    EXPECT_EQ(ok, c.ok) << why;
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    } else {
      EXPECT_EQ(v, -99) << "a failed parse leaves the value alone";
      EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
    // Holds for the 2000-digit text too, so the message has to shorten what it quotes; the
    // expected "...'" in that row is the end of such a shortened quote.
    EXPECT_LE(why.size(), 120u) << "a message is one readable line";
  }
}

TEST(Args, RealNumbersFiniteAndInRange) {
  // A number too large for a double, such as 1e400, is reported as out of range, while the
  // spelled-out inf and nan count as no number at all. Hexadecimal floats, which strtod would
  // take, are refused.
  struct {
    const char* text;
    bool ok;
    double value;
    const char* says;
  } cases[] = {
      {"1.5", true, 1.5, ""},
      {"-2", true, -2, ""},
      {"1e-3", true, 0.001, ""},
      {"1e-400", true, 0.0, ""},  // an underflow is a (tiny) number, not an error
      {"1e400", false, 0, "'1e400' is out of range (-1e+06 to 1e+06)"},
      {"-1e400", false, 0, "out of range"},
      {"2000000", false, 0, "out of range"},
      {"inf", false, 0, "not a number"},
      {"-infinity", false, 0, "not a number"},
      {"nan", false, 0, "not a number"},
      {"0x1p3", false, 0, "not a number"},
      {"", false, 0, "not a number"},
      {".", false, 0, "not a number"},
      {"1.5x", false, 0, "not a number"},
      {"1..5", false, 0, "not a number"},
  };
  for (const auto& c : cases) {
    double v = -99;
    std::string why;
    // The limits are themselves part of what is tested: 2000000 is a fine double and fails only
    // because it exceeds 1e6.
    const bool ok = mtb::ParseReal(c.text, -1e6, 1e6, &v, &why);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ok, c.ok) << why;
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    } else {
      EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
  }
}

// --- figures for reading ---------------------------------------------------------

TEST(Figures, PricesAtTheAssetsPrecisionMoneyAtTwoDecimals) {
  // Digits come from the size of the price step: 0.001 gives 3, and a step of 1 or more gives 0.
  // Noise in the last bits, as in 9.999999999999999e-06, must not change the 5, tiny steps stop at
  // 10 digits, and -1 marks a step that is zero, negative or not finite.
  struct {
    double point;
    int digits;
  } points[] = {
      {1e-05, 5}, {1.0000000000000006e-05, 5}, {9.999999999999999e-06, 5}, {0.001, 3}, {0.01, 2}, {0.1, 1},
      {1.0, 0},   {10.0, 0}, {1e-12, 10}, {0.0, -1}, {-0.01, -1}, {std::nan(""), -1}, {INFINITY, -1},
  };
  for (const auto& p : points) EXPECT_EQ(mtb::DigitsFromPoint(p.point), p.digits) << p.point;

  // With known digits the price has a fixed number of decimals, trailing zeros included, so 156.2
  // at 3 digits reads 156.200.
  EXPECT_EQ(mtb::PriceText(1.07189, 5), "1.07189");
  EXPECT_EQ(mtb::PriceText(0.0001, 5), "0.00010");
  EXPECT_EQ(mtb::PriceText(156.2, 3), "156.200");
  // With -1, the value for unknown digits, the text is a short form that hides the floating-point
  // tail.
  EXPECT_EQ(mtb::PriceText(1.0851200000000001, -1), "1.08512");
  EXPECT_EQ(mtb::PriceText(-INFINITY, 5), "-inf");
  // 1e300 has 301 digits before the point; the point and 5 decimals bring the text to 307
  // characters.
  EXPECT_EQ(mtb::PriceText(1e300, 5).size(), 307u) << "a huge price is printed whole, not cut";
  EXPECT_EQ(mtb::MoneyText(-0.8999999999992347), "-0.90");
  EXPECT_EQ(mtb::MoneyText(9997.899999999998), "9997.90");
  EXPECT_EQ(mtb::MoneyText(std::nan("")), "nan");
  // Unlike money, a general figure gets no padding: the same value reads 9997.9 here and 9997.90
  // above.
  EXPECT_EQ(mtb::FigureText(9997.899999999998), "9997.9");
  // Ten digits must survive; the usual six significant digits would turn this into 4.29497e+09.
  EXPECT_EQ(mtb::FigureText(4294967295.0), "4294967295");
}

// --- history stitching -----------------------------------------------------------

constexpr int64_t kT0 = 1767571200;  // 2026-01-05T00:00:00, a Monday

// A terminal's bar store: bars at the given server seconds. It answers like
// the bridge expert: the bars whose open time lies in [start, end], at most
// the count asked, from the newest or the oldest end, in either order.
struct FakeTerminal {
  // Must stay ascending, since Fetch takes the newest bars from the back and the oldest from the
  // front without sorting.
  std::vector<int64_t> times;  // ascending
  bool newestFirst = true;     // which end of the range a full batch comes from
  bool descending = true;      // order of delivery
  // Lets a test compare the requests that arrived with the number the download reports.
  int calls = 0;

  // Collects the bars in the range, cuts the list to one batch from the chosen end, puts it in
  // delivery order and writes it to out, which needs room for as many bars as are returned. An
  // empty range returns 0 and leaves out alone.
  int32_t Fetch(double a, double b, int32_t maxBars, VelmoraBar* out) {
    ++calls;
    const int64_t s = velmora::TerminalSecondsFromDate(a), e = velmora::TerminalSecondsFromDate(b);
    std::vector<int64_t> in;
    for (int64_t t : times)
      if (t >= s && t <= e) in.push_back(t);
    // 300 is the ceiling for one answer even if more are asked for.
    const size_t n = std::min<size_t>(in.size(), static_cast<size_t>(std::min(maxBars, 300)));
    // With 301 bars in the range and the newest end chosen, this takes the last 300 and leaves the
    // oldest one for a later request.
    std::vector<int64_t> pick(newestFirst ? in.end() - static_cast<long>(n) : in.begin(),
                              newestFirst ? in.end() : in.begin() + static_cast<long>(n));
    if (descending) std::reverse(pick.begin(), pick.end());
    for (size_t i = 0; i < pick.size(); ++i) {
      out[i] = VelmoraBar{};
      out[i].time = velmora::DateFromTerminalSeconds(static_cast<int32_t>(pick[i]));
      // Marks the bar with a price derived from its time, so a test can tell if a price ended up
      // with another bar's time. The bar at kT0 gets 200, the one a minute later 260.
      out[i].in0 = static_cast<float>(pick[i] % 1000);
    }
    return static_cast<int32_t>(n);
  }
};

// Both ends are included: a span of 299 steps gives 300 bars. The step has to be positive or the
// loop would not end.
std::vector<int64_t> Bars(int64_t from, int64_t to, int64_t step) {
  std::vector<int64_t> v;
  for (int64_t t = from; t <= to; t += step) v.push_back(t);
  return v;
}

// Turns bar dates back into seconds since 1970, day 25569. It rounds because the product can fall
// just below the whole second, and truncating would then give the second before.
std::vector<int64_t> Seconds(const std::vector<VelmoraBar>& bars) {
  std::vector<int64_t> v;
  for (const VelmoraBar& b : bars) v.push_back(std::llround((b.time - 25569.0) * 86400.0));
  return v;
}

double Date(int64_t s) { return mtb::OleFromCalendarSeconds(s); }

mtb::HistoryOutcome Download(FakeTerminal& term, int64_t from, int64_t to, int32_t period, int32_t maxBars) {
  return mtb::FetchHistory(
      Date(from), Date(to), period, maxBars,
      [&](double a, double b, int32_t m, VelmoraBar* out, bool* timedOut) {
        *timedOut = false;
        // Every request goes to the fake terminal, and the timeout flag stays false, so a failed
        // download can't be blamed on a late answer.
        return term.Fetch(a, b, m, out);
      },
      nullptr);
}

TEST(HistoryStitching, EveryBarOnceInTimeOrder) {
  // The fake terminal converts dates with the library's own functions, so a time shift left by an
  // attached block would move its bars away from the seconds in the store.
  velmora::SetAttachedBlock(nullptr);
  // Weekend-like hole: no bars on the second day.
  std::vector<int64_t> holey = Bars(kT0, kT0 + 86400 - 60, 60);
  // Appending is enough to keep the list ascending, as all of these times are later than the first
  // day's.
  for (int64_t t : Bars(kT0 + 2 * 86400, kT0 + 3 * 86400, 60)) holey.push_back(t);
  struct {
    const char* what;
    std::vector<int64_t> store;
    // The requested range, both ends included; it need not fall on bar times or match the extent
    // of the store.
    int64_t from, to;
    int32_t period, maxBars;
  } cases[] = {
      {"one bar", Bars(kT0, kT0, 60), kT0 - 600, kT0 + 600, 1, 300},
      {"none in the range", Bars(kT0, kT0 + 3000, 60), kT0 + 5000, kT0 + 9000, 1, 300},
      {"exactly one batch", Bars(kT0, kT0 + 299 * 60, 60), kT0, kT0 + 299 * 60, 1, 300},
      {"one more than a batch", Bars(kT0, kT0 + 300 * 60, 60), kT0, kT0 + 300 * 60, 1, 300},
      {"range edges between bars", Bars(kT0, kT0 + 2000 * 60, 60), kT0 + 30, kT0 + 1000 * 60 + 30, 1, 300},
      {"ten batches of 5-minute bars", Bars(kT0, kT0 + 2999 * 300, 300), kT0, kT0 + 2999 * 300, 5, 300},
      {"small batches", Bars(kT0, kT0 + 99 * 3600, 3600), kT0, kT0 + 99 * 3600, 60, 7},
      {"batches of one", Bars(kT0, kT0 + 20 * 86400, 86400), kT0, kT0 + 20 * 86400, 1440, 1},
      {"a hole in the data", holey, kT0, kT0 + 3 * 86400, 1, 300},
      {"the store reaches past both ends", Bars(kT0 - 86400, kT0 + 2 * 86400, 60), kT0, kT0 + 86400, 1, 300},
  };
  for (const auto& c : cases) {
    // The expected bars come straight from the store by a plain filter, independent of batches and
    // requests.
    std::vector<int64_t> want;
    for (int64_t t : c.store)
      if (t >= c.from && t <= c.to) want.push_back(t);
    // Variant 0 delivers from the newest end in descending order, variant 1 from the oldest end,
    // and variant 2 from the newest end in ascending order. The result must be the same for all
    // three.
    for (int variant = 0; variant < 3; ++variant) {
      FakeTerminal term{c.store, variant != 1, variant != 2};
      const mtb::HistoryOutcome h = Download(term, c.from, c.to, c.period, c.maxBars);
      SCOPED_TRACE(std::string(c.what) + " variant " + std::to_string(variant));
      EXPECT_TRUE(h.ok) << h.error;
      // Comparing the whole list catches missing bars, duplicates at the seams between batches and
      // wrong order at once.
      EXPECT_EQ(Seconds(h.bars), want);
      EXPECT_EQ(h.requests, term.calls);
      // One request per batch, and at most one more that finds the rest empty.
      const int batch = std::min(c.maxBars, 300);
      // 301 bars at 300 a batch allow 301 / 300 + 1 = 2 requests, 100 bars at 7 allow 15, and an
      // empty range allows 1.
      EXPECT_LE(h.requests, static_cast<int>(want.size()) / batch + 1);
      for (const VelmoraBar& b : h.bars)
        EXPECT_EQ(b.in0, static_cast<float>(std::llround((b.time - 25569.0) * 86400.0) % 1000));
    }
  }
}

// Feeds the download one kind of bad answer per case and checks that it gives up with a fitting
// message instead of asking on and on.
TEST(HistoryStitching, StopsOnAnswersThatCannotBeTrusted) {
  velmora::SetAttachedBlock(nullptr);
  // 1000 bars need four batches of 300, so a fault in the second or third request is reached
  // before the download is complete.
  const std::vector<int64_t> store = Bars(kT0, kT0 + 999 * 60, 60);
  struct {
    const char* what;
    // Has no effect for kind 3, which misbehaves on every call.
    int failAt;      // the request that misbehaves (1 = first)
    int kind;        // 0 timeout, 1 negative count, 2 same bars again, 3 a bar every second
    const char* says;
  } cases[] = {
      {"first answer late", 1, 0, "did not answer"},
      {"third answer late", 3, 0, "did not answer"},
      {"negative count", 2, 1, "refused"},
      {"range ignored", 2, 2, "no new bars"},
      {"more bars than the period allows", 1, 3, "more bars than the period"},
  };
  for (const auto& c : cases) {
    FakeTerminal term{store};
    // Keeps the first answer so that kind 2 can send it again in reply to a different range.
    VelmoraBar firstBatch[300];
    int32_t firstCount = 0;
    int calls = 0;
    int64_t fake = kT0;
    const mtb::HistoryOutcome h = mtb::FetchHistory(
        Date(kT0), Date(kT0 + 999 * 60), 1, 300,
        [&](double a, double b, int32_t m, VelmoraBar* out, bool* timedOut) -> int32_t {
          *timedOut = false;
          ++calls;
          // The counter runs on across calls, so each batch really is new and lies within the
          // range. The check for repeated bars can't stop this; only the limit on how many bars
          // the period allows can.
          if (c.kind == 3) {  // every call three hundred new bars one second apart
            for (int i = 0; i < 300; ++i) out[i].time = velmora::DateFromTerminalSeconds(static_cast<int32_t>(fake++));
            return 300;
          }
          if (calls == 1) {
            firstCount = term.Fetch(a, b, m, firstBatch);
            std::copy(firstBatch, firstBatch + firstCount, out);
            // The bars are delivered along with the timeout flag, so the flag has to win over an
            // answer that otherwise looks complete.
            if (c.failAt == 1) *timedOut = true;
            return firstCount;
          }
          if (calls == c.failAt) {
            // Falls through to the normal fetch below, so this late answer also carries proper
            // bars and a valid count.
            if (c.kind == 0) *timedOut = true;
            if (c.kind == 1) return -1;
            if (c.kind == 2) {
              std::copy(firstBatch, firstBatch + firstCount, out);
              return firstCount;
            }
          }
          return term.Fetch(a, b, m, out);
        },
        nullptr);
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(h.ok);
    EXPECT_NE(h.error.find(c.says), std::string::npos) << h.error;
    // The request that failed is counted too.
    EXPECT_EQ(h.requests, calls);
    // A thousand minutes leave room for 1001 bars: four batches at most.
    EXPECT_LE(calls, c.kind == 3 ? 4 : c.failAt);
  }
}

TEST(HistoryStitching, PeriodsAsTheLibraryChoosesThem) {
  // Pairs of the period asked for and the one used: the largest of 1, 5, 15, 30, 60, 240 and 1440
  // that is not above the request. So 239 gives 60, 0 still gives 1, and 3000 stays at 1440.
  const int32_t cases[][2] = {{0, 1},     {4, 1},     {5, 5},     {14, 5},   {15, 15},  {29, 15}, {30, 30},
                              {59, 30},   {60, 60},   {90, 60},   {239, 60}, {240, 240}, {1439, 240},
                              {1440, 1440}, {3000, 1440}};
  for (const auto& c : cases) EXPECT_EQ(mtb::LibraryPeriod(c[0]), c[1]) << c[0];
}

// --- JSON -------------------------------------------------------------------------

TEST(Json, TextsAndNumbersFromTheBridgeStayValid) {
  EXPECT_EQ(mtb::JsonString("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
  EXPECT_EQ(mtb::JsonString(std::string("\x01\x7f\xe9", 3)), "\"\\u0001\\u007f\\u00e9\"");
  // JSON has no notation for NaN or infinity, so they become null and the document stays
  // parseable.
  EXPECT_EQ(mtb::JsonNumber(std::nan("")), "null");
  EXPECT_EQ(mtb::JsonNumber(-INFINITY), "null");
  EXPECT_EQ(mtb::JsonNumber(1.08512), "1.08512");
  // Written in full, without an exponent or a trailing ".0".
  EXPECT_EQ(mtb::JsonNumber(4294967295.0), "4294967295");
  mtb::JsonObject o;
  o.Str("a", "x").Int("b", -3).Bool("c", true);
  const double v[] = {1.5, std::nan("")};
  o.Nums("d", v, 2);
  // The keys appear in the order of the calls, and a non-finite array element becomes null in its
  // place, so the positions of the others don't shift.
  EXPECT_EQ(o.Text(), "{\"a\":\"x\",\"b\":-3,\"c\":true,\"d\":[1.5,null]}");
}

// --- terminal options ---------------------------------------------------------

// Parses "--account 7 ARGS..." into o; *why holds the message on failure.
bool ParseTerminal(std::initializer_list<const char*> args, mtb_terminal::Options* o, std::string* why) {
  // The first word stands for the program name that argv[0] holds, and the account is supplied
  // here so that the callers list only the options they test.
  std::vector<std::string> words = {"terminal", "--account", "7"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer to the strings' own buffers, so this must come after the last insertion:
  // growing the vector could move the strings.
  for (std::string& w : words) argv.push_back(w.data());
  return mtb_terminal::ParseOptions(static_cast<int>(argv.size()), argv.data(), o, why);
}

// Accepted values land where they belong, at both ends of their ranges.
TEST(TerminalOptions, ValuesAtTheEdgesOfTheirRanges) {
  struct OffsetCase {
    const char* text;
    // The offset as signed seconds: +23:59 is 23 * 3600 + 59 * 60 = 86340. In -00:30 the sign must
    // reach the minutes although the hours are zero.
    int seconds;
  };
  for (const OffsetCase& c : {OffsetCase{"+00:00", 0}, OffsetCase{"+2", 7200}, OffsetCase{"-00:30", -1800},
                              OffsetCase{"+23:59", 86340}, OffsetCase{"-23:59", -86340}}) {
    // Fresh options for each case, so that a value from the previous one can't satisfy the check.
    mtb_terminal::Options o;
    std::string why;
    ASSERT_TRUE(ParseTerminal({"--server-offset", c.text}, &o, &why)) << c.text << ": " << why;
    EXPECT_EQ(o.offsetSeconds, c.seconds) << c.text;
  }
  mtb_terminal::Options o;
  std::string why;
  ASSERT_TRUE(ParseTerminal({"--seed", "9223372036854775807", "--balance", "0", "--tick-ms", "3600000",
                             "--fault", "late:174:250:2:1", "--fault", "drop:-5", "--fault", "stop-status:0",
                             "--stop-file", "s", "--flavour", "mt4", "--real"},
                            &o, &why))
      << why;
  EXPECT_EQ(o.seed, 9223372036854775807u);
  EXPECT_EQ(o.balance, 0.0);
  EXPECT_EQ(o.tickMs, 3600000);
  // Three --fault options were given, but stop-status is kept in its own field and does not join
  // the list.
  ASSERT_EQ(o.faults.size(), 2u);
  // The parts of late:174:250:2:1 are, in order, the kind, the code, the milliseconds, the count
  // and the skip.
  EXPECT_EQ(o.faults[0].kind, mtb_terminal::FaultKind::Late);
  EXPECT_EQ(o.faults[0].code, 174);
  EXPECT_EQ(o.faults[0].ms, 250);
  EXPECT_EQ(o.faults[0].count, 2);
  EXPECT_EQ(o.faults[0].skip, 1);
  EXPECT_EQ(o.faults[1].kind, mtb_terminal::FaultKind::Drop);
  EXPECT_EQ(o.faults[1].code, -5);
  // The count was left out in drop:-5 and is then -1, which keeps it distinct from any count of
  // zero or more.
  EXPECT_EQ(o.faults[1].count, -1);
  EXPECT_EQ(o.stopStatusAfter, 0);
  EXPECT_STREQ(o.stopFile, "s");
  EXPECT_TRUE(o.mt4);
  EXPECT_TRUE(o.real);
  // One past each edge is refused (the messages are checked with the tool).
  for (const char* bad : {"--tick-ms=0", "--seed=9223372036854775808", "--server-offset=+24:00",
                          "--server-offset=+1:60", "--server-offset=+-1", "--fault=twice:1:1:1:1"}) {
    const std::string b = bad;
    // Each entry holds an option and its value in one text for easy listing; they are split here
    // because the parser is given them as two separate words.
    const size_t eq = b.find('=');
    const std::string name = b.substr(0, eq), value = b.substr(eq + 1);
    mtb_terminal::Options p;
    EXPECT_FALSE(ParseTerminal({name.c_str(), value.c_str()}, &p, &why)) << bad;
  }
}

}  // namespace
