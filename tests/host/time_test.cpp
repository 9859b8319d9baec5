// Server time and the whole-hour shift between host and server clocks.
#include "host/host.h"
#include "host_fixture.h"

namespace hosttest {
namespace {

using velmora::g_host;

constexpr double kEpoch = 25569.0;
constexpr int32_t kServerSeconds = 1700000000;  // 2023-11-14 22:13:20

class TimeTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    Login();
  }
  // The server time as the host sees it with the block's current shift.
  double ServerDate(int32_t seconds) const { return (seconds + term->timeShift) / 86400.0 + kEpoch; }
  void Deliver(double seconds) { term->statusValues[3] = seconds; }
};

TEST_F(TimeTest, LivenessAndNoServerTimeYet) {
  double time = 45000.5;
  EXPECT_EQ(BrokerTime(&time), 1) << "status value 3 is still 0.0";
  EXPECT_EQ(time, 45000.5);

  Deliver(kServerSeconds);
  EXPECT_EQ(BrokerTime(nullptr), 2);
  for (double host : {0.0, -1.0}) {
    time = host;
    EXPECT_EQ(BrokerTime(&time), 2);
    EXPECT_EQ(time, host);
  }
  EXPECT_EQ(term->timeShift, 0);

  term->magic = 0;  // the terminal detached
  time = 45000.5;
  EXPECT_EQ(BrokerTime(&time), 0);
  EXPECT_EQ(time, 45000.5);
  BrokerLogin(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(BrokerTime(&time), 0);
}

// The host clock ahead of (positive) or behind the server by some minutes.
TEST_F(TimeTest, DifferenceInMinutesBecomesAWholeHourShift) {
  struct Row {
    double minutes;
    int32_t shift;         // added to timeShift
    const char* message;   // the number text, null for no message
  };
  const Row rows[] = {
      {0.0, 0, nullptr},          {0.4, 0, nullptr},        {44.0, 0, nullptr},     {-44.0, 0, nullptr},
      {44.99, 0, nullptr},        {45.0, 3600, "1"},        {-45.0, -3600, "-1"},   {60.0, 3600, "1"},
      {104.0, 3600, "1"},         {105.0, 7200, "2"},       {-120.0, -7200, "-2"},  {12 * 60.0, 43200, "12"},
      {13 * 60.0, -39600, "-11"}, {23 * 60.0, -3600, "-1"}, {-23 * 60.0, 3600, "1"}, {24 * 60.0, 0, nullptr},
      {-24 * 60.0, 0, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.minutes);
    term->timeShift = 0;
    g_host.lastServerTime = 0.0;
    g_host.shiftMessages = 0;
    messages.clear();
    Deliver(kServerSeconds);
    const double server = ServerDate(kServerSeconds);
    const double host = server + row.minutes / 1440.0;
    double time = host;
    EXPECT_EQ(BrokerTime(&time), 2);
    EXPECT_EQ(term->timeShift, row.shift);
    // The time is replaced only when no correction was found; a wrap to 0
    // after 24 hours is a correction of nothing and leaves it too.
    const bool wrapped = row.minutes == 24 * 60.0 || row.minutes == -24 * 60.0;
    EXPECT_EQ(time, row.shift == 0 && !wrapped ? server : host);
    if (row.message)
      EXPECT_EQ(messages, (std::vector<std::string>{std::string("MT4/5 time zone shift ") + row.message}));
    else
      EXPECT_TRUE(messages.empty());
    EXPECT_EQ(g_host.lastServerTime, server);
  }
}

// Corrections are relative: after one, the next server time (converted with
// the new shift) matches and is handed to the host.
TEST_F(TimeTest, CorrectionAppliesToTheNextServerTime) {
  Deliver(kServerSeconds);
  const double host = ServerDate(kServerSeconds) - 2.0 / 24;  // terminal 2 hours ahead
  double time = host;
  EXPECT_EQ(BrokerTime(&time), 2);
  EXPECT_EQ(term->timeShift, -7200);
  EXPECT_EQ(time, host);

  Deliver(kServerSeconds + 5);
  const double next = (kServerSeconds + 5 - 7200) / 86400.0 + kEpoch;
  time = host + 5 / 86400.0;
  EXPECT_EQ(BrokerTime(&time), 2);
  EXPECT_EQ(term->timeShift, -7200);
  EXPECT_EQ(time, next);
  EXPECT_EQ(messages, (std::vector<std::string>{"MT4/5 time zone shift -2"}));
}

TEST_F(TimeTest, SameServerTimeTwiceIsNotComparedAgain) {
  Deliver(kServerSeconds);
  const double server = ServerDate(kServerSeconds);
  double time = server + 10.0 / 1440;
  EXPECT_EQ(BrokerTime(&time), 2);
  EXPECT_EQ(time, server);
  // The host clock moved by hours, the server time did not: nothing changes.
  time = server + 5.0 / 24;
  EXPECT_EQ(BrokerTime(&time), 2);
  EXPECT_EQ(time, server + 5.0 / 24);
  EXPECT_EQ(term->timeShift, 0);
  EXPECT_TRUE(messages.empty());
}

TEST_F(TimeTest, TwentyFourHoursUpdatesTheLastServerTimeOnly) {
  Deliver(kServerSeconds);
  const double server = ServerDate(kServerSeconds);
  double time = server + 1.0;
  EXPECT_EQ(BrokerTime(&time), 2);
  EXPECT_EQ(time, server + 1.0);
  EXPECT_EQ(term->timeShift, 0);
  // The same server time again counts as seen: not replaced.
  time = server;
  EXPECT_EQ(BrokerTime(&time), 2);
  time = server + 1.0 / 1440;
  EXPECT_EQ(BrokerTime(&time), 2);
  EXPECT_EQ(time, server + 1.0 / 1440);
  EXPECT_TRUE(messages.empty());
}

TEST_F(TimeTest, ShiftMessageIsSentOnceAndNamesTheWholeShift) {
  term->timeShift = 7200;  // another host corrected this bridge already
  Deliver(kServerSeconds);
  double time = ServerDate(kServerSeconds) + 1.0 / 24;
  EXPECT_EQ(BrokerTime(&time), 2);
  EXPECT_EQ(term->timeShift, 10800);
  EXPECT_EQ(messages, (std::vector<std::string>{"MT4/5 time zone shift 3"}));

  Deliver(kServerSeconds + 60);
  time = ServerDate(kServerSeconds + 60) - 3.0 / 24;
  EXPECT_EQ(BrokerTime(&time), 2);
  EXPECT_EQ(term->timeShift, 0);
  EXPECT_EQ(messages.size(), 1u);
}

TEST_F(TimeTest, FirstCorrectionWithoutMessageCallbackStillCounts) {
  BrokerOpen(nullptr, nullptr, nullptr);
  Deliver(kServerSeconds);
  double time = ServerDate(kServerSeconds) + 45.0 / 1440;
  EXPECT_EQ(BrokerTime(&time), 2);
  EXPECT_EQ(term->timeShift, 3600);

  BrokerOpen(nullptr, &MessageThunk, nullptr);
  Deliver(kServerSeconds + 60);
  time = ServerDate(kServerSeconds + 60) + 2.0 / 24;
  EXPECT_EQ(BrokerTime(&time), 2);
  EXPECT_EQ(term->timeShift, 3 * 3600);
  EXPECT_TRUE(messages.empty());
}

TEST_F(TimeTest, ServerSecondsAreTruncatedAndShifted) {
  term->timeShift = -3600;
  Deliver(kServerSeconds + 0.9);
  const double server = (kServerSeconds - 3600) / 86400.0 + kEpoch;
  double time = server + 1.0 / 1440;
  EXPECT_EQ(BrokerTime(&time), 2);
  EXPECT_EQ(time, server);
}

}  // namespace
}  // namespace hosttest
