#include "bridge/block.h"
#include "host/host.h"

namespace velmora {

namespace {

// How a forwarded command packs its parameter.
struct Packing {
  int doubles;  // array elements copied into request values 1..
  bool text;    // parameter is a text for requestText
};

Packing PackingOf(int32_t command) {
  if (command == 131 || command == 188 || (command >= 181 && command <= 187) || command == 189 ||
      (command >= 4000 && command <= 4999))
    return {0, true};
  if (command == 135) return {1, false};
  if (command == 280) return {5, false};
  if (command == 281) return {4, false};
  if (command == 282) return {3, false};
  if (command >= 283 && command <= 289) return {5, false};
  if (command >= 3000 && command <= 3999) return {8, false};
  return {0, false};
}

double Claim(int32_t value) {
  int32_t& claim = g_block->claimValue;
  if (value == 0) {
    // Release: pairs with the acquire of the next claim's compare-and-swap.
    StoreRelease(claim, 0);
    return 0.0;
  }
  // Compare-and-swap: of two hosts claiming at once, one wins.
  int32_t current = LoadAcquire(claim);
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
    case 41: return g_host.pollInterval;
    case 42: return g_host.timeout;
    case 169: g_host.pollInterval = number; return 1.0;
    case 170: g_host.timeout = number; return 1.0;
    case 171: return Claim(number);
    default: break;
  }
  if (!Live()) return 0.0;

  const Packing packing = command == 180 ? Packing{0, true} : PackingOf(command);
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
  if (command == 180) {
    return Exchange(kCodeText, text) ? 1.0 : 0.0;
  }
  double* values = g_block->requestValues;
  StoreRelaxed(values[0], command);
  StoreRelaxed(values[1], static_cast<double>(low));
  for (int k = 0; k < packing.doubles; ++k) StoreRelaxed(values[1 + k], array[k]);
  if (!Exchange(kCodeCommand, text)) return 0.0;
  return LoadRelaxed(g_block->responseValues[0]);
}

}  // namespace velmora
