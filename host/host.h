// The host side: the broker plug-in the trading host calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "exports/velmora.h"

namespace velmora {

constexpr int32_t kDefaultPollMs = 20;
constexpr int32_t kDefaultTimeoutMs = 25000;
constexpr int32_t kAssetWaitMs = 4000;
// Low-latency mode (poll interval 0 or below): the first 2 ms of a wait only
// yield the processor, after that each cycle sleeps 1 ms.
constexpr uint64_t kSpinMicros = 2000;
constexpr int32_t kLowLatencySleepMs = 1;
constexpr uint64_t kProgressEveryMicros = 1000;
// With a terminal that raises the answer signal, the answer wait of
// low-latency mode yields this long, then blocks on the signal.
constexpr uint64_t kAnswerYieldMicros = 100;
constexpr const char* kWakeMessageName = "MetaTrader4_Internal_Message";
constexpr size_t kMessageSize = 1024;
// The bridge expert receives texts in a 255-byte buffer with the NUL, so a
// host text of more than 254 characters could only reach it cut.
constexpr size_t kMaxRequestText = 254;
constexpr size_t kMaxAssetName = 15;

struct HostState {
  int32_t pollInterval = kDefaultPollMs;
  int32_t timeout = kDefaultTimeoutMs;
  BrokerMessageFn message = nullptr;
  BrokerProgressFn progress = nullptr;
  uint32_t wakeMessage = 0;  // 0 until registered
  double lastServerTime = 0.0;
  int32_t shiftMessages = 0;
  char account[512] = {};  // the account of the current login
  bool counted = false;    // this host's login is counted in hostLogins
  uint32_t lastSeq = 0;    // number of the last request posted (never 0)
};

extern HostState g_host;

// Formats "%s %s" into the 1024-byte message buffer and hands it to the
// message callback, if one is set.
void Message(const char* a, const char* b);

// True when text fits a request: not null, at most kMaxRequestText bytes.
bool FitsRequestText(const char* text);

// --- request channel -------------------------------------------------------
void WakeTerminal();
// Wait until no request is pending; false when the wait ended otherwise.
bool WaitIdle();
// Publish a request and wait until the terminal takes it. False when it was
// not taken in time and has been withdrawn (or no block is attached).
bool PostRequest(int32_t code, const char* text);
// Wait for the answer; true when responseCode equals code and the answer is
// to the request posted last.
bool AwaitResponse(int32_t code);
// PostRequest, then AwaitResponse. False when no answer to this request
// came: the response values then belong to an earlier exchange and are not
// this one's result.
bool Exchange(int32_t code, const char* text);

// Polls until done(ctx) holds. Each cycle: wake the terminal (when asked),
// sleep one poll interval, ask the progress callback (argument progressArg;
// 0 ends the wait), add the interval to the elapsed time, and stop once it
// reaches limitMs. Returns true when done(ctx) held.
bool PollUntil(bool (*done)(void* ctx), void* ctx, int32_t progressArg, int64_t limitMs, bool wake);

// The answer wait of low-latency mode on the answer signal, when the
// terminal serving the block raises one this host can reach: false, with
// nothing done, otherwise. It ends when done(ctx) holds, the callback returns
// 0 or *limitMs have passed (true), or when the callback switched to a
// positive poll interval (false, *limitMs set to what is left of the wait).
bool AwaitAnswerSignal(bool (*done)(void* ctx), void* ctx, int64_t* limitMs);

// --- exports' bodies ---------------------------------------------------------
int32_t HostOpen(char* name, BrokerMessageFn message, BrokerProgressFn progress);
int32_t HostLogin(const char* user, const char* type);
int32_t HostTime(double* time);
int32_t HostAsset(const char* asset, double* price, double* out[8]);
int32_t HostAccount(double* out2, double* out3, double* out4);
int32_t HostBuy(const char* asset, int32_t amount, double stopDistance, double* price);
int32_t HostTrade(int32_t tradeId, double* out2, double* out3, double* out4, double* out5);
int32_t HostSell(int32_t tradeId, int32_t amount, double* out4, double* out5, double* out6,
                 int32_t* out7);
int32_t HostStop(int32_t tradeId, double stop);
int32_t HostHistory(const char* asset, double start, double end, int32_t periodMinutes,
                    int32_t maxBars, VelmoraBar* out);
double HostCommand(int32_t command, intptr_t parameter);

// True when a block is attached and live.
bool Live();

// True when the terminal announced its lock and the lock is free: the
// terminal process is gone although magic still says live.
bool TerminalGone();

}  // namespace velmora
