// A stand-in for the bridge expert: loads the library by path, attaches,
// delivers status on every tick and answers what MT4Command hands it when
// its window is woken, until the host's logout is announced; then detaches.
//
//   velmora_terminal_peer <library> <account> <label> [echo]
//   velmora_terminal_peer <library> detach
//   velmora_terminal_peer <library> <account> <label> refused
//   velmora_terminal_peer <library> <account> <label> reinit
//   velmora_terminal_peer <library> <account> <label> park
//
// "detach": only MT4DeInit, in a process that holds nothing: it must report
// -1. "refused": a second terminal for an account another one serves:
// MT4Init must return 0, MT4Command hand over the reason, MT4DeInit -1.
// "reinit": after answering the first 174 the expert is re-initialised (the
// notice, MT4DeInit, a pause, MT4Init for the same account) and serves on.
// "park": one status, then parked as for a re-initialisation, and waits to
// be killed.
//
// echo: every request is answered with its handed-over values + 0.5 (a
// history request with two bars first, then its count); 160 as usual.
//
// Exit code 0 when everything went as the protocol says, else the step that
// failed (see the codes below).
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "exports/velmora.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace {

// The exports' own types: __stdcall in a 32-bit build, as MetaTrader calls them.
using InitFn = decltype(&MT4Init);
using DeInitFn = decltype(&MT4DeInit);
using CommandFn = decltype(&MT4Command);
using RespondFn = decltype(&MT4Respond);

enum Exit {
  kOk = 0,
  kNoLibrary = 10,
  kInitFailed = 11,
  kNoWindow = 12,
  kWaitFailed = 13,
  kWrongMessage = 14,
  kWrongRequest = 15,
  kUnexpectedCode = 16,
  kNeverLoggedOut = 17,
  kDeInitFailed = 18,
  kNotRefused = 19,
  kNoReason = 20,
  kReinitFailed = 21,
};

int Fail(int code, const char* what) {
  std::fprintf(stderr, "terminal peer: %s\n", what);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // "<library> detach": only MT4DeInit, in a process that never attached.
  if (argc == 3 && std::strcmp(argv[2], "detach") == 0) {
    void* lib = PlatLibraryLoad(argv[1]);
    const auto deinit = lib ? reinterpret_cast<DeInitFn>(PlatLibrarySymbol(lib, "MT4DeInit")) : nullptr;
    if (!deinit) return Fail(kNoLibrary, "library not loaded");
    const int32_t rc = deinit();
    PlatLibraryFree(lib);
    return rc == -1 ? kOk : Fail(kDeInitFailed, "MT4DeInit of nothing did not report -1");
  }
  const bool refused = argc == 5 && std::strcmp(argv[4], "refused") == 0;
  const bool reinitMode = argc == 5 && std::strcmp(argv[4], "reinit") == 0;
  const bool parkMode = argc == 5 && std::strcmp(argv[4], "park") == 0;
  const bool echo = argc == 5 && std::strcmp(argv[4], "echo") == 0;
  bool reinit = reinitMode, reinitDone = false;
  if (argc != 4 && !refused && !reinitMode && !parkMode && !echo)
    return Fail(kNoLibrary, "usage: velmora_terminal_peer <library> <account> <label> [echo|refused|reinit|park] | <library> detach");
  void* lib = PlatLibraryLoad(argv[1]);
  if (!lib) return Fail(kNoLibrary, "library not loaded");
  const auto init = reinterpret_cast<InitFn>(PlatLibrarySymbol(lib, "MT4Init"));
  const auto deinit = reinterpret_cast<DeInitFn>(PlatLibrarySymbol(lib, "MT4DeInit"));
  const auto command = reinterpret_cast<CommandFn>(PlatLibrarySymbol(lib, "MT4Command"));
  const auto respond = reinterpret_cast<RespondFn>(PlatLibrarySymbol(lib, "MT4Respond"));
  if (!init || !deinit || !command || !respond) return Fail(kNoLibrary, "exports missing");

  if (refused) {
    if (init(1, argv[3], argv[2]) != 0) return Fail(kNotRefused, "a second MT4Init was not refused");
    char text[256] = "untouched";
    double values[10] = {};
    if (command(text, values) != 0 || std::strstr(text, "another terminal") == nullptr)
      return Fail(kNoReason, "MT4Command gave no reason");
    std::fprintf(stderr, "terminal peer: refused: %s\n", text);
    const double status[6] = {9, 9, 9, 9, 9, 9};
    respond(171, 0, status);  // reaches no block
    if (deinit() != -1) return Fail(kDeInitFailed, "the refused MT4DeInit did not report -1");
    PlatLibraryFree(lib);
    return kOk;
  }
  if (init(1, argv[3], argv[2]) != 1) return Fail(kInitFailed, "MT4Init failed");
  if (parkMode) {
    const double v[6] = {1000.5, 2000.25, 3000.0, 1700000000.0, 0.0, 0.0};
    respond(171, 0, v);
    respond(190, 0, v);
    if (deinit() != 0) return Fail(kReinitFailed, "parking MT4DeInit failed");
    for (;;) PlatSleepMs(1000);
  }
  uint32_t window = 0;
  if (!PlatWindowCreate(&window)) return Fail(kNoWindow, "no window");
  const uint32_t wake = PlatRegisterWakeMessage("MetaTrader4_Internal_Message");

  const auto status = [&] {
    const double v[6] = {1000.5, 2000.25, 3000.0, 1700000000.0, 0.0, static_cast<double>(window)};
    respond(171, 0, v);
  };

  bool loggedOut = false;
  // Ticks of 10 ms, a few thousand at most: the host drives the pace.
  for (int tick = 0; tick < 3000 && !loggedOut; ++tick) {
    status();
    PlatWakeMessage msg{};
    const int r = PlatWindowWait(window, 10, &msg);
    if (r < 0) return Fail(kWaitFailed, "window wait failed");
    // Re-initialised, the expert also serves on its own ticks: a host's
    // logout wakes no one.
    if (r == 0 && !(reinitMode && reinitDone)) continue;
    if (r == 1 && (msg.message != wake || msg.wParam != 2 || msg.lParam != 1))
      return Fail(kWrongMessage, "wrong wake message");
    status();
    char text[256];
    double values[10];
    for (int32_t code; (code = command(text, values)) != 0;) {
      const double none[5] = {0, 0, 0, 0, 0};
      switch (code) {
        case 160:
          if (std::strcmp(text, "Velmora Disconnected!") == 0) loggedOut = true;
          respond(160, 0, none);
          break;
        case 174:
          if (!echo) {
            if (std::strcmp(text, "EURUSD") != 0 || values[0] != 2.0 || values[1] != 0.005 || values[3] != 42380.0)
              return Fail(kWrongRequest, "174 handed over wrongly");
            const double answer[5] = {77.0, 1.2345, 0, 0, 0};
            respond(174, 0, answer);
            if (reinit) {
              reinit = false;
              respond(190, 0, none);
              if (deinit() != 0) return Fail(kReinitFailed, "parking MT4DeInit failed");
              PlatSleepMs(300);
              if (init(1, argv[3], argv[2]) != 1) return Fail(kReinitFailed, "resuming MT4Init failed");
              reinitDone = true;
            }
            break;
          }
          [[fallthrough]];
        default: {
          if (!echo) return Fail(kUnexpectedCode, "unexpected code");
          if (code == 172) {
            for (int i = 0; i < 2; ++i) {
              const double bar[7] = {values[0], static_cast<double>(i), 0, 0, values[2] - i * 60.0, 0, 0};
              respond(173, 0, bar);
            }
          }
          double answer[5];
          for (int k = 0; k < 5; ++k) answer[k] = values[k] + 0.5;
          if (code == 172) answer[0] = 2;
          respond(code, 0, answer);
          break;
        }
      }
    }
  }
  if (!loggedOut) return Fail(kNeverLoggedOut, "no logout announced");

  // Where a mapped file cannot be deleted, the host's view may still be
  // going away: the deletion is tried again for a while.
  int32_t rc = deinit();
  for (int i = 0; rc != 0 && i < 500; ++i) {
    PlatSleepMs(10);
    rc = deinit();
  }
  PlatWindowDestroy(window);
  PlatLibraryFree(lib);
  return rc == 0 ? kOk : Fail(kDeInitFailed, "MT4DeInit failed");
}
