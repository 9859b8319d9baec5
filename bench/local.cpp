// Calls that never leave the process: quote and account reads, the server
// time, the terminal's idle poll and its deliveries, the date conversions.
// The exports are those of the shipped library, loaded by name; the bench
// maps the same bridge file a second time to set the block up directly.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/library.h"
#include "bridge/block.h"
#include "bridge/bridge_file.h"
#include "bridge/time_conversion.h"
#include "platform/process.h"

namespace {

using velmora::BridgeBlock;

BenchLibrary g_lib;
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
  state.SetLabel("slot " + std::to_string(count));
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
  state.SetLabel("slot 256, price only");
}
BENCHMARK(BM_BrokerAssetReadPriceOnly);

void BM_BrokerAccount(benchmark::State& state) {
  double a, b, c;
  for (auto _ : state) {
    const int32_t r = g_lib.brokerAccount(nullptr, &a, &b, &c);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(a);
  }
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
  state.SetLabel(std::to_string(code));
}
BENCHMARK(BM_MT4Respond)->Arg(170)->Arg(171)->Arg(172)->Arg(173)->Arg(174)->Arg(175)->Arg(176)->Arg(178)->Arg(179);

void BM_DateFromTerminalSeconds(benchmark::State& state) {
  int32_t s = 1700000000;
  for (auto _ : state) {
    const double d = velmora::DateFromTerminalSeconds(++s);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_DateFromTerminalSeconds);

void BM_TerminalSecondsFromDate(benchmark::State& state) {
  double d = 45000.25;
  for (auto _ : state) {
    d += 1.0 / 86400.0;
    const int32_t s = velmora::TerminalSecondsFromDate(d);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_TerminalSecondsFromDate);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!LoadBenchLibrary(argv[0], &g_lib)) return 2;
  g_account = std::to_string(800000000L + PlatProcessId() % 100000);
  if (!g_lib.mt4Init(1, "bench", g_account.c_str())) {
    std::fprintf(stderr, "bench: MT4Init failed\n");
    return 3;
  }
  // This process's own view of the same file, through the static core; it
  // also serves the time conversions, which read timeShift from it.
  if (velmora::OpenBridgeFile(velmora::BuildBridgePath(1, g_account.c_str())) != velmora::kOpenOk) {
    std::fprintf(stderr, "bench: cannot map the bridge\n");
    g_lib.mt4DeInit();
    return 3;
  }
  g_view = static_cast<BridgeBlock*>(velmora::g_handle->view);
  velmora::g_block = g_view;
  for (int i = 0; i < 256; ++i) std::snprintf(g_names[i], sizeof g_names[i], "A%03d/USD", i);
  // A status with a server time, so BrokerTime and BrokerAccount have work.
  const double status[6] = {10000, 10050, 120, 1.7e9, 0, 655};
  g_lib.mt4Respond(171, 0, status);

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  velmora::CloseBridgeFile();
  velmora::g_block = nullptr;
  g_lib.mt4DeInit();
  return 0;
}
