// Fuzzes what the other process leaves in the shared block. The input is a
// whole 35008-byte block (zero-padded when shorter), then a header and a
// short sequence of calls on both sides. Whatever the block holds
// (unterminated names and texts, indices and counts out of range, NaN and
// infinite doubles, negative codes), no export may crash, touch memory
// outside a table or a caller's buffer, or write a field it does not own.
//
// Header after the block:
//   flags     bit 0 the block is a heap copy of exactly 35008 bytes (reads
//             past its end are caught), not the mapped view; bit 1 BrokerOpen
//             gets a name buffer; bit 2 a message callback; bit 3 a progress
//             callback; bit 4 the timeout comes from the next byte (0-64 ms,
//             else 0); bit 5 the poll interval comes from the input (else 1);
//             bit 6 the time-zone message counts as sent already
//   schedule  8 bytes for the progress callback
//   then calls, one opcode byte each followed by its arguments.
// Terminal-side calls that follow a host call are played between the host's
// poll cycles (the fake clock's hook), as the bridge expert would run while
// the host waits.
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

constexpr int kMaxCalls = 48;

enum : uint8_t {
  // Terminal side; also played while the host waits.
  kCommand,
  kRespond,
  kPoke,
  // Host side.
  kSubscribe,
  kRead,
  kHistory,
  kTrade,
  kBuy,
  kSell,
  kStop,
  kTime,
  kAccount,
  kCommandNumber,
  kCommandPointer,
  kLogin,
  kLogout,
  // Terminal attach and detach.
  kInit,
  kDeInit,
  kOpCount
};

struct Range {
  size_t offset, length;
};

#define FIELD(f) Range{offsetof(BridgeBlock, f), sizeof(BridgeBlock::f)}

// The stretches no code of the library ever writes.
const Range kReserved[] = {{0x01C4, 4}, {0x01F0, 52}, {0x6234, 4}, {0x88BC, 4}};

// The int32 fields the other process may change at any moment.
const size_t kPokeFields[] = {
    offsetof(BridgeBlock, heartbeat),    offsetof(BridgeBlock, hostLogins),  offsetof(BridgeBlock, ackLogins),
    offsetof(BridgeBlock, timeShift),    offsetof(BridgeBlock, terminalWindow),
    offsetof(BridgeBlock, requestCode),  offsetof(BridgeBlock, responseCode), offsetof(BridgeBlock, claimValue),
    offsetof(BridgeBlock, pendingAsset), offsetof(BridgeBlock, cycleAsset),   offsetof(BridgeBlock, barCount),
    offsetof(BridgeBlock, magic)};

struct State {
  Reader in;
  int calls;
  int hookCalls;  // terminal calls played inside host waits
};
State g_state;

uint8_t g_before[kBlockSize];
uint8_t g_image[kBlockSize];

const uint8_t* Bytes(const BridgeBlock* b) { return reinterpret_cast<const uint8_t*>(b); }

// Every byte that differs from before lies in one of the allowed ranges.
// Compares the stretches between them with memcmp (cheap, and not traced
// for coverage), and only then looks for the byte.
void CheckWrites(const BridgeBlock* b, const Range* allowed, size_t n, const char* what, int code) {
  const uint8_t* now = Bytes(b);
  size_t at = 0;
  while (at < static_cast<size_t>(kBlockSize)) {
    // The next allowed range at or after at (ranges may come in any order).
    size_t next = kBlockSize, skip = 0;
    for (size_t k = 0; k < n; ++k) {
      const size_t end = allowed[k].offset + allowed[k].length;
      if (end <= at) continue;
      const size_t from = allowed[k].offset > at ? allowed[k].offset : at;
      if (from < next) {
        next = from;
        skip = end;
      }
    }
    if (std::memcmp(now + at, g_before + at, next - at) != 0) {
      for (size_t i = at; i < next; ++i)
        if (now[i] != g_before[i]) Fail(what, static_cast<long long>(i), code);
    }
    at = next < static_cast<size_t>(kBlockSize) ? skip : next;
  }
}

// The label, magic and the reserved stretches: no host call writes them.
struct HostOwned {
  uint8_t label[kTextSize];
  int32_t magic;
  uint8_t reserved[sizeof kReserved / sizeof kReserved[0]][52];
};

void TakeHostOwned(const BridgeBlock* b, HostOwned* h) {
  std::memcpy(h->label, b->terminalLabel, kTextSize);
  std::memcpy(&h->magic, &b->magic, sizeof h->magic);
  for (size_t k = 0; k < sizeof kReserved / sizeof kReserved[0]; ++k)
    std::memcpy(h->reserved[k], Bytes(b) + kReserved[k].offset, kReserved[k].length);
}

int RespondCount(int32_t code) {
  switch (code) {
    case kCodeAsset: return kQuoteValues;
    case kCodeStatus: return 6;
    case kCodeBar: return 7;
    default: return kResponseValues;
  }
}

int32_t RespondCode(Reader& in) {
  static const int32_t kCodes[] = {170, 171, 173, 172, 174, 175, 176, 178, 179, 160, 161, 0, -1, 177, 180};
  constexpr uint8_t n = sizeof kCodes / sizeof kCodes[0];
  const uint8_t sel = in.Byte();
  if (sel < 192) return kCodes[sel % n];
  return in.Int();
}

// How many request values MT4Command hands over for a code.
int ValuesHandedOver(int32_t code) {
  switch (code) {
    case kCodeHistory:
    case kCodeBuy: return 4;
    case kCodeTrade:
    case kCodeSell:
    case kCodeStop: return 5;
    case kCodeCommand: return kRequestValues;
    default: return 0;
  }
}

void TerminalCommand() {
  BridgeBlock* b = g_block;
  auto text = Buffer<char>(kTextSize);
  auto values = Buffer<double>(kRequestValues);
  std::memset(text.get(), 0x5A, kTextSize);
  fuzz::MarkUntouched(values.get(), sizeof(double) * kRequestValues);
  if (b) std::memcpy(g_before, b, kBlockSize);

  const int32_t code = MT4Command(text.get(), values.get());
  if (!b) {
    if (code != 0) Fail("MT4Command without a block returned a code", code);
    return;
  }
  // At most 255 bytes with the NUL; the last byte of the 256 stays as it was.
  if (strnlen(text.get(), kTextSize - 1) >= kTextSize - 1 || text[kTextSize - 1] != 0x5A)
    Fail("MT4Command text not terminated within 255 bytes", code);
  // After a login notice or the asset cycle no values; after a request only
  // the ones its code carries.
  const int handed = ValuesHandedOver(code);
  for (int k = handed; k < kRequestValues; ++k)
    if (!fuzz::Untouched(&values[k], sizeof(double))) Fail("MT4Command wrote a value its code does not carry", code, k);
  // The host count lowers hostLogins and lockingHosts by the dead hosts,
  // never below 0 and never by more than lockingHosts held.
  const Range allowed[] = {FIELD(ackLogins),    FIELD(pendingAsset), FIELD(cycleAsset),     FIELD(barCount),
                           FIELD(requestCode),  FIELD(hostLogins),   FIELD(lockingHosts), FIELD(hostLockChanges)};
  CheckWrites(b, allowed, sizeof allowed / sizeof allowed[0], "MT4Command wrote outside its fields", code);
  int32_t loginsBefore = 0, lockingBefore = 0;
  std::memcpy(&loginsBefore, g_before + offsetof(BridgeBlock, hostLogins), sizeof loginsBefore);
  std::memcpy(&lockingBefore, g_before + offsetof(BridgeBlock, lockingHosts), sizeof lockingBefore);
  const int32_t logins = LoadRelaxed(b->hostLogins), locking = LoadRelaxed(b->lockingHosts);
  if (logins != loginsBefore && (logins > loginsBefore || logins < 0 || loginsBefore - logins > lockingBefore))
    Fail("the host count moved hostLogins wrongly", loginsBefore, logins);
  if (locking != lockingBefore && (locking > lockingBefore || locking < 0))
    Fail("the host count moved lockingHosts wrongly", lockingBefore, locking);
}

void TerminalRespond(Reader& in) {
  const int32_t code = RespondCode(in);
  const int n = RespondCount(code);
  auto values = Buffer<double>(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) values[k] = in.Double();
  BridgeBlock* b = g_block;
  if (b) std::memcpy(g_before, b, kBlockSize);
  const int32_t cycle = b ? LoadRelaxed(b->cycleAsset) : 0;
  const int32_t bar = b ? LoadRelaxed(b->barCount) : 0;

  MT4Respond(code, static_cast<intptr_t>(in.Wide()), values.get());
  if (!b) return;

  Range allowed[6];
  size_t count = 0;
  switch (code) {
    case kCodeAsset:
      allowed[count++] = FIELD(cycleAsset);
      if (cycle >= 0 && cycle < kAssetSlots)
        allowed[count++] = {offsetof(BridgeBlock, assetQuotes) + sizeof(AssetQuote) * static_cast<size_t>(cycle),
                            sizeof(AssetQuote)};
      break;
    case kCodeStatus:
      allowed[count++] = FIELD(statusValues);
      allowed[count++] = FIELD(terminalWindow);
      allowed[count++] = FIELD(heartbeat);
      allowed[count++] = FIELD(featuresBeat);
      break;
    case kCodeBar:
      allowed[count++] = FIELD(barCount);
      if (bar >= 0 && bar < kBarSlots)
        allowed[count++] = {offsetof(BridgeBlock, bars) + sizeof(BarRecord) * static_cast<size_t>(bar),
                            sizeof(BarRecord)};
      break;
    default:
      allowed[count++] = FIELD(responseValues);
      allowed[count++] = FIELD(responseSeq);
      allowed[count++] = FIELD(responseCode);
      allowed[count++] = FIELD(answerSignal);
      allowed[count++] = FIELD(buySeq);
      allowed[count++] = FIELD(buyTrade);
      break;
  }
  CheckWrites(b, allowed, count, "MT4Respond wrote outside its fields", code);
  int32_t heartbeat = 0;
  std::memcpy(&heartbeat, g_before + offsetof(BridgeBlock, heartbeat), sizeof heartbeat);
  if (code == kCodeStatus && LoadRelaxed(b->heartbeat) == heartbeat) Fail("status delivery did not raise heartbeat");
}

void Poke(Reader& in) {
  const size_t field = kPokeFields[in.Byte() % (sizeof kPokeFields / sizeof kPokeFields[0])];
  const int32_t v = in.Int();
  if (BridgeBlock* b = g_block) StoreRelaxed(*reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(b) + field), v);
}

// --- host side -------------------------------------------------------------------

std::unique_ptr<double[]> Out(Reader&, uint8_t mask, int bit) {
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

void Asset(Reader& in, bool read) {
  size_t len = 0;
  auto asset = fuzz::Text(in, true, &len);
  const uint8_t mask = in.Byte();
  std::unique_ptr<double[]> price;
  if (read) {
    price = Buffer<double>(1);
    fuzz::MarkUntouched(price.get(), sizeof(double));
  }
  std::unique_ptr<double[]> outs[8];
  for (int k = 0; k < 8; ++k) outs[k] = Out(in, mask, k);
  BridgeBlock* b = g_block;
  if (b) std::memcpy(g_before, b, kBlockSize);
  const int32_t r = BrokerAsset(asset.get(), price.get(), outs[0].get(), outs[1].get(), outs[2].get(),
                                outs[3].get(), outs[4].get(), outs[5].get(), outs[6].get(), outs[7].get());
  if (r != 0 && r != 1) Fail("BrokerAsset returned neither 0 nor 1", r);
  if (asset && (len == 0 || len > kMaxAssetName)) {
    if (r != 0) Fail("BrokerAsset accepted a name of this length", static_cast<long long>(len));
    if (b && g_block == b && std::memcmp(g_before, b, kBlockSize) != 0)
      Fail("BrokerAsset touched the block for a name it refuses", static_cast<long long>(len));
  }
  if (read && r == 0 && (!fuzz::Untouched(price.get(), sizeof(double)) || !AllUntouched(outs, 8)))
    Fail("BrokerAsset wrote out-parameters of a failed read");
  if (read && r == 1 && !(price[0] > 0)) Fail("BrokerAsset read a quote that is not positive");
}

void History(Reader& in) {
  auto asset = fuzz::Text(in, true);
  const double start = in.Date();
  const double end = in.Date();
  const int32_t period = in.Int();
  const int32_t maxBars = in.Int();
  const bool haveOut = in.Byte() != 0;
  // Exactly maxBars records (more than any bridge can fill is capped: the
  // tail checks below catch a copy past 300 anyway).
  const size_t n = maxBars <= 0 ? 0 : static_cast<size_t>(maxBars < 4096 ? maxBars : 4096);
  auto out = Buffer<VelmoraBar>(n);
  fuzz::MarkUntouched(out.get(), n * sizeof(VelmoraBar));
  const int32_t r = BrokerHistory2(asset.get(), start, end, period, maxBars, haveOut ? out.get() : nullptr);
  if (r > 0 && (r > kBarSlots || r > maxBars)) Fail("BrokerHistory2 count past its limits", r, maxBars);
  const size_t first = r > 0 ? static_cast<size_t>(r) : 0;
  if (first < n && !fuzz::Untouched(&out[first], (n - first) * sizeof(VelmoraBar)))
    Fail("BrokerHistory2 wrote past its count", r, static_cast<long long>(n));
}

void Trade(Reader& in) {
  const int32_t id = in.Int();
  const uint8_t mask = in.Byte();
  std::unique_ptr<double[]> outs[4];
  for (int k = 0; k < 4; ++k) outs[k] = Out(in, mask, k);
  const int32_t r = BrokerTrade(id, outs[0].get(), outs[1].get(), outs[2].get(), outs[3].get());
  if (r == 0 && !AllUntouched(outs, 4)) Fail("BrokerTrade wrote out-parameters with result 0");
}

void Buy(Reader& in) {
  auto asset = fuzz::Text(in, true);
  const int32_t amount = in.Int();
  const double stop = in.Double();
  const uint8_t mask = in.Byte();
  auto price = Out(in, mask, 0);
  const int32_t r = BrokerBuy(asset.get(), amount, stop, price.get());
  if (r < 0) Fail("BrokerBuy returned a negative id", r);
}

void Sell(Reader& in) {
  const int32_t id = in.Int();
  const int32_t amount = in.Int();
  const double limit = in.Double();
  const uint8_t mask = in.Byte();
  std::unique_ptr<double[]> outs[3];
  for (int k = 0; k < 3; ++k) outs[k] = Out(in, mask, k);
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

void Time(Reader& in) {
  const uint8_t mask = in.Byte();
  const double given = in.Date();
  std::unique_ptr<double[]> t;
  if (mask & 1) {
    t = Buffer<double>(1);
    t[0] = given;
  }
  const int32_t r = BrokerTime(t.get());
  if (r < 0 || r > 2) Fail("BrokerTime returned a code outside 0-2", r);
  if (t && r != 2 && std::memcmp(&t[0], &given, sizeof given) != 0) Fail("BrokerTime changed the time without a server time", r);
}

void Account(Reader& in) {
  auto account = fuzz::Text(in, true);
  const uint8_t mask = in.Byte();
  std::unique_ptr<double[]> outs[3];
  for (int k = 0; k < 3; ++k) outs[k] = Out(in, mask, k);
  const int32_t r = BrokerAccount(account.get(), outs[0].get(), outs[1].get(), outs[2].get());
  if (r != 0 && r != 1) Fail("BrokerAccount returned neither 0 nor 1", r);
  if (r == 0 && !AllUntouched(outs, 3)) Fail("BrokerAccount wrote out-parameters with result 0");
}

// Commands whose parameter is a pointer, and how many doubles an array one
// takes (0 for a text).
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

// A timeout long enough to matter but short enough that a wait nobody
// answers ends quickly; negative values stay (they switch the waits off).
intptr_t BoundTimeout(int64_t parameter) {
  const auto number = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(parameter)));
  return number > 64 ? number % 65 : number;
}

void CommandNumber(Reader& in) {
  const int32_t command = in.Int();
  int64_t parameter = in.Wide();
  int doubles = 0;
  if (PointerCommand(command, &doubles)) parameter = 0;  // the null pointer
  if (command == 170) parameter = BoundTimeout(parameter);
  const double r = BrokerCommand(command, static_cast<intptr_t>(parameter));
  if (command == 169 && g_block) {
    const auto set = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(parameter)));
    if (BrokerCommand(41, 0) != set) Fail("poll interval not kept", set);
  }
  (void)r;
}

void CommandPointer(Reader& in) {
  static const int32_t kCommands[] = {180, 131, 188, 181, 187, 189, 4000, 4999,
                                      135, 280, 281, 282, 283, 289, 3000, 3999};
  const int32_t command = kCommands[in.Byte() % (sizeof kCommands / sizeof kCommands[0])];
  int doubles = 0;
  PointerCommand(command, &doubles);
  if (doubles == 0) {
    size_t len = 0;
    auto text = fuzz::Text(in, true, &len);
    BridgeBlock* b = g_block;
    const bool live = b && LoadAcquire(b->magic) == kMagic && len <= kMaxRequestText;
    const uint32_t seqBefore = b ? LoadRelaxed(b->requestSeq) : 0;
    const int hookBefore = g_state.hookCalls;
    BrokerCommand(command, reinterpret_cast<intptr_t>(text.get()));
    // Every post leaves the text field terminated at its last byte. A call
    // posts only when the channel and the block became free: a post numbers
    // the request anew.
    const bool posts = live && g_block == b && LoadRelaxed(b->requestSeq) != seqBefore;
    if (posts && g_state.hookCalls == hookBefore && LoadByte(b->requestText[kTextSize - 1]) != 0)
      Fail("requestText left unterminated after a post", command);
    return;
  }
  std::unique_ptr<double[]> array;
  if (in.Byte() != 255) {
    array = Buffer<double>(static_cast<size_t>(doubles));
    for (int k = 0; k < doubles; ++k) array[k] = in.Double();
  }
  BrokerCommand(command, reinterpret_cast<intptr_t>(array.get()));
}

void Login(Reader& in) {
  static const char* const kTypes[] = {"Demo", "demo", "DEMO", "Real", nullptr, "Dem", "Demo2", ""};
  const char* type = kTypes[in.Byte() % 8];
  const bool other = (in.Byte() & 7) == 7;  // now and then another account: a switch
  const int32_t r = BrokerLogin(other ? "2" : fuzz::kAccount, nullptr, type, nullptr);
  if (r != 0 && r != 1) Fail("BrokerLogin returned neither 0 nor 1", r);
  if (r == 1 && (!g_block || LoadAcquire(g_block->magic) != kMagic)) Fail("BrokerLogin reported a dead bridge as logged in");
  if (!g_block) fuzz::RemoveStrayFile(LastBridgePath());
}

void Init(Reader& in) {
  size_t len = 0;
  auto label = fuzz::Text(in, true, &len);
  const int32_t r = MT4Init(1, label.get(), fuzz::kAccount);
  if (r != 1) return;
  BridgeBlock* b = g_block;
  if (!b || LoadAcquire(b->magic) != kMagic) Fail("MT4Init returned 1 without a live block");
  if (label) {
    const size_t n = len < kTextSize - 1 ? len : kTextSize - 1;
    if (std::memcmp(b->terminalLabel, label.get(), n) != 0 || b->terminalLabel[n] != 0)
      Fail("MT4Init stored another label", static_cast<long long>(len));
  }
}

void Execute(uint8_t op, Reader& in);

// Plays terminal-side calls while the host waits: the next call of the
// input, when it is one of the terminal's.
void TerminalTurn(void*) {
  State& s = g_state;
  if (s.in.AtEnd() || s.calls >= kMaxCalls) return;
  const uint8_t op = s.in.data[s.in.pos] % kOpCount;
  if (op > kPoke) return;
  ++s.in.pos;
  ++s.calls;
  ++s.hookCalls;
  Execute(op, s.in);
}

void Execute(uint8_t op, Reader& in) {
  BridgeBlock* b = g_block;
  const int hookBefore = g_state.hookCalls;
  static HostOwned owned;
  if (b && op > kPoke) TakeHostOwned(b, &owned);
  switch (op) {
    case kCommand: TerminalCommand(); return;
    case kRespond: TerminalRespond(in); return;
    case kPoke: Poke(in); return;
    case kSubscribe: Asset(in, false); break;
    case kRead: Asset(in, true); break;
    case kHistory: History(in); break;
    case kTrade: Trade(in); break;
    case kBuy: Buy(in); break;
    case kSell: Sell(in); break;
    case kStop: Stop(in); break;
    case kTime: Time(in); break;
    case kAccount: Account(in); break;
    case kCommandNumber: CommandNumber(in); break;
    case kCommandPointer: CommandPointer(in); break;
    case kLogin: Login(in); return;
    case kLogout: BrokerLogin(nullptr, nullptr, nullptr, nullptr); return;
    case kInit: Init(in); return;
    case kDeInit: {
      const int32_t r = MT4DeInit();
      if (r != 0 && r != -1) Fail("MT4DeInit returned neither 0 nor -1", r);
      if (g_block) Fail("MT4DeInit left a block attached");
      return;
    }
    default: return;
  }
  // A host call never writes the label, magic or the reserved stretches
  // (unless the terminal's calls played meanwhile changed them).
  if (b && g_block == b && g_state.hookCalls == hookBefore) {
    static HostOwned now;
    TakeHostOwned(b, &now);
    if (std::memcmp(now.label, owned.label, kTextSize) != 0 || now.magic != owned.magic)
      Fail("a host call wrote the label or magic", op);
    if (std::memcmp(now.reserved, owned.reserved, sizeof now.reserved) != 0) Fail("a host call wrote a reserved stretch", op);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BridgeBlock* view = fuzz::Attach();
  if (!view) Fail("cannot attach the harness's bridge file");
  const size_t blockBytes = size < static_cast<size_t>(kBlockSize) ? size : static_cast<size_t>(kBlockSize);
  std::memset(g_image, 0, sizeof g_image);
  std::memcpy(g_image, data, blockBytes);
  std::memcpy(view, g_image, kBlockSize);

  g_state = {Reader{data + blockBytes, size - blockBytes, 0}, 0, 0};
  Reader& in = g_state.in;
  const uint8_t flags = in.Byte();
  std::unique_ptr<uint8_t[]> heap;
  if (flags & 1) {
    heap = Buffer<uint8_t>(kBlockSize);
    std::memcpy(heap.get(), g_image, kBlockSize);
    g_block = reinterpret_cast<BridgeBlock*>(heap.get());
  }

  fuzz::ResetClock();
  g_host = HostState{};
  std::memcpy(g_host.account, fuzz::kAccount, std::strlen(fuzz::kAccount) + 1);
  g_host.shiftMessages = (flags & 64) ? 1 : 0;
  g_isDemo = 1;
  auto name = Buffer<char>(32);
  std::memset(name.get(), 0x5A, 32);
  BrokerOpen((flags & 2) ? name.get() : nullptr, (flags & 4) ? fuzz::MessageCallback : nullptr,
             (flags & 8) ? fuzz::ProgressCallback : nullptr);
  if ((flags & 2) && std::strcmp(name.get(), "MT4/5") != 0) Fail("BrokerOpen wrote another name");
  fuzz::SetProgressSchedule(in.U64());
  const intptr_t timeout = (flags & 16) ? in.Byte() % 65 : 0;
  const intptr_t poll = (flags & 32) ? in.Int() : 1;
  BrokerCommand(170, timeout);
  BrokerCommand(169, poll);

  fuzz::SetTickHook(TerminalTurn, nullptr);
  while (!in.AtEnd() && g_state.calls < kMaxCalls) {
    ++g_state.calls;
    Execute(in.Byte() % kOpCount, in);
  }
  fuzz::SetTickHook(nullptr, nullptr);
  if (g_block == reinterpret_cast<BridgeBlock*>(heap.get())) g_block = nullptr;
  return 0;
}
