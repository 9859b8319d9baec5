// The host side: the broker plug-in the trading host calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bridge/block.h"
#include "bridge/bridge_file.h"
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
  // The request channel (ChannelHold): the token while this host owns it
  // (0: not owned) and the block it owns it in.
  uint32_t ownerToken = 0;
  BridgeBlock* ownedIn = nullptr;
  uint32_t tokenNext = 0;  // the next token to use, 0 until seeded
  // Another host's token as this host last saw it, and since when (this
  // process's monotonic clock): a token that does not move is a dead owner.
  uint32_t seenOwner = 0;
  uint64_t seenOwnerSince = 0;
  // A buy the terminal took but did not answer in time, looked for in later
  // answers until its answer (or, with a layout-only terminal, the answer to
  // this host's next request) has come.
  uint32_t lateBuySeq = 0;  // its number; 0 = none owed
  bool lateBuyOwed = false;
  char lateBuyAsset[kTextSize] = {};
};

extern HostState g_host;

// What this host holds of the bridge while logged in: the view, whose block
// is the attached one, and the file, on which the terminal lock is tested
// and the host lock slot held.
struct HostHold {
  BridgeView view;
  OwnedFile file;
  int slot = -1;  // the host lock slot held, -1 none
};
extern HostHold g_hostHold;

// Formats "%s %s" into the 1024-byte message buffer and hands it to the
// message callback, if one is set.
void Message(const char* a, const char* b);

// True when text fits a request: not null, at most kMaxRequestText bytes.
bool FitsRequestText(const char* text);

// --- request channel -------------------------------------------------------
// One exchange of this host at a time owns the channel (channelOwner), from
// before its wait for an idle block until it has read the answer or given
// up: hosts of several processes never interleave their requests. The
// waits for the channel count against the host's timeout and call the
// progress callback with 0; with a timeout of 0 or less the channel is
// tried once. Another host's token that has not changed for longer than
// OwnerBoundMs of that host's timeout is a dead owner and is taken over.
constexpr int64_t kOwnerGraceMs = 1000;
int64_t OwnerBoundMs(int32_t ownerTimeout);
bool OwnChannel();
// The owner moves its token on at each step of the exchange (post, answer),
// so a waiter sees it alive. False when another host took the channel over.
bool RenewChannel();
// Lets go of the channel (no-op when not owned); safe after a logout.
void ReleaseChannel();
// Owns the channel for the scope of one export's exchange and waits for an
// idle block. ok is false when the channel or the block did not become free
// in time, or no block is attached: the export then posts nothing.
struct ChannelHold {
  bool ok;
  ChannelHold();
  ~ChannelHold();
  ChannelHold(const ChannelHold&) = delete;
  ChannelHold& operator=(const ChannelHold&) = delete;
};

// A trade a buy opened after the host had given up on it: reported through
// the message callback once its answer is seen (at the host's next call, or
// while it waits on a later request).
void ReportLateBuy();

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
