// Fuzzes the exports' own arguments over a sound, live block: long, empty
// and unterminated-looking texts (each on the heap in exactly its length and
// the NUL), null pointers in every position, extreme amounts, ids, periods,
// bar counts and dates (NaN, infinities, dates outside the 32-bit seconds
// range). Every call must give a defined result without touching memory it
// was not given.
//
// Input: flags (bit 0 a terminal answers between the host's poll cycles;
// bit 1 message callback; bit 2 progress callback), the progress schedule
// (8 bytes), the timeout (one byte, 0-64 ms), the poll interval, then calls.
// The answering terminal takes its answers (quotes, bar counts, results)
// from the same input as the calls.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bridge/block.h"
#include "bridge/bridge_file.h"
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
// pending code answered.
void AnswerTurn(void*) {
  if (!g_terminal || !g_block) return;
  MT4Respond(kCodeStatus, 0, kStatus);
  auto text = Buffer<char>(kTextSize);
  auto values = Buffer<double>(kRequestValues);
  for (int round = 0; round < 4; ++round) {
    const int32_t code = MT4Command(text.get(), values.get());
    if (code == 0) return;
    if (strnlen(text.get(), kTextSize - 1) >= kTextSize - 1) Fail("MT4Command text not terminated", code);
    CheckTaken(code, text.get(), values.get());
    double answer[kQuoteValues];
    switch (code) {
      case kCodeAsset:
        for (double& v : answer) v = g_in.Double();
        if (g_in.Byte() & 1) answer[0] = 1.25;  // mostly a valid quote
        MT4Respond(kCodeAsset, 0, answer);
        break;
      case kCodeHistory: {
        const uint8_t sel = g_in.Byte();
        const int bars = sel == 255 ? kMaxBarsDelivered : sel % 8;
        double bar[7];
        for (int i = 0; i < bars; ++i) {
          for (int k = 0; k < 7; ++k) bar[k] = i < 8 ? g_in.Double() : 1.0 + i;
          MT4Respond(kCodeBar, 0, bar);
        }
        double done[kResponseValues] = {g_in.Double(), 0, 0, 0, 0};
        if (g_in.Byte() & 1) done[0] = bars;
        MT4Respond(kCodeHistory, 0, done);
        break;
      }
      default:
        for (int k = 0; k < kResponseValues; ++k) answer[k] = g_in.Double();
        MT4Respond(code, 0, answer);
        break;
    }
  }
}

void BuildGolden() {
  BridgeBlock* b = fuzz::Attach();
  MT4Respond(kCodeStatus, 0, kStatus);
  StoreRelaxed(b->hostLogins, 1);
  StoreRelaxed(b->ackLogins, 1);
  static const char* const kNames[] = {"EUR/USD", "GER30", "GBP/JPY.m123456"};
  for (int i = 0; i < 3; ++i) {
    WriteField(b->assetNames[i], kNames[i], std::strlen(kNames[i]));
    for (int k = 0; k < kQuoteValues; ++k) StoreRelaxed(b->assetQuotes[i].values[k], 1.0 + i + k * 0.01);
  }
  std::memcpy(g_golden, b, kBlockSize);
}

std::unique_ptr<double[]> Out(uint8_t mask, int bit) {
  if (!(mask & (1u << bit))) return nullptr;
  auto p = Buffer<double>(1);
  fuzz::MarkUntouched(p.get(), sizeof(double));
  return p;
}

bool AllUntouched(std::unique_ptr<double[]>* outs, int n) {
  for (int k = 0; k < n; ++k)
    if (outs[k] && !fuzz::Untouched(outs[k].get(), sizeof(double))) return false;
  return true;
}

bool PointerCommand(int32_t c, int* doubles) {
  *doubles = 0;
  if (c == 180 || c == 131 || c == 188 || (c >= 181 && c <= 187) || c == 189 || (c >= 4000 && c <= 4999)) return true;
  if (c == 135) *doubles = 1;
  else if (c == 280 || (c >= 283 && c <= 289)) *doubles = 5;
  else if (c == 281) *doubles = 4;
  else if (c == 282) *doubles = 3;
  else if (c >= 3000 && c <= 3999) *doubles = 8;
  return *doubles > 0;
}

int32_t g_timeout = 0;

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
  const int32_t r = BrokerLogin(user.get(), password.get(), type.get(), accounts.get());
  if (r != 0 && r != 1) Fail("BrokerLogin returned neither 0 nor 1", r);
  if (r == 1 && (!user || user[0] < '0' || user[0] > '9')) Fail("BrokerLogin accepted an account that is not a number");
  if (r == 1 && (!g_block || LoadAcquire(g_block->magic) != kMagic)) Fail("BrokerLogin reported a dead bridge as logged in");
  if (!g_block) fuzz::RemoveStrayFile(LastBridgePath());
}

void Time(Reader& in) {
  const bool have = in.Byte() & 1;
  const double given = in.Date();
  std::unique_ptr<double[]> t;
  if (have) {
    t = Buffer<double>(1);
    t[0] = given;
  }
  // The server time the status carries, anything at all.
  if (in.Byte() & 1 && g_block) StoreRelaxed(g_block->statusValues[3], in.Double());
  const int32_t r = BrokerTime(t.get());
  if (r < 0 || r > 2) Fail("BrokerTime returned a code outside 0-2", r);
  if (t && r != 2 && std::memcmp(&t[0], &given, sizeof given) != 0) Fail("BrokerTime changed the time without a server time");
}

void Asset(Reader& in) {
  size_t len = 0;
  auto asset = fuzz::Text(in, true, &len);
  const uint8_t mask = in.Byte();
  auto price = Out(mask, 0);
  std::unique_ptr<double[]> outs[8];
  for (int k = 0; k < 8; ++k) outs[k] = Out(in.Byte(), 0);
  BridgeBlock* b = g_block;
  static uint8_t before[kBlockSize];
  if (b) std::memcpy(before, b, kBlockSize);
  const int32_t r = BrokerAsset(asset.get(), price.get(), outs[0].get(), outs[1].get(), outs[2].get(),
                                outs[3].get(), outs[4].get(), outs[5].get(), outs[6].get(), outs[7].get());
  if (r != 0 && r != 1) Fail("BrokerAsset returned neither 0 nor 1", r);
  if (!asset || len == 0 || len > kMaxAssetName) {
    if (r != 0) Fail("BrokerAsset accepted a name it must refuse", static_cast<long long>(len));
    if (b && g_block == b && std::memcmp(before, b, kBlockSize) != 0) Fail("BrokerAsset touched the block for a refused name");
  }
  if (price && r == 0 && (!fuzz::Untouched(price.get(), sizeof(double)) || !AllUntouched(outs, 8)))
    Fail("BrokerAsset wrote out-parameters of a failed read");
}

void Account(Reader& in) {
  auto account = fuzz::Text(in, true);
  const uint8_t mask = in.Byte();
  std::unique_ptr<double[]> outs[3];
  for (int k = 0; k < 3; ++k) outs[k] = Out(mask, k);
  const int32_t r = BrokerAccount(account.get(), outs[0].get(), outs[1].get(), outs[2].get());
  if (r != 0 && r != 1) Fail("BrokerAccount returned neither 0 nor 1", r);
  if (r == 0 && !AllUntouched(outs, 3)) Fail("BrokerAccount wrote out-parameters with result 0");
  if (r == 1) {
    for (int k = 0; k < 3; ++k)
      if (outs[k] && !SameDouble(outs[k][0], LoadRelaxed(g_block->statusValues[k]))) Fail("BrokerAccount figure", k);
  }
}

bool Idle() { return g_block && LoadAcquire(g_block->requestCode) == 0; }

void Buy(Reader& in) {
  size_t len = 0;
  auto asset = fuzz::Text(in, true, &len);
  const int32_t amount = in.Int();
  const double stop = in.Double();
  auto price = Out(in.Byte(), 0);
  if (Idle() && asset && len <= kMaxRequestText) {
    g_expect = {};
    g_expect.code = kCodeBuy;
    g_expect.values[0] = amount;
    g_expect.values[1] = stop < 0 ? 0.0 : stop;
    g_expect.values[2] = 0.0;
    g_expect.values[3] = kMagic;
    for (bool& c : g_expect.checkValues) c = true;
    const char* slash = std::strchr(asset.get(), '/');
    const size_t cut = slash ? static_cast<size_t>(slash - asset.get()) : len;
    std::memcpy(g_expect.text, asset.get(), cut);
    std::strcpy(g_expect.text + cut, slash ? slash + 1 : "");
    g_expect.checkText = true;
  }
  const int32_t r = BrokerBuy(asset.get(), amount, stop, price.get());
  g_expect.code = 0;
  if (r < 0) Fail("BrokerBuy returned a negative id", r);
  if (!asset && r != 0) Fail("BrokerBuy without an asset returned an id", r);
}

void Trade(Reader& in) {
  const int32_t id = in.Int();
  const uint8_t mask = in.Byte();
  std::unique_ptr<double[]> outs[4];
  for (int k = 0; k < 4; ++k) outs[k] = Out(mask, k);
  const int32_t r = BrokerTrade(id, outs[0].get(), outs[1].get(), outs[2].get(), outs[3].get());
  if (r == 0 && !AllUntouched(outs, 4)) Fail("BrokerTrade wrote out-parameters with result 0");
}

void Sell(Reader& in) {
  const int32_t id = in.Int();
  const int32_t amount = in.Int();
  const double limit = in.Double();
  const uint8_t mask = in.Byte();
  std::unique_ptr<double[]> outs[3];
  for (int k = 0; k < 3; ++k) outs[k] = Out(mask, k);
  std::unique_ptr<int32_t[]> out7;
  if (mask & 8) out7 = Buffer<int32_t>(1);
  BrokerSell2(id, amount, limit, outs[0].get(), outs[1].get(), outs[2].get(), out7.get());
}

void Stop(Reader& in) {
  const int32_t id = in.Int();
  const double stop = in.Double();
  const int32_t r = BrokerStop(id, stop);
  if (r != 0 && r != 1) Fail("BrokerStop returned neither 0 nor 1", r);
}

void History(Reader& in) {
  size_t len = 0;
  auto asset = fuzz::Text(in, true, &len);
  const double start = in.Date();
  const double end = in.Date();
  const int32_t period = in.Int();
  const int32_t maxBars = in.Int();
  const bool haveOut = in.Byte() != 0;
  const size_t n = maxBars <= 0 ? 0 : static_cast<size_t>(maxBars < 4096 ? maxBars : 4096);
  auto out = Buffer<VelmoraBar>(n);
  fuzz::MarkUntouched(out.get(), n * sizeof(VelmoraBar));
  BridgeBlock* b = g_block;
  static uint8_t before[kBlockSize];
  if (b) std::memcpy(before, b, kBlockSize);
  if (Idle() && asset && len <= kMaxRequestText && haveOut && maxBars != 0 && start < end) {
    g_expect = {};
    g_expect.code = kCodeHistory;
    g_expect.maxBars = maxBars;
  }
  const int32_t r = BrokerHistory2(asset.get(), start, end, period, maxBars, haveOut ? out.get() : nullptr);
  g_expect.code = 0;
  if (r > 0 && (r > kBarSlots || r > maxBars)) Fail("BrokerHistory2 count past its limits", r, maxBars);
  const size_t first = r > 0 ? static_cast<size_t>(r) : 0;
  if (first < n && !fuzz::Untouched(&out[first], (n - first) * sizeof(VelmoraBar)))
    Fail("BrokerHistory2 wrote past its count", r, static_cast<long long>(n));
  // An empty range, a missing argument or no bars asked: no request at all.
  if (!(start < end) || !asset || !haveOut || maxBars == 0) {
    if (r != 0) Fail("BrokerHistory2 returned bars for a call it must refuse", r);
    if (b && g_block == b && std::memcmp(before, b, kBlockSize) != 0) Fail("BrokerHistory2 refused call touched the block");
  }
}

void Command(Reader& in) {
  const int32_t command = in.Int();
  int doubles = 0;
  if (PointerCommand(command, &doubles)) {
    if (doubles == 0) {
      auto text = fuzz::Text(in, true);
      BrokerCommand(command, reinterpret_cast<intptr_t>(text.get()));
    } else {
      std::unique_ptr<double[]> array;
      if (in.Byte() != 255) {
        array = Buffer<double>(static_cast<size_t>(doubles));
        for (int k = 0; k < doubles; ++k) array[k] = in.Double();
      }
      BrokerCommand(command, reinterpret_cast<intptr_t>(array.get()));
    }
    return;
  }
  const int64_t parameter = in.Wide();
  const auto number = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(parameter)));
  const double r = BrokerCommand(command, static_cast<intptr_t>(parameter));
  if (!g_block) {
    if (r != 0.0) Fail("BrokerCommand without a block returned a value", command);
    return;
  }
  if (command == 169 && BrokerCommand(41, 0) != number) Fail("poll interval not kept", number);
  if (command == 170) {
    // Any value is stored; the waits of this run keep a short one.
    if (BrokerCommand(42, 0) != number) Fail("timeout not kept", number);
    BrokerCommand(170, number > 64 ? number % 65 : number);
  }
  if (command == 171 && !(r == 0.0 || r == number)) Fail("claim returned another value", number);
}

void Init(Reader& in) {
  const int32_t demo = in.Int();
  size_t len = 0;
  auto label = fuzz::Text(in, true, &len);
  auto account = fuzz::Text(in, true);
  // Released first: an attach while attached is refused and keeps the block.
  MT4DeInit();
  const int32_t r = MT4Init(demo, label.get(), account.get());
  if (r != 0 && r != 1) Fail("MT4Init returned neither 0 nor 1", r);
  if (r == 1) {
    BridgeBlock* b = g_block;
    if (!b || LoadAcquire(b->magic) != kMagic) Fail("MT4Init returned 1 without a live block");
    if (label) {
      const size_t n = len < kTextSize - 1 ? len : kTextSize - 1;
      if (std::memcmp(b->terminalLabel, label.get(), n) != 0 || b->terminalLabel[n] != 0)
        Fail("MT4Init stored another label", static_cast<long long>(len));
    }
  } else if (g_block) {
    Fail("failed MT4Init left a block attached");
  }
  MT4DeInit();
  if (r == 0) fuzz::RemoveStrayFile(LastBridgePath());
  // Back on the harness's bridge for the calls that follow.
  if (BridgeBlock* b = fuzz::Attach()) std::memcpy(b, g_golden, kBlockSize);
}

void Command4(Reader& in) {
  const uint8_t mask = in.Byte();
  std::unique_ptr<char[]> text;
  std::unique_ptr<double[]> values;
  if (mask & 1) {
    text = Buffer<char>(kTextSize);
    std::memset(text.get(), 0x5A, kTextSize);
  }
  if (mask & 2) values = Buffer<double>(kRequestValues);
  const int32_t code = MT4Command(text.get(), values.get());
  if (text && g_block && values &&
      (strnlen(text.get(), kTextSize - 1) >= kTextSize - 1 || text[kTextSize - 1] != 0x5A))
    Fail("MT4Command text not terminated within 255 bytes", code);
  if ((!text || !values) && code != 0) Fail("MT4Command without buffers returned a code", code);
}

void Respond(Reader& in) {
  const int32_t code = in.Int();
  const int64_t reserved = in.Wide();
  const int n = code == kCodeAsset ? kQuoteValues : code == kCodeStatus ? 6 : code == kCodeBar ? 7 : kResponseValues;
  std::unique_ptr<double[]> values;
  if (in.Byte() != 255) {
    values = Buffer<double>(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) values[k] = in.Double();
  }
  MT4Respond(code, static_cast<intptr_t>(reserved), values.get());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Init();
  BuildGolden();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BridgeBlock* view = fuzz::Attach();
  if (!view) Fail("cannot attach the harness's bridge file");
  std::memcpy(view, g_golden, kBlockSize);

  g_in = Reader{data, size, 0};
  Reader& in = g_in;
  const uint8_t flags = in.Byte();
  g_terminal = flags & 1;
  g_expect = {};
  fuzz::ResetClock();
  g_host = HostState{};
  std::memcpy(g_host.account, fuzz::kAccount, std::strlen(fuzz::kAccount) + 1);
  g_isDemo = 1;
  BrokerOpen(nullptr, (flags & 2) ? fuzz::MessageCallback : nullptr, (flags & 4) ? fuzz::ProgressCallback : nullptr);
  fuzz::SetProgressSchedule(in.U64());
  g_timeout = in.Byte() % 65;
  BrokerCommand(170, g_timeout);
  BrokerCommand(169, in.Int());

  fuzz::SetTickHook(AnswerTurn, nullptr);
  for (int calls = 0; calls < kMaxCalls && !in.AtEnd(); ++calls) {
    switch (in.Byte() % 16) {
      case 0: Open(in); break;
      case 1:
        if (BrokerTest() != 2) Fail("BrokerTest did not return 2");
        break;
      case 2: Login(in); break;
      case 3: Time(in); break;
      case 4: Asset(in); break;
      case 5: Account(in); break;
      case 6: Buy(in); break;
      case 7: Trade(in); break;
      case 8: Sell(in); break;
      case 9: Stop(in); break;
      case 10: History(in); break;
      case 11: Command(in); break;
      case 12: Init(in); break;
      case 13: Command4(in); break;
      case 14: Respond(in); break;
      default:
        MT4DeInit();
        if (g_block) Fail("MT4DeInit left a block attached");
        break;
    }
  }
  fuzz::SetTickHook(nullptr, nullptr);
  return 0;
}
