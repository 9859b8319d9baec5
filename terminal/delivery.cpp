#include "bridge/block.h"
#include "bridge/commands.h"
#include "bridge/time_conversion.h"
#include "terminal/terminal.h"

namespace velmora {

void TerminalRespond(int32_t code, const double* values) {
  BridgeBlock* b = g_block;
  if (!b || !values) return;
  switch (code) {
    case kCodeAsset: {
      // A delivery with no slot (more answers than names asked) is dropped.
      const int32_t i = LoadRelaxed(b->cycleAsset);
      if (i < 0 || i >= kAssetSlots) return;
      double* q = b->assetQuotes[i].values;
      for (int k = 1; k < kQuoteValues; ++k) StoreRelaxed(q[k], values[k]);
      // Release: publishes values 1-9; the host's subscription and read poll value 0.
      StoreRelease(q[0], values[0]);
      StoreRelaxed(b->cycleAsset, i + 1);
      return;
    }
    case kCodeStatus: {
      for (int k = 0; k < kStatusValues; ++k) StoreRelaxed(b->statusValues[k], values[k]);
      const auto window = static_cast<uint64_t>(TruncToInt64(values[5]));
      StoreRelaxed(b->terminalWindow, static_cast<int32_t>(static_cast<uint32_t>(window)));
      // The beat first, so an announcement never looks void to a host that
      // reads the new heartbeat (AnnouncedFeatures).
      const uint32_t beat = static_cast<uint32_t>(LoadRelaxed(b->heartbeat)) + 1u;
      StoreRelaxed(b->featuresBeat, beat);
      // Release: publishes the status, the window handle and the beat; the
      // host's login waits for heartbeat to move.
      StoreRelease(b->heartbeat, static_cast<int32_t>(beat));
      return;
    }
    case kCodeBar: {
      // Bars beyond the 300 slots are dropped; nothing reaches terminalLabel.
      const int32_t j = LoadRelaxed(b->barCount);
      if (j < 0 || j >= kBarSlots) return;
      StoreRelaxed(b->barCount, j + 1);
      BarRecord& bar = b->bars[j];
      StoreRelaxed(bar.time, DateFromTerminalSeconds(TruncToInt32(values[kBarTime])));
      StoreRelaxed(bar.in1, static_cast<float>(values[kBarHigh]));
      StoreRelaxed(bar.in2, static_cast<float>(values[kBarLow]));
      StoreRelaxed(bar.in0, static_cast<float>(values[kBarOpen]));
      StoreRelaxed(bar.in3, static_cast<float>(values[kBarClose]));
      StoreRelaxed(bar.in5, static_cast<float>(values[kBarSpread]));
      StoreRelaxed(bar.in6, static_cast<float>(values[kBarVolume]));
      return;
    }
    default:
      for (int k = 0; k < kResponseValues; ++k) StoreRelaxed(b->responseValues[k], values[k]);
      if (code == kCodeBuy) {
        // The buy's record, kept until the next buy answer. Release: pairs
        // with the host's acquire of buySeq before it reads buyTrade.
        StoreRelaxed(b->buyTrade, TruncToInt32(values[0]));
        StoreRelease(b->buySeq, g_takenSeq);
      }
      // Release: publishes the response values to a host that acquires the
      // number; then the code, which the host's AwaitResponse polls for.
      StoreRelease(b->responseSeq, g_takenSeq);
      StoreRelease(b->responseCode, code);
      RaiseAnswerSignal(b);
      return;
  }
}

}  // namespace velmora
