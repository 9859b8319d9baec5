// The platform layer over POSIX (Linux). The wake-up window is emulated: a
// registered message id is a hash of its name, and a window is a queue of
// messages in a small shared file named after its handle, whose waiter
// sleeps on a futex.
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>

#include "platform/calendar.h"
#include "platform/platform.h"

namespace {

// --- the system-call table ---------------------------------------------------
// Signatures (what a replacement must match):
//   open      int (const char* path, int flags, int mode)
//   lstat     int (const char* path, struct stat* st)
//   fstat     int (int fd, struct stat* st)
//   write     ssize_t (int fd, const void* data, size_t n)
//   close     int (int fd)
//   dup       int (int fd)
//   mmap      void* (void* addr, size_t n, int prot, int flags, int fd, off_t off)
//   munmap    int (void* addr, size_t n)
//   unlink    int (const char* path)
//   malloc    void* (size_t n)
//   nanosleep int (const struct timespec* req, struct timespec* rem)
//   sched_yield int (void)
//   clock_gettime int (clockid_t id, struct timespec* ts)
//   getenv    char* (const char* name)
//   fcntl     int (int fd, int cmd, struct flock* lock)   (F_OFD_SETLK, F_OFD_GETLK)
//   ftruncate int (int fd, off_t size)
//   futex     long (uint32_t* word, int op, uint32_t value, const struct timespec* timeout)
//             the answer signal's wait and raise (the windows call the
//             system directly)
//   post      int (struct WindowShared* w, const struct WireMessage* m)
//             stores one message into a window's queue and wakes its
//             waiter: 1 when queued (or an identical one is pending), 0 full
//
// "post" is the transport of one wake message, not an OS call: the seam at
// which a test counts the posts or makes one fail.

int SysOpen(const char* path, int flags, int mode) { return ::open(path, flags, mode); }
int SysFcntlLock(int fd, int cmd, struct flock* lock) { return ::fcntl(fd, cmd, lock); }
long SysFutex(uint32_t* word, int op, uint32_t value, const struct timespec* timeout) {
  return ::syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}
struct WindowShared;
struct WireMessage;
int QueueMessage(WindowShared* w, const WireMessage* m);

struct Syscall {
  const char* name;
  PlatSyscallPtr current;
  PlatSyscallPtr system;
};

// The one list of the table: X(Name, "name", function, signature). The
// entry's index kName and its type NameFn follow from it, and the function
// must have the signature it is listed with.
#define VELMORA_POSIX_SYSCALLS(X)                                                \
  X(Open, "open", &SysOpen, int (*)(const char*, int, int))                      \
  X(Lstat, "lstat", &::lstat, int (*)(const char*, struct stat*))                \
  X(Fstat, "fstat", &::fstat, int (*)(int, struct stat*))                        \
  X(Write, "write", &::write, ssize_t (*)(int, const void*, size_t))             \
  X(Close, "close", &::close, int (*)(int))                                      \
  X(Dup, "dup", &::dup, int (*)(int))                                            \
  X(Mmap, "mmap", &::mmap, void* (*)(void*, size_t, int, int, int, off_t))       \
  X(Munmap, "munmap", &::munmap, int (*)(void*, size_t))                         \
  X(Unlink, "unlink", &::unlink, int (*)(const char*))                           \
  X(Malloc, "malloc", &::malloc, void* (*)(size_t))                              \
  X(Nanosleep, "nanosleep", &::nanosleep, int (*)(const struct timespec*, struct timespec*)) \
  X(SchedYield, "sched_yield", &::sched_yield, int (*)(void))                    \
  X(ClockGettime, "clock_gettime", &::clock_gettime, int (*)(clockid_t, struct timespec*)) \
  X(Getenv, "getenv", &::getenv, char* (*)(const char*))                         \
  X(Fcntl, "fcntl", &SysFcntlLock, int (*)(int, int, struct flock*))             \
  X(Ftruncate, "ftruncate", &::ftruncate, int (*)(int, off_t))                   \
  X(Futex, "futex", &SysFutex, long (*)(uint32_t*, int, uint32_t, const struct timespec*)) \
  X(Post, "post", &QueueMessage, int (*)(WindowShared*, const WireMessage*))

#define SYSCALL_INDEX(id, name, fn, type) k##id,
enum { VELMORA_POSIX_SYSCALLS(SYSCALL_INDEX) kSyscallCount };
#undef SYSCALL_INDEX

#define SYSCALL_TYPE(id, name, fn, type) using id##Fn = type;
VELMORA_POSIX_SYSCALLS(SYSCALL_TYPE)
#undef SYSCALL_TYPE

#define SYSCALL_ENTRY(id, name, fn, type)                                        \
  {name, reinterpret_cast<PlatSyscallPtr>(static_cast<id##Fn>(fn)),              \
   reinterpret_cast<PlatSyscallPtr>(static_cast<id##Fn>(fn))},
Syscall g_sys[] = {VELMORA_POSIX_SYSCALLS(SYSCALL_ENTRY)};
#undef SYSCALL_ENTRY

// The current entry of a call, as its own type: SYS(Open)(path, ...).
#define SYS(id) (reinterpret_cast<id##Fn>(g_sys[k##id].current))

// One byte at offset, for the open-file-description lock calls (l_pid 0).
struct flock ByteAt(int64_t offset, short type) {
  struct flock lk;
  memset(&lk, 0, sizeof lk);
  lk.l_type = type;
  lk.l_whence = SEEK_SET;
  lk.l_start = static_cast<off_t>(offset);
  lk.l_len = 1;
  return lk;
}


// --- wake windows --------------------------------------------------------------
// A window is one page in the file <temp>velmora-window-<handle>, mode 0600,
// mapped shared by its owner and by every process that posts to it. Posters
// reserve a position of the ring by compare-and-swap on head, fill the entry
// and publish it by its seq; the owner takes entries in order at tail. The
// owner sleeps on the futex word posted, which every post raises; a poster
// enters the kernel only when the owner said it waits.

constexpr uint32_t kWindowMagic = 0x574E4456u;  // "VDNW" while the window lives
constexpr uint32_t kRing = 128;
constexpr size_t kWindowBytes = 4096;
// A position reserved but never published (its poster died in between) is
// skipped after this long, so one crash cannot stop a window for good.
constexpr uint64_t kStuckMicros = 200000;
// How long a waiter looks for the next message before it sleeps.
constexpr uint64_t kSpinMicros = 20;

struct WireMessage {
  uint32_t message;
  uint32_t seq;  // position + 1 once published
  uint64_t wParam;
  int64_t lParam;
};

struct WindowShared {
  uint32_t magic;    // kWindowMagic; 0 once destroyed or replaced
  uint32_t handle;
  uint32_t posted;   // +1 per published message: the futex word
  uint32_t waiting;  // 1 while the owner blocks (or is about to)
  uint32_t head;     // next position to reserve (posters)
  uint32_t tail;     // next position to take (owner)
  uint32_t reserved[10];
  WireMessage ring[kRing];
};
static_assert(sizeof(WindowShared) <= kWindowBytes);
static_assert(offsetof(WindowShared, ring) % 8 == 0);

template <class T>
std::atomic_ref<T> Shared(T& field) {
  return std::atomic_ref<T>(field);
}

// The windows' own futex calls go to the system directly: a test's fake
// "futex" is for the answer signal, while window waits keep real time.
long Futex(uint32_t* word, int op, uint32_t value, const struct timespec* timeout) {
  return SysFutex(word, op, value, timeout);
}

// Whether a message equal to m waits in the ring between tail and head.
bool Pending(WindowShared* w, uint32_t tail, uint32_t head, const WireMessage* m) {
  for (uint32_t pos = tail; pos != head; ++pos) {
    WireMessage& e = w->ring[pos % kRing];
    if (Shared(e.seq).load(std::memory_order_acquire) != pos + 1) continue;
    if (Shared(e.message).load(std::memory_order_relaxed) == m->message &&
        Shared(e.wParam).load(std::memory_order_relaxed) == m->wParam &&
        Shared(e.lParam).load(std::memory_order_relaxed) == m->lParam)
      return true;
  }
  return false;
}

int QueueMessage(WindowShared* w, const WireMessage* m) {
  uint32_t head = Shared(w->head).load(std::memory_order_acquire);
  for (;;) {
    // Acquire: pairs with the owner's release of tail after it copied the
    // entry out, so a reused entry is never overwritten while read.
    const uint32_t tail = Shared(w->tail).load(std::memory_order_acquire);
    const uint32_t used = head - tail;
    // Half full: a repeat of a message already waiting adds nothing (a wake
    // is a wake), which keeps room for the others, the stop message among
    // them, whatever a busy poster sends meanwhile.
    if (used >= kRing / 2 && Pending(w, tail, head, m)) return 1;
    if (used >= kRing) return 0;
    if (Shared(w->head).compare_exchange_weak(head, head + 1, std::memory_order_acq_rel)) break;
  }
  WireMessage& e = w->ring[head % kRing];
  Shared(e.message).store(m->message, std::memory_order_relaxed);
  Shared(e.wParam).store(m->wParam, std::memory_order_relaxed);
  Shared(e.lParam).store(m->lParam, std::memory_order_relaxed);
  // Release: publishes the entry; the owner acquires seq before it reads it.
  Shared(e.seq).store(head + 1, std::memory_order_release);
  // Sequentially consistent with the owner's store of waiting and its load
  // of posted: either the owner sees this message before it sleeps, or this
  // poster sees waiting and wakes it.
  Shared(w->posted).fetch_add(1, std::memory_order_seq_cst);
  if (Shared(w->waiting).load(std::memory_order_seq_cst) != 0)
    Futex(&w->posted, FUTEX_WAKE, 1, nullptr);
  return 1;
}

// A mapped window page with its descriptor.
struct WindowMap {
  uint32_t handle;
  int fd;
  WindowShared* shared;
};

// The windows of this process.
constexpr int kMaxWindows = 16;
struct OwnWindow {
  WindowMap map;
  uint64_t stuckSince;  // when the entry at tail was first seen reserved but unpublished
};
OwnWindow g_windows[kMaxWindows];

// The windows this process posted to lately: found by handle, no name built
// or file opened while the window lives.
constexpr int kPostCache = 16;
WindowMap g_targets[kPostCache];
int g_nextTarget = 0;

// The machine's monotonic clock, bypassing the table: a window wait lasts
// real time whatever clock a test gives the rest of the library.
uint64_t RealMicros() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

bool WindowPath(uint32_t handle, char* path, size_t cap) {
  char dir[512];
  if (PlatTempPath(dir, sizeof dir) == 0) return false;
  const int n = snprintf(path, cap, "%svelmora-window-%08x", dir, handle);
  return n > 0 && static_cast<size_t>(n) < cap;
}

void Unmap(WindowMap* m) {
  if (m->shared) {
    SYS(Munmap)(m->shared, kWindowBytes);
    SYS(Close)(m->fd);
  }
  *m = {0, -1, nullptr};
}

// Opens the window file of handle: only a regular file of our own of the
// window's size, never through a link.
bool MapWindowFile(const char* path, int flags, WindowMap* out) {
  const int fd = SYS(Open)(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC | flags, 0600);
  if (fd < 0) return false;
  const bool created = (flags & O_CREAT) != 0;
  // A file this call created and cannot use goes again.
  const auto fail = [&] {
    SYS(Close)(fd);
    if (created) SYS(Unlink)(path);
    return false;
  };
  struct stat st;
  if (created && SYS(Ftruncate)(fd, static_cast<off_t>(kWindowBytes)) != 0) return fail();
  if (SYS(Fstat)(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      st.st_size != static_cast<off_t>(kWindowBytes))
    return fail();
  void* p = SYS(Mmap)(nullptr, kWindowBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return fail();
  out->fd = fd;
  out->shared = static_cast<WindowShared*>(p);
  return true;
}

bool Alive(const WindowMap& m, uint32_t handle) {
  return m.shared && m.handle == handle &&
         Shared(m.shared->magic).load(std::memory_order_acquire) == kWindowMagic &&
         Shared(m.shared->handle).load(std::memory_order_relaxed) == handle;
}

// The mapped window to post to, or null when there is no such window.
WindowShared* Target(uint32_t handle) {
  for (WindowMap& m : g_targets) {
    if (m.handle != handle) continue;
    if (Alive(m, handle)) return m.shared;
    Unmap(&m);  // destroyed or replaced: look again below
  }
  char path[600];
  if (!WindowPath(handle, path, sizeof path)) return nullptr;
  WindowMap m = {handle, -1, nullptr};
  if (!MapWindowFile(path, 0, &m)) return nullptr;
  if (!Alive(m, handle)) {
    Unmap(&m);
    return nullptr;
  }
  WindowMap& slot = g_targets[g_nextTarget];
  g_nextTarget = (g_nextTarget + 1) % kPostCache;
  Unmap(&slot);
  slot = m;
  return slot.shared;
}

// Takes the message at tail into *msg; false when none is published there.
bool Take(OwnWindow& o, PlatWakeMessage* msg) {
  WindowShared* w = o.map.shared;
  const uint32_t tail = Shared(w->tail).load(std::memory_order_relaxed);
  WireMessage& e = w->ring[tail % kRing];
  // Acquire: pairs with the poster's release of seq.
  if (Shared(e.seq).load(std::memory_order_acquire) != tail + 1) {
    if (Shared(w->head).load(std::memory_order_acquire) == tail) {
      o.stuckSince = 0;
      return false;
    }
    // Reserved, not yet published: its poster is between two stores, or died there.
    const uint64_t now = RealMicros();
    if (o.stuckSince == 0) o.stuckSince = now;
    if (now - o.stuckSince < kStuckMicros) return false;
    o.stuckSince = 0;
    Shared(w->tail).store(tail + 1, std::memory_order_release);
    return false;
  }
  o.stuckSince = 0;
  const WireMessage copy = {Shared(e.message).load(std::memory_order_relaxed), 0,
                            Shared(e.wParam).load(std::memory_order_relaxed),
                            Shared(e.lParam).load(std::memory_order_relaxed)};
  // Release: the entry is free for reuse once a poster acquires the new tail.
  Shared(w->tail).store(tail + 1, std::memory_order_release);
  if (msg) *msg = {copy.message, copy.wParam, copy.lParam};
  return true;
}

OwnWindow* FindOwn(uint32_t window) {
  if (window == 0) return nullptr;
  for (OwnWindow& o : g_windows)
    if (o.map.handle == window && o.map.shared) return &o;
  return nullptr;
}

}  // namespace

struct PlatSecurity {
  int unused;
};

extern "C" {

size_t PlatTempPath(char* buf, size_t cap) {
  const char* dir = SYS(Getenv)("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  const size_t n = strlen(dir);
  const bool slash = dir[n - 1] == '/';
  const size_t total = n + (slash ? 0 : 1);
  if (!buf || total + 1 > cap) return 0;
  memcpy(buf, dir, n);
  if (!slash) buf[n] = '/';
  buf[total] = 0;
  return total;
}

int PlatStatFile(const char* path, int64_t* size) {
  struct stat st;
  // lstat: a link in the file's place is refused by the open, never followed.
  if (SYS(Lstat)(path, &st) != 0) return errno == ENOENT ? PLAT_STAT_MISSING : PLAT_STAT_ERROR;
  if (size) *size = st.st_size;
  return PLAT_STAT_OK;
}

void* PlatAlloc(size_t size) { return SYS(Malloc)(size); }
void PlatFree(void* p) { free(p); }

PlatSecurity* PlatSecurityCreate(void) {
  // POSIX needs no descriptor: the file's mode 0600 and owner check stand in.
  return static_cast<PlatSecurity*>(SYS(Malloc)(sizeof(PlatSecurity)));
}
void PlatSecurityFree(PlatSecurity* sec) { free(sec); }

PlatHandle PlatOpenFile(const char* path, PlatOpenMode mode, PlatSecurity*) {
  const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (mode == PLAT_CREATE_NEW ? O_CREAT | O_EXCL : 0);
  const int fd = SYS(Open)(path, flags, 0600);
  if (fd < 0) return PLAT_NO_HANDLE;
  // A predictable name in a shared directory: only a regular file of our
  // own is ever used.
  struct stat st;
  if (SYS(Fstat)(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    SYS(Close)(fd);
    return PLAT_NO_HANDLE;
  }
  return fd;
}

int PlatWriteFile(PlatHandle file, const void* data, uint32_t n) {
  const char* p = static_cast<const char*>(data);
  uint32_t done = 0;
  while (done < n) {
    const ssize_t w = SYS(Write)(static_cast<int>(file), p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return 0;
    done += static_cast<uint32_t>(w);
  }
  return 1;
}

int PlatCreateMapping(PlatHandle file, uint32_t, const char*, PlatSecurity*, PlatHandle* mapping) {
  // POSIX maps the file itself; the mapping handle is a descriptor of its
  // own so that it is closed like one.
  const int fd = SYS(Dup)(static_cast<int>(file));
  if (fd < 0) return PLAT_MAP_FAILED;
  *mapping = fd;
  return PLAT_MAP_OK;
}

void* PlatMapView(PlatHandle mapping, uint32_t size) {
  void* p = SYS(Mmap)(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<int>(mapping), 0);
  return p == MAP_FAILED ? nullptr : p;
}

void PlatUnmapView(void* view, uint32_t size) {
  if (view) SYS(Munmap)(view, size);
}

void PlatCloseHandle(PlatHandle h) {
  if (h != PLAT_NO_HANDLE) SYS(Close)(static_cast<int>(h));
}

int PlatDeleteFile(const char* path) { return SYS(Unlink)(path) == 0 ? 1 : 0; }

// Open-file-description locks: classic fcntl locks belong to the process and
// go with the close of any descriptor of the file, which a bridge that opens
// its file more than once would do unnoticed.
int PlatTryLock(PlatHandle file, int64_t offset) {
  struct flock lk = ByteAt(offset, F_WRLCK);
  if (SYS(Fcntl)(static_cast<int>(file), F_OFD_SETLK, &lk) == 0) return PLAT_LOCK_OK;
  return errno == EAGAIN || errno == EACCES ? PLAT_LOCK_BUSY : PLAT_LOCK_FAILED;
}

int PlatUnlock(PlatHandle file, int64_t offset) {
  struct flock lk = ByteAt(offset, F_UNLCK);
  return SYS(Fcntl)(static_cast<int>(file), F_OFD_SETLK, &lk) == 0 ? 1 : 0;
}

int PlatLockHeld(PlatHandle file, int64_t offset) {
  struct flock lk = ByteAt(offset, F_WRLCK);
  if (SYS(Fcntl)(static_cast<int>(file), F_OFD_GETLK, &lk) != 0) return -1;
  return lk.l_type == F_UNLCK ? 0 : 1;
}

void PlatSleepMs(int32_t ms) {
  if (ms < 0) ms = 0;
  struct timespec req = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L}, rem;
  while (SYS(Nanosleep)(&req, &rem) != 0 && errno == EINTR) req = rem;
}

void PlatYield(void) { SYS(SchedYield)(); }

uint64_t PlatMonotonicMicros(void) {
  struct timespec ts;
  if (SYS(ClockGettime)(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

int PlatSystemTimeToVariantTime(const PlatSystemTime* st, double* date) {
  namespace cal = velmora::calendar;
  if (!st || !date || !cal::ValidCivil(st->year, st->month, st->day, st->hour, st->minute, st->second)) return 0;
  const int64_t oleDay = cal::DaysFromCivil(st->year, st->month, st->day) - cal::kOleDayZero;
  *date = cal::OleFromDayAndSeconds(oleDay, st->hour * 3600 + st->minute * 60 + st->second);
  return 1;
}

int PlatVariantTimeToSystemTime(double date, PlatSystemTime* st) {
  namespace cal = velmora::calendar;
  int64_t z = 0, secs = 0;
  if (!st || !cal::SplitOle(date, &z, &secs)) return 0;
  int64_t y;
  int m, d;
  cal::CivilFromDays(z, &y, &m, &d);
  st->year = static_cast<uint16_t>(y);
  st->month = static_cast<uint16_t>(m);
  st->day = static_cast<uint16_t>(d);
  st->dayOfWeek = static_cast<uint16_t>(((z % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  st->hour = static_cast<uint16_t>(secs / 3600);
  st->minute = static_cast<uint16_t>(secs / 60 % 60);
  st->second = static_cast<uint16_t>(secs % 60);
  st->milliseconds = 0;
  return 1;
}

uint32_t PlatRegisterWakeMessage(const char* name) {
  if (!name || !*name) return 0;
  // FNV-1a into the range Windows gives registered messages.
  uint32_t h = 2166136261u;
  for (const char* p = name; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
  return 0xC000u + h % 0x4000u;
}

int PlatPostWake(uint32_t window, uint32_t msg, uint64_t wParam, int64_t lParam) {
  if (window == 0) return 0;
  WindowShared* w = Target(window);
  if (!w) return 0;
  const WireMessage m = {msg, 0, wParam, lParam};
  return SYS(Post)(w, &m) == 1 ? 1 : 0;
}

int PlatWindowCreate(uint32_t* window) {
  if (!window) return 0;
  static uint32_t next = 0;
  OwnWindow* free = nullptr;
  for (OwnWindow& o : g_windows)
    if (!o.map.shared) {
      free = &o;
      break;
    }
  if (!free) return 0;
  // Handles are unique on the machine: the process id and a counter.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const uint32_t handle = (static_cast<uint32_t>(getpid()) << 4 | (next++ & 15u)) & 0x7fffffffu;
    if (handle == 0 || FindOwn(handle)) continue;
    char path[600];
    if (!WindowPath(handle, path, sizeof path)) return 0;
    WindowMap m = {handle, -1, nullptr};
    if (!MapWindowFile(path, O_CREAT | O_EXCL, &m)) {
      if (errno != EEXIST) continue;
      // Left behind by a window of an earlier process with this id: marked
      // dead, so a poster that still maps it looks again, then replaced.
      WindowMap old = {handle, -1, nullptr};
      if (!MapWindowFile(path, 0, &old)) continue;
      Shared(old.shared->magic).store(0, std::memory_order_release);
      Unmap(&old);
      if (SYS(Unlink)(path) != 0 || !MapWindowFile(path, O_CREAT | O_EXCL, &m)) continue;
    }
    WindowShared* w = m.shared;
    Shared(w->handle).store(handle, std::memory_order_relaxed);
    // Release: a poster that sees the magic sees the empty ring.
    Shared(w->magic).store(kWindowMagic, std::memory_order_release);
    free->map = m;
    free->stuckSince = 0;
    *window = handle;
    return 1;
  }
  return 0;
}

int PlatWindowWait(uint32_t window, int32_t timeoutMs, PlatWakeMessage* msg) {
  OwnWindow* o = FindOwn(window);
  if (!o) return -1;
  WindowShared* w = o->map.shared;
  const uint64_t start = RealMicros();
  // A message that follows the last one closely is taken without sleeping:
  // the waiter yields for a few microseconds first (yields, not a busy
  // spin, so that a poster on the same processor runs meanwhile).
  const uint64_t spinUntil = start + (timeoutMs != 0 ? kSpinMicros : 0);
  for (;;) {
    if (Take(*o, msg)) return 1;
    if (RealMicros() < spinUntil) {
      SYS(SchedYield)();
      continue;
    }
    uint64_t waitUs = UINT64_MAX;
    if (timeoutMs >= 0) {
      const uint64_t elapsed = RealMicros() - start;
      const uint64_t limit = static_cast<uint64_t>(timeoutMs) * 1000u;
      if (elapsed >= limit) return 0;
      waitUs = limit - elapsed;
    }
    // A reserved entry not yet published is waited for in short slices.
    if (o->stuckSince != 0 && waitUs > 1000) waitUs = 1000;
    Shared(w->waiting).store(1, std::memory_order_seq_cst);
    const uint32_t seen = Shared(w->posted).load(std::memory_order_seq_cst);
    if (Take(*o, msg)) {
      Shared(w->waiting).store(0, std::memory_order_relaxed);
      return 1;
    }
    struct timespec ts = {static_cast<time_t>(waitUs / 1000000u), static_cast<long>(waitUs % 1000000u) * 1000L};
    const long r = Futex(&w->posted, FUTEX_WAIT, seen, waitUs == UINT64_MAX ? nullptr : &ts);
    const int err = errno;
    Shared(w->waiting).store(0, std::memory_order_relaxed);
    if (r != 0 && err != EAGAIN && err != EINTR && err != ETIMEDOUT) return -1;
  }
}

void PlatWindowDestroy(uint32_t window) {
  OwnWindow* o = FindOwn(window);
  if (!o) return;
  Shared(o->map.shared->magic).store(0, std::memory_order_release);
  char path[600];
  if (WindowPath(window, path, sizeof path)) SYS(Unlink)(path);
  Unmap(&o->map);
  o->stuckSince = 0;
}

int PlatSignalIsEvent(void) { return 0; }

PlatHandle PlatSignalOpen(const char*, int) { return 0; }

int PlatSignalWait(PlatHandle, const uint32_t* word, uint32_t seen, int64_t timeoutMicros) {
  if (!word) return -1;
  if (timeoutMicros < 0) timeoutMicros = 0;
  const struct timespec ts = {static_cast<time_t>(timeoutMicros / 1000000),
                              static_cast<long>(timeoutMicros % 1000000) * 1000L};
  // Not FUTEX_PRIVATE: the word lives in a file mapping of two processes,
  // which the kernel keys by the file and the offset.
  const long r = SYS(Futex)(const_cast<uint32_t*>(word), FUTEX_WAIT, seen, &ts);
  if (r == 0) return 1;
  if (errno == ETIMEDOUT) return 0;
  return errno == EAGAIN || errno == EINTR ? 1 : -1;
}

void PlatSignalRaise(PlatHandle, uint32_t* word) {
  if (word) SYS(Futex)(word, FUTEX_WAKE, INT_MAX, nullptr);
}

void PlatSignalClose(PlatHandle) {}

PlatSyscallPtr PlatSetSyscall(const char* name, PlatSyscallPtr fn) {
  for (Syscall& s : g_sys) {
    if (strcmp(s.name, name) != 0) continue;
    const PlatSyscallPtr old = s.current;
    s.current = fn ? fn : s.system;
    return old;
  }
  return nullptr;
}

PlatSyscallPtr PlatGetSyscall(const char* name) {
  for (const Syscall& s : g_sys)
    if (strcmp(s.name, name) == 0) return s.current;
  return nullptr;
}

void PlatResetSyscalls(void) {
  for (Syscall& s : g_sys) s.current = s.system;
}

}  // extern "C"
