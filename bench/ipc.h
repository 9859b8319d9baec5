// The two-process benchmarks: one executable plays the host (the default
// role, which starts the others), the bridge expert's terminal (peer), the
// wake-up partner (wake-peer) and a host that waits for an answer that never
// comes (wait-host).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/mtbridge/library.h"
#include "bench/table.h"

extern const char* g_argv0;

// The monotonic clock in nanoseconds; one clock for every process of the
// machine, so a time taken in one process can be compared in another.
int64_t NowNanos();

struct Summary {
  size_t n;
  double median, p99, max;  // microseconds
};
Summary Summarise(std::vector<double> micros);

// Roles (argv[1] selects them).
int RunPeer(int argc, char** argv);
int RunWakePeer(int argc, char** argv);
int RunWaitHost(int argc, char** argv);
int RunTransportPeer(int argc, char** argv);

// Ours (one exchange through the library, true when the answer was right)
// against the other transports, interleaved in rounds: samples per figure in
// all, paused 1 ms and back to back. Prints one row per figure.
void BenchCompare(const VelmoraLibrary& lib, bool (*ours)(const VelmoraLibrary& lib), size_t samples, int rounds);

// A fresh account number for one bridge of this run.
std::string BenchAccount(int k);

// Starts a peer for that account ("answer", "spin", "slow" (answers after
// 5 ms) or "mute") and logs the
// host in at poll interval 20; false when the bridge did not come up.
struct PeerSession {
  struct PlatProcess* process = nullptr;
  std::string account;
};
bool StartSession(const VelmoraLibrary& lib, const char* mode, int k, PeerSession* s);
// Logs out; the peer sees the disconnect and detaches.
void EndSession(const VelmoraLibrary& lib, PeerSession* s);
