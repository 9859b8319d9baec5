/*
 * Turns four host calls into requests on the shared bridge block. Each checks the bridge is live,
 * takes a ChannelHold, fills requestValues, runs Exchange and reads any answer while the hold
 * lasts. A failure along the way returns 0 and leaves the caller's outputs untouched.
 */
#include "bridge/block.h"
#include "bridge/time_conversion.h"
#include "host/host.h"

namespace velmora {

namespace {

double Response(int k) { return LoadRelaxed(g_block->responseValues[k]); }

void SetValue(int k, double v) { StoreRelaxed(g_block->requestValues[k], v); }

}  // namespace

int32_t HostBuy(const char* asset, int32_t amount, double stopDistance, double* price) {
  if (!Live() || !asset || !FitsRequestText(asset)) return 0;
  ChannelHold hold;
  if (!hold.ok) return 0;
  SetValue(0, amount);
  SetValue(1, stopDistance < 0 ? 0.0 : stopDistance);
  SetValue(2, 0.0);
  // Cleared first, so an answer that leaves this slot unwritten gives id 0, not an earlier
  // answer's value.
  StoreRelaxed(g_block->responseValues[0], 0.0);
  if (!Exchange(kCodeBuy, asset)) return 0;
  if (price) *price = Response(1);
  const int32_t id = TruncToInt32(Response(0));
  return id < 0 ? 0 : id;
}

int32_t HostTrade(int32_t tradeId, double* out2, double* out3, double* out4, double* out5) {
  if (!Live()) return 0;
  ChannelHold hold;
  if (!hold.ok) return 0;
  SetValue(0, tradeId);
  if (!Exchange(kCodeTrade, nullptr)) return 0;
  const double r0 = Response(0);
  // The 0.1 away from zero absorbs a value just short of whole: 2.95 becomes 3.05, then 3.
  const int32_t r = TruncToInt32(r0 > 0 ? r0 + 0.1 : r0 - 0.1);
  if (r != 0) {
    if (out2) *out2 = Response(1);
    if (out3) *out3 = Response(2);
    if (out4) *out4 = Response(3);
    if (out5) *out5 = Response(4);
  }
  return r;
}

int32_t HostSell(int32_t tradeId, int32_t amount, double* out4, double* out5, double* out6,
                 int32_t* out7) {
  if (!Live()) return 0;
  ChannelHold hold;
  if (!hold.ok) return 0;
  SetValue(0, tradeId);
  SetValue(1, amount);
  SetValue(2, 0.0);
  SetValue(3, 0.0);
  SetValue(4, 0.0);
  if (!Exchange(kCodeSell, nullptr)) return 0;
  // Slot 1 fills the last parameter; slots 2 to 4 fill out4 to out6.
  if (out7) *out7 = TruncToInt32(Response(1));
  if (out4) *out4 = Response(2);
  if (out5) *out5 = Response(3);
  if (out6) *out6 = Response(4);
  return TruncToInt32(Response(0));
}

int32_t HostStop(int32_t tradeId, double stop) {
  if (!Live()) return 0;
  ChannelHold hold;
  if (!hold.ok) return 0;
  SetValue(0, tradeId);
  SetValue(1, stop);
  // 1 means only that the exchange succeeded; no response value is read.
  return Exchange(kCodeStop, nullptr) ? 1 : 0;
}

}  // namespace velmora
