// mtbridge terminal: a MetaTrader terminal played as a program. It runs the
// shipped bridge expert (expert/VelmoraBridge.mq4 or .mq5, built as C++)
// over stand-ins of the MQL built-ins and a simulated market and trade
// server, and calls its OnInit, OnTimer (the expert's millisecond timer),
// OnTick (on every wake-up message to its window) and OnDeinit as a
// terminal would. Options inject faults between the expert and the library
// so that a host's failure paths can be driven from outside.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "expert/expert.h"
#include "expert/standin/mql.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "tools/mtbridge/args.h"
#include "tools/mtbridge/commands.h"
#include "tools/mtbridge/signals.h"
#include "tools/mtbridge/terminal_state.h"

namespace mtb_terminal {

Terminal& TheTerminal() {
  static Terminal t;
  return t;
}

namespace {


bool Exists(const char* path) {
  std::FILE* f = std::fopen(path, "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

// The ready file is written by a rename from PATH.tmp in the same folder;
// a folder where that cannot be created is refused before anything starts.
bool ReadyFolderWritable(const char* path, std::string* why) {
  const std::string probe = std::string(path) + ".tmp";
  std::FILE* f = std::fopen(probe.c_str(), "w");
  if (!f) {
    *why = std::string("--ready-file '") + path + "': its folder is not writable (" + std::strerror(errno) + ")";
    return false;
  }
  std::fclose(f);
  std::remove(probe.c_str());
  return true;
}

// Posted to the window by whoever started the terminal, to stop it cleanly
// where no signal can be sent (a Windows process).
constexpr const char* kStopMessageName = "mtbridge_Stop_Message";

int64_t ServerNow(const Terminal& t) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(now).count() + t.opt.offsetSeconds;
}

// The terminal and its trade server as the expert sees them.
void SetUpWorld(Terminal& t) {
  mqlsim::World& w = mqlsim::TheWorld();
  w.flavour = t.opt.mt4 ? mqlsim::Flavour::Mt4 : mqlsim::Flavour::Mt5;
  w.market.seed = t.opt.seed;
  w.market.balance = t.opt.balance;
  for (const std::string& s : t.opt.symbols) mqlsim::AddSymbol(w, s);
  w.login = std::strtoll(t.opt.account, nullptr, 10);
  w.demo = !t.opt.real;
  w.window = t.window;
  w.gmtOffset = t.opt.offsetSeconds;
  w.now = ServerNow(t);
  w.imports.init = &ShimInit;
  w.imports.deinit = &ShimDeInit;
  w.imports.command = &ShimCommand;
  w.imports.respond = &ShimRespond;
  w.sleep = [](int ms) { PlatSleepMs(ms); };
  w.journal = [](const std::string& line) {
    Log(TheTerminal(), "expert", kNoCode, line.c_str(), nullptr, 0, line);
  };
}

// What the terminal does on a timer or tick event: the server moves first
// (stops hit by the price), then the expert's handler runs.
void RunEvent(Terminal& t, void (*handler)()) {
  mqlsim::World& w = mqlsim::TheWorld();
  w.now = ServerNow(t);
  for (const int id : mqlsim::ServerStep(w)) {
    // The expert hands out its trade ids in the order the server opens
    // trades, so the server's trade number is the host's id.
    const double v[1] = {static_cast<double>(id)};
    Log(t, "stop", kNoCode, nullptr, v, 1, "trade " + std::to_string(id) + " closed at its stop",
        mtb::JsonObject().Int("id", id));
  }
  handler();
  WriteReady(t);
  DeliverDue(t);
}

}  // namespace

}  // namespace mtb_terminal

int RunTerminal(int argc, char** argv) {
  using namespace mtb_terminal;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
  Terminal& t = TheTerminal();
  t.started = PlatMonotonicMicros();
  std::string why;
  if (!ParseOptions(argc, argv, &t.opt, &why)) return mtb::UsageError("terminal", why);
  if (t.opt.readyFile && !ReadyFolderWritable(t.opt.readyFile, &why)) return mtb::UsageError("terminal", why);
  if (t.opt.logFile && !t.opt.quiet) {
    t.log = std::fopen(t.opt.logFile, "a");
    if (!t.log) {
      std::fprintf(stderr, "mtbridge terminal: cannot open %s\n", t.opt.logFile);
      return 1;
    }
  }
  if (!LoadVelmora(t.opt.library, g_argv0, &t.lib, &why)) {
    std::fprintf(stderr, "mtbridge terminal: %s\n", why.c_str());
    return 1;
  }

  char temp[512];
  if (PlatTempPath(temp, sizeof temp) > 0)
    t.bridgePath = std::string(temp) + (t.opt.real ? "mt4sock13" : "mt4sock03") + t.opt.account + ".sys";
  t.wakeMessage = PlatRegisterWakeMessage("MetaTrader4_Internal_Message");
  t.stopMessage = PlatRegisterWakeMessage(kStopMessageName);
  // From here on a signal or a closed stdout ends the loop below and the
  // expert detaches; one that comes during the start is seen there first.
  mtb::CatchEndSignals();
  if (!PlatWindowCreate(&t.window)) {
    std::fprintf(stderr, "mtbridge terminal: cannot create the window\n");
    return 1;
  }
  SetUpWorld(t);
  const velmora_expert::Expert expert = t.opt.mt4 ? velmora_expert::Mt4() : velmora_expert::Mt5();
  expert.load();
  velmora_expert::Inputs inputs;
  inputs.timerMilliseconds = t.opt.tickMs;
  inputs.bridgeLabel = t.opt.label;
  expert.setInputs(inputs);
  if (expert.onInit() != mqlsim::INIT_SUCCEEDED) {
    if (t.initResult == 0)
      std::fprintf(stderr, "mtbridge terminal: MT4Init failed for %s account %s (bridge %s)\n",
                   t.opt.real ? "real" : "demo", t.opt.account, t.bridgePath.c_str());
    else
      std::fprintf(stderr, "mtbridge terminal: the %s expert did not start\n", expert.name);
    expert.onDeinit(mqlsim::REASON_INITFAILED);
    PlatWindowDestroy(t.window);
    return 1;
  }
  const mqlsim::World& w = mqlsim::TheWorld();
  const uint64_t deadline =
      t.opt.exitAfterMs >= 0 ? t.started + static_cast<uint64_t>(t.opt.exitAfterMs) * 1000u : UINT64_MAX;
  uint64_t nextTick = PlatMonotonicMicros();
  const char* reason = "stopped";
  while (!mtb::g_endSignal) {
    // The expert's own timer; without one it runs on --tick-ms.
    const uint64_t tick = static_cast<uint64_t>(w.timerMs > 0 ? w.timerMs : t.opt.tickMs) * 1000u;
    uint64_t now = PlatMonotonicMicros();
    if (now >= deadline) {
      reason = "time limit";
      break;
    }
    if (t.opt.stopFile && Exists(t.opt.stopFile)) {
      std::remove(t.opt.stopFile);
      reason = "stop file";
      break;
    }
    if (now >= nextTick) {
      RunEvent(t, expert.onTimer);
      now = PlatMonotonicMicros();
      nextTick += tick;
      if (nextTick <= now) nextTick = now + tick;
    }
    // A late answer given: the expert goes on polling at once.
    if (DeliverDue(t) > 0 && t.pending.empty()) RunEvent(t, expert.onTimer);
    uint64_t until = std::min(nextTick, deadline);
    for (const Answer& a : t.pending) until = std::min(until, a.due);
    const int32_t waitMs =
        until > now ? static_cast<int32_t>(std::min<uint64_t>((until - now + 999) / 1000, tick / 1000 + 1)) : 0;
    PlatWakeMessage msg{};
    const int r = PlatWindowWait(t.window, waitMs, &msg);
    if (r == 1) {
      if (msg.message == t.stopMessage && t.stopMessage != 0) {
        reason = "stop message";
        break;
      }
      if (msg.message == t.wakeMessage && msg.wParam == 2 && msg.lParam == 1) RunEvent(t, expert.onTick);
    } else if (r < 0) {
      PlatSleepMs(std::max(1, waitMs));
    }
  }
  const int caught = mtb::g_endSignal;
  if (caught) reason = mtb::SignalName(caught);
  // Answers still waiting are given before detaching, as a running expert
  // would have given them.
  DeliverRemaining(t);
  mqlsim::TheWorld().now = ServerNow(t);
  expert.onDeinit(mqlsim::REASON_REMOVE);
  PlatWindowDestroy(t.window);
  if (t.opt.readyFile && t.ready) std::remove(t.opt.readyFile);
  // As shells report a program ended by a signal: 128 + its number.
  const int status = caught ? 128 + caught : 0;
  Log(t, "exit", kNoCode, nullptr, nullptr, 0, "status " + std::to_string(status) + " (" + reason + ")",
      mtb::JsonObject().Int("status", status).Str("reason", reason));
  if (t.log != stdout) std::fclose(t.log);
  return status;
}
