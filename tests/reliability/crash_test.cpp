// A terminal that crashes or is killed in the middle of an exchange, a host
// that dies with a request in the block, and what the survivors see. The
// terminal is `mtbridge terminal --echo` in a second process; this process
// is the host. Waits are bounded by counting the library's progress calls
// (one per poll cycle), never by the wall clock.
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "reliability/fixture.h"

namespace rel {
namespace {

namespace fs = std::filesystem;

constexpr int kTimeoutMs = 400;
constexpr int kPollMs = 10;
constexpr int64_t kCycles = kTimeoutMs / kPollMs;  // poll cycles one wait may last
constexpr int kAssetWaitMs = 4000;                  // the subscription's own limit

// One kind of exchange, made with argument n.
struct Kind {
  const char* name;
  int code;             // the request code the terminal takes
  const char* logged;   // how the terminal's log shows that it took it
  bool delayable;       // --latency-ms holds its answer back
  // The failure result, with no out-parameter written.
  std::function<bool(const Api&, int)> fails;
  // The echo of its own request.
  std::function<bool(const Api&, int)> served;
};

const double kSentinel = -7.0;

std::vector<Kind> Kinds() {
  return {
      {"buy", 174, R"("event":"request","code":174)", true,
       [](const Api& a, int n) {
         double price = kSentinel;
         return a.buy("EUR/USD", n, 0.5, &price) == 0 && price == kSentinel;
       },
       [](const Api& a, int n) {
         double price = 0;
         return a.buy("EUR/USD", n, 0.5, &price) == n && price == 6.5;
       }},
      {"trade", 175, R"("event":"request","code":175)", true,
       [](const Api& a, int n) {
         double o[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
         return a.trade(n, &o[0], &o[1], &o[2], &o[3]) == 0 && o[0] == kSentinel && o[1] == kSentinel &&
                o[2] == kSentinel && o[3] == kSentinel;
       },
       [](const Api& a, int n) {
         double o[4] = {0, 0, 0, 0};
         return a.trade(n, &o[0], &o[1], &o[2], &o[3]) == n && o[0] == n + 0.25 && o[3] == 2.0 * n;
       }},
      {"sell", 176, R"("event":"request","code":176)", true,
       [](const Api& a, int n) {
         double o[3] = {kSentinel, kSentinel, kSentinel};
         int32_t filled = -7;
         return a.sell(n, 2, 0.0, &o[0], &o[1], &o[2], &filled) == 0 && filled == -7 && o[0] == kSentinel &&
                o[1] == kSentinel && o[2] == kSentinel;
       },
       [](const Api& a, int n) {
         double o[3] = {0, 0, 0};
         int32_t filled = 0;
         return a.sell(n, 2, 0.0, &o[0], &o[1], &o[2], &filled) == n && filled == 2 && o[0] == n + 2.0 &&
                o[2] == 2.0 * n;
       }},
      {"stop", 178, R"("event":"request","code":178)", true,
       [](const Api& a, int n) { return a.stop(n, 1.5) == 0; },
       [](const Api& a, int n) { return a.stop(n, 1.5) == 1; }},
      {"command", 179, R"("event":"request","code":179)", true,
       [](const Api& a, int n) { return a.command(1010, n) == 0.0; },
       [](const Api& a, int n) { return a.command(1010, n) == 1010.0 + n; }},
      {"text", 160, R"("text":"note for the expert")", true,
       [](const Api& a, int) {
         static const char kNote[] = "note for the expert";
         return a.command(180, reinterpret_cast<intptr_t>(kNote)) == 0.0;
       },
       [](const Api& a, int) {
         static const char kNote[] = "note for the expert";
         return a.command(180, reinterpret_cast<intptr_t>(kNote)) == 1.0;
       }},
      {"history", 172, R"("event":"request","code":172)", true,
       [](const Api& a, int) {
         VelmoraBar bars[4];
         std::memset(bars, 0x5A, sizeof bars);
         VelmoraBar untouched[4];
         std::memset(untouched, 0x5A, sizeof untouched);
         const double end = OleNow();
         return a.history("EUR/USD", end - 1.0, end, 60, 3, bars) == 0 &&
                std::memcmp(bars, untouched, sizeof bars) == 0;
       },
       [](const Api& a, int) {
         VelmoraBar bars[4];
         const double end = OleNow();
         return a.history("EUR/USD", end - 1.0, end, 60, 3, bars) == 3 && bars[0].in0 == 60.0f &&
                bars[2].in1 == 2.0f;
       }},
      {"subscribe", 170, R"("event":"quote","code":170)", false,
       [](const Api& a, int) {
         double price = kSentinel;
         return a.Subscribe("EUR/USD") == 0 &&
                a.asset("EUR/USD", &price, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr) == 0 &&
                price == kSentinel;
       },
       [](const Api& a, int) { return a.Subscribe("EUR/USD") == 1; }},
  };
}

class TerminalCrash : public Reliability {
 protected:
  // Calls with progress counting from zero; the counts afterwards.
  template <class Fn>
  bool Counted(Fn&& fn) {
    g_events.progress[0] = g_events.progress[1] = 0;
    return fn();
  }
  int64_t Cycles() const { return g_events.Calls(); }
};

// The terminal leaves at once after taking the request (exit-mid: no answer,
// no MT4Deinit), or is killed while it holds the answer back. Either way the
// host's call gives the failure result within the timeout plus one poll
// interval; the bridge then reads as stale (magic still set, status frozen),
// and every further call fails within a bounded number of cycles.
TEST_F(TerminalCrash, KilledInTheMiddleOfEveryKindOfExchange) {
  const std::string base = term_.account;
  int index = 0;
  const std::vector<Kind> kinds = Kinds();
  const Kind& trade = kinds[1];
  for (const Kind& kind : kinds) {
    for (const bool kill : {false, true}) {
      if (kill && !kind.delayable) continue;
      SCOPED_TRACE(std::string(kind.name) + (kill ? ", killed while the answer is held back" : ", exit-mid"));
      term_.account = base + std::to_string(++index);
      // Only this request: the connect notice is a 160 of its own, and an
      // expert holding one answer back takes no other request meanwhile.
      const std::string code = std::to_string(kind.code), once = kind.code == 160 ? ":1:1" : ":1";
      const std::string fault = kill ? "late:" + code + ":5000" + once : "exit-mid:" + code + once;
      ASSERT_TRUE(term_.Start({"--echo", "--fault", fault}));
      ASSERT_TRUE(Login(kTimeoutMs, kPollMs));

      int killedWith = -1;
      g_events.onProgress = [&](int32_t) {
        if (kill && killedWith < 0 && Contains(term_.Log(), kind.logged)) killedWith = term_.Kill();
        return 1;
      };
      EXPECT_TRUE(Counted([&] { return kind.fails(api_, 5); }));
      g_events.onProgress = nullptr;
      if (kill) {
        EXPECT_EQ(killedWith, 128 + 9);
      } else {
        EXPECT_EQ(term_.WaitExit(10000), 3);
      }
      // One wait of the call ran out: the wait for the answer, or the
      // subscription's wait for a first quote.
      if (kind.code == 170) {
        EXPECT_LE(g_events.progress[0], kAssetWaitMs / kPollMs + 1);
      } else {
        // The request was taken at once; then the wait for its answer.
        EXPECT_LE(g_events.progress[0], 3);
        EXPECT_LE(g_events.progress[1], kCycles + 1);
      }

      // Nobody cleared magic: the file is there, still marked live, but the
      // terminal's lock went with its process: BrokerTime tells at once.
      const FileBlock b = Block();
      ASSERT_FALSE(b.bytes.empty());
      EXPECT_EQ(b.Int(kMagicAt), velmora::kMagic);
      double t = OleNow();
      EXPECT_EQ(api_.time(&t), 0);
      double balance = 0;
      EXPECT_EQ(api_.account(nullptr, &balance, nullptr, nullptr), 1);
      EXPECT_EQ(balance, 10000.0);

      // Requests on the stale bridge fail, each within the wait for its
      // pickup and at most one more: a request nobody took is withdrawn, so
      // the next call does not wait for the block to become free first.
      for (int n : {6, 7}) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(Counted([&] { return trade.fails(api_, n); }));
        EXPECT_LE(Cycles(), 2 * (kCycles + 1));
      }
      api_.Logout();
    }
  }
}

// The terminal dies while the host waits for its first sign of life: the
// login ends with the timeout message within its wait, counts nothing, and
// leaves no block attached.
TEST_F(TerminalCrash, KilledWhileTheHostLogsIn) {
  // The timing settings are only taken while attached: set them on a
  // working bridge first; they stay for the life of the process.
  ASSERT_TRUE(term_.Start({"--echo"}));
  ASSERT_TRUE(Login(kTimeoutMs, kPollMs));
  api_.Logout();
  ASSERT_EQ(term_.Stop(), 0);

  term_.account += "2";
  ASSERT_TRUE(term_.Start({"--fault", "stop-status:0"}));
  int killedWith = -1;
  g_events.onProgress = [&](int32_t) {
    if (killedWith < 0 && g_events.progress[1] >= 3) killedWith = term_.Kill();
    return 1;
  };
  g_events.Clear();
  EXPECT_EQ(api_.login(term_.account.c_str(), "", "Demo", nullptr), 0);
  g_events.onProgress = nullptr;
  EXPECT_EQ(killedWith, 128 + 9);
  EXPECT_LE(g_events.progress[1], kCycles + 1);
  EXPECT_TRUE(Contains(g_events.messages, "MT4/5 bridge timeout! Check Velmora EA setup "));
  const FileBlock b = Block();
  EXPECT_EQ(b.Int(kMagicAt), velmora::kMagic);
  EXPECT_EQ(b.Int(kHostLoginsAt), 0);
  double t = OleNow();
  EXPECT_EQ(api_.time(&t), 0);
  EXPECT_EQ(api_.command(41, 0), 0.0);  // nothing attached
}

// How a host that was logged in through a terminal crash logs in again once
// a new terminal has attached to the file the crash left behind (MT4Init
// marks it live again and counts host logins from 0).
enum class Relogin { LogoutLogin, OtherTypeAndBack, LoginAgain, NewHostProcess };

struct Recovery {
  const char* name;
  Relogin how;
};

class TerminalRestart : public TerminalCrash {
 protected:
  bool LogInAgain(Relogin how) {
    const char* acct = term_.account.c_str();
    switch (how) {
      case Relogin::LogoutLogin: api_.Logout(); break;
      case Relogin::OtherTypeAndBack: api_.login(acct, "", "Real", nullptr); break;  // no real terminal
      case Relogin::LoginAgain: break;
      case Relogin::NewHostProcess:
        if (!ReloadHost()) return false;
        break;
    }
    return api_.login(acct, "", "Demo", nullptr) == 1;
  }
};

// After the crash and the restart, the host is served again once it has
// logged in again, whichever way it does so; a buy it was told had failed
// while no terminal ran is never carried out by the new terminal; and its
// logout leaves the count of logins at 0, never below.
TEST_F(TerminalRestart, HostLogsInAgainAndIsServed) {
  const Recovery paths[] = {
      {"logout, then login", Relogin::LogoutLogin},
      {"login to the other account type and back", Relogin::OtherTypeAndBack},
      {"login again without logout", Relogin::LoginAgain},
      {"a new host process (a fresh copy of the library)", Relogin::NewHostProcess},
  };
  const std::string base = term_.account;
  int index = 0;
  for (const Recovery& path : paths) {
    SCOPED_TRACE(path.name);
    term_.account = base + std::to_string(++index);
    ASSERT_TRUE(term_.Start({"--echo"}));
    ASSERT_TRUE(Login(kTimeoutMs, kPollMs));
    ASSERT_EQ(api_.trade(1, nullptr, nullptr, nullptr, nullptr), 1);

    ASSERT_EQ(term_.Kill(), 128 + 9);
    // While no terminal runs, a buy fails: the host is told it did not
    // happen, and may well repeat it elsewhere.
    EXPECT_EQ(api_.buy("EUR/USD", 77, 0.0, nullptr), 0);

    const std::string firstLog = term_.log;
    term_.log += ".restarted";
    ASSERT_TRUE(term_.Start({"--echo"}));
    {
      const FileBlock b = Block();
      EXPECT_EQ(b.Int(kMagicAt), velmora::kMagic);
      EXPECT_EQ(b.Int(kHostLoginsAt), 0);
    }
    ASSERT_TRUE(LogInAgain(path.how));
    api_.command(169, kPollMs);
    api_.command(170, kTimeoutMs);
    EXPECT_EQ(api_.trade(2, nullptr, nullptr, nullptr, nullptr), 2) << "the host is not served again";
    EXPECT_EQ(api_.command(1010, 3), 1013.0);
    // Give a stale request every chance to be handed over, then look.
    PlatSleepMs(200);
    EXPECT_FALSE(Contains(term_.Log(), R"("event":"request","code":174,"text":"EURUSD","values":[77,)"))
        << "the buy the host was told had failed was carried out by the new terminal";
    api_.Logout();
    EXPECT_TRUE(WaitFor([&] { return Block().Int(kAckLoginsAt) == Block().Int(kHostLoginsAt); }));
    EXPECT_EQ(Block().Int(kHostLoginsAt), 0) << "the logout took the count of logins below 0";
    term_.Stop();
    term_.log = firstLog;
  }
}

// --- a host that dies with a request in the block ------------------------------

struct HostDeath {
  const char* name;
  std::vector<std::string> terminal;  // terminal options
  bool answered;  // the terminal answers the request (into the void)
  bool untaken;   // the host dies before the terminal took the request
};

class HostKilled : public Reliability {};

// The host process (`mtbridge host`) is killed while its buy waits. The
// terminal keeps running and does with a request it took what it always
// does: answers it into the void or drops it. The dead host's host lock
// went with its process, so the terminal uncounts its login; the next host
// gets its own answers, never the dead host's.
// The dead host owned the request channel: the next one is served once the
// dead owner's bound (twice its timeout and a second) has passed.
TEST_F(HostKilled, WhileARequestIsPending) {
  const std::vector<HostDeath> cases = {
      {"taken, answer held back", {"--echo", "--fault", "late:174:1500:1"}, true, false},
      {"taken, never answered", {"--echo", "--fault", "drop:174:1"}, false, false},
      {"posted, not taken yet", {"--echo"}, true, true},
  };
  const std::string base = term_.account;
  int index = 0;
  for (const HostDeath& c : cases) {
    SCOPED_TRACE(c.name);
    term_.account = base + std::to_string(++index);
#ifdef _WIN32
    if (c.untaken) continue;  // a process is paused from outside natively only
#endif
    ASSERT_TRUE(term_.Start(c.terminal));

    PlatProcess* host =
        StartHostProcess(MTBRIDGE_PATH, VELMORA_LIBRARY_PATH,
                         {"login", term_.account, "--", "timeout", "2500", "--", "sleep", c.untaken ? "1500" : "0",
                          "--", "buy", "EURUSD", "7"});
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(term_.LogHas("Velmora Connected / Dll V4.23", 20000));
    if (c.untaken) {
      // The terminal stands still while the host posts: the request stays
      // in the block, untaken, when the host dies.
      ASSERT_TRUE(PauseProcess(term_.Pid()));
      EXPECT_TRUE(WaitFor([&] { return Block().Int(kRequestCodeAt) == velmora::kCodeBuy; }, 10000));
    } else {
      ASSERT_TRUE(term_.LogHas(R"("event":"request","code":174)", 10000));
    }
    EXPECT_NE(Block().Int(kChannelOwnerAt), 0) << "the host dies owning the channel";
    PlatProcessKill(host);
    int32_t status = 0;
    EXPECT_EQ(PlatProcessWait(host, 10000, &status), 1);
    PlatProcessFree(host);
    if (c.untaken) {
      ASSERT_TRUE(ResumeProcess(term_.Pid()));
    }

    // The terminal runs on, status keeps coming; the dead host's lock slot
    // is free, so the terminal uncounts its login within about a second.
    EXPECT_TRUE(term_.Running());
    const int32_t h0 = Block().Int(kHeartbeatAt);
    EXPECT_TRUE(WaitFor([&] { return Block().Int(kHeartbeatAt) != h0; }));
    EXPECT_TRUE(WaitFor([&] { return Block().Int(kHostLoginsAt) == 0; }, 10000)) << "the dead host still counts";
    EXPECT_TRUE(term_.LogHas("Velmora Disconnected!"));
    // A request taken before is answered to nobody (or dropped, as the
    // fault says). One still untaken waits while no host is logged in.
    if (!c.untaken) {
      EXPECT_TRUE(term_.LogHas(R"("event":"request","code":174,"text":"EURUSD","values":[7,)"));
    }
    if (c.answered && !c.untaken) {
      EXPECT_TRUE(term_.LogHas(R"("event":"answer","code":174,"values":[7,)"));
    }

    // The next host: counted alone, served with its own answers while the
    // dead host's answer may still be on its way.
    ASSERT_TRUE(Login(3000, kPollMs));
    EXPECT_EQ(Block().Int(kHostLoginsAt), 1);
    EXPECT_TRUE(WaitFor([&] { return CountOf(term_.Log(), "Velmora Connected / Dll V4.23") == 2; }));
    EXPECT_TRUE(WaitFor([&] { return api_.trade(99, nullptr, nullptr, nullptr, nullptr) == 99; }, 20000));
    for (int n = 1; n <= 20; ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(api_.trade(n, nullptr, nullptr, nullptr, nullptr), n);
      EXPECT_EQ(api_.command(1010, n), 1010.0 + n);
      PlatSleepMs(50);
    }
    EXPECT_EQ(api_.buy("EUR/USD", 9, 0.0, nullptr), 9);
    api_.Logout();
    EXPECT_EQ(Block().Int(kHostLoginsAt), 0);
    EXPECT_EQ(term_.Stop(), 0);
    EXPECT_FALSE(fs::exists(Bridge()));
  }
}

}  // namespace
}  // namespace rel
