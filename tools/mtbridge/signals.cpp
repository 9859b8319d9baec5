#include "tools/mtbridge/signals.h"

namespace mtb {

volatile std::sig_atomic_t g_endSignal = 0;

namespace {
extern "C" void OnEndSignal(int sig) {
  if (g_endSignal == 0) g_endSignal = sig;
}
}  // namespace

void CatchEndSignals() {
  std::signal(SIGINT, OnEndSignal);
  std::signal(SIGTERM, OnEndSignal);
#ifdef SIGHUP
  std::signal(SIGHUP, OnEndSignal);
#endif
#ifdef SIGPIPE
  // A closed stdout: writes fail with EPIPE from then on, and the process
  // ends as on any other signal.
  std::signal(SIGPIPE, OnEndSignal);
#endif
#ifdef SIGBREAK
  std::signal(SIGBREAK, OnEndSignal);
#endif
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
#ifdef SIGHUP
    case SIGHUP: return "SIGHUP";
#endif
#ifdef SIGPIPE
    case SIGPIPE: return "SIGPIPE (output closed)";
#endif
    default: return "a signal";
  }
}

}  // namespace mtb
