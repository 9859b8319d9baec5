// How mtbridge's processes end on a signal. The first of SIGINT, SIGTERM,
// SIGHUP, a closed pipe (SIGPIPE) or a console break is kept; the process
// then ends the library's wait (the progress callback is its only way out),
// logs out or detaches, and exits with 128 + its number, as shells expect.
#pragma once

#include <csignal>

namespace mtb {

// The signal that ends the process, 0 while none came.
extern volatile std::sig_atomic_t g_endSignal;

// Catches the signals above into g_endSignal.
void CatchEndSignals();

// "SIGINT", "SIGTERM", "SIGHUP", "SIGPIPE (output closed)", or "a signal".
const char* SignalName(int sig);

}  // namespace mtb
