// A stand-in for the library whose every figure is the same non-finite
// value ($MTBRIDGE_ODD_VALUE: nan, inf or -inf): prices, account figures,
// trade results, bar fields, command results. It lets the tool's output be
// checked for what a terminal may hand over, without a terminal.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "exports/velmora.h"

namespace {

double Odd() {
  const char* v = std::getenv("MTBRIDGE_ODD_VALUE");
  if (v && std::strcmp(v, "inf") == 0) return std::numeric_limits<double>::infinity();
  if (v && std::strcmp(v, "-inf") == 0) return -std::numeric_limits<double>::infinity();
  return std::numeric_limits<double>::quiet_NaN();
}

void Fill(double* p) {
  if (p) *p = Odd();
}

BrokerMessageFn g_message = nullptr;

}  // namespace

extern "C" {

VELMORA_API int32_t VELMORA_HOSTCALL BrokerOpen(char* name, BrokerMessageFn message, BrokerProgressFn) {
  if (name) std::strcpy(name, "ODD");
  g_message = message;
  return 2;
}
VELMORA_API int32_t VELMORA_HOSTCALL BrokerTest(void) { return 2; }
VELMORA_API int32_t VELMORA_HOSTCALL BrokerLogin(const char* user, const char*, const char*, char*) {
  // A message with bytes no JSON text may carry as they are.
  if (user && g_message) g_message("odd \"bytes\" \x01\t\xe9\\ here");
  return user ? 1 : 0;
}
VELMORA_API int32_t VELMORA_HOSTCALL BrokerTime(double* time) {
  Fill(time);
  return 2;
}
VELMORA_API int32_t VELMORA_HOSTCALL BrokerAsset(const char*, double* a, double* b, double* c, double* d, double* e,
                                                 double* f, double* g, double* h, double* i) {
  for (double* p : {a, b, c, d, e, f, g, h, i}) Fill(p);
  return 1;
}
VELMORA_API int32_t VELMORA_HOSTCALL BrokerAccount(const char*, double* a, double* b, double* c) {
  Fill(a), Fill(b), Fill(c);
  return 1;
}
VELMORA_API int32_t VELMORA_HOSTCALL BrokerBuy(const char*, int32_t, double, double* price) {
  Fill(price);
  return 1;
}
VELMORA_API int32_t VELMORA_HOSTCALL BrokerTrade(int32_t, double* a, double* b, double* c, double* d) {
  Fill(a), Fill(b), Fill(c), Fill(d);
  return 1;
}
VELMORA_API int32_t VELMORA_HOSTCALL BrokerSell2(int32_t id, int32_t amount, double, double* a, double* b, double* c,
                                                 int32_t* fill) {
  Fill(a), Fill(b), Fill(c);
  if (fill) *fill = amount;
  return id;
}
VELMORA_API int32_t VELMORA_HOSTCALL BrokerStop(int32_t, double) { return 1; }
VELMORA_API int32_t VELMORA_HOSTCALL BrokerHistory2(const char*, double start, double, int32_t, int32_t maxBars,
                                                    VelmoraBar* out) {
  // One bar at the start of the range, every price field odd.
  if (!out || maxBars < 1) return 0;
  out[0] = VelmoraBar{};
  out[0].time = start;
  const float odd = static_cast<float>(Odd());
  out[0].in0 = out[0].in1 = out[0].in2 = out[0].in3 = out[0].in5 = out[0].in6 = odd;
  return 1;
}
VELMORA_API double VELMORA_HOSTCALL BrokerCommand(int32_t, intptr_t) { return Odd(); }
VELMORA_API int32_t VELMORA_MT4CALL MT4Init(int32_t, const char*, const char*) { return 0; }
VELMORA_API int32_t VELMORA_MT4CALL MT4DeInit(void) { return 0; }
VELMORA_API int32_t VELMORA_MT4CALL MT4Command(char*, double*) { return 0; }
VELMORA_API void VELMORA_MT4CALL MT4Respond(int32_t, intptr_t, const double*) {}
}
