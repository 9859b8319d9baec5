#include "bridge/answer_signal.h"

#include "bridge/bridge_file.h"
#include "terminal/terminal.h"

namespace velmora {

namespace {
// The event of the attached bridge (Windows); natively the futex needs none.
PlatHandle g_signal = PLAT_NO_HANDLE;
}  // namespace

void AnswerSignalAttach() {
  AnswerSignalDetach();
  if (!PlatSignalIsEvent()) {
    g_signal = PlatSignalOpen(nullptr, 1);
    return;
  }
  char name[kPathSize];
  if (AnswerSignalName(LastBridgePath(), name, sizeof name)) g_signal = PlatSignalOpen(name, 1);
}

void AnswerSignalDetach() {
  PlatSignalClose(g_signal);
  g_signal = PLAT_NO_HANDLE;
}

void RaiseAnswerSignal(BridgeBlock* b) {
  // Sequentially consistent with the host's increment of answerWaiters and
  // its load of answerSignal: either this load sees the waiter, or the host
  // sees the new count (and the answer stored before it, by the release
  // this includes) and does not sleep.
  FetchAddSeqCst(b->answerSignal, 1);
  if (LoadSeqCst(b->answerWaiters) != 0 && g_signal != PLAT_NO_HANDLE) PlatSignalRaise(g_signal, &b->answerSignal);
}

}  // namespace velmora
