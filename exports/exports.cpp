// The sixteen exported names. Each forwards to its side's code; none throws
// (the library is built without exceptions) and every pointer is optional.
#include "exports/velmora.h"

#include <cstring>

#include "bridge/block.h"
#include "host/host.h"
#include "terminal/terminal.h"

extern "C" {

VELMORA_API int32_t VELMORA_HOSTCALL BrokerOpen(char* name, BrokerMessageFn message,
                                                BrokerProgressFn progress) {
  return velmora::HostOpen(name, message, progress);
}

// Answers a constant without calling either side, so it needs no bridge and no earlier BrokerOpen
// or BrokerLogin.
VELMORA_API int32_t VELMORA_HOSTCALL BrokerTest(void) { return 2; }

// The password and the accounts buffer are unnamed and go no further: HostLogin gets user and
// type, and the caller's accounts buffer stays as it was.
VELMORA_API int32_t VELMORA_HOSTCALL BrokerLogin(const char* user, const char*, const char* type,
                                                 char*) {
  return velmora::HostLogin(user, type);
}

VELMORA_API int32_t VELMORA_HOSTCALL BrokerTime(double* time) {
  // The host's most frequent call: a trade opened after its buy failed is
  // reported here too (the exchanges report it themselves).
  velmora::ReportLateBuy();
  // Comes after the late-buy report, so that report is made whatever HostTime returns.
  return velmora::HostTime(time);
}

VELMORA_API int32_t VELMORA_HOSTCALL BrokerAsset(const char* asset, double* price, double* out3,
                                                 double* out4, double* out5, double* out6,
                                                 double* out7, double* out8, double* out9,
                                                 double* out10) {
  // Index k stands for output k + 3: out[0] is out3 (spread), out[7] is out10 (swap short).
  // Entries may be null. The array lives on this stack frame, so its address is good for the
  // length of the call.
  double* out[8] = {out3, out4, out5, out6, out7, out8, out9, out10};
  return velmora::HostAsset(asset, price, out);
}

VELMORA_API int32_t VELMORA_HOSTCALL BrokerAccount(const char*, double* out2, double* out3,
                                                   double* out4) {
  return velmora::HostAccount(out2, out3, out4);
}

VELMORA_API int32_t VELMORA_HOSTCALL BrokerBuy(const char* asset, int32_t amount,
                                               double stopDistance, double* price) {
  return velmora::HostBuy(asset, amount, stopDistance, price);
}

VELMORA_API int32_t VELMORA_HOSTCALL BrokerTrade(int32_t tradeId, double* out2, double* out3,
                                                 double* out4, double* out5) {
  return velmora::HostTrade(tradeId, out2, out3, out4, out5);
}

// The limit price is unnamed and dropped here, so it has no effect on the close.
VELMORA_API int32_t VELMORA_HOSTCALL BrokerSell2(int32_t tradeId, int32_t amount, double,
                                                 double* out4, double* out5, double* out6,
                                                 int32_t* out7) {
  return velmora::HostSell(tradeId, amount, out4, out5, out6, out7);
}

VELMORA_API int32_t VELMORA_HOSTCALL BrokerStop(int32_t tradeId, double stop) {
  return velmora::HostStop(tradeId, stop);
}

VELMORA_API int32_t VELMORA_HOSTCALL BrokerHistory2(const char* asset, double start, double end,
                                                    int32_t periodMinutes, int32_t maxBars,
                                                    VelmoraBar* out) {
  return velmora::HostHistory(asset, start, end, periodMinutes, maxBars, out);
}

// The parameter is a plain number for some commands and an address (a text or an array of doubles)
// for others; the command alone decides which, so a wrong pairing would read a number as an
// address.
VELMORA_API double VELMORA_HOSTCALL BrokerCommand(int32_t command, intptr_t parameter) {
  return velmora::HostCommand(command, parameter);
}

VELMORA_API int32_t VELMORA_MT4CALL MT4Init(int32_t demo, const char* label, const char* account) {
  return velmora::TerminalInit(demo, label, account);
}

VELMORA_API int32_t VELMORA_MT4CALL MT4DeInit(void) { return velmora::TerminalDeInit(); }

VELMORA_API int32_t VELMORA_MT4CALL MT4Command(char* text, double* values) {
  if (!velmora::TerminalServes()) {
    // Nothing to serve: the expert learns why its MT4Init failed.
    if (text) {
      const char* reason = velmora::TerminalRefusal();
      // The + 1 copies the NUL as well, so an empty reason still makes text an empty string. No
      // length is passed in: the expert's buffer must have room.
      std::memcpy(text, reason, std::strlen(reason) + 1);
    }
    return 0;
  }
  velmora::TerminalCountHosts();
  return velmora::TerminalCommand(text, values);
}

VELMORA_API void VELMORA_MT4CALL MT4Respond(int32_t code, intptr_t, const double* values) {
  // Tested before TerminalServes and without looking at values, so this code works with null
  // values and never reaches TerminalRespond.
  if (code == velmora::kCodeReinit) {
    velmora::TerminalReinit();
    return;
  }
  // For a terminal that serves nothing the answer is dropped silently; the function has no result
  // to tell the expert.
  if (velmora::TerminalServes()) velmora::TerminalRespond(code, values);
}

}  // extern "C"
