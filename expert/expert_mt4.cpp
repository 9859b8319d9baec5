// VelmoraBridge.mq4 compiled as C++ inside the MQL4 stand-ins' namespace.
#include "expert/expert.h"
#include "expert/standin/mql.h"

namespace mqlsim {
namespace mql4 {
#include "expert/VelmoraBridge.mq4"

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
}  // namespace mql4
}  // namespace mqlsim

namespace velmora_expert {

Expert Mt4() {
  return {"mt4", &mqlsim::mql4::OnInit, &mqlsim::mql4::OnDeinit, &mqlsim::mql4::OnTick,
          &mqlsim::mql4::OnTimer, &mqlsim::mql4::SetInputs, &mqlsim::mql4::Load};
}

}  // namespace velmora_expert
