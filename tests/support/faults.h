// Test control over the platform layer, the same in both builds: a fake
// clock whose sleeps only count, and OS operations made to fail. Implemented
// per platform (faults_posix.cpp, faults_win32.cpp) by replacing entries of
// the platform's system-call table.
#pragma once

#include <cstdint>

namespace faults {

// Logical operations of the platform layer that a test can make fail.
enum class Op {
  TempPath,   // the temporary-directory query
  Stat,       // the file status query (fails for another reason than "missing")
  Alloc,      // heap allocation of the handle record
  Security,   // allocation of the security descriptor
  Open,       // opening or creating the file
  Write,      // the zero-fill write
  Mapping,    // creating the mapping object
  MappingTaken,  // the mapping name already exists (Windows); natively ignored
  View,       // mapping the view
  Delete,     // deleting the file
  Lock,       // taking a byte-range lock fails (not: found held)
  LockTest,   // testing whether another handle holds a lock fails
  Register,   // registering the wake message
  Post,       // posting the wake message
  SignalWait, // waiting on the answer signal (under the fake clock only)
};

// Makes the nth call (1 = the next one) of op fail, and every later one when
// sticky is true. Clear() restores every operation.
void Fail(Op op, int nth = 1, bool sticky = false);
void Clear();
// Whether this platform can inject op (MappingTaken only on Windows).
bool Supported(Op op);

// Fake time: PlatSleepMs and PlatYield return at once and advance a fake
// monotonic clock by the time asked (a yield by 1 microsecond).
void InstallFakeClock();
void RemoveFakeClock();
int64_t SleepCount();
int64_t SleptMs();
int64_t YieldCount();
void ResetCounts();
// Called on every fake sleep, after the clock advanced (may be null): lets a
// test play the other side between the host's poll cycles.
void OnSleep(void (*hook)(void* ctx), void* ctx);

// Under the fake clock the answer signal's waits (a futex natively, an
// event wait under Windows) are fake too: each lasts its whole timeout on
// the fake clock and then calls the hook. Their number and the longest one
// since the last ResetCounts.
int64_t SignalWaitCount();
int64_t LongestSignalWaitMicros();

// Number of wake messages posted since the last ResetCounts (counted at the
// OS call; posts are still delivered).
int64_t PostCount();

}  // namespace faults
