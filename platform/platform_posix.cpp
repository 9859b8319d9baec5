// The platform layer over POSIX (Linux). The wake-up window is emulated: a
// registered message id is a hash of its name, and a window is a datagram
// socket in the abstract namespace named after its handle.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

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
//   socket    int (int domain, int type, int protocol)
//   sendto    ssize_t (int fd, const void* data, size_t n, int flags, const struct sockaddr* to, socklen_t len)
//   bind      int (int fd, const struct sockaddr* addr, socklen_t len)
//   poll      int (struct pollfd* fds, nfds_t n, int timeout)
//   recv      ssize_t (int fd, void* data, size_t n, int flags)
//   fcntl     int (int fd, int cmd, struct flock* lock)   (F_OFD_SETLK, F_OFD_GETLK)

int SysOpen(const char* path, int flags, int mode) { return ::open(path, flags, mode); }
int SysFcntlLock(int fd, int cmd, struct flock* lock) { return ::fcntl(fd, cmd, lock); }

struct Syscall {
  const char* name;
  PlatSyscallPtr current;
  PlatSyscallPtr system;
};

#define SYSCALL(name, fn) {name, reinterpret_cast<PlatSyscallPtr>(fn), reinterpret_cast<PlatSyscallPtr>(fn)}
Syscall g_sys[] = {
    SYSCALL("open", &SysOpen),
    SYSCALL("lstat", static_cast<int (*)(const char*, struct stat*)>(&::lstat)),
    SYSCALL("fstat", static_cast<int (*)(int, struct stat*)>(&::fstat)),
    SYSCALL("write", &::write),
    SYSCALL("close", &::close),
    SYSCALL("dup", &::dup),
    SYSCALL("mmap", &::mmap),
    SYSCALL("munmap", &::munmap),
    SYSCALL("unlink", &::unlink),
    SYSCALL("malloc", &::malloc),
    SYSCALL("nanosleep", &::nanosleep),
    SYSCALL("sched_yield", &::sched_yield),
    SYSCALL("clock_gettime", &::clock_gettime),
    SYSCALL("getenv", &::getenv),
    SYSCALL("socket", &::socket),
    SYSCALL("sendto", &::sendto),
    SYSCALL("bind", &::bind),
    SYSCALL("poll", &::poll),
    SYSCALL("recv", &::recv),
    SYSCALL("fcntl", &SysFcntlLock),
};
#undef SYSCALL

enum {
  kOpen, kLstat, kFstat, kWrite, kClose, kDup, kMmap, kMunmap, kUnlink, kMalloc, kNanosleep,
  kSchedYield, kClockGettime, kGetenv, kSocket, kSendto, kBind, kPoll, kRecv, kFcntl, kSyscallCount
};
static_assert(sizeof g_sys / sizeof g_sys[0] == kSyscallCount);

#define SYS(index, type) (reinterpret_cast<type>(g_sys[index].current))

using OpenFn = int (*)(const char*, int, int);
using LstatFn = int (*)(const char*, struct stat*);
using FstatFn = int (*)(int, struct stat*);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using CloseFn = int (*)(int);
using DupFn = int (*)(int);
using MmapFn = void* (*)(void*, size_t, int, int, int, off_t);
using MunmapFn = int (*)(void*, size_t);
using UnlinkFn = int (*)(const char*);
using MallocFn = void* (*)(size_t);
using NanosleepFn = int (*)(const struct timespec*, struct timespec*);
using YieldFn = int (*)(void);
using ClockFn = int (*)(clockid_t, struct timespec*);
using GetenvFn = char* (*)(const char*);
using SocketFn = int (*)(int, int, int);
using SendtoFn = ssize_t (*)(int, const void*, size_t, int, const struct sockaddr*, socklen_t);
using BindFn = int (*)(int, const struct sockaddr*, socklen_t);
using PollFn = int (*)(struct pollfd*, nfds_t, int);
using RecvFn = ssize_t (*)(int, void*, size_t, int);
using FcntlFn = int (*)(int, int, struct flock*);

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

// --- calendar ------------------------------------------------------------------

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Day 0 of OLE dates, 1899-12-30, counted from 1970-01-01.
constexpr int64_t kOleDayZero = -25569;
// The range OLE automation accepts: years 100 to 9999.
constexpr double kOleMin = -657434.0;
constexpr double kOleMax = 2958465.99999999;

// --- wake windows --------------------------------------------------------------

constexpr int kMaxWindows = 16;
struct Window {
  uint32_t handle;
  int fd;
};
Window g_windows[kMaxWindows];
int g_sender = -1;

socklen_t WindowAddress(uint32_t handle, sockaddr_un* addr) {
  memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // Abstract namespace: sun_path[0] is 0, the name follows, nothing on disk.
  const int n = snprintf(addr->sun_path + 1, sizeof addr->sun_path - 1, "velmora-window-%08x", handle);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

struct WireMessage {
  uint32_t message;
  uint32_t pad;
  uint64_t wParam;
  int64_t lParam;
};

}  // namespace

struct PlatSecurity {
  int unused;
};

extern "C" {

size_t PlatTempPath(char* buf, size_t cap) {
  const char* dir = SYS(kGetenv, GetenvFn)("TMPDIR");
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
  if (SYS(kLstat, LstatFn)(path, &st) != 0) return errno == ENOENT ? PLAT_STAT_MISSING : PLAT_STAT_ERROR;
  if (size) *size = st.st_size;
  return PLAT_STAT_OK;
}

void* PlatAlloc(size_t size) { return SYS(kMalloc, MallocFn)(size); }
void PlatFree(void* p) { free(p); }

PlatSecurity* PlatSecurityCreate(void) {
  // POSIX needs no descriptor: the file's mode 0600 and owner check stand in.
  return static_cast<PlatSecurity*>(SYS(kMalloc, MallocFn)(sizeof(PlatSecurity)));
}
void PlatSecurityFree(PlatSecurity* sec) { free(sec); }

PlatHandle PlatOpenFile(const char* path, int createIfMissing, PlatSecurity*) {
  const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (createIfMissing ? O_CREAT | O_EXCL : 0);
  const int fd = SYS(kOpen, OpenFn)(path, flags, 0600);
  if (fd < 0) return PLAT_NO_HANDLE;
  // A predictable name in a shared directory: only a regular file of our
  // own is ever used.
  struct stat st;
  if (SYS(kFstat, FstatFn)(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    SYS(kClose, CloseFn)(fd);
    return PLAT_NO_HANDLE;
  }
  return fd;
}

int PlatWriteFile(PlatHandle file, const void* data, uint32_t n) {
  const char* p = static_cast<const char*>(data);
  uint32_t done = 0;
  while (done < n) {
    const ssize_t w = SYS(kWrite, WriteFn)(static_cast<int>(file), p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return 0;
    done += static_cast<uint32_t>(w);
  }
  return 1;
}

int PlatCreateMapping(PlatHandle file, uint32_t, const char*, PlatSecurity*, PlatHandle* mapping) {
  // POSIX maps the file itself; the mapping handle is a descriptor of its
  // own so that it is closed like one.
  const int fd = SYS(kDup, DupFn)(static_cast<int>(file));
  if (fd < 0) return PLAT_MAP_FAILED;
  *mapping = fd;
  return PLAT_MAP_OK;
}

void* PlatMapView(PlatHandle mapping, uint32_t size) {
  void* p = SYS(kMmap, MmapFn)(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<int>(mapping), 0);
  return p == MAP_FAILED ? nullptr : p;
}

void PlatUnmapView(void* view, uint32_t size) {
  if (view) SYS(kMunmap, MunmapFn)(view, size);
}

void PlatCloseHandle(PlatHandle h) {
  if (h != PLAT_NO_HANDLE) SYS(kClose, CloseFn)(static_cast<int>(h));
}

int PlatDeleteFile(const char* path) { return SYS(kUnlink, UnlinkFn)(path) == 0 ? 1 : 0; }

// Open-file-description locks: classic fcntl locks belong to the process and
// go with the close of any descriptor of the file, which a bridge that opens
// its file more than once would do unnoticed.
int PlatTryLock(PlatHandle file, int64_t offset) {
  struct flock lk = ByteAt(offset, F_WRLCK);
  if (SYS(kFcntl, FcntlFn)(static_cast<int>(file), F_OFD_SETLK, &lk) == 0) return PLAT_LOCK_OK;
  return errno == EAGAIN || errno == EACCES ? PLAT_LOCK_BUSY : PLAT_LOCK_FAILED;
}

int PlatUnlock(PlatHandle file, int64_t offset) {
  struct flock lk = ByteAt(offset, F_UNLCK);
  return SYS(kFcntl, FcntlFn)(static_cast<int>(file), F_OFD_SETLK, &lk) == 0 ? 1 : 0;
}

int PlatLockHeld(PlatHandle file, int64_t offset) {
  struct flock lk = ByteAt(offset, F_WRLCK);
  if (SYS(kFcntl, FcntlFn)(static_cast<int>(file), F_OFD_GETLK, &lk) != 0) return -1;
  return lk.l_type == F_UNLCK ? 0 : 1;
}

void PlatSleepMs(int32_t ms) {
  if (ms < 0) ms = 0;
  struct timespec req = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L}, rem;
  while (SYS(kNanosleep, NanosleepFn)(&req, &rem) != 0 && errno == EINTR) req = rem;
}

void PlatYield(void) { SYS(kSchedYield, YieldFn)(); }

uint64_t PlatMonotonicMicros(void) {
  struct timespec ts;
  if (SYS(kClockGettime, ClockFn)(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

int PlatSystemTimeToVariantTime(const PlatSystemTime* st, double* date) {
  if (!st || !date) return 0;
  static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (st->year < 100 || st->year > 9999 || st->month < 1 || st->month > 12 || st->hour > 23 ||
      st->minute > 59 || st->second > 59)
    return 0;
  const unsigned dim = kDays[st->month - 1] + (st->month == 2 && IsLeap(st->year) ? 1 : 0);
  if (st->day < 1 || st->day > dim) return 0;
  const int64_t days = DaysFromCivil(st->year, st->month, st->day) - kOleDayZero;
  const double frac = (st->hour * 3600.0 + st->minute * 60.0 + st->second) / 86400.0;
  // Before day 0 the whole part counts back and the fraction still forward.
  *date = days >= 0 ? static_cast<double>(days) + frac : static_cast<double>(days) - frac;
  return 1;
}

int PlatVariantTimeToSystemTime(double date, PlatSystemTime* st) {
  if (!st || std::isnan(date) || date < kOleMin || date > kOleMax) return 0;
  double whole = std::trunc(date);
  double frac = std::fabs(date - whole);
  int64_t secs = static_cast<int64_t>(std::floor(frac * 86400.0 + 0.5));
  int64_t days = static_cast<int64_t>(whole);
  if (secs >= 86400) {  // rounded up to 24:00: the next calendar day
    secs -= 86400;
    days += 1;
  }
  int64_t y;
  unsigned m, d;
  CivilFromDays(days + kOleDayZero, &y, &m, &d);
  st->year = static_cast<uint16_t>(y);
  st->month = static_cast<uint16_t>(m);
  st->day = static_cast<uint16_t>(d);
  const int64_t z = days + kOleDayZero;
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
  if (g_sender < 0) g_sender = SYS(kSocket, SocketFn)(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (g_sender < 0) return 0;
  sockaddr_un addr;
  const socklen_t len = WindowAddress(window, &addr);
  const WireMessage wire = {msg, 0, wParam, lParam};
  return SYS(kSendto, SendtoFn)(g_sender, &wire, sizeof wire, MSG_DONTWAIT,
                                reinterpret_cast<const sockaddr*>(&addr), len) == sizeof wire
             ? 1
             : 0;
}

int PlatWindowCreate(uint32_t* window) {
  if (!window) return 0;
  static uint32_t next = 0;
  for (int slot = 0; slot < kMaxWindows; ++slot) {
    if (g_windows[slot].handle != 0) continue;
    const int fd = SYS(kSocket, SocketFn)(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    // Handles are unique on the machine: the process id and a counter.
    for (int attempt = 0; attempt < 16; ++attempt) {
      const uint32_t handle = (static_cast<uint32_t>(getpid()) << 4 | (next++ & 15u)) & 0x7fffffffu;
      if (handle == 0) continue;
      sockaddr_un addr;
      const socklen_t len = WindowAddress(handle, &addr);
      if (SYS(kBind, BindFn)(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
        g_windows[slot] = {handle, fd};
        *window = handle;
        return 1;
      }
    }
    SYS(kClose, CloseFn)(fd);
    return 0;
  }
  return 0;
}

int PlatWindowWait(uint32_t window, int32_t timeoutMs, PlatWakeMessage* msg) {
  for (const Window& w : g_windows) {
    if (w.handle != window || window == 0) continue;
    struct pollfd p = {w.fd, POLLIN, 0};
    const int r = SYS(kPoll, PollFn)(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
    if (r == 0) return 0;
    if (r < 0) return errno == EINTR ? 0 : -1;
    WireMessage wire;
    const ssize_t n = SYS(kRecv, RecvFn)(w.fd, &wire, sizeof wire, MSG_DONTWAIT);
    if (n != sizeof wire) return n < 0 && (errno == EAGAIN || errno == EINTR) ? 0 : -1;
    if (msg) *msg = {wire.message, wire.wParam, wire.lParam};
    return 1;
  }
  return -1;
}

void PlatWindowDestroy(uint32_t window) {
  for (Window& w : g_windows) {
    if (w.handle != window || window == 0) continue;
    SYS(kClose, CloseFn)(w.fd);
    w = {0, -1};
  }
}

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
