#include <cstring>

#include "bridge/block.h"
#include "host/host.h"

namespace velmora {

namespace {

// Compares a name slot with name (at most 15 characters), bounded by the slot.
bool SlotHolds(const char* slot, const char* name, size_t len) {
  for (size_t i = 0; i < len; ++i)
    if (LoadByte(slot[i]) != name[i]) return false;
  return LoadByte(slot[len]) == 0;
}

bool QuoteArrived(void* slot) {
  BridgeBlock* b = g_block;
  // Acquire: pairs with the asset delivery's release of quote value 0.
  return !b || LoadAcquire(b->assetQuotes[*static_cast<int*>(slot)].values[0]) != 0.0;
}

int32_t Subscribe(BridgeBlock* b, const char* asset, size_t len) {
  int slot = -1;
  for (int i = 0; i < kAssetSlots; ++i) {
    if (SlotHolds(b->assetNames[i], asset, len)) {
      slot = i;
      break;
    }
    if (LoadByte(b->assetNames[i][0]) == 0) {
      WriteField(b->assetNames[i], asset, len);
      slot = i;
      break;
    }
  }
  if (slot < 0) return 0;  // all 256 slots hold other names

  double* q = b->assetQuotes[slot].values;
  for (int k = 0; k < 9; ++k) StoreRelaxed(q[k], 0.0);
  // Release: publishes the name and the cleared quote; MT4Command acquires it.
  StoreRelease(b->pendingAsset, slot);

  // The first quote has its own limit, whatever the timeout setting.
  PollUntil(QuoteArrived, &slot, 0, kAssetWaitMs, true);
  b = g_block;
  return b && LoadAcquire(b->assetQuotes[slot].values[0]) > 0 ? 1 : 0;
}

int32_t Read(BridgeBlock* b, const char* asset, size_t len, double* price, double* out[8]) {
  for (int i = 0; i < kAssetSlots; ++i) {
    if (LoadByte(b->assetNames[i][0]) == 0) return 0;
    if (!SlotHolds(b->assetNames[i], asset, len)) continue;
    const double* q = b->assetQuotes[i].values;
    const double quote = LoadAcquire(q[0]);
    if (!(quote > 0)) return 0;
    *price = quote;
    // Arguments 3..10 receive values 1, 9, 3, 4, 5, 6, 7, 8; value 2 none.
    static const int kValueOf[8] = {1, 9, 3, 4, 5, 6, 7, 8};
    for (int k = 0; k < 8; ++k)
      if (out[k]) *out[k] = LoadRelaxed(q[kValueOf[k]]);
    return 1;
  }
  return 0;
}

}  // namespace

int32_t HostAsset(const char* asset, double* price, double* out[8]) {
  if (!Live() || !asset) return 0;
  const size_t len = strnlen(asset, kMaxAssetName + 1);
  if (len == 0 || len > kMaxAssetName) return 0;
  return price ? Read(g_block, asset, len, price, out) : Subscribe(g_block, asset, len);
}

int32_t HostAccount(double* out2, double* out3, double* out4) {
  if (!Live()) return 0;
  const double* s = g_block->statusValues;
  if (out2) *out2 = LoadRelaxed(s[0]);
  if (out3) *out3 = LoadRelaxed(s[1]);
  if (out4) *out4 = LoadRelaxed(s[2]);
  return 1;
}

}  // namespace velmora
