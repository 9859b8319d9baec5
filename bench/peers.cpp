// Other ways two processes exchange one request and one answer, measured
// with the same pattern as ours and interleaved with it in rounds: shared
// memory with a futex wait on both sides, shared memory with both sides
// spinning, ZeroMQ REQ/REP over tcp loopback and over ipc, and a file that
// both sides poll every 1 ms. Native only: these transports are Linux's.
#include "bench/ipc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/process.h"

#ifndef _WIN32

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>

#ifdef VELMORA_BENCH_ZMQ
#include <zmq.h>
#endif

namespace {

// Ends the memory and file peers when it arrives as a request number. The exchanges therefore skip
// it when they number requests, and skip 0 too, the number a fresh page or file starts with.
constexpr uint32_t kStop = 0xFFFFFFFFu;

// The shared page of the memory transports: the request and the answer,
// each a sequence number (the futex word) and a value.
struct Page {
  // The alignment puts request and answer on separate 64-byte lines, so one side's store does not
  // disturb the line the other side is spinning on.
  alignas(64) uint32_t request;
  uint64_t requestValue;
  alignas(64) uint32_t answer;
  uint64_t answerValue;
};

// The page holds plain integers that the other process changes, so each access goes through
// atomic_ref. Otherwise the compiler could keep a value in a register and a spin would never end.
template <class T>
std::atomic_ref<T> A(T& v) {
  return std::atomic_ref<T>(v);
}

// The kernel sleeps only if *word still equals seen, so a change made just before the call is not
// missed. It can also return early, so the caller must look at the word again. The futex is not
// the private kind, because waiter and waker are different processes.
void FutexWait(uint32_t* word, uint32_t seen) { ::syscall(SYS_futex, word, FUTEX_WAIT, seen, nullptr, nullptr, 0); }
void FutexWake(uint32_t* word) { ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

// The host creates the file and the peer opens the existing one. Truncating and then extending it
// leaves 4096 zero bytes, so both sequence words start at 0. Returns null on failure.
Page* MapPage(const char* path, bool create) {
  const int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT | O_TRUNC : 0), 0600);
  if (fd < 0) return nullptr;
  if (create && ::ftruncate(fd, 4096) != 0) {
    ::close(fd);
    return nullptr;
  }
  // The mapping outlives the descriptor, which can be closed at once.
  void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  return p == MAP_FAILED ? nullptr : static_cast<Page*>(p);
}

// Waits until *word differs from seen: a futex wait, or a spin.
uint32_t AwaitChange(uint32_t* word, uint32_t seen, bool spin) {
  for (;;) {
    // The acquire load pairs with the writer's release store of the number, so the value stored
    // before that number is visible once this returns.
    const uint32_t now = A(*word).load(std::memory_order_acquire);
    if (now != seen) return now;
    if (!spin) FutexWait(word, seen);
  }
}

// Answers each new request number with the value plus 1: request 1 carrying 1000 gets answer 1
// carrying 1001. There is no timeout; the loop ends when CloseMemory stores kStop.
int RunMemoryPeer(const char* path, bool spin) {
  Page* p = MapPage(path, false);
  if (!p) return 3;
  uint32_t last = 0;
  for (;;) {
    last = AwaitChange(&p->request, last, spin);
    if (last == kStop) break;
    // The value goes in before its number. The release store below keeps that order for the host,
    // which reads the value as soon as it sees the number.
    A(p->answerValue).store(A(p->requestValue).load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    A(p->answer).store(last, std::memory_order_release);
    if (!spin) FutexWake(&p->answer);
  }
  ::munmap(p, 4096);
  return 0;
}

// The polled file: the request record at 0, the answer at 16.
struct Record {
  uint64_t seq, value;
};

bool ReadRecord(int fd, off_t at, Record* r) { return ::pread(fd, r, sizeof *r, at) == sizeof *r; }
// The value first, its number after: a reader that sees the number sees
// the value.
bool WriteRecord(int fd, off_t at, const Record& r) {
  return ::pwrite(fd, &r.value, sizeof r.value, at + 8) == sizeof r.value &&
         ::pwrite(fd, &r.seq, sizeof r.seq, at) == sizeof r.seq;
}

int RunFilePeer(const char* path) {
  const int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 3;
  uint64_t last = 0;
  // Counts polls in a row without a new request; at 1 ms or more each, the peer gives up after a
  // minute or so of silence.
  for (int idle = 0; idle < 60000;) {
    Record r{};
    // An answered request stays in the file, so only a changed number counts as a new one.
    if (ReadRecord(fd, 0, &r) && r.seq != last) {
      last = r.seq;
      if (r.seq == kStop) break;
      WriteRecord(fd, 16, {r.seq, r.value + 1});
      idle = 0;
    } else {
      ++idle;
    }
    PlatSleepMs(1);
  }
  ::close(fd);
  return 0;
}

#ifdef VELMORA_BENCH_ZMQ
int RunZmqPeer(const char* endpoint) {
  void* ctx = zmq_ctx_new();
  void* s = zmq_socket(ctx, ZMQ_REP);
  int rc = 4;
  if (s && zmq_connect(s, endpoint) == 0) {
    for (;;) {
      uint64_t v = 0;
      if (zmq_recv(s, &v, sizeof v, 0) != sizeof v) break;
      const uint64_t answer = v + 1;
      if (zmq_send(s, &answer, sizeof answer, 0) != sizeof answer) break;
      // The host's stop value is answered like any other (v + 1 wraps to 0), because the host
      // waits for that reply before it closes. All other ways out leave rc at 4.
      if (v == UINT64_MAX) {
        rc = 0;
        break;
      }
    }
  }
  // The socket must be closed first: zmq_ctx_term blocks while the context still has open sockets.
  if (s) zmq_close(s);
  zmq_ctx_term(ctx);
  return rc;
}
#endif

// --- the host's side of each transport ------------------------------------------

struct Transport {
  const char* name = nullptr;
  bool (*open)(Transport& t, int k) = nullptr;
  bool (*exchange)(Transport& t, uint64_t value) = nullptr;  // true when the answer was value + 1
  void (*close)(Transport& t) = nullptr;
  bool spin = false;
  PlatProcess* peer = nullptr;
  std::string path;
  Page* page = nullptr;
  // Number of the last request posted. It carries on over the rounds, although each round opens a
  // fresh page or file.
  uint32_t seq = 0;
  int fd = -1;
  void* ctx = nullptr;
  void* socket = nullptr;
};

std::string TempName(const char* what, int k) {
  char dir[512];
  // The directory is joined without adding a separator, so it has to end in one, as the fallback
  // does.
  if (PlatTempPath(dir, sizeof dir) == 0) std::strcpy(dir, "/tmp/");
  return std::string(dir) + "velmora-bench-" + what + "-" + std::to_string(PlatProcessId()) + "-" +
         std::to_string(k);
}

PlatProcess* StartPeer(const char* kind, const std::string& arg) {
  // RunTransportPeer reads the kind from argv[2] and the path or endpoint from argv[3].
  const char* argv[] = {g_argv0, "transport-peer", kind, arg.c_str(), nullptr};
  std::fflush(stdout);
  return PlatProcessStart(argv);
}

// Waits up to 5 s for the peer to exit, then kills it. The caller has to send the transport's stop
// request first. Does nothing when no peer was started, so it also serves after a failed open.
void StopPeer(Transport& t) {
  if (!t.peer) return;
  int32_t code = 0;
  if (!PlatProcessWait(t.peer, 5000, &code)) {
    std::fprintf(stderr, "bench: the %s peer did not stop, killed\n", t.name);
    PlatProcessKill(t.peer);
  }
  PlatProcessFree(t.peer);
  t.peer = nullptr;
}

bool OpenMemory(Transport& t, int k) {
  t.path = TempName(t.spin ? "spin" : "futex", k);
  // The page must exist before the peer starts, since the peer opens it without O_CREAT.
  t.page = MapPage(t.path.c_str(), true);
  if (!t.page) return false;
  t.peer = StartPeer(t.spin ? "spin" : "futex", t.path);
  return t.peer != nullptr;
}

bool ExchangeMemory(Transport& t, uint64_t value) {
  Page* p = t.page;
  if (++t.seq == kStop || t.seq == 0) t.seq = 1;
  // Read before the request is posted. Read later, this could already be the new answer, and the
  // wait for a change from it would not end.
  const uint32_t before = A(p->answer).load(std::memory_order_relaxed);
  A(p->requestValue).store(value, std::memory_order_relaxed);
  // The release store publishes requestValue together with the number, so the peer cannot take the
  // new number with the old value.
  A(p->request).store(t.seq, std::memory_order_release);
  if (!t.spin) FutexWake(&p->request);
  while (AwaitChange(&p->answer, before, t.spin) != t.seq) {
  }
  return A(p->answerValue).load(std::memory_order_relaxed) == value + 1;
}

void CloseMemory(Transport& t) {
  if (t.page) {
    // The peer is told to stop and waited for before the page is unmapped and the file removed.
    // The wake-up is needed for a peer asleep in the futex and does nothing for a spinning one.
    A(t.page->request).store(kStop, std::memory_order_release);
    FutexWake(&t.page->request);
  }
  StopPeer(t);
  if (t.page) ::munmap(t.page, 4096);
  t.page = nullptr;
  ::unlink(t.path.c_str());
}

bool OpenFile(Transport& t, int k) {
  t.path = TempName("file", k);
  t.fd = ::open(t.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  // Both records are zeroed before the peer starts, so its first polls find number 0, which it
  // takes as no request.
  if (t.fd < 0 || !WriteRecord(t.fd, 0, {0, 0}) || !WriteRecord(t.fd, 16, {0, 0})) return false;
  t.peer = StartPeer("file", t.path);
  return t.peer != nullptr;
}

bool ExchangeFile(Transport& t, uint64_t value) {
  if (++t.seq == kStop || t.seq == 0) t.seq = 1;
  if (!WriteRecord(t.fd, 0, {t.seq, value})) return false;
  Record r{};
  // Gives up after 10000 polls, 10 s or more; the caller then counts the exchange as a wrong
  // answer.
  for (int tries = 0; tries < 10000; ++tries) {
    // Sleeping before the first look means that no exchange here takes less than about 1 ms.
    PlatSleepMs(1);
    if (ReadRecord(t.fd, 16, &r) && r.seq == t.seq) return r.value == value + 1;
  }
  return false;
}

void CloseFile(Transport& t) {
  if (t.fd >= 0) WriteRecord(t.fd, 0, {kStop, 0});
  StopPeer(t);
  if (t.fd >= 0) ::close(t.fd);
  t.fd = -1;
  ::unlink(t.path.c_str());
}

#ifdef VELMORA_BENCH_ZMQ
bool OpenZmq(Transport& t, int k) {
  // The row's name selects the transport, so it must keep "tcp" for the loopback variant.
  const bool tcp = std::strstr(t.name, "tcp") != nullptr;
  t.ctx = zmq_ctx_new();
  t.socket = t.ctx ? zmq_socket(t.ctx, ZMQ_REQ) : nullptr;
  if (!t.socket) return false;
  t.path = tcp ? "tcp://127.0.0.1:*" : "ipc://" + TempName("zmq", k);
  if (zmq_bind(t.socket, t.path.c_str()) != 0) return false;
  char endpoint[512];
  size_t len = sizeof endpoint;
  // With "*" the system picks the port at bind time; the peer needs the resolved endpoint to
  // connect.
  if (zmq_getsockopt(t.socket, ZMQ_LAST_ENDPOINT, endpoint, &len) != 0) return false;
  t.peer = StartPeer("zmq", endpoint);
  return t.peer != nullptr;
}

bool ExchangeZmq(Transport& t, uint64_t value) {
  uint64_t answer = 0;
  return zmq_send(t.socket, &value, sizeof value, 0) == sizeof value &&
         zmq_recv(t.socket, &answer, sizeof answer, 0) == sizeof answer && answer == value + 1;
}

void CloseZmq(Transport& t) {
  if (t.socket && t.peer) {
    uint64_t stop = UINT64_MAX, answer = 0;
    // A REQ socket alternates send and receive, so the reply to the stop value is collected as
    // well.
    if (zmq_send(t.socket, &stop, sizeof stop, 0) == sizeof stop) zmq_recv(t.socket, &answer, sizeof answer, 0);
  }
  StopPeer(t);
  if (t.socket) zmq_close(t.socket);
  if (t.ctx) zmq_ctx_term(t.ctx);
  t.socket = t.ctx = nullptr;
  if (t.path.rfind("ipc://", 0) == 0) ::unlink(t.path.c_str() + 6);
}
#endif

}  // namespace

int RunTransportPeer(int argc, char** argv) {
  if (argc < 4) return 2;
  const char* kind = argv[2];
  if (std::strcmp(kind, "futex") == 0) return RunMemoryPeer(argv[3], false);
  if (std::strcmp(kind, "spin") == 0) return RunMemoryPeer(argv[3], true);
  if (std::strcmp(kind, "file") == 0) return RunFilePeer(argv[3]);
#ifdef VELMORA_BENCH_ZMQ
  if (std::strcmp(kind, "zmq") == 0) return RunZmqPeer(argv[3]);
#endif
  return 2;
}

// Runs ours and each transport in turn within every round, so that drift in the machine's load
// touches all of them, then prints two rows for each. rounds must be at least 1, as it is a
// divisor.
void BenchCompare(const VelmoraLibrary& lib, bool (*ours)(const VelmoraLibrary&), size_t samples, int rounds) {
  std::vector<Transport> ts;
  const auto add = [&ts](const char* name, bool (*open)(Transport&, int), bool (*exchange)(Transport&, uint64_t),
                         void (*close)(Transport&), bool spin) {
    Transport t;
    t.name = name;
    t.open = open;
    t.exchange = exchange;
    t.close = close;
    t.spin = spin;
    ts.push_back(t);
  };
  // This one has to stay first: the targets below read the futex figures from row 1.
  add("shared memory + futex wait on both sides", OpenMemory, ExchangeMemory, CloseMemory, false);
  add("shared memory, both sides spinning", OpenMemory, ExchangeMemory, CloseMemory, true);
#ifdef VELMORA_BENCH_ZMQ
  add("ZeroMQ REQ/REP, tcp loopback", OpenZmq, ExchangeZmq, CloseZmq, false);
  add("ZeroMQ REQ/REP, ipc", OpenZmq, ExchangeZmq, CloseZmq, false);
#endif
  add("file polled every 1 ms by both sides", OpenFile, ExchangeFile, CloseFile, false);

  // Row 0 is ours; then one per transport; each with its paused and its
  // back-to-back samples, gathered over the rounds.
  const size_t rows = ts.size() + 1;
  std::vector<std::vector<double>> paused(rows), b2b(rows);
  std::vector<size_t> bad(rows, 0);
  std::vector<std::vector<double>> roundMedians(rows);
  // Rounded up: 1000 samples over 7 rounds give 143 a round, 1001 in all.
  const size_t perRound = (samples + static_cast<size_t>(rounds) - 1) / static_cast<size_t>(rounds);
  // Back to back a round is a burst of well under a millisecond: a longer
  // warm-up lets both sides reach their steady state first.
  const auto warmUp = [](bool pause) -> size_t { return pause ? 10 : 200; };
  lib.brokerCommand(169, 0);
  for (int i = 0; i < 50; ++i) ours(lib);

  const auto measure = [&](size_t row, bool pause, const auto& once) {
    std::vector<double>& out = pause ? paused[row] : b2b[row];
    std::vector<double> mine;
    const size_t warm = warmUp(pause);
    for (size_t i = 0; i < perRound + warm; ++i) {
      // The pause lies outside the timed span. It gives the other side time to go back to sleep,
      // so the paused figures include waking it.
      if (pause) PlatSleepMs(1);
      const int64_t t0 = NowNanos();
      const bool ok = once(i);
      const int64_t t1 = NowNanos();
      // Warm-up exchanges are dropped entirely, wrong answers included.
      if (i < warm) continue;
      bad[row] += ok ? 0 : 1;
      mine.push_back(static_cast<double>(t1 - t0) / 1000.0);
    }
    if (pause) roundMedians[row].push_back(Summarise(mine).median);
    out.insert(out.end(), mine.begin(), mine.end());
  };

  for (int round = 0; round < rounds; ++round) {
    for (bool pause : {true, false}) {
      measure(0, pause, [&](size_t) { return ours(lib); });
      for (size_t k = 0; k < ts.size(); ++k) {
        Transport& t = ts[k];
        // The number goes into the temporary file's name: k 2 in round 3, back to back, gives 20 +
        // 6 + 1 = 27. Numbers can repeat in later rounds, which works because each transport is
        // closed, and its file removed, before the next one opens.
        if (!t.open(t, static_cast<int>(k * 10 + round * 2 + (pause ? 0 : 1)))) {
          std::fprintf(stderr, "bench: %s could not be set up\n", t.name);
          // Closing releases whatever a failed open had already acquired; the row just lacks this
          // round's samples.
          t.close(t);
          continue;
        }
        measure(k + 1, pause, [&](size_t i) { return t.exchange(t, 1000 + i); });
        t.close(t);
      }
    }
  }

  const Summary oursPaused = Summarise(paused[0]), oursB2b = Summarise(b2b[0]);
  const Summary futexPaused = Summarise(paused[1]);
  const auto perRoundText = [&](size_t row) {
    std::string s = "round medians";
    for (double m : roundMedians[row]) {
      s += ' ';
      s += Micros(m);
    }
    return s;
  };
  for (size_t row = 0; row < rows; ++row) {
    const std::string name =
        row == 0 ? std::string("compared: ours, BrokerTrade") : std::string("compared: ") + ts[row - 1].name;
    for (bool pause : {true, false}) {
      const Summary s = Summarise(pause ? paused[row] : b2b[row]);
      const Summary& mine = pause ? oursPaused : oursB2b;
      std::string target = "–";
      const char* met = "–";
      if (row == 0 && pause) {
        // With a paused futex median of 20 µs, ours may take 26 µs paused and 10 µs back to back.
        target = "≤ 1.3 × futex ping-pong = " + Micros(1.3 * futexPaused.median);
        met = s.median <= 1.3 * futexPaused.median ? "yes" : "NO";
      } else if (row == 0) {
        // Against the futex figure of a sleeping peer, as the paused target.
        target = "≤ 0.5 × futex ping-pong = " + Micros(0.5 * futexPaused.median);
        met = s.median <= 0.5 * futexPaused.median ? "yes" : "NO";
      }
      std::string notes = pause ? "paused 1 ms" : "back to back";
      // Below 1 means ours is faster: 12 µs against 48 µs prints 0.25.
      if (row != 0) notes += Fixed("; ours ÷ it = %.3g", s.median > 0 ? mine.median / s.median : 0);
      if (pause) {
        notes += "; ";
        notes += perRoundText(row);
      }
      if (bad[row]) {
        notes += "; ";
        notes += std::to_string(bad[row]);
        notes += " wrong answers";
      }
      PrintRow(name.c_str(), row == 0 ? "0 (low latency)" : "–", s.n, Micros(s.median), Micros(s.p99),
               Micros(s.max), "–", target, met, notes);
    }
  }
}

#else  // _WIN32

// The Windows build keeps both entry points so callers link; 2 is also the result for an unknown
// kind.
int RunTransportPeer(int, char**) { return 2; }
void BenchCompare(const VelmoraLibrary&, bool (*)(const VelmoraLibrary&), size_t, int) {}

#endif
