// Fuzzes what the other process leaves in the shared block. The input
// describes a whole 35008-byte block as a base and patches over it, then a
// header and a short sequence of calls on both sides. Whatever the block holds
// (unterminated names and texts, indices and counts out of range, NaN and
// infinite doubles, negative codes, any value in the words of the
// additions: announced features, the taking marker in requestCode, channel
// owners and timeouts, waiter and lock counts), no export may crash, touch
// memory outside a table or a caller's buffer, or write a field it does not
// own (fuzz/ownership.cpp).
//
// The block (fuzz::ReadBlock, block_image.cpp):
//   base      0 zeros, 1 a live bridge as our terminal leaves it (harness.h),
//             2 every byte 0xFF, else bytes of a generator seeded by the
//             next 8 bytes
//   count     patches that follow (at most 255), each:
//     offset  2 bytes, taken modulo 35008
//     control below 0x80: (control % 32) + 1 bytes follow and are copied;
//             0x80-0xBF: one byte follows, written ((control & 0x3F) + 1) * 16
//             times; 0xC0-0xFF: 8 bytes follow, repeated over
//             ((control & 0x3F) + 1) * 64 bytes. A patch stops at the end of
//             the block.
// A few hundred input bytes stand for any block, so the fuzzer mutates what
// matters and an execution does not carry 35 KB through every step.
//
// Header after the block:
//   nonce     a byte the seeds use to pick their route (harness.h): the
//             harness's bridge file, or a heap block of exactly 35008 bytes
//   flags     bit 1 BrokerOpen gets a name buffer; bit 2 a message callback;
//             bit 3 a progress callback; bit 4 the timeout comes from the
//             next byte (0-64 ms, 250-255 2-7 s; else 0); bit 5 the poll interval comes from
//             the input (else 1); bit 6 the time-zone message counts as sent
//             already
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
#include "drivers.h"
#include "harness.h"
#include "host/host.h"

namespace {

using namespace velmora;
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

// The 32-bit words the other process may change at any moment.
const size_t kPokeFields[] = {
    offsetof(BridgeBlock, heartbeat),     offsetof(BridgeBlock, hostLogins),    offsetof(BridgeBlock, ackLogins),
    offsetof(BridgeBlock, timeShift),     offsetof(BridgeBlock, terminalWindow),
    offsetof(BridgeBlock, requestCode),   offsetof(BridgeBlock, responseCode),  offsetof(BridgeBlock, claimValue),
    offsetof(BridgeBlock, pendingAsset),  offsetof(BridgeBlock, cycleAsset),    offsetof(BridgeBlock, barCount),
    offsetof(BridgeBlock, magic),         offsetof(BridgeBlock, requestSeq),    offsetof(BridgeBlock, responseSeq),
    offsetof(BridgeBlock, terminalFeatures), offsetof(BridgeBlock, channelOwner), offsetof(BridgeBlock, ownerTimeout),
    offsetof(BridgeBlock, answerSignal),  offsetof(BridgeBlock, answerWaiters), offsetof(BridgeBlock, lockingHosts),
    offsetof(BridgeBlock, featuresBeat),  offsetof(BridgeBlock, buySeq),        offsetof(BridgeBlock, buyTrade),
    offsetof(BridgeBlock, hostLockChanges)};

struct State {
  Reader in;
  int calls;
};
State g_state;

uint8_t g_image[kBlockSize];
uint8_t g_live[kBlockSize];

int32_t RespondCode(Reader& in) {
  static const int32_t kCodes[] = {170, 171, 173, 172, 174, 175, 176, 178, 179, 160, 161, 0, -1, 177, 180};
  constexpr uint8_t n = sizeof kCodes / sizeof kCodes[0];
  const uint8_t sel = in.Byte();
  if (sel < 192) return kCodes[sel % n];
  return in.Int();
}

void Respond(Reader& in) {
  const int32_t code = RespondCode(in);
  const int n = fuzz::RespondCount(code);
  auto values = fuzz::Buffer<double>(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) values[k] = in.Double();
  fuzz::Deliver(code, static_cast<intptr_t>(in.Wide()), values.get());
}

void Poke(Reader& in) {
  const size_t field = kPokeFields[in.Byte() % (sizeof kPokeFields / sizeof kPokeFields[0])];
  const int32_t v = in.Int();
  if (BridgeBlock* b = g_block) fuzz::Poke(*reinterpret_cast<int32_t*>(reinterpret_cast<uint8_t*>(b) + field), v);
}

void CommandNumber(Reader& in) {
  const int32_t command = in.Int();
  int64_t parameter = in.Wide();
  int doubles = 0;
  if (fuzz::PointerCommand(command, &doubles)) parameter = 0;  // the null pointer
  fuzz::CommandNumber(command, parameter);
}

void CommandPointer(Reader& in) {
  static const int32_t kCommands[] = {180, 131, 188, 181, 187, 189, 4000, 4999,
                                      135, 280, 281, 282, 283, 289, 3000, 3999};
  const int32_t command = kCommands[in.Byte() % (sizeof kCommands / sizeof kCommands[0])];
  int doubles = 0;
  fuzz::PointerCommand(command, &doubles);
  if (doubles == 0) {
    size_t len = 0;
    auto text = fuzz::Text(in, true, &len);
    fuzz::CommandText(command, text.get(), len);
    return;
  }
  fuzz::CommandArray(command, doubles, in);
}

void Login(Reader& in) {
  static const char* const kTypes[] = {"Demo", "demo", "DEMO", "Real", nullptr, "Dem", "Demo2", ""};
  const char* type = kTypes[in.Byte() % 8];
  const bool other = (in.Byte() & 7) == 7;  // now and then another account: a switch
  fuzz::Login(other ? "2" : fuzz::kAccount, nullptr, type, nullptr);
}

void Init(Reader& in) {
  size_t len = 0;
  auto label = fuzz::Text(in, true, &len);
  fuzz::Attach(1, label.get(), len, fuzz::kAccount);
}

void Execute(uint8_t op, Reader& in);

// Plays terminal-side calls while the host waits: the next call of the
// input, when it is one of the terminal's. Nothing to play once the next
// call is the host's: the wait then only passes time.
bool TerminalTurn(void*) {
  State& s = g_state;
  if (s.in.AtEnd() || s.calls >= kMaxCalls) return false;
  const uint8_t op = s.in.data[s.in.pos] % kOpCount;
  if (op > kPoke) return false;
  ++s.in.pos;
  ++s.calls;
  Execute(op, s.in);
  return true;
}

void Execute(uint8_t op, Reader& in) {
  switch (op) {
    case kCommand: fuzz::Take(); return;
    case kRespond: Respond(in); return;
    case kPoke: Poke(in); return;
    case kSubscribe: fuzz::Asset(in, fuzz::AssetKind::kSubscribe); return;
    case kRead: fuzz::Asset(in, fuzz::AssetKind::kRead); return;
    case kHistory: {
      auto a = fuzz::ReadHistory(in);
      fuzz::History(a);
      return;
    }
    case kTrade: fuzz::Trade(in); return;
    case kBuy: {
      auto a = fuzz::ReadBuy(in);
      fuzz::Buy(a);
      return;
    }
    case kSell: fuzz::Sell(in); return;
    case kStop: fuzz::Stop(in); return;
    case kTime: fuzz::Time(in); return;
    case kAccount: fuzz::Account(in); return;
    case kCommandNumber: CommandNumber(in); return;
    case kCommandPointer: CommandPointer(in); return;
    case kLogin: Login(in); return;
    case kLogout: fuzz::Login(nullptr, nullptr, nullptr, nullptr); return;
    case kInit: Init(in); return;
    case kDeInit: fuzz::Detach(); return;
    default: return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Init();
  fuzz::BuildLiveBlock(g_live);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_state = {Reader{data, size, 0}, 0};
  Reader& in = g_state.in;
  fuzz::ReadBlock(in, g_live, g_image);
  const fuzz::Route route = fuzz::RouteOf(data, size);
  in.Byte();  // the nonce
  const uint8_t flags = in.Byte();
  if (!fuzz::BeginInput(route, g_image)) Fail("cannot attach the harness's bridge file");

  g_host.shiftMessages = (flags & 64) ? 1 : 0;
  auto name = fuzz::Buffer<char>(32);
  std::memset(name.get(), 0x5A, 32);
  BrokerOpen((flags & 2) ? name.get() : nullptr, (flags & 4) ? fuzz::MessageCallback : nullptr,
             (flags & 8) ? fuzz::ProgressCallback : nullptr);
  if ((flags & 2) && std::strcmp(name.get(), "MT4/5") != 0) Fail("BrokerOpen wrote another name");
  fuzz::SetProgressSchedule(in.U64());
  const intptr_t timeout = (flags & 16) ? fuzz::TimeoutFromByte(in.Byte()) : 0;
  const intptr_t poll = (flags & 32) ? in.Int() : 1;
  BrokerCommand(170, timeout);
  BrokerCommand(169, poll);

  fuzz::SetTickHook(TerminalTurn, nullptr);
  while (!in.AtEnd() && g_state.calls < kMaxCalls) {
    ++g_state.calls;
    Execute(in.Byte() % kOpCount, in);
  }
  fuzz::EndInput();
  return 0;
}
