// velmora_win32_test runs its tests, or, started by one of them with a mode
// argument, plays the child process of that test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "exports/velmora.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "win32/peer.h"
#include "win32/win32_support.h"

namespace win32test {
namespace {

using InitFn = int32_t(VELMORA_MT4CALL*)(int32_t, const char*, const char*);
using DeInitFn = int32_t(VELMORA_MT4CALL*)(void);
using RespondFn = void(VELMORA_MT4CALL*)(int32_t, intptr_t, const double*);

// The terminal side in a process of its own: attaches through the library
// loaded by module name, publishes its wake window in a status delivery,
// waits for the host's wake message and detaches.
int RunWakePeer(int argc, char** argv) {
  if (argc != 4) return kPeerBadArguments;
  const char* account = argv[2];
  const char* label = argv[3];

  uint32_t window = 0;
  if (!PlatWindowCreate(&window)) return kPeerNoWindow;
  void* library = PlatLibraryLoad(VELMORA_MODULE_NAME);
  if (!library) return kPeerNoLibrary;
  const auto init = reinterpret_cast<InitFn>(PlatLibrarySymbol(library, "MT4Init"));
  const auto deinit = reinterpret_cast<DeInitFn>(PlatLibrarySymbol(library, "MT4DeInit"));
  const auto respond = reinterpret_cast<RespondFn>(PlatLibrarySymbol(library, "MT4Respond"));
  if (!init || !deinit || !respond) return kPeerNoSymbol;
  if (init(1, label, account) != 1) return kPeerInitFailed;
  double status[10] = {1000.0, 2.0, 3.0, 4.0, 5.0, static_cast<double>(window)};
  respond(171, 0, status);

  const uint32_t wake = PlatRegisterWakeMessage("MetaTrader4_Internal_Message");
  if (wake == 0) return kPeerNoMessageId;
  // Bounded: the parent posts within seconds; two minutes means it never will.
  for (int idle = 0;;) {
    PlatWakeMessage m = {};
    const int r = PlatWindowWait(window, 500, &m);
    if (r < 0) return kPeerWaitFailed;
    if (r == 0) {
      if (++idle > 240) return kPeerNoWake;
      continue;
    }
    if (m.message != wake) continue;
    if (m.wParam != 2 || m.lParam != 1) return kPeerWrongParams;
    break;
  }
  const int deinitResult = deinit();
  PlatWindowDestroy(window);
  PlatLibraryFree(library);
  return deinitResult == 0 ? kPeerOk : kPeerDeInitFailed;
}

int RunArgs(int argc, char** argv) {
  const int n = static_cast<int>(sizeof kArgumentTable / sizeof kArgumentTable[0]);
  if (argc != n + 2) return 100 + argc;
  for (int i = 0; i < n; ++i)
    if (std::strcmp(argv[i + 2], kArgumentTable[i]) != 0) return 1 + i;
  return 0;
}

int RunEnv(int argc, char** argv) {
  if (argc != 4) return 3;
  const char* crt = std::getenv(argv[2]);
  char buf[512];
  const DWORD n = GetEnvironmentVariableA(argv[2], buf, sizeof buf);
  if (!crt || std::strcmp(crt, argv[3]) != 0) return 1;
  if (n == 0 || n >= sizeof buf || std::strcmp(buf, argv[3]) != 0) return 2;
  return 0;
}

}  // namespace
}  // namespace win32test

int main(int argc, char** argv) {
  using namespace win32test;
  if (argc >= 2) {
    if (std::strcmp(argv[1], kPeerMode) == 0) return RunWakePeer(argc, argv);
    if (std::strcmp(argv[1], kArgsMode) == 0) return RunArgs(argc, argv);
    if (std::strcmp(argv[1], kExitMode) == 0) return argc == 3 ? std::atoi(argv[2]) : 255;
    if (std::strcmp(argv[1], kEnvMode) == 0) return RunEnv(argc, argv);
    if (std::strcmp(argv[1], kSleepMode) == 0) {
      Sleep(INFINITE);
      return 0;
    }
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
