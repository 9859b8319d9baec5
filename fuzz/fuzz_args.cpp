// Fuzzes the exports' own arguments over a sound, live block: long, empty
// and unterminated-looking texts (each on the heap in exactly its length and
// the NUL), null pointers in every position, extreme amounts, ids, periods,
// bar counts and dates (NaN, infinities, dates outside the 32-bit seconds
// range). Every call must give a defined result without touching memory it
// was not given.
//
// Input: a nonce byte that picks the route (harness.h); flags (bit 0 a
// terminal answers between the host's poll cycles; bit 1 message callback;
// bit 2 progress callback; bit 3 the block announces the feature word that
// follows the poll interval; bit 4 the answering terminal is one that knows
// only the layout); the progress schedule (8 bytes); the timeout (one byte,
// 0-64 ms, 250-255 2-7 s); the poll interval; then calls. The answering terminal takes its
// answers (quotes, bar counts, results) from the same input as the calls.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bridge/block.h"
#include "bridge/bridge_file.h"
#include "drivers.h"
#include "exports/velmora.h"
#include "harness.h"
#include "host/host.h"

namespace {

using namespace velmora;
using fuzz::Buffer;
using fuzz::Fail;
using fuzz::Reader;

constexpr int kMaxCalls = 32;
constexpr int kMaxBarsDelivered = 310;  // a terminal that sends more than asked

uint8_t g_golden[kBlockSize];

Reader g_in;
bool g_terminal = false;
bool g_layoutOnly = false;  // the terminal knows only the layout (LayoutTurn)

// What the request taken next must carry, set by the host call that posts it.
struct Expect {
  int32_t code;  // 0 = nothing expected
  double values[4];
  bool checkValues[4];
  char text[kTextSize];
  bool checkText;
  int32_t maxBars;
};
Expect g_expect;

const double kStatus[6] = {10000.0, 9500.0, 250.0, 1.7e9, 0.0, 4242.0};

bool SameDouble(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

void CheckTaken(int32_t code, const char* text, const double* values) {
  if (g_expect.code == 0 || code != g_expect.code) return;
  for (int k = 0; k < 4; ++k)
    if (g_expect.checkValues[k] && !SameDouble(values[k], g_expect.values[k]))
      Fail("request value handed over differs from the call's argument", code, k);
  if (g_expect.checkText && std::strcmp(text, g_expect.text) != 0) Fail("request text handed over differs", code);
  if (code == kCodeHistory) {
    static const double kPeriods[] = {1, 5, 15, 30, 60, 240, 1440};
    bool period = false;
    for (double p : kPeriods) period = period || values[0] == p;
    if (!period) Fail("history period outside the terminal's periods");
    for (int k = 1; k <= 2; ++k)
      if (!(std::trunc(values[k]) == values[k] && values[k] >= -2147483648.0 && values[k] <= 2147483647.0))
        Fail("history time is not a 32-bit seconds count", k);
    if (values[1] > values[2]) Fail("history start converted past its end");
    const double limit = g_expect.maxBars > kBarSlots ? kBarSlots : g_expect.maxBars;
    if (values[3] != limit) Fail("history bar limit", static_cast<long long>(values[3]), g_expect.maxBars);
  }
  g_expect.code = 0;
}

// The bridge expert's part while the host waits: status, then every
// pending code answered. A turn that finds nothing to take leaves the wait
// to end on the status it delivered or to run out: nothing is left to play.
bool LayoutTurn();

bool AnswerTurn(void*) {
  if (!g_terminal || !g_block) return false;
  if (g_layoutOnly) return LayoutTurn();
  fuzz::Deliver(kCodeStatus, 0, kStatus);
  for (int round = 0; round < 4; ++round) {
    const fuzz::Taken t = fuzz::Take();
    if (t.code == 0) return round > 0;
    CheckTaken(t.code, t.text, t.values);
    double answer[kQuoteValues];
    switch (t.code) {
      case kCodeAsset:
        for (double& v : answer) v = g_in.Double();
        if (g_in.Byte() & 1) answer[0] = 1.25;  // mostly a valid quote
        fuzz::Deliver(kCodeAsset, 0, answer);
        break;
      case kCodeHistory: {
        const uint8_t sel = g_in.Byte();
        const int bars = sel == 255 ? kMaxBarsDelivered : sel % 8;
        double bar[7];
        for (int i = 0; i < bars; ++i) {
          for (int k = 0; k < 7; ++k) bar[k] = i < 8 ? g_in.Double() : 1.0 + i;
          fuzz::Deliver(kCodeBar, 0, bar);
        }
        double done[kResponseValues] = {g_in.Double(), 0, 0, 0, 0};
        if (g_in.Byte() & 1) done[0] = bars;
        fuzz::Deliver(kCodeHistory, 0, done);
        break;
      }
      default:
        for (int k = 0; k < kResponseValues; ++k) answer[k] = g_in.Double();
        fuzz::Deliver(t.code, 0, answer);
        break;
    }
  }
  return true;
}

// A terminal that knows only the layout, played through the block by the
// layout's rules alone: status values and heartbeat, every named slot's
// quote (values 1-9, then 0), a request taken by reading requestCode and
// storing 0, its answer as the values and then responseCode, bars into
// their slots. It never touches the words after responseSeq's place and
// writes no responseSeq. Its stores are the other process's (fuzz::Poke).

bool LayoutTurn() {
  BridgeBlock* b = g_block;
  for (int k = 0; k < kStatusValues; ++k) fuzz::Poke(b->statusValues[k], kStatus[k]);
  fuzz::Poke(b->terminalWindow, 4242);
  fuzz::Poke(b->heartbeat, LoadRelaxed(b->heartbeat) + 1);
  for (int i = 0; i < kAssetSlots && LoadByte(b->assetNames[i][0]) != 0; ++i) {
    double* q = b->assetQuotes[i].values;
    for (int k = 1; k < kQuoteValues; ++k) fuzz::Poke(q[k], 0.5 + k);
    fuzz::Poke(q[0], 1.25 + i);
  }
  const int32_t code = LoadAcquire(b->requestCode);
  if (code == 0) return false;
  double values[kRequestValues];
  for (int k = 0; k < kRequestValues; ++k) values[k] = LoadRelaxed(b->requestValues[k]);
  char text[kTextSize];
  ReadField(b->requestText, kTextSize, text, sizeof text);
  fuzz::Poke(b->requestCode, 0);
  // A buy reaches the expert with its first '/' removed and the magic number
  // in value 3: both our terminal's doing, not the host's.
  if (char* slash = std::strchr(text, '/')) std::memmove(slash, slash + 1, std::strlen(slash));
  g_expect.checkValues[3] = false;
  CheckTaken(code, text, values);
  if (code == kCodeHistory) {
    const uint8_t sel = g_in.Byte();
    const int bars = sel == 255 ? kBarSlots : sel % 8;
    for (int i = 0; i < bars; ++i) {
      BarRecord& bar = b->bars[i];
      fuzz::Poke(bar.time, 45000.0 + i / 24.0);
      for (float* f : {&bar.in1, &bar.in2, &bar.in0, &bar.in3, &bar.in5, &bar.in6})
        fuzz::Poke(*f, static_cast<float>(g_in.Double()));
    }
    fuzz::Poke(b->barCount, bars);
    fuzz::Poke(b->responseValues[0], (g_in.Byte() & 1) ? bars : g_in.Double());
  } else {
    for (int k = 0; k < kResponseValues; ++k) fuzz::Poke(b->responseValues[k], g_in.Double());
  }
  fuzz::Poke(b->responseCode, code);
  return true;
}

void Open(Reader& in) {
  const uint8_t mask = in.Byte();
  std::unique_ptr<char[]> name;
  if (mask & 1) {
    name = Buffer<char>(32);
    std::memset(name.get(), 0x5A, 32);
  }
  const int32_t r = BrokerOpen(name.get(), (mask & 2) ? fuzz::MessageCallback : nullptr,
                               (mask & 4) ? fuzz::ProgressCallback : nullptr);
  if (r != 2) Fail("BrokerOpen did not return 2", r);
  if (name && std::strcmp(name.get(), "MT4/5") != 0) Fail("BrokerOpen wrote another name");
}

void Login(Reader& in) {
  auto user = fuzz::Text(in, true);
  auto password = fuzz::Text(in, true);
  auto type = fuzz::Text(in, true);
  std::unique_ptr<char[]> accounts;
  if (in.Byte() & 1) accounts = Buffer<char>(1024);
  fuzz::Login(user.get(), password.get(), type.get(), accounts.get());
}

void ServerTime(Reader& in) {
  // The server time the status carries, anything at all.
  const bool poke = in.Byte() & 1;
  const double server = poke ? in.Double() : 0.0;
  if (poke && g_block) fuzz::Poke(g_block->statusValues[3], server);
  fuzz::Time(in);
}

bool Idle() { return g_block && LoadAcquire(g_block->requestCode) == 0; }

void Buy(Reader& in) {
  fuzz::BuyArgs a = fuzz::ReadBuy(in);
  if (Idle() && a.asset && a.len <= kMaxRequestText) {
    g_expect = {};
    g_expect.code = kCodeBuy;
    g_expect.values[0] = a.amount;
    g_expect.values[1] = a.stop < 0 ? 0.0 : a.stop;
    g_expect.values[2] = 0.0;
    g_expect.values[3] = kMagic;
    for (bool& c : g_expect.checkValues) c = true;
    const char* slash = std::strchr(a.asset.get(), '/');
    const size_t cut = slash ? static_cast<size_t>(slash - a.asset.get()) : a.len;
    std::memcpy(g_expect.text, a.asset.get(), cut);
    std::strcpy(g_expect.text + cut, slash ? slash + 1 : "");
    g_expect.checkText = true;
  }
  fuzz::Buy(a);
  g_expect.code = 0;
}

void History(Reader& in) {
  fuzz::HistoryArgs a = fuzz::ReadHistory(in);
  if (Idle() && a.asset && a.len <= kMaxRequestText && a.haveOut && a.maxBars != 0 && a.start < a.end) {
    g_expect = {};
    g_expect.code = kCodeHistory;
    g_expect.maxBars = a.maxBars;
  }
  fuzz::History(a);
  g_expect.code = 0;
}

void Command(Reader& in) {
  const int32_t command = in.Int();
  int doubles = 0;
  if (!fuzz::PointerCommand(command, &doubles)) {
    fuzz::CommandNumber(command, in.Wide());
  } else if (doubles == 0) {
    size_t len = 0;
    auto text = fuzz::Text(in, true, &len);
    fuzz::CommandText(command, text.get(), len);
  } else {
    fuzz::CommandArray(command, doubles, in);
  }
}

void Init(Reader& in) {
  const int32_t demo = in.Int();
  size_t len = 0;
  auto label = fuzz::Text(in, true, &len);
  auto account = fuzz::Text(in, true);
  // Released first: an attach while attached is refused and keeps the block.
  fuzz::Detach();
  const int32_t r = fuzz::Attach(demo, label.get(), len, account.get());
  fuzz::Detach();
  if (r == 0) fuzz::RemoveStrayFile(LastBridgePath());
  // Back on the harness's bridge for the calls that follow.
  fuzz::Reattach(g_golden);
}

void Command4(Reader& in) {
  const uint8_t mask = in.Byte();
  fuzz::Take(mask & 1, mask & 2);
}

void Respond(Reader& in) {
  const int32_t code = in.Int();
  const int64_t reserved = in.Wide();
  const int n = fuzz::RespondCount(code);
  std::unique_ptr<double[]> values;
  if (in.Byte() != 255) {
    values = Buffer<double>(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) values[k] = in.Double();
  }
  fuzz::Deliver(code, static_cast<intptr_t>(reserved), values.get());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Init();
  fuzz::BuildLiveBlock(g_golden);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_in = Reader{data, size, 0};
  Reader& in = g_in;
  const fuzz::Route route = fuzz::RouteOf(data, size);
  in.Byte();  // the nonce
  const uint8_t flags = in.Byte();
  if (!fuzz::BeginInput(route, g_golden)) Fail("cannot attach the harness's bridge file");
  g_terminal = flags & 1;
  g_layoutOnly = flags & 16;
  g_expect = {};
  BrokerOpen(nullptr, (flags & 2) ? fuzz::MessageCallback : nullptr, (flags & 4) ? fuzz::ProgressCallback : nullptr);
  fuzz::SetProgressSchedule(in.U64());
  BrokerCommand(170, fuzz::TimeoutFromByte(in.Byte()));
  BrokerCommand(169, in.Int());
  if (flags & 8) fuzz::Poke(*reinterpret_cast<int32_t*>(&g_block->terminalFeatures), static_cast<int32_t>(in.U32()));

  fuzz::SetTickHook(AnswerTurn, nullptr);
  fuzz::CheckEachTerminalCall(false);
  for (int calls = 0; calls < kMaxCalls && !in.AtEnd(); ++calls) {
    switch (in.Byte() % 16) {
      case 0: Open(in); break;
      case 1:
        if (BrokerTest() != 2) Fail("BrokerTest did not return 2");
        break;
      case 2: Login(in); break;
      case 3: ServerTime(in); break;
      case 4: fuzz::Asset(in, fuzz::AssetKind::kEither); break;
      case 5: fuzz::Account(in); break;
      case 6: Buy(in); break;
      case 7: fuzz::Trade(in); break;
      case 8: fuzz::Sell(in); break;
      case 9: fuzz::Stop(in); break;
      case 10: History(in); break;
      case 11: Command(in); break;
      case 12: Init(in); break;
      case 13: Command4(in); break;
      case 14: Respond(in); break;
      default: fuzz::Detach(); break;
    }
  }
  fuzz::EndInput();
  return 0;
}
