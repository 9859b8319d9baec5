// The test controls over the POSIX system-call table.
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/platform.h"
#include "support/faults.h"
#include "support/faults_internal.h"

namespace faults {

namespace {

using detail::Hit;

// Returns whatever the table holds at that moment, which is why TakeSystem resets the table before
// it asks. Fn has to match the entry's real signature, as the cast checks nothing.
template <class Fn>
Fn Real(const char* name) {
  return reinterpret_cast<Fn>(PlatGetSyscall(name));
}

// The system's own calls, taken before any replacement.
struct System {
  char* (*getenv)(const char*);
  int (*lstat)(const char*, struct stat*);
  void* (*malloc)(size_t);
  int (*open)(const char*, int, int);
  ssize_t (*write)(int, const void*, size_t);
  int (*dup)(int);
  void* (*mmap)(void*, size_t, int, int, int, off_t);
  int (*unlink)(const char*);
  int (*fcntl)(int, int, struct flock*);
  int (*post)(void*, const void*);
  long (*futex)(uint32_t*, int, uint32_t, const struct timespec*);
};
System g_system;
bool g_haveSystem = false;
int g_mallocCalls = 0;

// Runs its body once. Every Fail comes through here by way of InstallFaultHooks, and a second
// reset would throw out a fake clock that a test has installed.
void TakeSystem() {
  if (g_haveSystem) return;
  PlatResetSyscalls();
  g_system = {Real<char* (*)(const char*)>("getenv"), Real<int (*)(const char*, struct stat*)>("lstat"),
              Real<void* (*)(size_t)>("malloc"),      Real<int (*)(const char*, int, int)>("open"),
              Real<ssize_t (*)(int, const void*, size_t)>("write"), Real<int (*)(int)>("dup"),
              Real<void* (*)(void*, size_t, int, int, int, off_t)>("mmap"),
              Real<int (*)(const char*)>("unlink"),
              Real<int (*)(int, int, struct flock*)>("fcntl"),
              Real<int (*)(void*, const void*)>("post"),
              Real<long (*)(uint32_t*, int, uint32_t, const struct timespec*)>("futex")};
  g_haveSystem = true;
}

// The handle record and the security stand-in are both allocated through
// malloc, the record first: Alloc fails the first of an open's two
// allocations, Security the second.
// The temporary directory fails as a path that fits no buffer.
char g_longPath[1024];
// Any variable looked up counts as a TempPath call, whatever its name. The path is built on first
// use: 1023 characters, with the last byte left zero as the terminator, and the leading slash also
// marks it as built.
char* FakeGetenv(const char* name) {
  if (Hit(Op::TempPath)) {
    if (!g_longPath[0]) {
      for (size_t i = 0; i + 1 < sizeof g_longPath; ++i) g_longPath[i] = 'x';
      g_longPath[0] = '/';
    }
    return g_longPath;
  }
  return g_system.getenv(name);
}
int FakeLstat(const char* path, struct stat* st) {
  if (Hit(Op::Stat)) {
    errno = EACCES;
    return -1;
  }
  return g_system.lstat(path, st);
}
// Tells the two allocations apart by size alone: a request of sizeof(int) bytes counts for
// Security, any other for Alloc. A handle record of that same size would be counted wrongly.
void* FakeMalloc(size_t n) {
  const bool security = n == sizeof(int);  // the security stand-in is one int
  if (security ? Hit(Op::Security) : Hit(Op::Alloc)) {
    errno = ENOMEM;
    return nullptr;
  }
  return g_system.malloc(n);
}
int FakeOpen(const char* path, int flags, int mode) {
  if (Hit(Op::Open)) {
    errno = EACCES;
    return -1;
  }
  return g_system.open(path, flags, mode);
}
ssize_t FakeWrite(int fd, const void* data, size_t n) {
  if (Hit(Op::Write)) {
    errno = ENOSPC;
    return -1;
  }
  return g_system.write(fd, data, n);
}
// Natively the Mapping operation is the duplication of the file's descriptor, so its failure is
// the one for a full descriptor table.
int FakeDup(int fd) {
  if (Hit(Op::Mapping)) {
    errno = EMFILE;
    return -1;
  }
  return g_system.dup(fd);
}
void* FakeMmap(void* a, size_t n, int prot, int flags, int fd, off_t off) {
  if (Hit(Op::View)) {
    errno = ENOMEM;
    // mmap reports failure with MAP_FAILED, not null; a null here would pass for a mapped address.
    return MAP_FAILED;
  }
  return g_system.mmap(a, n, prot, flags, fd, off);
}
int FakeUnlink(const char* path) {
  if (Hit(Op::Delete)) {
    errno = EBUSY;
    return -1;
  }
  return g_system.unlink(path);
}

// Hit comes last in both conditions because asking it uses up a count: unlocking and other
// commands must not consume an injection meant for taking or testing a lock.
int FakeFcntl(int fd, int cmd, struct flock* lock) {
  if (cmd == F_OFD_SETLK && lock && lock->l_type != F_UNLCK && Hit(Op::Lock)) {
    errno = ENOLCK;
    return -1;
  }
  if (cmd == F_OFD_GETLK && Hit(Op::LockTest)) {
    errno = ENOLCK;
    return -1;
  }
  return g_system.fcntl(fd, cmd, lock);
}

// A failed post queues nothing, as with a full queue.
int FakePost(void* window, const void* message) {
  if (Hit(Op::Post)) return 0;
  detail::Posted();
  return g_system.post(window, message);
}

// --- fake clock --------------------------------------------------------------
int FakeNanosleep(const struct timespec* req, struct timespec* rem) {
  // The whole sleep has passed on the fake clock, so nothing remains to be slept.
  if (rem) *rem = {0, 0};
  detail::Slept(static_cast<int64_t>(req->tv_sec) * 1'000'000'000 + req->tv_nsec);
  return 0;
}
int FakeYield() {
  detail::Yielded();
  return 0;
}
// Fakes waits only; wakes go to the system. The mask strips flags such as FUTEX_PRIVATE_FLAG, so a
// private wait is recognised too.
long FakeFutex(uint32_t* word, int op, uint32_t value, const struct timespec* timeout) {
  if ((op & FUTEX_CMD_MASK) != FUTEX_WAIT) return g_system.futex(word, op, value, timeout);
  if (Hit(Op::SignalWait)) {
    errno = ENOSYS;
    return -1;
  }
  // Like the kernel, refuses to wait when the word has already changed. No fake time passes and no
  // wait is counted, so a test can tell this case from a real wait.
  if (__atomic_load_n(word, __ATOMIC_SEQ_CST) != value) {
    errno = EAGAIN;
    return -1;
  }
  // A null timeout, endless for a real futex, counts as a wait of zero length here.
  const int64_t ns = timeout ? static_cast<int64_t>(timeout->tv_sec) * 1'000'000'000 + timeout->tv_nsec : 0;
  detail::SignalWaited(ns);
  // SignalWaited has just run the hook, which may have raised the signal. With a value of 7 and a
  // 250 ms timeout, the clock moves 250 ms; if the hook made the word 8 the wait ends as woken,
  // otherwise as timed out.
  if (__atomic_load_n(word, __ATOMIC_SEQ_CST) != value) return 0;
  errno = ETIMEDOUT;
  return -1;
}
// Gives the same fake time for every clock id: 1,250,000,000 ns reads as 1 s and 250,000,000 ns.
int FakeClock(clockid_t, struct timespec* ts) {
  ts->tv_sec = detail::NowNs() / 1'000'000'000;
  ts->tv_nsec = detail::NowNs() % 1'000'000'000;
  return 0;
}

template <class Fn>
void Set(const char* name, Fn fn) {
  PlatSetSyscall(name, reinterpret_cast<PlatSyscallPtr>(fn));
}

}  // namespace

void detail::InstallFaultHooks() {
  // Has to come first: its reset would otherwise remove the fakes set below, and they need
  // g_system filled to pass calls on.
  TakeSystem();
  Set("getenv", &FakeGetenv);
  Set("lstat", &FakeLstat);
  Set("malloc", &FakeMalloc);
  Set("open", &FakeOpen);
  Set("write", &FakeWrite);
  Set("dup", &FakeDup);
  Set("mmap", &FakeMmap);
  Set("unlink", &FakeUnlink);
  Set("fcntl", &FakeFcntl);
  Set("post", &FakePost);
}

namespace {
// Installed once, before any test: the fakes pass everything through until
// an operation is armed, and count the posts.
struct Installer {
  Installer() { detail::InstallFaultHooks(); }
} g_installer;
}  // namespace

// No fake here asks Hit about these two, so Fail leaves them unarmed.
bool Supported(Op op) { return op != Op::MappingTaken && op != Op::Register; }

void InstallFakeClock() {
  Set("nanosleep", &FakeNanosleep);
  Set("sched_yield", &FakeYield);
  Set("clock_gettime", &FakeClock);
  Set("futex", &FakeFutex);
}

// A null entry brings the system's call back. The fault fakes stay, but SignalWait can no longer
// fail, since only FakeFutex checks it. Dropping the hook keeps a finished test's context from
// being used later.
void RemoveFakeClock() {
  PlatSetSyscall("nanosleep", nullptr);
  PlatSetSyscall("sched_yield", nullptr);
  PlatSetSyscall("clock_gettime", nullptr);
  PlatSetSyscall("futex", nullptr);
  detail::ClearHook();
}

}  // namespace faults
