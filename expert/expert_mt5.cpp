// VelmoraBridge.mq5 compiled as C++ inside the MQL5 stand-ins' namespace.
#include "expert/expert.h"
#include "expert/standin/mql.h"

namespace mqlsim {
namespace mql5 {
#include "expert/VelmoraBridge.mq5"

namespace {

void SetInputs(const velmora_expert::Inputs& in) {
  TimerMilliseconds = in.timerMilliseconds;
  BridgeLabel = in.bridgeLabel;
  LotsPerUnit = in.lotsPerUnit;
  SlippagePoints = in.slippagePoints;
  MagicNumber = in.magicNumber;
  TradeRetries = in.tradeRetries;
  RetryDelayMs = in.retryDelayMs;
}

void Load() {
  g_attached = false;
  g_tradeCount = 0;
  g_symbolCount = 0;
  SetInputs(velmora_expert::Inputs());
}

}  // namespace
}  // namespace mql5
}  // namespace mqlsim

namespace velmora_expert {

Expert Mt5() {
  return {"mt5", &mqlsim::mql5::OnInit, &mqlsim::mql5::OnDeinit, &mqlsim::mql5::OnTick,
          &mqlsim::mql5::OnTimer, &mqlsim::mql5::SetInputs, &mqlsim::mql5::Load};
}

}  // namespace velmora_expert
