// BrokerHistory2: a history download, its bars copied out of the block.
#include "bridge/block.h"
#include "bridge/time_conversion.h"
#include "host/host.h"

namespace velmora {

namespace {

void StoreRequest(int k, double v) { StoreRelaxed(g_block->requestValues[k], v); }

}  // namespace

int32_t HostHistory(const char* asset, double start, double end, int32_t periodMinutes,
                    int32_t maxBars, VelmoraBar* out) {
  // The negated compare also turns away a NaN start or end; a negative maxBars passes.
  if (!Live() || !asset || !out || maxBars == 0 || !(start < end) || !FitsRequestText(asset)) return 0;
  static const int32_t kPeriods[] = {1440, 240, 60, 30, 15, 5};
  int32_t period = 1;
  // Takes the longest listed period not above the one asked for: 45 gives 30, 5000 gives 1440, and
  // below 5 it stays 1.
  for (int32_t p : kPeriods)
    if (periodMinutes >= p) {
      period = p;
      break;
    }
  // Held until the return, so the bars are copied out before this host lets go of the channel.
  ChannelHold hold;
  if (!hold.ok) return 0;
  StoreRequest(0, period);
  StoreRequest(1, TerminalSecondsFromDate(start));
  StoreRequest(2, TerminalSecondsFromDate(end));
  StoreRequest(3, maxBars > kBarSlots ? kBarSlots : maxBars);
  if (!Exchange(kCodeHistory, asset)) return 0;

  const int32_t n = TruncToInt32(LoadRelaxed(g_block->responseValues[0]));
  // A zero or negative count goes back to the caller as it is, with out untouched.
  if (n <= 0) return n;
  // The count is the terminal's word: never past the block's 300 slots or
  // the host's maxBars records.
  int32_t copy = n < maxBars ? n : maxBars;
  if (copy > kBarSlots) copy = kBarSlots;
  for (int32_t i = 0; i < copy; ++i) {
    const BarRecord& bar = g_block->bars[i];
    out[i].time = LoadRelaxed(bar.time);
    out[i].in1 = LoadRelaxed(bar.in1);
    out[i].in2 = LoadRelaxed(bar.in2);
    out[i].in0 = LoadRelaxed(bar.in0);
    out[i].in3 = LoadRelaxed(bar.in3);
    out[i].in5 = LoadRelaxed(bar.in5);
    out[i].in6 = LoadRelaxed(bar.in6);
  }
  // A negative maxBars leaves copy negative: the loop has not run, and the result is 0.
  return copy < 0 ? 0 : copy;
}

}  // namespace velmora
