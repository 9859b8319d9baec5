// MT4Command: login notices first, then the pending request handed to the
// bridge expert, else the next subscribed asset of the refresh cycle.
#include <cstdio>
#include <cstring>

#include "bridge/block.h"
#include "terminal/terminal.h"

namespace velmora {

uint32_t g_takenSeq = 0;

namespace {

char g_scratch[kTextSize];

// The caller's text buffer takes at most 255 bytes with the NUL. A text that
// would not fit whole is handed over empty, never cut.
constexpr size_t kTextLimit = kTextSize - 1;

void PutText(char* text, const char* s, size_t n) {
  if (n + 1 > kTextLimit) {
    text[0] = 0;
    return;
  }
  std::memcpy(text, s, n);
  text[n] = 0;
}

// A text field of the block into the caller's buffer, as stored.
void PutField(char* text, const char* field, size_t size) {
  char local[kTextSize];
  const size_t n = FieldLength(field, size);
  if (n >= sizeof local) {
    text[0] = 0;
    return;
  }
  for (size_t i = 0; i < n; ++i) local[i] = LoadByte(field[i]);
  PutText(text, local, n);
}

void PutStripped(char* text, const char* field, size_t size) {
  const char* s = StripFirstSlash(field, size);
  PutText(text, s, std::strlen(s));
}

void CopyValues(double* out, const double* in, int n) {
  for (int i = 0; i < n; ++i) out[i] = LoadRelaxed(in[i]);
}

int32_t AssetCycle(BridgeBlock* b, int32_t h, char* text) {
  if (h <= 0) return 0;
  // Acquire: the host stored the name and cleared the quote before it
  // published the slot here. The exchange keeps a subscription that lands
  // between the read and the reset.
  if (LoadAcquire(b->pendingAsset) > 0) {
    const int32_t pending = Exchange(b->pendingAsset, 0);
    StoreRelaxed(b->cycleAsset, pending);
  }
  const int32_t i = LoadRelaxed(b->cycleAsset);
  // Acquire: the host stores a name's first byte last, with release.
  if (i >= 0 && i < kAssetSlots &&
      LoadByteAcquire(b->assetNames[i][0]) != 0 &&
      LoadRelaxed(b->assetQuotes[i].values[0]) >= 0.0) {
    PutStripped(text, b->assetNames[i], kAssetNameSize);
    return kCodeAsset;
  }
  StoreRelaxed(b->cycleAsset, 0);
  return 0;
}

}  // namespace

const char* StripFirstSlash(const char* name, size_t size) {
  size_t n = FieldLength(name, size);
  if (n > sizeof g_scratch - 1) n = sizeof g_scratch - 1;
  for (size_t i = 0; i < n; ++i) g_scratch[i] = LoadByte(name[i]);
  g_scratch[n] = 0;
  if (char* slash = std::strchr(g_scratch, '/')) std::memmove(slash, slash + 1, std::strlen(slash + 1) + 1);
  return g_scratch;
}

int32_t TerminalCommand(char* text, double* values) {
  BridgeBlock* b = g_block;
  if (!b || !text || !values) return 0;
  text[0] = 0;

  // Login notices come before any request.
  const int32_t h = LoadAcquire(b->hostLogins);
  const int32_t a = LoadRelaxed(b->ackLogins);
  if (h > a) {
    std::snprintf(text, kTextLimit, "Velmora Connected / Dll %s", kDllVersion);
    StoreRelaxed(b->ackLogins, h);
    return kCodeText;
  }
  if (h < a) {
    std::snprintf(text, kTextLimit, "%s", "Velmora Disconnected!");
    StoreRelaxed(b->ackLogins, h);
    return kCodeText;
  }
  // A request stays pending until a host is logged in.
  if (h == 0) return 0;

  // Take the request: compare-and-swap its code to the taking marker, which
  // every host reads as pending and on which a host's withdrawal fails. A
  // code that changed in between (withdrawn, or replaced by another host's
  // request) is looked at again; a withdrawn one is never handed over.
  // Acquire: pairs with the host's release of requestCode, which publishes
  // the request text, values and number read below.
  int32_t code = LoadAcquire(b->requestCode);
  if (code == kTakingMarker) {
    // Left by a copy that died while taking: nothing can come of it.
    int32_t marker = kTakingMarker;
    CompareExchange(b->requestCode, &marker, 0);
    code = LoadAcquire(b->requestCode);
    if (code == kTakingMarker) return 0;
  }
  for (int tries = 0; code != 0; ++tries) {
    if (CompareExchange(b->requestCode, &code, kTakingMarker)) break;
    if (code == kTakingMarker || tries == 7) return 0;
  }
  if (code == 0) return AssetCycle(b, h, text);
  g_takenSeq = LoadRelaxed(b->requestSeq);
  switch (code) {
    case kCodeText:
    case kCodeText2: PutField(text, b->requestText, kTextSize); break;
    case kCodeHistory:
      StoreRelaxed(b->barCount, 0);
      PutStripped(text, b->requestText, kTextSize);
      CopyValues(values, b->requestValues, 4);
      break;
    case kCodeBuy:
      PutStripped(text, b->requestText, kTextSize);
      CopyValues(values, b->requestValues, 3);
      values[3] = static_cast<double>(LoadRelaxed(b->magic));
      break;
    case kCodeTrade:
    case kCodeSell:
    case kCodeStop: CopyValues(values, b->requestValues, 5); break;
    case kCodeCommand:
      PutField(text, b->requestText, kTextSize);
      CopyValues(values, b->requestValues, kRequestValues);
      break;
    default: break;
  }
  // Release (the compare-and-swap): the request is taken, after its text and
  // values were read; the host's PostRequest and WaitIdle poll for this. A
  // host that knows only the layout may have posted over the marker without
  // waiting: its request then stays pending.
  int32_t marker = kTakingMarker;
  CompareExchange(b->requestCode, &marker, 0);
  return code;
}

}  // namespace velmora
