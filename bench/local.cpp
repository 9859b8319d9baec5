// Calls that never leave the process: quote and account reads, the server
// time, the terminal's idle poll and its deliveries, the date conversions.
// The exports are those of the shipped library, loaded by name; the bench
// maps the same bridge file a second time to set the block up directly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/mtbridge/library.h"
#include "bench/table.h"
#include "bridge/block.h"
#include "bridge/bridge_file.h"
#include "bridge/time_conversion.h"
#include "platform/process.h"

namespace {

using velmora::BridgeBlock;

VelmoraLibrary g_lib;
BridgeBlock* g_view = nullptr;  // this process's second view of the bridge
std::string g_account;
char g_names[256][16];

// Names 0..count-1 subscribed, each with a positive quote; the rest free.
void Subscribe(int count) {
  for (int i = 0; i < 256; ++i) {
    std::memset(g_view->assetNames[i], 0, sizeof g_view->assetNames[i]);
    if (i >= count) continue;
    std::memcpy(g_view->assetNames[i], g_names[i], std::strlen(g_names[i]));
    for (int k = 0; k < 10; ++k) g_view->assetQuotes[i].values[k] = 1.0 + k;
  }
}

void BM_BrokerAssetRead(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Subscribe(count);
  const char* last = g_names[count - 1];
  double price = 0, o[8];
  for (auto _ : state) {
    const int32_t r = g_lib.brokerAsset(last, &price, &o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7]);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(price);
  }
  if (price != 1.0) state.SkipWithError("the read found no quote");
  state.SetLabel("BrokerAsset read, slot " + std::to_string(count) + " of " + std::to_string(count) + " subscribed");
}
BENCHMARK(BM_BrokerAssetRead)->Arg(1)->Arg(16)->Arg(256);

void BM_BrokerAssetReadPriceOnly(benchmark::State& state) {
  Subscribe(256);
  double price = 0;
  for (auto _ : state) {
    const int32_t r = g_lib.brokerAsset(g_names[255], &price, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel("BrokerAsset read, slot 256, price only");
}
BENCHMARK(BM_BrokerAssetReadPriceOnly);

// Not the library: the slot search of the read done a word at a time, as a
// measure of what the byte-wise search costs. A slot holds the name when
// its first len + 1 bytes equal the name and its NUL; two relaxed 64-bit
// loads of the 16-byte slot and a mask test that.
int FindSlotByWords(const BridgeBlock* b, const char* asset, size_t len) {
  uint64_t want[2] = {0, 0};
  std::memcpy(want, asset, len);
  const size_t bytes = len + 1;
  const uint64_t m0 = bytes >= 8 ? ~0ull : (1ull << (8 * bytes)) - 1;
  const uint64_t m1 = bytes <= 8 ? 0 : bytes == 16 ? ~0ull : (1ull << (8 * (bytes - 8))) - 1;
  for (int i = 0; i < velmora::kAssetSlots; ++i) {
    auto* w = reinterpret_cast<uint64_t*>(const_cast<char*>(b->assetNames[i]));
    const uint64_t a = std::atomic_ref<uint64_t>(w[0]).load(std::memory_order_relaxed);
    if ((a & 0xff) == 0) return -1;
    if (((a ^ want[0]) & m0) == 0 &&
        ((std::atomic_ref<uint64_t>(w[1]).load(std::memory_order_relaxed) ^ want[1]) & m1) == 0)
      return i;
  }
  return -1;
}

void BM_SlotSearchByWords(benchmark::State& state) {
  Subscribe(256);
  const char* last = g_names[255];
  const size_t len = std::strlen(last);
  int slot = -1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(last);
    slot = FindSlotByWords(g_view, last, len);
    benchmark::DoNotOptimize(slot);
  }
  if (slot != 255) state.SkipWithError("the word search missed the slot");
  state.SetLabel("slot search a word at a time, slot 256 (not the library: the proposed read)");
}
BENCHMARK(BM_SlotSearchByWords);

void BM_BrokerAccount(benchmark::State& state) {
  double a, b, c;
  for (auto _ : state) {
    const int32_t r = g_lib.brokerAccount(nullptr, &a, &b, &c);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(a);
  }
  state.SetLabel("BrokerAccount");
}
BENCHMARK(BM_BrokerAccount);

// The server time as the host polls it: each call sees a new server second.
void BM_BrokerTime(benchmark::State& state) {
  const double base = 1.7e9;
  const double hostNow = velmora::EpochDate() + base / 86400.0;
  int64_t i = 0;
  for (auto _ : state) {
    g_view->statusValues[3] = base + static_cast<double>(++i & 1023);
    double t = hostNow;
    const int32_t r = g_lib.brokerTime(&t);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(t);
  }
  if (g_view->timeShift != 0) state.SkipWithError("the time shift moved");
  state.SetLabel("BrokerTime, a new server second each call");
}
BENCHMARK(BM_BrokerTime);

// The terminal's poll when nothing is pending and nothing is subscribed.
void BM_MT4CommandIdle(benchmark::State& state) {
  Subscribe(0);
  g_view->hostLogins = g_view->ackLogins = 1;
  g_view->requestCode = 0;
  g_view->pendingAsset = 0;
  char text[256];
  double values[10];
  for (auto _ : state) {
    const int32_t r = g_lib.mt4Command(text, values);
    benchmark::DoNotOptimize(r);
  }
  if (g_lib.mt4Command(text, values) != 0) state.SkipWithError("not the idle path");
  state.SetLabel("MT4Command, idle path");
}
BENCHMARK(BM_MT4CommandIdle);

// The idle path that names the next asset to refresh (returns 170).
void BM_MT4CommandAssetCycle(benchmark::State& state) {
  Subscribe(256);
  g_view->hostLogins = g_view->ackLogins = 1;
  g_view->requestCode = 0;
  char text[256];
  double values[10];
  for (auto _ : state) {
    const int32_t r = g_lib.mt4Command(text, values);
    benchmark::DoNotOptimize(r);
  }
  Subscribe(0);
  state.SetLabel("MT4Command, names the next of 256 assets (170)");
}
BENCHMARK(BM_MT4CommandAssetCycle);

void BM_MT4Respond(benchmark::State& state) {
  const auto code = static_cast<int32_t>(state.range(0));
  double values[10] = {1.1, 1.2, 1.0, 1.15, 1.7e9, 2, 100, 0, 0, 0.5};
  if (code == 171) values[5] = 655;  // a window handle
  Subscribe(256);
  for (auto _ : state) {
    // Asset and bar deliveries move their slot on; keep them on slot 0.
    g_view->cycleAsset = 0;
    g_view->barCount = 0;
    g_lib.mt4Respond(code, 0, values);
    benchmark::ClobberMemory();
  }
  Subscribe(0);
  state.SetLabel("MT4Respond " + std::to_string(code));
}
BENCHMARK(BM_MT4Respond)->Arg(170)->Arg(171)->Arg(172)->Arg(173)->Arg(174)->Arg(175)->Arg(176)->Arg(178)->Arg(179);

void BM_DateFromTerminalSeconds(benchmark::State& state) {
  int32_t s = 1700000000;
  for (auto _ : state) {
    const double d = velmora::DateFromTerminalSeconds(++s);
    benchmark::DoNotOptimize(d);
  }
  state.SetLabel("DateFromTerminalSeconds");
}
BENCHMARK(BM_DateFromTerminalSeconds);

void BM_TerminalSecondsFromDate(benchmark::State& state) {
  double d = 45000.25;
  for (auto _ : state) {
    d += 1.0 / 86400.0;
    const int32_t s = velmora::TerminalSecondsFromDate(d);
    benchmark::DoNotOptimize(s);
  }
  state.SetLabel("TerminalSecondsFromDate");
}
BENCHMARK(BM_TerminalSecondsFromDate);

// Prints the runs into the table the other benchmarks use: per benchmark the
// median and the largest of its repetitions.
class TableReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      Entry& e = Find(r.run_name.str());
      e.label = r.report_label.empty() ? r.run_name.str() : r.report_label;
      e.error = e.error || r.error_occurred;
      e.iterations += static_cast<size_t>(r.iterations);
      e.micros.push_back(r.GetAdjustedRealTime() / Scale(r.time_unit));
    }
  }
  void Finalize() override {
    double slot1 = 0;
    for (Entry& e : entries_) {
      std::sort(e.micros.begin(), e.micros.end());
      if (e.name == "BM_BrokerAssetRead/1") slot1 = e.micros[e.micros.size() / 2];
    }
    for (Entry& e : entries_) {
      const double median = e.micros[e.micros.size() / 2];
      std::string target = "–";
      const char* met = "–";
      if (e.name == "BM_BrokerAssetRead/256" && slot1 > 0) {
        target = "≤ 1.5 × slot 1 = " + Micros(1.5 * slot1);
        met = median <= 1.5 * slot1 ? "yes" : "NO";
      } else if (e.name == "BM_MT4CommandIdle") {
        target = "< 200 ns";
        met = median < 0.2 ? "yes" : "NO";
      }
      PrintRow(e.label.c_str(), "–", e.iterations, Micros(median), "–", Micros(e.micros.back()), "–", target,
               e.error ? "error" : met,
               "in process, per call; max is the slowest of " + std::to_string(e.micros.size()) + " repetitions");
    }
  }

 private:
  struct Entry {
    std::string name, label;
    bool error = false;
    size_t iterations = 0;
    std::vector<double> micros;
  };
  static double Scale(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond: return 1000.0;
      case benchmark::kMicrosecond: return 1.0;
      case benchmark::kMillisecond: return 0.001;
      default: return 1e-6;
    }
  }
  Entry& Find(const std::string& name) {
    for (Entry& e : entries_)
      if (e.name == name) return e;
    entries_.push_back({});
    entries_.back().name = name;
    return entries_.back();
  }
  std::vector<Entry> entries_;
};

}  // namespace

// velmora_bench_local [--table [--no-header]] [Google Benchmark options]
int main(int argc, char** argv) {
  bool table = false, header = true;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--table") == 0) table = true;
    else if (std::strcmp(argv[i], "--no-header") == 0) header = false;
    else argv[kept++] = argv[i];
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (!LoadVelmora(nullptr, argv[0], &g_lib)) return 2;
  g_account = std::to_string(800000000L + PlatProcessId() % 100000);
  if (!g_lib.mt4Init(1, "bench", g_account.c_str())) {
    std::fprintf(stderr, "bench: MT4Init failed\n");
    return 3;
  }
  // This process's own view of the same file, through the static core; it
  // also serves the time conversions, which read timeShift from it.
  velmora::BridgeView view;
  if (velmora::OpenBridgeFile(velmora::BuildBridgePath(1, g_account.c_str()), &view) != velmora::kOpenOk) {
    std::fprintf(stderr, "bench: cannot map the bridge\n");
    g_lib.mt4DeInit();
    return 3;
  }
  g_view = view.Block();
  velmora::SetAttachedBlock(g_view);
  for (int i = 0; i < 256; ++i) std::snprintf(g_names[i], sizeof g_names[i], "A%03d/USD", i);
  // A status with a server time, so BrokerTime and BrokerAccount have work.
  const double status[6] = {10000, 10050, 120, 1.7e9, 0, 655};
  g_lib.mt4Respond(171, 0, status);

  if (table) {
    TableReporter reporter;
    if (header) PrintHeader();
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  velmora::SetAttachedBlock(nullptr);
  view.Reset();
  g_lib.mt4DeInit();
  return 0;
}
