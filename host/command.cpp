/*
 * Answers a host's command either from this process's own state or by one exchange with the
 * terminal. The interval, timeout and claim commands need just an attached block and post no
 * request; the others need a live one. Their parameter is checked before the channel is taken, and
 * the result is the terminal's first response value, or 1 or 0 for kCmdText.
 */
#include "bridge/block.h"
#include "bridge/commands.h"
#include "host/host.h"

namespace velmora {

namespace {

double Claim(int32_t value) {
  int32_t& claim = g_block->claimValue;
  if (value == 0) {
    // Release: pairs with the acquire of the next claim's compare-and-swap.
    StoreRelease(claim, 0);
    return 0.0;
  }
  // Compare-and-swap: of two hosts claiming at once, one wins.
  int32_t current = LoadAcquire(claim);
  // Zero or below counts as free: with 7 stored, a claim of 9 returns 0; with 0 stored, it returns
  // 9.
  while (current <= 0)
    if (CompareExchange(claim, &current, value)) return value;
  return 0.0;
}

}  // namespace

double HostCommand(int32_t command, intptr_t parameter) {
  if (!g_block) return 0.0;
  const auto low = static_cast<uint32_t>(static_cast<uintptr_t>(parameter));
  const auto number = static_cast<int32_t>(low);
  switch (command) {
    case kCmdPollInterval: return g_host.pollInterval;
    case kCmdTimeout: return g_host.timeout;
    case kCmdSetPollInterval: g_host.pollInterval = number; return 1.0;
    case kCmdSetTimeout: g_host.timeout = number; return 1.0;
    case kCmdClaim: return Claim(number);
    default: break;
  }
  if (!Live()) return 0.0;

  const CommandPacking packing = PackingOf(command);
  const char* text = nullptr;
  if (packing.text) {
    // A null text is sent empty rather than leaving the previous request's.
    text = parameter ? reinterpret_cast<const char*>(parameter) : "";
    if (!FitsRequestText(text)) return 0.0;
  }
  const auto* array = reinterpret_cast<const double*>(parameter);
  if (packing.doubles > 0 && !array) return 0.0;

  ChannelHold hold;
  if (!hold.ok) return 0.0;
  if (command == kCmdText) {
    return Exchange(kCodeText, text) ? 1.0 : 0.0;
  }
  double* values = g_block->requestValues;
  StoreRelaxed(values[0], command);
  StoreRelaxed(values[1], static_cast<double>(low));
  // The array starts at value 1, over the low word just stored: three doubles fill values 1 to 3.
  for (int k = 0; k < packing.doubles; ++k) StoreRelaxed(values[1 + k], array[k]);
  if (!Exchange(kCodeCommand, text)) return 0.0;
  return LoadRelaxed(g_block->responseValues[0]);
}

}  // namespace velmora
