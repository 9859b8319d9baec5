// A whole session against the library's own terminal side: between the
// host's poll cycles a bridge expert runs MT4Respond/MT4Command on the
// terminal's view, so host and terminal must agree on every field.
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "host_fixture.h"
#include "support/faults.h"

namespace hosttest {
namespace {

// Drives one complete host session in a single thread, from login through quote, account, orders,
// history and commands to logout. The fixture's onSleep hook runs RunExpert, which plays the
// terminal: it sends a status, takes each waiting code and answers it with fixed values. The test
// then checks those values as the host calls return them, and compares what RunExpert gathered in
// received and lastBuy with what the host sent.
class SessionTest : public HostTest {
 protected:
  // One run of the bridge expert: status, then every code until 0.
  void RunExpert() {
    // Host and terminal calls share one attached block in this process, so the host's view is kept
    // here and put back at the end; otherwise the interrupted host call would carry on with the
    // terminal's view.
    BridgeBlock* host = velmora::g_block;
    velmora::SetAttachedBlock(term);
    const double status[6] = {10000.0, 9500.0, 500.0, serverSeconds, 0.0, 0.0};
    MT4Respond(171, 0, status);
    char text[256];
    double v[10];
    // The bound ends the run even if a code keeps coming back and 0 is never returned.
    for (int guard = 0; guard < 1000; ++guard) {
      std::memset(v, 0, sizeof v);
      const int32_t code = MT4Command(text, v);
      if (code == 0) break;
      received.push_back(std::to_string(code) + ":" + text);
      double answer[10] = {};
      switch (code) {
        case 160: MT4Respond(160, 0, answer); break;
        case 170:
          answer[0] = 1.1;
          answer[1] = 0.0002;
          MT4Respond(170, 0, answer);
          break;
        case 172:
          // Each bar goes out as its own 173 before the closing 172 gives the count. A request for
          // 5 bars gets 2, the second stamped 3600 seconds after v[1].
          for (int i = 0; i < static_cast<int>(v[3]) && i < 2; ++i) {
            const double bar[7] = {1.0 + i, 1.1 + i, 1.2 + i, 1.3 + i, v[1] + 3600.0 * i, 5.0, 6.0};
            MT4Respond(173, 0, bar);
          }
          answer[0] = v[3] < 2 ? v[3] : 2;
          MT4Respond(172, 0, answer);
          break;
        case 174:
          lastBuy.assign(v, v + 4);
          answer[0] = 1001;
          answer[1] = 1.1002;
          MT4Respond(174, 0, answer);
          break;
        default:
          // Echoes the code and its first value, so the trade on 1001 returns 175 with 1001 as its
          // first output.
          answer[0] = code;
          answer[1] = v[0];
          MT4Respond(code, 0, answer);
          break;
      }
    }
    velmora::SetAttachedBlock(host);
  }
  double serverSeconds = 1700000000.0;
  std::vector<std::string> received;
  std::vector<double> lastBuy;
};

TEST_F(SessionTest, HostAndTerminalAgreeOnEveryExchange) {
  // Must be set before the login, which needs the expert's status to succeed.
  onSleep = [this] { RunExpert(); };
  ASSERT_EQ(BrokerLogin("123", "", "Demo", nullptr), 1);
  EXPECT_EQ(messages.back(), "Label  connected");

  EXPECT_EQ(BrokerAsset("EUR/USD", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr),
            1);
  double price = 0, spread = 0;
  EXPECT_EQ(BrokerAsset("EUR/USD", &price, &spread, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr),
            1);
  EXPECT_EQ(price, 1.1);
  EXPECT_EQ(spread, 0.0002);

  double balance = 0;
  EXPECT_EQ(BrokerAccount(nullptr, &balance, nullptr, nullptr), 1);
  EXPECT_EQ(balance, 10000.0);
  // Same instant as serverSeconds, in days, so host and server clocks agree.
  double time = 1700000000.0 / 86400.0 + 25569.0;
  EXPECT_EQ(BrokerTime(&time), 2);

  double fill = 0;
  EXPECT_EQ(BrokerBuy("EUR/USD", 3, 0.002, &fill), 1001);
  EXPECT_EQ(fill, 1.1002);
  EXPECT_EQ(lastBuy, (std::vector<double>{3.0, 0.002, 0.0, 42380.0}));

  double o2 = 0;
  EXPECT_EQ(BrokerTrade(1001, &o2, nullptr, nullptr, nullptr), 175);
  EXPECT_EQ(o2, 1001.0);
  EXPECT_EQ(BrokerStop(1001, 1.09), 1);

  VelmoraBar bars[5] = {};
  const double start = 25569.0 + 19000.0;
  EXPECT_EQ(BrokerHistory2("EUR/USD", start, start + 1.0, 60, 5, bars), 2);
  EXPECT_EQ(bars[0].time, start);
  // An hour is not an exact binary fraction of a day, hence the tolerant comparison; the whole-day
  // start is compared exactly.
  EXPECT_DOUBLE_EQ(bars[1].time, start + 1.0 / 24);
  EXPECT_EQ(bars[1].in0, 2.0f);
  EXPECT_EQ(bars[1].in2, 2.2f);

  EXPECT_EQ(BrokerCommand(180, reinterpret_cast<intptr_t>("Print('hi')")), 1.0);
  EXPECT_EQ(BrokerCommand(100, 7), 179.0);
  ASSERT_EQ(BrokerLogin(nullptr, nullptr, nullptr, nullptr), 0);
  RunExpert();

  const std::vector<std::string> expected = {
      "160:Velmora Connected / Dll V4.23",
      "170:EURUSD",
      "174:EURUSD",
      "175:",
      "178:",
      "172:EURUSD",
      "160:Print('hi')",
      "179:Print('hi')",  // no text of its own: the last one stays
      "160:Velmora Disconnected!",
  };
  // Refreshes of the subscribed asset come in between; the requests and
  // notices arrive in this order.
  std::vector<std::string> requests;
  // Keeps a quote request only as the second entry, right after the connect notice.
  for (const std::string& s : received)
    if (s != "170:EURUSD" || requests.size() == 1) requests.push_back(s);
  EXPECT_EQ(requests, expected);
}

}  // namespace
}  // namespace hosttest
