#include "harness.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "bridge/bridge_file.h"
#include "exports/velmora.h"
#include "host/host.h"
#include "internal.h"
#include "platform/platform.h"
#include "terminal/terminal.h"

namespace fuzz {

namespace {

using velmora::BridgeBlock;
using velmora::kBlockSize;

std::string g_dir;
std::string g_path;

// --- fake clock ----------------------------------------------------------------
uint64_t g_nowNs = 0;
uint64_t g_ticks = 0;
uint64_t g_posts = 0;
bool (*g_hook)(void*) = nullptr;
void* g_hookCtx = nullptr;
bool g_inHook = false;

int g_hostDepth = 0;
bool g_idle = false;
bool g_raised = false;  // the harness raised the poll interval, from g_saved
int32_t g_saved = 0;

void RaiseInterval() {
  const int32_t interval = velmora::g_host.pollInterval;
  if (interval <= 0 || interval >= kIdleStepMs) return;
  if (!g_raised) g_saved = interval;
  g_raised = true;
  velmora::g_host.pollInterval = kIdleStepMs;
}

void Tick() {
  if (++g_ticks > kMaxTicks) Fail("endless wait: ticks within one input", static_cast<long long>(g_ticks));
  if (g_idle) {
    RaiseInterval();
    return;
  }
  if (g_hook && !g_inHook) {
    g_inHook = true;
    const bool played = g_hook(g_hookCtx);
    g_inHook = false;
    if (!played && g_hostDepth > 0) {
      g_idle = true;
      RaiseInterval();
    }
  }
}

uint64_t IdleNs(uint64_t ns) {
  constexpr uint64_t kStep = static_cast<uint64_t>(kIdleStepMs) * 1'000'000u;
  return g_idle && ns < kStep ? kStep : ns;
}

int FakeNanosleep(const struct timespec* req, struct timespec* rem) {
  g_nowNs += IdleNs(static_cast<uint64_t>(req->tv_sec) * 1'000'000'000u + static_cast<uint64_t>(req->tv_nsec));
  if (rem) *rem = {0, 0};
  Tick();
  return 0;
}

int FakeYield() {
  g_nowNs += IdleNs(1000);
  Tick();
  return 0;
}

int FakeClock(clockid_t, struct timespec* ts) {
  ts->tv_sec = static_cast<time_t>(g_nowNs / 1'000'000'000u);
  ts->tv_nsec = static_cast<long>(g_nowNs % 1'000'000'000u);
  return 0;
}

// The window handle comes from the block: a window page found in the
// harness's directory is never written.
int FakePost(void*, const void*) {
  ++g_posts;
  return 1;
}

// The answer signal's wait lasts its timeout on the fake clock; a raise
// wakes nobody.
long FakeFutex(uint32_t*, int op, uint32_t, const struct timespec* timeout) {
  if ((op & FUTEX_CMD_MASK) != FUTEX_WAIT) return 0;
  if (timeout)
    g_nowNs += static_cast<uint64_t>(timeout->tv_sec) * 1'000'000'000u + static_cast<uint64_t>(timeout->tv_nsec);
  Tick();
  errno = ETIMEDOUT;
  return -1;
}

// --- the two routes --------------------------------------------------------------
// The memory route's byte-range locks: taking or letting go of one always
// works, and a lock test finds the terminal lock and the host lock slots
// held as this input's fingerprint has them, so a terminal that died and
// hosts that died are both reached without a system call.
bool g_terminalHeld = true;
uint64_t g_slotsHeld = 0;

int FakeLocks(int, int cmd, struct flock* lock) {
  if (cmd == F_OFD_SETLK) return 0;
  if (cmd != F_OFD_GETLK || !lock) {
    errno = EINVAL;
    return -1;
  }
  const int64_t at = lock->l_start;
  bool held = false;
  if (at == velmora::kTerminalLockOffset) {
    held = g_terminalHeld;
  } else if (at >= velmora::kHostLockOffset && at < velmora::kHostLockOffset + velmora::kHostLockSlots) {
    held = (g_slotsHeld >> (at - velmora::kHostLockOffset)) & 1;
  }
  if (!held) lock->l_type = F_UNLCK;
  return 0;
}

uint64_t g_mapChanges = 0;

void* CountingMmap(void* addr, size_t n, int prot, int flags, int fd, off_t off) {
  ++g_mapChanges;
  return ::mmap(addr, n, prot, flags, fd, off);
}

int CountingMunmap(void* addr, size_t n) {
  ++g_mapChanges;
  return ::munmap(addr, n);
}

// The memory route's file system: no handle record, no deletion.
void* NoMemory(size_t) {
  errno = ENOMEM;
  return nullptr;
}

int NoUnlink(const char*) {
  errno = EACCES;
  return -1;
}

// No file opens on the memory route: a window page named by the block's
// window handle is not found, as it is not there.
int NoOpen(const char*, int, int) {
  errno = ENOENT;
  return -1;
}

template <class Fn>
void Replace(const char* name, Fn fn) {
  if (!PlatSetSyscall(name, reinterpret_cast<PlatSyscallPtr>(fn))) Fail("unknown system call in the table");
}

void Restore(const char* name) { PlatSetSyscall(name, nullptr); }

void RemoveDirectory() {
  if (g_dir.empty()) return;
  if (DIR* d = opendir(g_dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      unlink((g_dir + "/" + e->d_name).c_str());
    }
    closedir(d);
  }
  rmdir(g_dir.c_str());
}

Route g_route = Route::kMemory;
std::unique_ptr<uint8_t[]> g_heap;

// Makes sure the harness's bridge file exists, is mapped and served (an
// input may have logged out, detached, deleted it, or had an MT4Init
// refused, after which the terminal serves nothing until an attach
// succeeds) and returns the mapped view.
BridgeBlock* AttachFile() {
  using namespace velmora;
  const bool mapped = g_terminal.view.Valid() && g_terminal.view.Size() >= kBlockSize;
  int64_t size = 0;
  const bool present = PlatStatFile(g_path.c_str(), &size) == PLAT_STAT_OK;
  SetAttachedBlock(mapped ? g_terminal.view.Block() : nullptr);
  if (!mapped || !present || std::strcmp(TerminalAccount(), kAccount) != 0 || g_isDemo != 1 || !TerminalServes()) {
    // Released first: an attach while attached is refused.
    MT4DeInit();
    if (MT4Init(1, "fuzz", kAccount) != 1) return nullptr;
  }
  SetAttachedBlock(g_terminal.view.Block());
  return g_block;
}

// The memory route's file system: no handle record, no open, no deletion,
// locks answered by FakeLocks. One heap block serves every input: a fresh large
// allocation per input costs more than the input itself.
void RouteCalls(Route route) {
  if (route == Route::kMemory) {
    Replace("malloc", &NoMemory);
    Replace("unlink", &NoUnlink);
    Replace("open", &NoOpen);
    Replace("fcntl", &FakeLocks);
  } else {
    Restore("malloc");
    Restore("unlink");
    Restore("open");
    Restore("fcntl");
  }
}

// This input's block on its route. The memory route keeps the heap block;
// a terminal left refused attaches anew to the harness's bridge file first,
// which then stays mapped behind the heap block as an attached terminal has
// it (the only file access of that route, and only after a refusal).
BridgeBlock* RouteBlock() {
  if (g_route == Route::kFile) return AttachFile();
  if (!g_heap) g_heap = Buffer<uint8_t>(velmora::kBlockSize);
  auto* heap = reinterpret_cast<BridgeBlock*>(g_heap.get());
  velmora::SetAttachedBlock(heap);
  if (!velmora::TerminalServes()) {
    RouteCalls(Route::kFile);
    if (!AttachFile()) Fail("cannot attach the harness's bridge file");
    RouteCalls(Route::kMemory);
  }
  velmora::SetAttachedBlock(heap);
  return heap;
}

uint64_t g_schedule = 0;
uint64_t g_progressCalls = 0;

}  // namespace

void Fail(const char* what, long long a, long long b) {
  std::fprintf(stderr, "\n==velmora-fuzz== contract broken: %s (%lld, %lld)\n", what, a, b);
  std::abort();
}

void Init() {
  if (!g_dir.empty()) return;
  char tmpl[] = "/tmp/velmora-fuzz-XXXXXX";
  if (!mkdtemp(tmpl)) Fail("cannot create the temporary directory");
  g_dir = tmpl;
  setenv("TMPDIR", g_dir.c_str(), 1);
  std::atexit(RemoveDirectory);
  g_path = g_dir + "/mt4sock03" + kAccount + ".sys";

  Replace("nanosleep", &FakeNanosleep);
  Replace("sched_yield", &FakeYield);
  Replace("clock_gettime", &FakeClock);
  Replace("post", &FakePost);
  Replace("futex", &FakeFutex);
  Replace("mmap", &CountingMmap);
  Replace("munmap", &CountingMunmap);
}

void BuildLiveBlock(uint8_t image[]) {
  using namespace velmora;
  static const uint8_t kZeros[kBlockSize] = {};
  BeginInput(Route::kFile, kZeros);
  // Attached anew over the zeros: an attach while attached is refused.
  MT4DeInit();
  if (MT4Init(1, "fuzz", kAccount) != 1) Fail("cannot attach the harness's bridge file");
  BridgeBlock* b = g_block;
  static const double kStatus[6] = {10000.0, 9500.0, 250.0, 1.7e9, 0.0, 4242.0};
  MT4Respond(kCodeStatus, 0, kStatus);
  StoreRelaxed(b->hostLogins, 1);
  StoreRelaxed(b->ackLogins, 1);
  static const char* const kNames[] = {"EUR/USD", "GER30", "GBP/JPY.m123456"};
  for (int i = 0; i < 3; ++i) {
    WriteField(b->assetNames[i], kNames[i], std::strlen(kNames[i]));
    for (int k = 0; k < kQuoteValues; ++k) StoreRelaxed(b->assetQuotes[i].values[k], 1.0 + i + k * 0.01);
  }
  std::memcpy(image, b, kBlockSize);
  EndInput();
}

Route RouteOf(const uint8_t* data, size_t size) {
  const uint64_t fp = Fingerprint(data, size);
  // Bits the route does not use: the terminal is gone in one input of 8,
  // and the host slots held are any pattern.
  g_terminalHeld = ((fp >> 6) & 7) != 0;
  g_slotsHeld = fp ^ (fp << 23) ^ (fp >> 9);
  return fp % kFileShare == 0 ? Route::kFile : Route::kMemory;
}

BridgeBlock* BeginInput(Route route, const void* image) {
  using namespace velmora;
  g_route = route;
  g_nowNs = 1'000'000'000u;
  g_ticks = 0;
  g_progressCalls = 0;
  g_idle = g_raised = false;
  g_hostDepth = 0;
  RouteCalls(route);
  BridgeBlock* b = RouteBlock();
  if (b) std::memcpy(b, image, kBlockSize);
  SetAttachedBlock(b);
  g_host = HostState{};
  std::memcpy(g_host.account, kAccount, std::strlen(kAccount) + 1);
  g_isDemo = 1;
  Track(b);
  return b;
}

BridgeBlock* Reattach(const void* image) {
  BridgeBlock* b = RouteBlock();
  if (b && image) std::memcpy(b, image, kBlockSize);
  velmora::SetAttachedBlock(b);
  Track(b);
  return b;
}

void EndInput() {
  if (IsHeapBlock(velmora::g_block)) velmora::SetAttachedBlock(nullptr);
  Track(nullptr);
  g_hook = nullptr;
  g_hookCtx = nullptr;
}

Route CurrentRoute() { return g_route; }

bool IsHeapBlock(const BridgeBlock* b) { return b && b == reinterpret_cast<const BridgeBlock*>(g_heap.get()); }

uint64_t MapChanges() { return g_mapChanges; }

void RemoveStrayFile(const char* path) {
  if (g_route == Route::kFile && path && *path && g_path != path) unlink(path);
}

uint64_t Ticks() { return g_ticks; }
uint64_t Posts() { return g_posts; }

void SetTickHook(bool (*hook)(void*), void* ctx) {
  g_hook = hook;
  g_hookCtx = ctx;
}

namespace {
uint64_t g_terminalCalls = 0;
}  // namespace

void CountTerminalCall() { ++g_terminalCalls; }
uint64_t TerminalCalls() { return g_terminalCalls; }

HostCall::HostCall() : terminalCalls_(g_terminalCalls) { ++g_hostDepth; }

bool HostCall::TerminalPlayed() const { return g_terminalCalls != terminalCalls_; }

HostCall::~HostCall() {
  if (--g_hostDepth > 0) return;
  if (g_raised) velmora::g_host.pollInterval = g_saved;
  g_raised = g_idle = false;
}

bool InHostCall() { return g_hostDepth > 0; }

// --- input ---------------------------------------------------------------------

uint8_t Reader::Byte() { return pos < size ? data[pos++] : 0; }

uint32_t Reader::U32() {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
  return v;
}

uint64_t Reader::U64() {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(Byte()) << (8 * i);
  return v;
}

int32_t Reader::Int() {
  static const int32_t kPalette[] = {0,   1,   -1,  2,   5,    15,   16,   59,   60,   239,  240,
                                     255, 256, 299, 300, 301,  500,  1440, 3000, 160,  161,  170,
                                     171, 172, 173, 174, 175,  176,  177,  178,  179,  180,  42380,
                                     -5,  -255, -256, 3600, -3600, 86400, INT32_MAX, INT32_MIN,
                                     INT32_MAX - 1, INT32_MIN + 1,
                                     // the taking marker, every feature bit, the host
                                     // lock slots, the default timeout
                                     velmora::kTakingMarker, 31, 64, 25000,
                                     // every feature bit of this library, the request
                                     // number about to wrap
                                     127, static_cast<int32_t>(0xFFFFFFFEu)};
  constexpr uint8_t n = sizeof kPalette / sizeof kPalette[0];
  const uint8_t sel = Byte();
  if (sel < n) return kPalette[sel];
  if (sel < 200) return static_cast<int32_t>(sel) - 100;
  return static_cast<int32_t>(U32());
}

int64_t Reader::Wide() {
  const uint8_t sel = Byte();
  switch (sel % 8) {
    case 0: return std::numeric_limits<int64_t>::max();
    case 1: return std::numeric_limits<int64_t>::min();
    case 2: return static_cast<int64_t>(0xFFFFFFFFll);
    case 3: return static_cast<int64_t>(0x1'0000'0001ll);
    case 4: return static_cast<int64_t>(U64());
    default: return Int();
  }
}

double Reader::Double() {
  static const double kPalette[] = {
      std::numeric_limits<double>::quiet_NaN(),
      -std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      0.0,
      -0.0,
      std::numeric_limits<double>::max(),
      std::numeric_limits<double>::lowest(),
      std::numeric_limits<double>::min(),
      std::numeric_limits<double>::denorm_min(),
      1e300,
      -1e300,
      3.5e38,  // past float's range
      -3.5e38,
      2147483647.0,
      2147483647.5,
      2147483648.0,
      -2147483648.0,
      -2147483649.0,
      4294967295.0,
      4294967296.0,
      3000000000.0,
      9.3e18,
      -9.3e18,
      42380.0,
      25569.0,
      1.7e9,
      1.0,
      -1.0,
      1.25,
      0.05,
      2.95,
      -0.95,
      0.1,
      3.9,
      300.0,
      301.0,
      655.0,
  };
  constexpr uint8_t n = sizeof kPalette / sizeof kPalette[0];
  const uint8_t sel = Byte();
  if (sel < n) return kPalette[sel];
  if (sel < 160) return static_cast<double>(static_cast<int32_t>(sel) - 100) * 0.5;
  const uint64_t bits = U64();
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

double Reader::Date() {
  // 25569 is 1970-01-01; seconds past 2^31 begin at 25569 + 24855.13.
  static const double kPalette[] = {25569.0,        25569.5,         25568.5,      45000.5,
                                    50424.0,        50424.2,         1000000.0,    -1000000.0,
                                    714.0,          714.86,          2958465.99,   -657434.0,
                                    1e18,           -1e18,           0.0,          -0.0,
                                    1.0,            -1.0,            25569.0 + 1.0 / 86400.0,
                                    std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity()};
  constexpr uint8_t n = sizeof kPalette / sizeof kPalette[0];
  const uint8_t sel = Byte();
  if (sel < n) return kPalette[sel];
  if (sel < 128) return 45000.0 + static_cast<double>(sel) * 0.37;
  return Double();
}

std::unique_ptr<char[]> Text(Reader& in, bool allowNull, size_t* lenOut) {
  static const char* const kNames[] = {"EUR/USD", "EURUSD", "GER30", "EUR/USD/X", "/", "Demo", "demo",
                                       "DEMO",    "Real",   "1",     "2",         "0", "123456789012345",
                                       "1234567890123456", "GBP/JPY.m12345", "GBP/JPY.m123456", "Dem"};
  constexpr uint8_t kNameCount = sizeof kNames / sizeof kNames[0];
  static const size_t kLengths[] = {0, 1, 14, 15, 16, 17, 253, 254, 255, 256, 257, 300, 480, 511, 512, 1023, 1024, 4096};
  constexpr uint8_t kLengthCount = sizeof kLengths / sizeof kLengths[0];

  const uint8_t sel = in.Byte();
  if (allowNull && sel == 255) {
    if (lenOut) *lenOut = 0;
    return nullptr;
  }
  std::unique_ptr<char[]> s;
  size_t len = 0;
  if (sel < 2 * kNameCount) {
    const char* name = kNames[sel % kNameCount];
    len = std::strlen(name);
    s = Buffer<char>(len + 1);
    std::memcpy(s.get(), name, len + 1);
  } else {
    const uint8_t l = in.Byte();
    len = l < 2 * kLengthCount ? kLengths[l % kLengthCount] : static_cast<size_t>(l % 40);
    s = Buffer<char>(len + 1);
    const uint8_t fill = in.Byte();
    for (size_t i = 0; i < len; ++i) {
      char c;
      switch (fill % 6) {
        case 0: c = static_cast<char>('0' + i % 10); break;          // digits
        case 1: c = 'A'; break;                                      // a long run
        case 2: c = "EUR/USD"[i % 7]; break;                         // slashes
        case 3: c = '/'; break;
        case 4: c = static_cast<char>(0x80 + i % 0x7F); break;       // 8-bit bytes
        default: {                                                   // raw, never NUL
          const uint8_t r = in.Byte();
          c = static_cast<char>(r ? r : 'x');
        }
      }
      s[i] = c;
    }
    s[len] = 0;
  }
  if (lenOut) *lenOut = len;
  return s;
}

namespace {
// kUntouched repeated; the checks compare whole chunks with memcmp.
struct Pattern {
  unsigned char bytes[4096];
  Pattern() {
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(kUntouched >> (8 * (i % 8)));
  }
};
const Pattern g_pattern;
}  // namespace

void MarkUntouched(void* p, size_t bytes) {
  auto* c = static_cast<unsigned char*>(p);
  for (size_t done = 0; done < bytes;) {
    const size_t n = bytes - done < sizeof g_pattern.bytes ? bytes - done : sizeof g_pattern.bytes;
    std::memcpy(c + done, g_pattern.bytes, n);
    done += n;
  }
}

bool Untouched(const void* p, size_t bytes) {
  const auto* c = static_cast<const unsigned char*>(p);
  for (size_t done = 0; done < bytes;) {
    const size_t n = bytes - done < sizeof g_pattern.bytes ? bytes - done : sizeof g_pattern.bytes;
    if (std::memcmp(c + done, g_pattern.bytes, n) != 0) return false;
    done += n;
  }
  return true;
}

void SetProgressSchedule(uint64_t schedule) { g_schedule = schedule; }

void MessageCallback(const char* text) {
  if (!text) Fail("message callback got a null text");
  if (strnlen(text, 1024) >= 1024) Fail("message text not terminated inside 1024 bytes");
}

int32_t ProgressCallback(int32_t waiting) {
  if (waiting != 0 && waiting != 1) Fail("progress callback argument is neither 0 nor 1", waiting);
  const auto entry = static_cast<uint8_t>(g_schedule >> (8 * (g_progressCalls++ % 8)));
  static bool inCallbackLogin = false;
  if ((entry & 0xF0) == 0xF0 && !inCallbackLogin) {
    // The host logs out, and may log in again, from inside its own wait,
    // while its exchange owns the request channel: the wait must end on the
    // view it lost or carry on over the new one.
    // The login's own wait calls back here: no login nested in it.
    inCallbackLogin = true;
    if (entry & 4) BrokerLogin(nullptr, nullptr, nullptr, nullptr);
    const int32_t r = (entry & 8) ? BrokerLogin(kAccount, nullptr, "Demo", nullptr) : 0;
    inCallbackLogin = false;
    if (r != 0 && r != 1) Fail("BrokerLogin from the progress callback returned neither 0 nor 1", r);
    return (entry & 1) ? 0 : 1;
  }
  if (entry & 2) {
    // The host sets its own interval: the idle raise starts over from it.
    g_raised = false;
    BrokerCommand(169, static_cast<intptr_t>((entry >> 2) - 16));
  }
  return (entry & 1) ? 0 : 1;
}

}  // namespace fuzz
