// Opening the plug-in, logging in to a bridge and logging out.
#include <cstring>
#include <fstream>
#include <iterator>

#include "bridge/bridge_file.h"
#include "host/host.h"
#include "host_fixture.h"
#include "support/faults.h"

namespace hosttest {
namespace {

using velmora::g_host;

const char kBanner[] = "Pellmar.dll V4.23";
const char kEnterAccount[] = "Enter MT4/5 account number! ";
const char kTimeout[] = "MT4/5 bridge timeout! Check Velmora EA setup ";

using LoginTest = HostTest;


TEST_F(LoginTest, OpenWritesTheBrokerNameAndKeepsBothCallbacks) {
  char name[32];
  std::memset(name, '#', sizeof name);
  EXPECT_EQ(BrokerOpen(name, &MessageThunk, &ProgressThunk), 2);
  EXPECT_STREQ(name, "MT4/5");
  for (size_t i = 6; i < sizeof name; ++i) EXPECT_EQ(name[i], '#') << i;
  EXPECT_EQ(BrokerTest(), 2);

  // Without a name buffer: the callbacks are still stored. A terminal that
  // never beats and a progress callback that aborts show both of them.
  progress = [](int32_t) { return 0; };
  EXPECT_EQ(BrokerOpen(nullptr, &MessageThunk, &ProgressThunk), 2);
  EXPECT_EQ(BrokerLogin("123", "", "Demo", nullptr), 0);
  EXPECT_EQ(messages, (std::vector<std::string>{kBanner, kTimeout}));
  EXPECT_EQ(progressArgs, (std::vector<int32_t>{1}));
  EXPECT_EQ(Sleeps(), 1);

  // Without callbacks nothing is reported and nothing is asked.
  messages.clear();
  progressArgs.clear();
  EXPECT_EQ(BrokerOpen(nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(BrokerLogin("", "", "Demo", nullptr), 0);
  EXPECT_EQ(BrokerLogin("999", "", "Demo", nullptr), 0);
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(progressArgs.empty());
}

enum class Scene {
  kBeating,   // the bridge expert delivers status on every cycle
  kSilent,    // attached, but never delivers status
  kAbort,     // silent, and the progress callback aborts the wait
  kZeroWait,  // silent, with the timeout set to 0
};

TEST_F(LoginTest, EveryOutcomeReportsItsMessagesInOrder) {
  struct Row {
    const char* user;
    const char* type;
    Scene scene;
    int32_t result;
    std::vector<std::string> messages;
    int64_t sleeps;
  };
  const std::string denied456 = "Access denied at " + BridgePath(1, "456");
  const std::string denied13 = "Access denied at " + BridgePath(0, "123");
  const Row rows[] = {
      {"", "Demo", Scene::kBeating, 0, {kEnterAccount}, 0},
      {"abc", "Demo", Scene::kBeating, 0, {kEnterAccount}, 0},
      {"12a", "Demo", Scene::kBeating, 0, {kEnterAccount}, 0},
      {"-123", "Demo", Scene::kBeating, 0, {kEnterAccount}, 0},
      {" 123", "Demo", Scene::kBeating, 0, {kEnterAccount}, 0},
      {"12/../3", "Demo", Scene::kBeating, 0, {kEnterAccount}, 0},
      {"456", "Demo", Scene::kBeating, 0, {kBanner, denied456, "Check account number 456"}, 0},
      {"123", "Real", Scene::kBeating, 0, {kBanner, denied13, "Check account number 123"}, 0},
      {"123", "Demo", Scene::kSilent, 0, {kBanner, kTimeout}, 1250},
      {"123", "Demo", Scene::kAbort, 0, {kBanner, kTimeout}, 1},
      {"123", "Demo", Scene::kZeroWait, 0, {kBanner, kTimeout}, 0},
      {"123", "Demo", Scene::kBeating, 1, {kBanner, "Label  connected"}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "user '" << row.user << "' type " << row.type << " scene "
                                    << static_cast<int>(row.scene));
    g_host = velmora::HostState{};
    UseProgress(row.scene == Scene::kAbort ? std::function<int32_t(int32_t)>([](int32_t) { return 0; })
                                           : nullptr);
    if (row.scene == Scene::kZeroWait) g_host.timeout = 0;
    onSleep = row.scene == Scene::kBeating ? std::function<void()>([this] { Beat(term); }) : nullptr;
    messages.clear();
    ResetCounts();

    EXPECT_EQ(BrokerLogin(row.user, "secret", row.type, nullptr), row.result);
    EXPECT_EQ(messages, row.messages);
    EXPECT_EQ(Sleeps(), row.sleeps);
    if (row.result == 0) {
      EXPECT_EQ(velmora::g_block, nullptr);
      EXPECT_FALSE(velmora::g_hostHold.view.Valid());
      EXPECT_EQ(term->hostLogins, 0);
    } else {
      EXPECT_NE(velmora::g_block, nullptr);
      EXPECT_EQ(term->hostLogins, 1);
      BrokerLogin(nullptr, nullptr, nullptr, nullptr);
      EXPECT_EQ(term->hostLogins, 0);
    }
  }
}

TEST_F(LoginTest, FailedOpenReportsThePathAndLeavesNothingAttached) {
  struct Row {
    faults::Op op;
    const char* user;  // 456 has no file yet, so its open creates one
  };
  const Row rows[] = {
      {faults::Op::Stat, "123"},    {faults::Op::Alloc, "123"},   {faults::Op::Security, "123"},
      {faults::Op::Open, "123"},    {faults::Op::Mapping, "123"}, {faults::Op::View, "123"},
      {faults::Op::Write, "456"},   {faults::Op::Open, "456"},
  };
  onSleep = [this] { Beat(term); };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "op " << static_cast<int>(row.op) << " user " << row.user);
    if (!faults::Supported(row.op)) continue;
    messages.clear();
    faults::Fail(row.op, 1);
    EXPECT_EQ(BrokerLogin(row.user, "", "Demo", nullptr), 0);
    faults::Clear();
    EXPECT_EQ(messages,
              (std::vector<std::string>{kBanner, "Can't open bridge at " + BridgePath(1, row.user)}));
    EXPECT_EQ(velmora::g_block, nullptr);
    EXPECT_FALSE(velmora::g_hostHold.view.Valid());
    EXPECT_EQ(term->hostLogins, 0);
  }
  // A file too short to hold the block is never mapped as one.
  {
    std::ofstream empty(BridgePath(1, "888"), std::ios::binary);
  }
  messages.clear();
  EXPECT_EQ(BrokerLogin("888", "", "Demo", nullptr), 0);
  EXPECT_EQ(messages, (std::vector<std::string>{kBanner, "Can't open bridge at " + BridgePath(1, "888")}));
  EXPECT_EQ(velmora::g_block, nullptr);

  // And the next login goes through.
  EXPECT_EQ(BrokerLogin("123", "", "Demo", nullptr), 1);
}

// Only "Demo", in any case, selects the demo file; everything else, a null
// type included, the real one.
TEST_F(LoginTest, AccountTypeSelectsTheFile) {
  struct Row {
    const char* type;
    int demo;
  };
  const Row rows[] = {{"Demo", 1},  {"DEMO", 1}, {"demo", 1},   {"dEmO", 1},  {"Real", 0},
                      {nullptr, 0}, {"", 0},     {"Dem", 0},    {"Demo ", 0}, {"Demos", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type ? row.type : "(null)");
    messages.clear();
    EXPECT_EQ(BrokerLogin("777", "", row.type, nullptr), 0);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1], "Access denied at " + BridgePath(row.demo, "777"));
  }

  // DEMO reaches the demo bridge, Real the real bridge of the same account.
  BridgeBlock* real = StartTerminal(0, "RealLabel", "123");
  ASSERT_NE(real, nullptr);
  onSleep = [this, real] {
    Beat(term);
    Beat(real);
  };
  messages.clear();
  EXPECT_EQ(BrokerLogin("123", "", "DEMO", nullptr), 1);
  EXPECT_EQ(messages.back(), "Label  connected");
  EXPECT_EQ(term->hostLogins, 1);
  EXPECT_EQ(real->hostLogins, 0);
  BrokerLogin(nullptr, nullptr, nullptr, nullptr);
  messages.clear();
  EXPECT_EQ(BrokerLogin("123", "", "Real", nullptr), 1);
  EXPECT_EQ(messages.back(), "RealLabel  connected");
  EXPECT_EQ(term->hostLogins, 0);
  EXPECT_EQ(real->hostLogins, 1);
}

TEST_F(LoginTest, LoginBeforeTheTerminalStartedLeavesAnAllZeroFile) {
  EXPECT_EQ(BrokerLogin("456", "", "Demo", nullptr), 0);
  std::ifstream file(BridgePath(1, "456"), std::ios::binary);
  ASSERT_TRUE(file.good());
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.size(), 35840u);
  EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos);
}

TEST_F(LoginTest, LoggedInCountsOnTheBridgeAndLogoutUncounts) {
  term->hostLogins = 1;  // another host is logged in already
  Login();
  EXPECT_EQ(term->hostLogins, 2);
  EXPECT_EQ(BrokerTime(nullptr), 1);
  EXPECT_EQ(BrokerLogin(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(term->hostLogins, 1);
  EXPECT_EQ(velmora::g_block, nullptr);
  EXPECT_FALSE(velmora::g_hostHold.view.Valid());
  EXPECT_EQ(BrokerTime(nullptr), 0);
  EXPECT_TRUE(messages.empty());
  // A second logout has nothing to release.
  EXPECT_EQ(BrokerLogin(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(term->hostLogins, 1);
}

TEST_F(LoginTest, LogoutWithoutLoginTouchesNothing) {
  const std::string before(reinterpret_cast<const char*>(term), sizeof *term);
  EXPECT_EQ(BrokerLogin(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(BrokerLogin(nullptr, "x", "Demo", nullptr), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(term), sizeof *term), before);
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(velmora::g_block, nullptr);
}

TEST_F(LoginTest, SameAccountAndTypeAgainKeepsTheBridge) {
  Login();
  BridgeBlock* attached = velmora::g_block;
  onSleep = [this] { Beat(term); };
  EXPECT_EQ(BrokerLogin("123", "", "demo", nullptr), 1);
  EXPECT_EQ(messages, (std::vector<std::string>{kBanner}));
  EXPECT_EQ(velmora::g_block, attached);
  EXPECT_EQ(term->hostLogins, 1);
  EXPECT_EQ(Sleeps(), 0);
}

TEST_F(LoginTest, AnotherAccountReleasesTheCurrentBridgeFirst) {
  BridgeBlock* other = StartTerminal(1, "Other", "456");
  ASSERT_NE(other, nullptr);
  Login();
  onSleep = [other] { Beat(other); };
  EXPECT_EQ(BrokerLogin("456", "", "Demo", nullptr), 1);
  EXPECT_EQ(messages, (std::vector<std::string>{kBanner, "Other  connected"}));
  EXPECT_EQ(term->hostLogins, 0);
  EXPECT_EQ(other->hostLogins, 1);
  // Requests now reach the other bridge only.
  velmora::g_host.timeout = 0;
  BrokerStop(5, 1.0);
  EXPECT_EQ(other->requestCode, 178);
  EXPECT_EQ(term->requestCode, 0);
  other->requestCode = 0;

  // An account without a terminal: the current bridge is let go all the same.
  messages.clear();
  EXPECT_EQ(BrokerLogin("999", "", "Demo", nullptr), 0);
  EXPECT_EQ(messages, (std::vector<std::string>{kBanner, "Access denied at " + BridgePath(1, "999"),
                                                "Check account number 999"}));
  EXPECT_EQ(other->hostLogins, 0);
  EXPECT_EQ(velmora::g_block, nullptr);
}

TEST_F(LoginTest, TheOtherAccountTypeReleasesTheCurrentBridgeFirst) {
  BridgeBlock* real = StartTerminal(0, "RealLabel", "123");
  ASSERT_NE(real, nullptr);
  Login();
  onSleep = [real] { Beat(real); };
  EXPECT_EQ(BrokerLogin("123", "", "Real", nullptr), 1);
  EXPECT_EQ(messages, (std::vector<std::string>{kBanner, "RealLabel  connected"}));
  EXPECT_EQ(term->hostLogins, 0);
  EXPECT_EQ(real->hostLogins, 1);
  BrokerLogin(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(real->hostLogins, 0);
}

// A bridge whose terminal has detached is not "already attached": the login
// lets it go and finds the file dead.
TEST_F(LoginTest, DeadBridgeIsNotKeptByASecondLogin) {
  Login();
  term->magic = 0;
  EXPECT_EQ(BrokerLogin("123", "", "Demo", nullptr), 0);
  EXPECT_EQ(messages, (std::vector<std::string>{kBanner, "Access denied at " + BridgePath(1, "123"),
                                                "Check account number 123"}));
  EXPECT_EQ(term->hostLogins, 0);
  EXPECT_EQ(velmora::g_block, nullptr);
}

// The label is the terminal's text: the longest one is shown whole, one
// without its terminator is never read past its field.
TEST_F(LoginTest, ConnectMessageShowsTheLabelWithinItsField) {
  onSleep = [this] { Beat(term); };
  const std::string longest(255, 'L');
  std::memcpy(term->terminalLabel, longest.c_str(), 256);
  ASSERT_EQ(BrokerLogin("123", "", "Demo", nullptr), 1);
  EXPECT_EQ(messages.back(), longest + "  connected");
  BrokerLogin(nullptr, nullptr, nullptr, nullptr);

  std::memset(term->terminalLabel, 'U', sizeof term->terminalLabel);
  messages.clear();
  ASSERT_EQ(BrokerLogin("123", "", "Demo", nullptr), 1);
  ASSERT_EQ(messages.size(), 2u);
  const std::string& m = messages.back();
  EXPECT_LE(m.size(), 255u + 11u);
  EXPECT_EQ(m.substr(m.size() - 11), "  connected");
}

// A login that has not completed was never counted on the bridge: a logout
// from the progress callback during its sign-of-life wait must not uncount
// it, or the terminal would see -1 hosts and stop naming assets, or, with
// other hosts logged in, count one of them out.
TEST_F(LoginTest, LogoutDuringTheSignOfLifeWaitLeavesTheCountAlone) {
  UseProgress([](int32_t) {
    BrokerLogin(nullptr, nullptr, nullptr, nullptr);
    return 1;
  });
  for (int32_t others : {0, 1, 3}) {
    SCOPED_TRACE(others);
    messages.clear();
    term->hostLogins = others;
    EXPECT_EQ(BrokerLogin("123", "", "Demo", nullptr), 0);
    EXPECT_EQ(messages, (std::vector<std::string>{kBanner, kTimeout}));
    EXPECT_EQ(term->hostLogins, others);
    EXPECT_EQ(velmora::g_block, nullptr);
  }
}

TEST_F(LoginTest, AccountTooLongForAPathIsRefused) {
  const std::string digits(600, '1');
  onSleep = [this] { Beat(term); };
  EXPECT_EQ(BrokerLogin(digits.c_str(), "", "Demo", nullptr), 0);
  EXPECT_EQ(velmora::g_block, nullptr);
  EXPECT_FALSE(velmora::g_hostHold.view.Valid());
}

}  // namespace
}  // namespace hosttest

namespace hosttest {
namespace {

// A restarted terminal resets hostLogins under a host that is still logged
// in; that host's next login counts it again (or the terminal would never
// hand over its requests), and its logout never drives the count below 0.
TEST_F(LoginTest, LoginAfterATerminalResetTheCountCountsTheHostAgain) {
  Login();
  ASSERT_EQ(term->hostLogins, 1);
  term->hostLogins = 0;
  EXPECT_EQ(BrokerLogin("123", "", "Demo", nullptr), 1);
  EXPECT_EQ(term->hostLogins, 1);
  EXPECT_EQ(BrokerLogin("123", "", "Demo", nullptr), 1);
  EXPECT_EQ(term->hostLogins, 1) << "counted once";

  term->hostLogins = 0;
  EXPECT_EQ(BrokerLogin(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(term->hostLogins, 0);
}

}  // namespace
}  // namespace hosttest
