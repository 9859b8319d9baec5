/*
 * Turns words into checked Step records. Script text goes through ParseScript, which cuts it into
 * lines, then SplitLine, which cuts a line into words, then ParseStep. Command-line words are
 * grouped by SplitSteps into the same kind of word list. ParseStep takes the options out, checks
 * the number of the remaining words against kSyntax and only then reads them by position. Errors
 * travel as a false return with a text in *error, and ParseScript puts the line number in front.
 */
#include "tools/mtbridge/host_script.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "bridge/commands.h"
#include "tools/mtbridge/args.h"
#include "tools/mtbridge/oledate.h"

namespace mtb {

namespace {

// Puts one blank between words, so the quotes and spacing of the original line are lost: quote "A
// B" becomes quote A  B. A start past the last word gives an empty text.
std::string Join(const std::vector<std::string>& words, size_t from) {
  std::string out;
  for (size_t i = from; i < words.size(); ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

// One row of the grammar. The two limits count what is left once options are taken out, so --csv
// FILE does not add to the count for history.
struct Syntax {
  const char* name;
  StepKind kind;
  size_t minArgs, maxArgs;  // positional words after the name
  const char* usage;
};

// The cases in ParseStep index their words relying on minArgs, so a lower minimum here needs a
// size check there. The 10000 for command is only an outer bound; ParseCommand sets the tighter
// one for numbers and arrays.
const Syntax kSyntax[] = {
    {"login", StepKind::Login, 1, 1, "login ACCOUNT [--real]"},
    {"logout", StepKind::Logout, 0, 0, "logout"},
    {"time", StepKind::Time, 0, 0, "time"},
    {"subscribe", StepKind::Subscribe, 1, 1, "subscribe ASSET"},
    {"quote", StepKind::Quote, 1, 1, "quote ASSET"},
    {"account", StepKind::Account, 0, 0, "account"},
    {"buy", StepKind::Buy, 2, 3, "buy ASSET AMOUNT [STOP]"},
    {"trade", StepKind::Trade, 1, 1, "trade ID"},
    {"sell", StepKind::Sell, 2, 2, "sell ID AMOUNT"},
    {"stop", StepKind::Stop, 2, 2, "stop ID PRICE"},
    {"history", StepKind::History, 4, 5, "history ASSET START END PERIOD [MAXBARS] [--csv FILE]"},
    {"command", StepKind::Command, 1, 10000, "command N [ARG...]"},
    {"poll", StepKind::Poll, 1, 1, "poll MS"},
    {"timeout", StepKind::Timeout, 1, 1, "timeout MS"},
    {"sleep", StepKind::Sleep, 1, 1, "sleep MS"},
};

// The constant false lets callers write "return Fail(...)" or "Parse(...) || Fail(...)" and report
// and stop in one expression.
bool Fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

bool ParseCommand(const std::vector<std::string>& a, Step* s, std::string* error) {
  std::string why;
  if (!ParseWhole32(a[0], INT32_MIN, INT32_MAX, &s->command, &why)) return Fail(error, "command: N " + why);
  if (CommandTakesText(s->command)) {
    s->param = ParamKind::Text;
    // Blanks inside a quoted word survive, while those between words shrink to one. With no words
    // after N the text is empty.
    s->text = Join(a, 1);
    return true;
  }
  if (const int k = CommandArrayLength(s->command); k > 0) {
    s->param = ParamKind::Array;
    if (a.size() - 1 > static_cast<size_t>(k))
      return Fail(error, "command " + a[0] + " takes at most " + std::to_string(k) + " numbers");
    // The array has its full length k whatever was typed, and missing trailing numbers stay 0: for
    // k = 4 the words 1 2 give 1, 2, 0, 0.
    s->array.assign(static_cast<size_t>(k), 0.0);
    for (size_t i = 1; i < a.size(); ++i)
      if (!ParseReal(a[i], -1e300, 1e300, &s->array[i - 1], &why))
        return Fail(error, "command " + a[0] + ": argument " + std::to_string(i) + " " + why);
    return true;
  }
  s->param = ParamKind::Number;
  // Without a parameter, number keeps the 0 that ParseStep's reset gave it.
  if (a.size() > 2) return Fail(error, "command " + a[0] + " takes one number");
  // The parameter is pointer-sized; the library uses its low 32 bits, as a
  // signed or an unsigned number.
  if (a.size() == 2 && !ParseWhole(a[1], INT32_MIN, UINT32_MAX, &s->number, &why))
    return Fail(error, "command " + a[0] + ": the parameter " + why + ", a 32-bit number");
  return true;
}

// The terminal counts time in 32-bit Unix seconds: no date outside them
// can be asked for.
const char* const kClockRange = "1970-01-01T00:00:00 to 2038-01-19T03:14:07";

// Checks the form first, then the range by converting to seconds; s serves only that test. *date
// may already be written when the range check fails, so it counts only after a true return.
bool ParseDate(const std::string& text, const char* what, double* date, std::string* error) {
  if (!OleFromIso(text, date))
    return Fail(error, std::string("history: ") + what + " '" + text + "' is not a date like 2026-12-18T14:00:00");
  int64_t s = 0;
  if (!CalendarSecondsFromOle(*date, &s) || s < 0 || s > INT32_MAX)
    return Fail(error, std::string("history: ") + what + " '" + text + "' is out of range (" + kClockRange + ")");
  return true;
}

}  // namespace

int CommandArrayLength(int32_t command) { return velmora::PackingOf(command).doubles; }

// ParseCommand asks this before CommandArrayLength, so for a command with both a text and doubles
// the text would win.
bool CommandTakesText(int32_t command) { return velmora::PackingOf(command).text; }

// Quotes may open and close inside a word: ab"c d"e is the single word abc de. On an unterminated
// quote, words still holds those completed before it.
bool SplitLine(std::string_view line, std::vector<std::string>* words, std::string* error) {
  words->clear();
  size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    // Tested only where a word would start, so a#b stays one word and a quoted "#x" is kept.
    if (c == '#') break;
    std::string word;
    bool quoted = false;
    while (i < line.size()) {
      const char d = line[i];
      if (!quoted && (d == ' ' || d == '\t' || d == '\r' || d == '\n')) break;
      // The quote itself is dropped, but the word is pushed even if nothing was between the
      // quotes, so "" passes an empty argument.
      if (d == '"') {
        quoted = !quoted;
        ++i;
        continue;
      }
      // A backslash before any other character stays as it is, so "C:\dir" needs no doubling.
      // Before the closing quote it does: "C:\dir\" would escape that quote and leave the word
      // unterminated.
      if (quoted && d == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
        word += line[i + 1];
        i += 2;
        continue;
      }
      word += d;
      ++i;
    }
    if (quoted) return Fail(error, "unterminated quote");
    words->push_back(word);
  }
  return true;
}

// A separator opens a new group only if the last one has words, so leading, trailing and doubled
// separators give no empty steps: "-- time ; ; logout" yields two. No words at all yield an empty
// result.
std::vector<std::vector<std::string>> SplitSteps(const std::vector<std::string>& args) {
  std::vector<std::vector<std::string>> steps(1);
  for (const std::string& a : args) {
    if (a == "--" || a == ";") {
      if (!steps.back().empty()) steps.emplace_back();
      continue;
    }
    steps.back().push_back(a);
  }
  if (steps.back().empty()) steps.pop_back();
  return steps;
}

// Resets *s first, so nothing carries over from an earlier parse; after a failure it may be half
// filled.
bool ParseStep(const std::vector<std::string>& words, Step* s, std::string* error) {
  *s = Step{};
  if (words.empty()) return Fail(error, "empty step");
  s->source = Join(words, 0);
  const Syntax* syntax = nullptr;
  for (const Syntax& x : kSyntax)
    if (words[0] == x.name) syntax = &x;
  if (!syntax) return Fail(error, "unknown step '" + words[0] + "'");
  s->kind = syntax->kind;

  // Options of the step, then its positional words.
  std::vector<std::string> a;
  // Options are recognised at any position in the step, before, between or after the positional
  // words.
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    // When --real and --demo both appear, the last one decides.
    if (s->kind == StepKind::Login && w == "--real") {
      s->real = true;
    } else if (s->kind == StepKind::Login && w == "--demo") {
      s->real = false;
    } else if (s->kind == StepKind::History && w == "--csv") {
      // The word after --csv is taken as the file name whatever it looks like, even if it begins
      // with dashes.
      if (i + 1 == words.size()) return Fail(error, "history: --csv needs a file name");
      s->csv = words[++i];
    } else if (s->kind != StepKind::Command && w.size() > 2 && w.compare(0, 2, "--") == 0) {
      // The words of command are exempt because they may be free text. A negative number such as
      // -5 has one dash and stays positional.
      return Fail(error, std::string(syntax->name) + ": unknown option " + w);
    } else {
      a.push_back(w);
    }
  }
  if (a.size() < syntax->minArgs || a.size() > syntax->maxArgs)
    return Fail(error, std::string("usage: ") + syntax->usage);

  std::string why;
  // On success || skips Fail and the result is true; otherwise Fail sets *error and the result is
  // false. The && chains below therefore stop at the first bad argument and report that one.
  auto number = [&](size_t k, const char* what, double* v) {
    return ParseReal(a[k], -1e300, 1e300, v, &why) || Fail(error, std::string(syntax->name) + ": " + what + " " + why);
  };
  auto whole = [&](size_t k, const char* what, int32_t lo, int32_t hi, int32_t* v) {
    return ParseWhole32(a[k], lo, hi, v, &why) || Fail(error, std::string(syntax->name) + ": " + what + " " + why);
  };
  switch (s->kind) {
    case StepKind::Login:
      s->account = a[0];
      return ParseAccount(a[0], &why) || Fail(error, "login: ACCOUNT " + why);
    case StepKind::Logout:
    case StepKind::Time:
    case StepKind::Account: return true;
    case StepKind::Subscribe:
    case StepKind::Quote: s->asset = a[0]; return true;
    case StepKind::Buy:
      s->asset = a[0];
      // The third word is parsed only if present; otherwise price stays 0.
      return whole(1, "AMOUNT", INT32_MIN, INT32_MAX, &s->amount) && (a.size() < 3 || number(2, "STOP", &s->price));
    case StepKind::Trade: return whole(0, "ID", 1, INT32_MAX, &s->id);
    // A sell of 0 closes the whole trade.
    case StepKind::Sell: return whole(0, "ID", 1, INT32_MAX, &s->id) && whole(1, "AMOUNT", 0, INT32_MAX, &s->amount);
    case StepKind::Stop: return whole(0, "ID", 1, INT32_MAX, &s->id) && number(1, "PRICE", &s->price);
    case StepKind::History:
      s->asset = a[0];
      if (!ParseDate(a[1], "START", &s->start, error) || !ParseDate(a[2], "END", &s->end, error)) return false;
      // Written as a negation so that equal dates are refused too.
      if (!(s->start < s->end)) return Fail(error, "history: START must be earlier than END");
      // The library serves periods up to a day (1, 5, 15, 30, 60, 240, 1440).
      if (!whole(3, "PERIOD", 1, 1440, &s->period)) return false;
      return a.size() < 5 || whole(4, "MAXBARS", 1, kMaxBarsPerRequest, &s->maxBars);
    case StepKind::Command: return ParseCommand(a, s, error);
    case StepKind::Poll:
      // A poll interval of 0 would make the library's waits spin.
      s->command = 169;
      // ms is copied to number while param stays Number, so the step has the same fields as one
      // parsed from "command 169 MS".
      return whole(0, "MS", 1, 60000, &s->ms) && ((s->number = s->ms), true);
    case StepKind::Timeout:
      s->command = 170;
      // The ", true" matters: the assignment has the value 0 for a timeout of 0, which alone would
      // count as a failed parse.
      return whole(0, "MS", 0, 3600000, &s->ms) && ((s->number = s->ms), true);
    case StepKind::Sleep: return whole(0, "MS", 0, 86400000, &s->ms);
  }
  return Fail(error, "unknown step");
}

// Appends to *steps without clearing it, and steps parsed before a bad line remain there, so the
// caller must go by the return value.
bool ParseScript(std::string_view text, std::vector<Step>* steps, std::string* error) {
  int line = 0;
  size_t at = 0;
  // With <= a last line without a newline is still read. "time\nlogout" has 11 characters: the
  // first row ends at 4, the second at 11, then at becomes 12 and the loop ends. A final newline
  // only adds an empty row, which is skipped.
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view row = text.substr(at, nl - at);
    ++line;
    std::vector<std::string> words;
    std::string why;
    if (!SplitLine(row, &words, &why)) return Fail(error, "line " + std::to_string(line) + ": " + why);
    if (!words.empty()) {
      Step s;
      if (!ParseStep(words, &s, &why)) return Fail(error, "line " + std::to_string(line) + ": " + why);
      // Must follow ParseStep, whose reset puts line back to 0.
      s.line = line;
      steps->push_back(s);
    }
    at = nl + 1;
  }
  return true;
}

}  // namespace mtb
