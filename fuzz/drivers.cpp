/*
 * Calls the exported broker and terminal functions with arguments taken from the fuzz input or the
 * caller, and fails the run when a result, an out-parameter or a block field breaks the contract.
 * Host drivers put a HostCall around the export and end in HostWrote; terminal drivers start with
 * BeforeTerminalCall and end in TerminalWrote. Both lead to Verify, which is told who may have
 * written to the block since the last check. The terminal can play inside a host's wait, so its
 * writes are checked either one call at a time or together with the host call around it.
 */
#include "drivers.h"

#include <cmath>
#include <cstring>

#include "bridge/bridge_file.h"
#include "exports/velmora.h"
#include "host/host.h"
#include "terminal/terminal.h"

namespace fuzz {

namespace {

using namespace velmora;

// Makes one optional out-parameter: null when its bit is clear, otherwise a single double marked
// so that a later check can tell whether it was written. Mask 5 gives outputs 0 and 2 and leaves 1
// null.
std::unique_ptr<double[]> Out(uint8_t mask, int bit) {
  if (!(mask & (1u << bit))) return nullptr;
  auto p = Buffer<double>(1);
  MarkUntouched(p.get(), sizeof(double));
  return p;
}

// Null entries pass: an output that was not handed over cannot have been written.
bool AllUntouched(const std::unique_ptr<double[]>* outs, int n) {
  for (int k = 0; k < n; ++k)
    if (outs[k] && !Untouched(outs[k].get(), sizeof(double))) return false;
  return true;
}

// NaN differs from itself under ==, and a fuzzed block can hold NaN figures, so two NaNs count as
// the same value here.
bool SameDouble(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// How many request values MT4Command hands over for a code.
int ValuesHandedOver(int32_t code) {
  // Take requires the slots from this count on to keep their mark: for kCodeBuy slots 0 to 3 may
  // be written, slot 4 and up may not. A code that starts to carry more values needs its count
  // raised here.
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

// What a terminal may write while it plays inside a host call. kAttach is left out, so attach
// fields that change during a host call are not excused by this set.
constexpr uint32_t kTerminal = kTake | kAnswer | kStatus | kQuote | kBar;

// After a host call: only the host's fields changed, none at all for a call
// refused on its arguments; with the terminal calls played inside it
// checked together with it, theirs too.
void HostWrote(const HostCall& call, const char* what, bool refused, long long code = 0) {
  // In the coarse mode several deliveries may have hit different slots before this one check,
  // hence kAnySlot for both quotes and bars. A refused call still allows the terminal's writes
  // then, but none of the host's.
  if (!EachTerminalCall() && call.TerminalPlayed())
    Verify((refused ? kNobody : kHost) | kTerminal, what, code, kAnySlot, kAnySlot);
  else
    Verify(refused ? kNobody : kHost, what, code);
}

// Terminal calls inside a host call are checked at its end unless each is
// checked on its own.
bool Coarse() { return !EachTerminalCall() && InHostCall(); }

// Before a terminal call: what changed since the last check is the host's
// (the terminal plays inside a host's wait); outside a host call nothing
// can have changed.
void BeforeTerminalCall() {
  CountTerminalCall();
  // Settles the host's writes so far, so that the check after the terminal call sees the
  // terminal's own changes alone.
  if (InHostCall() && !Coarse()) Verify(kHost, "a host call wrote outside the host's fields", -1);
}

// The two slots narrow the check to the quote or bar slot a delivery was due to fill. In the
// coarse mode nothing is checked here; HostWrote does it when the host call ends.
void TerminalWrote(uint32_t writers, const char* what, long long code, int quoteSlot = -1, int barSlot = -1) {
  if (!Coarse()) Verify(writers, what, code, quoteSlot, barSlot);
}

}  // namespace

// Number of values that go with a code in MT4Respond. The three codes listed are the ones Deliver
// also treats apart; the rest count as answers.
int RespondCount(int32_t code) {
  switch (code) {
    case kCodeAsset: return kQuoteValues;
    case kCodeStatus: return 6;
    case kCodeBar: return 7;
    default: return kResponseValues;
  }
}

// True when the command's parameter is an address. *doubles then gives the array length, or 0 for
// a text: 180 gives true and 0, 285 true and 5, 170 false and 0. A random number must not be sent
// with a command that yields true, since it would be used as an address.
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

// Keeps waits short: 1000 to 8000 stays, anything else above 64 is folded into 0 to 64. So 200
// becomes 5 and 9000 becomes 30. Zero and negative values pass unchanged, as they mean no waiting
// at all.
int32_t BoundTimeout(int32_t ms) {
  if (ms >= 1000 && ms <= 8000) return ms;  // past the grace a stalled channel owner gets
  return ms > 64 ? ms % 65 : ms;
}

// 250 to 255 give 2000 to 7000 ms, and the other bytes 0 to 64 (249 gives 54). BoundTimeout would
// leave these results as they are.
int32_t TimeoutFromByte(uint8_t b) { return b >= 250 ? 1000 * (b - 248) : b % 65; }


// --- terminal side ---------------------------------------------------------------

Taken Take(bool withText, bool withValues) {
  // The buffers are shared by all calls, so the pointers in a returned Taken show that call's
  // content only until the next Take.
  static const std::unique_ptr<char[]> textBuffer = Buffer<char>(kTextSize);
  static const std::unique_ptr<double[]> valuesBuffer = Buffer<double>(kRequestValues);
  char* text = withText ? textBuffer.get() : nullptr;
  double* values = withValues ? valuesBuffer.get() : nullptr;
  // The filler is not zero, so a missing terminator cannot be hidden by a NUL that was there
  // before.
  if (text) std::memset(text, 0x5A, kTextSize);
  if (values) MarkUntouched(values, sizeof(double) * kRequestValues);
  BeforeTerminalCall();
  const BridgeBlock* b = g_block;
  // Read before the call, because MT4Command itself may lower both counts.
  const int32_t loginsBefore = b ? LoadRelaxed(b->hostLogins) : 0;
  const int32_t lockingBefore = b ? LoadRelaxed(b->lockingHosts) : 0;
  Taken t{MT4Command(text, values), text, values};
  // Without a block or with either buffer missing there is nothing to hand over: the code must be
  // 0 and the block unchanged.
  if (!b || !withText || !withValues) {
    if (t.code != 0) Fail("MT4Command without a block or buffers returned a code", t.code);
    TerminalWrote(kNobody, "MT4Command without buffers wrote to the block", t.code);
    return t;
  }
  // At most 255 bytes with the NUL; the last byte of the 256 stays as it was.
  if (strnlen(text, kTextSize - 1) >= kTextSize - 1 || text[kTextSize - 1] != 0x5A)
    Fail("MT4Command text not terminated within 255 bytes", t.code);
  // After a login notice or the asset cycle no values; after a request only
  // the ones its code carries.
  for (int k = ValuesHandedOver(t.code); k < kRequestValues; ++k)
    if (!Untouched(&values[k], sizeof(double))) Fail("MT4Command wrote a value its code does not carry", t.code, k);
  // The host count lowers hostLogins and lockingHosts by the dead hosts,
  // never below 0 and never by more than lockingHosts held.
  const int32_t logins = LoadRelaxed(b->hostLogins), locking = LoadRelaxed(b->lockingHosts);
  // An unchanged count passes whatever the fuzzed block held, even a negative one. With 3 logins
  // and 2 locking hosts before, 1 is still allowed, while 0 would drop 3 and fail.
  if (logins != loginsBefore && (logins > loginsBefore || logins < 0 || loginsBefore - logins > lockingBefore))
    Fail("the host count moved hostLogins wrongly", loginsBefore, logins);
  if (locking != lockingBefore && (locking > lockingBefore || locking < 0))
    Fail("the host count moved lockingHosts wrongly", lockingBefore, locking);
  TerminalWrote(kTake, "MT4Command wrote outside its fields", t.code);
  return t;
}

void Deliver(int32_t code, intptr_t reserved, const double* values) {
  BeforeTerminalCall();
  BridgeBlock* b = g_block;
  // The slots are noted before the call, since a delivery may move these positions on and the
  // check needs the slot that was current when it started.
  const int32_t cycle = b ? LoadRelaxed(b->cycleAsset) : -1;
  const int32_t bar = b ? LoadRelaxed(b->barCount) : -1;
  const int32_t heartbeat = b ? LoadRelaxed(b->heartbeat) : 0;
  // A terminal refused its MT4Init serves nothing, whatever block is there.
  const bool serves = TerminalServes();
  MT4Respond(code, reserved, values);
  if (!values) {
    TerminalWrote(kNobody, "MT4Respond without values wrote to the block", code);
    return;
  }
  switch (code) {
    case kCodeAsset: TerminalWrote(kQuote, "MT4Respond wrote outside its fields", code, cycle); break;
    case kCodeStatus: TerminalWrote(kStatus, "MT4Respond wrote outside its fields", code); break;
    case kCodeBar: TerminalWrote(kBar, "MT4Respond wrote outside its fields", code, -1, bar); break;
    default: TerminalWrote(kAnswer, "MT4Respond wrote outside its fields", code); break;
  }
  // Compares for a change, not for a larger value, so a counter that wraps around still passes.
  if (b && serves && code == kCodeStatus && LoadRelaxed(b->heartbeat) == heartbeat)
    Fail("status delivery did not raise heartbeat");
}

// Checks an attach by its result: 0 must leave the former block or none, 1 must leave a live block
// that carries the label.
int32_t Attach(int32_t demo, const char* label, size_t labelLen, const char* account) {
  BeforeTerminalCall();
  const BridgeBlock* before = g_block;
  const int32_t r = MT4Init(demo, label, account);
  TerminalWrote(kAttach, "MT4Init wrote outside its fields", r);
  if (r != 0 && r != 1) Fail("MT4Init returned neither 0 nor 1", r);
  if (r == 0) {
    // An attach while attached is refused and keeps the block it had.
    if (g_block && g_block != before) Fail("failed MT4Init left another block attached");
    return r;
  }
  const BridgeBlock* b = g_block;
  if (!b || LoadAcquire(b->magic) != kMagic) Fail("MT4Init returned 1 without a live block");
  if (label) {
    // A longer label must be cut, with the NUL in the last byte: with a 256-byte field, 300
    // characters leave 255.
    const size_t n = labelLen < kTextSize - 1 ? labelLen : kTextSize - 1;
    if (std::memcmp(b->terminalLabel, label, n) != 0 || b->terminalLabel[n] != 0)
      Fail("MT4Init stored another label", static_cast<long long>(labelLen));
  }
  return r;
}

// After 0 no block may be attached, also when the bridge is kept for a re-initialisation. After -1
// a block may remain only if it is the one that was there before.
int32_t Detach() {
  BeforeTerminalCall();
  const BridgeBlock* before = g_block;
  const int32_t r = MT4DeInit();
  TerminalWrote(kAttach, "MT4DeInit wrote outside its fields", r);
  if (r != 0 && r != -1) Fail("MT4DeInit returned neither 0 nor -1", r);
  // A terminal whose MT4Init was refused releases nothing: the block another
  // attachment holds stays.
  if (g_block && (r == 0 || g_block != before)) Fail("MT4DeInit left a block attached");
  return r;
}

// --- host side ---------------------------------------------------------------------

void Asset(Reader& in, AssetKind kind) {
  // The order of the reads from in decides which input bytes feed which argument; moving one
  // changes the meaning of stored inputs.
  size_t len = 0;
  auto asset = Text(in, true, &len);
  const uint8_t mask = in.Byte();
  const uint8_t outMask = in.Byte();
  // For kEither the low bit of mask chooses. A read passes a price pointer, the other kind a null
  // one.
  const bool read = kind == AssetKind::kRead || (kind == AssetKind::kEither && (mask & 1));
  std::unique_ptr<double[]> price = Out(read ? 1 : 0, 0);
  std::unique_ptr<double[]> outs[8];
  for (int k = 0; k < 8; ++k) outs[k] = Out(outMask, k);
  const bool refused = !asset || len == 0 || len > kMaxAssetName;
  // Must outlive the export and HostWrote, which asks it whether the terminal played in between.
  HostCall call;
  const int32_t r = BrokerAsset(asset.get(), price.get(), outs[0].get(), outs[1].get(), outs[2].get(),
                                outs[3].get(), outs[4].get(), outs[5].get(), outs[6].get(), outs[7].get());
  if (r != 0 && r != 1) Fail("BrokerAsset returned neither 0 nor 1", r);
  if (refused && r != 0) Fail("BrokerAsset accepted a name it must refuse", static_cast<long long>(len));
  HostWrote(call, refused ? "BrokerAsset touched the block for a name it refuses" : "BrokerAsset wrote outside the host's fields",
            refused, static_cast<long long>(len));
  // Outputs are held to their marks only for a read; the other kind has no such rule here.
  if (read && r == 0 && (!Untouched(price.get(), sizeof(double)) || !AllUntouched(outs, 8)))
    Fail("BrokerAsset wrote out-parameters of a failed read");
  // Written as a negated comparison so that NaN fails too.
  if (read && r == 1 && !(price[0] > 0)) Fail("BrokerAsset read a quote that is not positive");
}

BuyArgs ReadBuy(Reader& in) {
  BuyArgs a;
  a.len = 0;
  a.asset = Text(in, true, &a.len);
  a.amount = in.Int();
  a.stop = in.Double();
  a.price = Out(in.Byte(), 0);
  return a;
}

// Takes nothing from the input, so the same arguments can go into more than one call. An empty
// asset is not counted as refused; only a missing or too long one must return 0.
int32_t Buy(BuyArgs& a) {
  const bool refused = !a.asset || a.len > kMaxRequestText;
  HostCall call;
  const int32_t r = BrokerBuy(a.asset.get(), a.amount, a.stop, a.price.get());
  if (r < 0) Fail("BrokerBuy returned a negative id", r);
  if (refused && r != 0) Fail("BrokerBuy without an asset it can post returned an id", r);
  HostWrote(call, "BrokerBuy wrote outside the host's fields", refused, r);
  return r;
}

HistoryArgs ReadHistory(Reader& in) {
  HistoryArgs a;
  a.len = 0;
  a.asset = Text(in, true, &a.len);
  a.start = in.Date();
  a.end = in.Date();
  a.period = in.Int();
  a.maxBars = in.Int();
  a.haveOut = in.Byte() != 0;
  // Exactly maxBars records (more than any bridge can fill is capped: the
  // tail check catches a copy past 300 anyway).
  a.records = a.maxBars <= 0 ? 0 : static_cast<size_t>(a.maxBars < 4096 ? a.maxBars : 4096);
  a.out = Buffer<VelmoraBar>(a.records);
  // Marked here and not in History: a second History call on the same arguments that returns fewer
  // bars would find the first call's records and fail.
  MarkUntouched(a.out.get(), a.records * sizeof(VelmoraBar));
  return a;
}

// The negated comparison also refuses equal dates and NaN. A negative maxBars is not counted as
// refused, but the count test below still fails any positive result for it.
int32_t History(HistoryArgs& a) {
  // An empty range, a missing argument or no bars asked: no request at all.
  const bool refused = !(a.start < a.end) || !a.asset || !a.haveOut || a.maxBars == 0 || a.len > kMaxRequestText;
  HostCall call;
  const int32_t r = BrokerHistory2(a.asset.get(), a.start, a.end, a.period, a.maxBars, a.haveOut ? a.out.get() : nullptr);
  if (r > 0 && (r > kBarSlots || r > a.maxBars)) Fail("BrokerHistory2 count past its limits", r, a.maxBars);
  const size_t first = r > 0 ? static_cast<size_t>(r) : 0;
  // With 10 records and a result of 4, records 4 to 9 must keep their mark; a result of 0 or less
  // covers the whole buffer. Testing first against a.records keeps the unsigned subtraction from
  // wrapping.
  if (first < a.records && !Untouched(&a.out[first], (a.records - first) * sizeof(VelmoraBar)))
    Fail("BrokerHistory2 wrote past its count", r, static_cast<long long>(a.records));
  if (refused && r != 0) Fail("BrokerHistory2 returned bars for a call it must refuse", r);
  HostWrote(call, refused ? "BrokerHistory2 refused call touched the block" : "BrokerHistory2 wrote outside the host's fields",
            refused, r);
  return r;
}

void Trade(Reader& in) {
  const int32_t id = in.Int();
  const uint8_t mask = in.Byte();
  std::unique_ptr<double[]> outs[4];
  for (int k = 0; k < 4; ++k) outs[k] = Out(mask, k);
  HostCall call;
  const int32_t r = BrokerTrade(id, outs[0].get(), outs[1].get(), outs[2].get(), outs[3].get());
  // Only 0, an unknown trade, must leave the outputs alone. A negative result is a closed trade
  // and may fill them, so there is no range check on r.
  if (r == 0 && !AllUntouched(outs, 4)) Fail("BrokerTrade wrote out-parameters with result 0");
  HostWrote(call, "BrokerTrade wrote outside the host's fields", false, r);
}

void Sell(Reader& in) {
  const int32_t id = in.Int();
  const int32_t amount = in.Int();
  const double limit = in.Double();
  const uint8_t mask = in.Byte();
  std::unique_ptr<double[]> outs[3];
  for (int k = 0; k < 3; ++k) outs[k] = Out(mask, k);
  std::unique_ptr<int32_t[]> out7;
  // Bit 3 chooses this output. It is an int32_t, so Out, which makes doubles, cannot supply it.
  if (mask & 8) out7 = Buffer<int32_t>(1);
  HostCall call;
  const int32_t r = BrokerSell2(id, amount, limit, outs[0].get(), outs[1].get(), outs[2].get(), out7.get());
  HostWrote(call, "BrokerSell2 wrote outside the host's fields", false, r);
}

void Stop(Reader& in) {
  const int32_t id = in.Int();
  const double stop = in.Double();
  HostCall call;
  const int32_t r = BrokerStop(id, stop);
  if (r != 0 && r != 1) Fail("BrokerStop returned neither 0 nor 1", r);
  HostWrote(call, "BrokerStop wrote outside the host's fields", false, r);
}

void Time(Reader& in) {
  const uint8_t mask = in.Byte();
  const double given = in.Date();
  std::unique_ptr<double[]> t;
  if (mask & 1) {
    t = Buffer<double>(1);
    // Starts from a known date instead of a mark, so the test after the call can prove it
    // unchanged.
    t[0] = given;
  }
  HostCall call;
  const int32_t r = BrokerTime(t.get());
  if (r < 0 || r > 2) Fail("BrokerTime returned a code outside 0-2", r);
  // Compares bytes, so a NaN date equals itself and a changed sign of zero is noticed.
  if (t && r != 2 && std::memcmp(&t[0], &given, sizeof given) != 0) Fail("BrokerTime changed the time without a server time", r);
  HostWrote(call, "BrokerTime wrote outside the host's fields", false, r);
}

void Account(Reader& in) {
  auto account = Text(in, true);
  const uint8_t mask = in.Byte();
  std::unique_ptr<double[]> outs[3];
  for (int k = 0; k < 3; ++k) outs[k] = Out(mask, k);
  HostCall call;
  const int32_t r = BrokerAccount(account.get(), outs[0].get(), outs[1].get(), outs[2].get());
  if (r != 0 && r != 1) Fail("BrokerAccount returned neither 0 nor 1", r);
  if (r == 0 && !AllUntouched(outs, 3)) Fail("BrokerAccount wrote out-parameters with result 0");
  // The figures are compared with the block as it stands after the call, so success also implies
  // an attached block.
  if (r == 1) {
    for (int k = 0; k < 3; ++k)
      if (outs[k] && !SameDouble(outs[k][0], LoadRelaxed(g_block->statusValues[k]))) Fail("BrokerAccount figure", k);
  }
  // Passes true although nothing was refused: BrokerAccount only reads the block, so no host write
  // is allowed.
  HostWrote(call, "BrokerAccount wrote to the block", true, r);
}

double CommandNumber(int32_t command, int64_t parameter) {
  // Keeps the low 32 bits, the part the settings below are compared with: 0x100000005 becomes 5.
  const auto number = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(parameter)));
  // Noted before the call; without a block any command must return 0 and write nothing.
  const bool attached = g_block != nullptr;
  HostCall call;
  const double r = BrokerCommand(command, static_cast<intptr_t>(parameter));
  if (!attached) {
    if (r != 0.0) Fail("BrokerCommand without a block returned a value", command);
    HostWrote(call, "BrokerCommand without a block wrote to the block", true, command);
    return r;
  }
  if (command == 169 && BrokerCommand(41, 0) != number) Fail("poll interval not kept", number);
  if (command == 170) {
    // Any value is stored; the waits of this run keep a short one.
    if (BrokerCommand(42, 0) != number) Fail("timeout not kept", number);
    // Comes after the read-back, which needs the unbounded value. A timeout of 100000 would stall
    // the run, so 30 is set in its place.
    BrokerCommand(170, BoundTimeout(number));
  }
  if (command == 171 && !(r == 0.0 || r == number)) Fail("claim returned another value", number);
  // This one check also covers the extra BrokerCommand calls made above.
  HostWrote(call, "BrokerCommand wrote outside the host's fields", false, command);
  return r;
}

void CommandText(int32_t command, const char* text, size_t len) {
  BridgeBlock* b = g_block;
  // A null text is sent empty.
  const bool live = b && LoadAcquire(b->magic) == kMagic && len <= kMaxRequestText;
  // A post gives the request a new number, so comparing with this value tells a posted text from
  // one that never got the channel.
  const uint32_t seqBefore = b ? LoadRelaxed(b->requestSeq) : 0;
  HostCall call;
  BrokerCommand(command, reinterpret_cast<intptr_t>(text));
  // Every post leaves the text field terminated at its last byte. A call
  // posts only when the channel and the block became free: a post numbers
  // the request anew.
  const bool posts = live && g_block == b && LoadRelaxed(b->requestSeq) != seqBefore;
  if (posts && !call.TerminalPlayed() && LoadByte(b->requestText[kTextSize - 1]) != 0)
    Fail("requestText left unterminated after a post", command);
  // A null text is never a refusal, whatever len says; only a text that is too long must leave the
  // block alone.
  HostWrote(call, "BrokerCommand wrote outside the host's fields", text && len > kMaxRequestText, command);
}

void CommandArray(int32_t command, int doubles, Reader& in) {
  std::unique_ptr<double[]> array;
  // One byte value in 256 leaves the array null, and such a call must not write to the block.
  if (in.Byte() != 255) {
    array = Buffer<double>(static_cast<size_t>(doubles));
    for (int k = 0; k < doubles; ++k) array[k] = in.Double();
  }
  HostCall call;
  BrokerCommand(command, reinterpret_cast<intptr_t>(array.get()));
  HostWrote(call, "BrokerCommand wrote outside the host's fields", !array, command);
}

int32_t Login(const char* user, const char* password, const char* type, char* accounts) {
  HostCall call;
  const int32_t r = BrokerLogin(user, password, type, accounts);
  if (r != 0 && r != 1) Fail("BrokerLogin returned neither 0 nor 1", r);
  // Looks at the first character only: "12ab" passes this test, "-5" and an empty user do not.
  if (r == 1 && (!user || user[0] < '0' || user[0] > '9')) Fail("BrokerLogin accepted an account that is not a number");
  if (r == 1 && (!g_block || LoadAcquire(g_block->magic) != kMagic)) Fail("BrokerLogin reported a dead bridge as logged in");
  HostWrote(call, "BrokerLogin wrote outside the host's fields", false, r);
  // Runs after the block check and only when the login ended without a block; an attached block's
  // file stays in use.
  if (!g_block) RemoveStrayFile(LastBridgePath());
  return r;
}

}  // namespace fuzz
