// What faults_posix.cpp and faults_win32.cpp share (faults_common.cpp): the
// injection counters and the fake clock's bookkeeping. Each platform file
// only replaces its system calls and asks these.
#pragma once

#include <cstdint>

#include "support/faults.h"

namespace faults::detail {

// True when this call of op is to fail (and counts it).
bool Hit(Op op);

// Replaces the platform's system calls with the fakes (idempotent).
void InstallFaultHooks();

// The fake monotonic clock in nanoseconds.
int64_t NowNs();
// A fake sleep of ns nanoseconds or a yield (1 microsecond): advances the
// clock, counts, and calls the sleep hook.
void Slept(int64_t ns);
void Yielded();
// A fake wait on the answer signal that lasted its whole ns: advances the
// clock, counts it (and the longest), and calls the sleep hook.
void SignalWaited(int64_t ns);
// A wake message reached the system's post call.
void Posted();
// Forgets the sleep hook.
void ClearHook();

}  // namespace faults::detail
