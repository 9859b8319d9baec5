#include <bit>
#include <cstring>

#include "bridge/block.h"
#include "bridge/commands.h"
#include "host/host.h"

namespace velmora {

namespace {

// A name as a slot holds it: its bytes and the NUL in two little-endian
// words, with the mask of the bytes that must match (the rest of a slot may
// hold anything).
struct SlotKey {
  uint64_t word[2];
  uint64_t mask[2];
};

static_assert(std::endian::native == std::endian::little, "the block is little-endian");
static_assert(offsetof(BridgeBlock, assetNames) % 8 == 0 && kAssetNameSize == 16);

SlotKey KeyOf(const char* name, size_t len) {
  SlotKey k{};
  for (size_t i = 0; i <= len; ++i) {
    const uint64_t byte = i < len ? static_cast<unsigned char>(name[i]) : 0u;
    k.word[i / 8] |= byte << (8 * (i % 8));
    k.mask[i / 8] |= uint64_t{0xFF} << (8 * (i % 8));
  }
  return k;
}

uint64_t SlotWord(const char* slot, int half) {
  auto* words = reinterpret_cast<uint64_t*>(const_cast<char*>(slot));
  return LoadRelaxed(words[half]);
}

// Whether the slot holds the name: two word compares, bounded by the slot.
bool SlotHolds(const char* slot, const SlotKey& k) {
  return (SlotWord(slot, 0) & k.mask[0]) == k.word[0] && (SlotWord(slot, 1) & k.mask[1]) == k.word[1];
}

// Where this process last found each name: a table of name keys and slots,
// open addressing over a short run of entries. An entry is only a hint; a
// read confirms the slot still holds the name (two words) and searches the
// name table otherwise.
struct CachedSlot {
  uint64_t word[2];  // the name's key words; word[0] 0 = empty entry
  int32_t slot;
};
constexpr int kCacheBits = 10;
constexpr int kCacheSize = 1 << kCacheBits;
constexpr int kCacheProbes = 8;
CachedSlot g_cache[kCacheSize];

size_t CacheHome(const SlotKey& k) {
  const uint64_t h = k.word[0] * 0x9E3779B97F4A7C15ull ^ (k.word[1] + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
  return static_cast<size_t>(h >> (64 - kCacheBits));
}

int CachedSlotOf(const SlotKey& k) {
  const size_t home = CacheHome(k);
  for (int p = 0; p < kCacheProbes; ++p) {
    const CachedSlot& e = g_cache[(home + p) & (kCacheSize - 1)];
    if (e.word[0] == 0) return -1;
    if (e.word[0] == k.word[0] && e.word[1] == k.word[1]) return e.slot;
  }
  return -1;
}

void RememberSlot(const SlotKey& k, int slot) {
  const size_t home = CacheHome(k);
  for (int p = 0; p < kCacheProbes; ++p) {
    CachedSlot& e = g_cache[(home + p) & (kCacheSize - 1)];
    if (e.word[0] == 0 || (e.word[0] == k.word[0] && e.word[1] == k.word[1])) {
      e = {{k.word[0], k.word[1]}, slot};
      return;
    }
  }
  g_cache[home] = {{k.word[0], k.word[1]}, slot};  // a full run: the home entry gives way
}

// The slot that holds the name, -1 when none before the first free slot.
int FindSlot(const BridgeBlock* b, const SlotKey& key) {
  const int cached = CachedSlotOf(key);
  if (cached >= 0 && SlotHolds(b->assetNames[cached], key)) return cached;
  for (int i = 0; i < kAssetSlots; ++i) {
    const uint64_t first = SlotWord(b->assetNames[i], 0);
    if ((first & 0xFF) == 0) return -1;  // the first free slot ends the table
    if ((first & key.mask[0]) != key.word[0] || (SlotWord(b->assetNames[i], 1) & key.mask[1]) != key.word[1])
      continue;
    RememberSlot(key, i);
    return i;
  }
  return -1;
}

bool QuoteArrived(void* slot) {
  BridgeBlock* b = g_block;
  // Acquire: pairs with the asset delivery's release of quote value 0.
  return !b || LoadAcquire(b->assetQuotes[*static_cast<int*>(slot)].values[0]) != 0.0;
}

int32_t Subscribe(BridgeBlock* b, const char* asset, size_t len) {
  const SlotKey key = KeyOf(asset, len);
  int slot = -1;
  for (int i = 0; i < kAssetSlots; ++i) {
    if (SlotHolds(b->assetNames[i], key)) {
      slot = i;
      break;
    }
    if (LoadByte(b->assetNames[i][0]) == 0) {
      // The rest of the name first, its first byte last: the terminal
      // takes a slot whose first byte is set as a whole name.
      char* slotName = b->assetNames[i];
      for (size_t k = 1; k < len; ++k) StoreByte(slotName[k], asset[k]);
      StoreByte(slotName[len], 0);
      StoreByteRelease(slotName[0], asset[0]);
      slot = i;
      break;
    }
  }
  if (slot < 0) return 0;  // all 256 slots hold other names
  RememberSlot(key, slot);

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
  const int i = FindSlot(b, KeyOf(asset, len));
  if (i < 0) return 0;
  const double* q = b->assetQuotes[i].values;
  // Acquire: pairs with the asset delivery's release of value 0.
  const double quote = LoadAcquire(q[0]);
  if (!(quote > 0)) return 0;
  *price = quote;
  // BrokerAsset's out3..out10 in order; the ask (value 2) has no argument.
  static const int kValueOf[8] = {kQuoteSpread,    kQuoteVolume, kQuotePoint,    kQuotePointValue,
                                  kQuoteUnits,     kQuoteMargin, kQuoteSwapLong, kQuoteSwapShort};
  for (int k = 0; k < 8; ++k)
    if (out[k]) *out[k] = LoadRelaxed(q[kValueOf[k]]);
  return 1;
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
