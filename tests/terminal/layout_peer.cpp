// A bridge expert and library copy that know only the block's layout: it
// maps the bridge file, marks it live, beats, takes each request by a load
// and a store of 0 and answers with the values and the code, never touching
// a reserved word. Every answer is made from its request, so the host can
// tell it is its own:
//   172  bars i = 0..n-1 with in0 = period, in1 = i, time = end - i minutes;
//        the answer's value 0 is n = request value 3
//   174  id = amount + 30, price = stop + 1
//   175, 176, 178  value k = request value 0 + k / 4 (value 0: the id itself)
//   179  result = request value 0 + value 1
//   160  nothing
//
//   velmora_layout_peer <account> <ready file> <exit after ms>
//
// Exit code 0 once the host's logout was seen, 1 on a setup failure, 2 when
// the time ran out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bridge/block.h"
#include "bridge/bridge_file.h"
#include "bridge/time_conversion.h"
#include "platform/platform.h"

using namespace velmora;

int main(int argc, char** argv) {
  if (argc != 4) return 1;
  const char* path = BuildBridgePath(1, argv[1]);
  BridgeView view;
  if (!path || OpenBridgeFile(path, &view) != kOpenOk) return 1;
  BridgeBlock* b = view.Block();
  const char label[] = "layout-only terminal";
  WriteField(b->terminalLabel, label, sizeof label - 1);
  StoreRelease(b->hostLogins, 0);
  StoreRelease(b->magic, kMagic);
  if (std::FILE* f = std::fopen(argv[2], "w")) {
    std::fputs("ready\n", f);
    std::fclose(f);
  }
  const int64_t limitMs = std::atoll(argv[3]);
  bool loggedIn = false;
  for (int64_t ms = 0; ms < limitMs; ms += 1) {
    StoreRelease(b->heartbeat, LoadRelaxed(b->heartbeat) + 1);
    const int32_t h = LoadAcquire(b->hostLogins);
    if (h > 0) loggedIn = true;
    if (loggedIn && h == 0) {
      StoreRelease(b->magic, 0);
      return 0;
    }
    const int32_t code = h > 0 ? LoadAcquire(b->requestCode) : 0;
    if (code == 0) {
      PlatSleepMs(1);
      continue;
    }
    double in[kRequestValues];
    for (int k = 0; k < kRequestValues; ++k) in[k] = LoadRelaxed(b->requestValues[k]);
    StoreRelease(b->requestCode, 0);
    double out[kResponseValues] = {0, 0, 0, 0, 0};
    switch (code) {
      case kCodeHistory: {
        const int n = static_cast<int>(in[3]);
        for (int i = 0; i < n && i < kBarSlots; ++i) {
          BarRecord& bar = b->bars[i];
          const auto end = static_cast<int32_t>(in[2]);
          StoreRelaxed(bar.time, DateFromTerminalSeconds(end - i * 60));
          StoreRelaxed(bar.in0, static_cast<float>(in[0]));
          StoreRelaxed(bar.in1, static_cast<float>(i));
        }
        out[0] = n;
        break;
      }
      case kCodeBuy:
        out[0] = in[0] + 30;
        out[1] = in[1] + 1;
        break;
      case kCodeTrade:
      case kCodeSell:
      case kCodeStop:
        for (int k = 0; k < kResponseValues; ++k) out[k] = in[0] + k / 4.0;
        break;
      case kCodeCommand: out[0] = in[0] + in[1]; break;
      default: break;
    }
    for (int k = 0; k < kResponseValues; ++k) StoreRelaxed(b->responseValues[k], out[k]);
    StoreRelease(b->responseCode, code);
  }
  return 2;
}
