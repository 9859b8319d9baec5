// Who may write which field of the block, and the check of every call
// against it. A change in who writes a field is a change of its one row.
#include <cstdio>
#include <cstring>

#include "harness.h"
#include "internal.h"

namespace fuzz {

namespace {

using velmora::BarRecord;
using velmora::BridgeBlock;
using velmora::kBlockSize;

struct Row {
  const char* name;
  size_t offset, length;
  uint32_t writers;
};

#define ROW(field, writers) Row{#field, offsetof(BridgeBlock, field), sizeof(BridgeBlock::field), writers}

// One row per field, in the order of the layout. The quote and bar tables
// name the writers of the whole table; kQuote and kBar may write only the one
// slot their delivery addressed (Verify's slot arguments).
const Row kRows[] = {
    ROW(heartbeat, kStatus),
    ROW(hostLogins, kHost | kTake | kAttach),  // the host count lowers it by the dead hosts
    ROW(ackLogins, kTake),
    ROW(timeShift, kHost | kAttach),
    ROW(terminalWindow, kStatus),
    ROW(requestCode, kHost | kTake),
    ROW(responseCode, kHost | kAnswer),
    ROW(requestText, kHost),
    ROW(requestSeq, kHost),
    ROW(requestValues, kHost),
    ROW(responseValues, kHost | kAnswer),  // a buy clears value 0 before it posts
    ROW(responseSeq, kAnswer),
    ROW(terminalFeatures, kAttach),
    ROW(channelOwner, kHost | kAttach),  // a fresh attach frees the channel
    ROW(ownerTimeout, kHost),
    ROW(answerSignal, kAnswer),
    ROW(answerWaiters, kHost),
    ROW(lockingHosts, kHost | kTake | kAttach),
    ROW(featuresBeat, kStatus | kAttach),
    ROW(buySeq, kAnswer),
    ROW(buyTrade, kAnswer),
    ROW(hostLockChanges, kHost | kTake | kAttach),
    ROW(statusValues, kStatus),
    ROW(claimValue, kHost | kAttach),
    ROW(pendingAsset, kHost | kTake | kAttach),
    ROW(cycleAsset, kTake | kQuote | kAttach),
    ROW(assetNames, kHost),
    ROW(assetQuotes, kHost),  // a subscription clears values 0-8 of its slot
    ROW(barCount, kTake | kBar),
    ROW(bars, kNobody),
    ROW(terminalLabel, kAttach),
    ROW(magic, kAttach),
};
#undef ROW

static_assert(kAttach < 256, "the writers of a byte fit the byte map");

// The writers of each byte of the block, from the rows.
struct ByteMap {
  uint8_t writers[kBlockSize];
  const Row* row[kBlockSize];
  ByteMap() : writers{}, row{} {
    size_t end = 0;
    for (const Row& r : kRows) {
      if (r.offset < end) Fail("ownership rows overlap or are out of order", static_cast<long long>(r.offset));
      end = r.offset + r.length;
      for (size_t i = r.offset; i < end; ++i) {
        writers[i] = static_cast<uint8_t>(r.writers);
        row[i] = &r;
      }
    }
  }
};
const ByteMap g_map;

uint8_t g_shadow[kBlockSize];
BridgeBlock* g_tracked = nullptr;
uint64_t g_mapsAtTrack = 0;

bool InSlot(size_t i, size_t table, size_t size, int slot, int slots) {
  if (slot == kAnySlot) return i >= table && i < table + size * static_cast<size_t>(slots);
  if (slot < 0 || slot >= slots) return false;
  const size_t from = table + size * static_cast<size_t>(slot);
  return i >= from && i < from + size;
}

bool Allowed(size_t i, uint32_t writers, int quoteSlot, int barSlot) {
  if (g_map.writers[i] & writers) return true;
  if ((writers & kQuote) &&
      InSlot(i, offsetof(BridgeBlock, assetQuotes), sizeof(velmora::AssetQuote), quoteSlot, velmora::kAssetSlots))
    return true;
  return (writers & kBar) && InSlot(i, offsetof(BridgeBlock, bars), sizeof(BarRecord), barSlot, velmora::kBarSlots);
}

// The first kStretch-byte stretch at or after from where b and the shadow
// differ, or kBlockSize. Plain loads, neither traced for coverage (this file
// is built without it) nor checked by AddressSanitizer: both blocks are
// whole. The stretch loop is one the compiler turns into vector code.
constexpr size_t kStretch = 256;
static_assert(kBlockSize % 8 == 0);

__attribute__((no_sanitize("address", "undefined"))) size_t NextDifference(const uint8_t* now, size_t from) {
  for (size_t at = from / kStretch * kStretch; at < static_cast<size_t>(kBlockSize); at += kStretch) {
    const size_t n = kBlockSize - at < kStretch ? kBlockSize - at : kStretch;
    uint64_t diff = 0;
    for (size_t k = 0; k < n; k += 8) {
      uint64_t x, y;
      __builtin_memcpy(&x, now + at + k, 8);
      __builtin_memcpy(&y, g_shadow + at + k, 8);
      diff |= x ^ y;
    }
    if (diff) return at;
  }
  return kBlockSize;
}

// Every byte that differs from the shadow must be one writers may change.
void Compare(const BridgeBlock* b, uint32_t writers, const char* what, long long code, int quoteSlot, int barSlot) {
  const auto* now = reinterpret_cast<const uint8_t*>(b);
  for (size_t at = NextDifference(now, 0); at < static_cast<size_t>(kBlockSize);
       at = NextDifference(now, at + kStretch)) {
    const size_t end = at + kStretch < static_cast<size_t>(kBlockSize) ? at + kStretch : kBlockSize;
    for (size_t i = at; i < end; ++i) {
      if (now[i] == g_shadow[i]) continue;
      if (!Allowed(i, writers, quoteSlot, barSlot)) {
        std::fprintf(stderr, "\n==velmora-fuzz== byte 0x%zX of %s changed\n", i,
                     g_map.row[i] ? g_map.row[i]->name : "a reserved stretch");
        Fail(what, static_cast<long long>(i), code);
      }
      g_shadow[i] = now[i];
    }
  }
}

}  // namespace

namespace {
bool g_each = true;
}  // namespace

// Here rather than in the harness: built without coverage tracing, and it
// reads the whole 36 KB input of the block fuzzer.
__attribute__((no_sanitize("address", "undefined"))) uint64_t Fingerprint(const uint8_t* data, size_t size) {
  uint64_t x = 0;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t w;
    __builtin_memcpy(&w, data + i, 8);
    x ^= w;
  }
  uint64_t tail = 0;
  for (size_t k = 0; i + k < size; ++k) tail |= static_cast<uint64_t>(data[i + k]) << (8 * k);
  x ^= tail ^ size;
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

void CheckEachTerminalCall(bool each) { g_each = each; }
bool EachTerminalCall() { return g_each; }

void Track(BridgeBlock* b) {
  g_tracked = b;
  g_mapsAtTrack = MapChanges();
  if (b) std::memcpy(g_shadow, b, kBlockSize);
}

void Verify(uint32_t writers, const char* what, long long code, int quoteSlot, int barSlot) {
  BridgeBlock* t = g_tracked;
  const bool remapped = MapChanges() != g_mapsAtTrack;
  // A heap block stays readable when the call let it go; a view is compared
  // only while it is still the one mapped.
  if (t && (IsHeapBlock(t) || (t == velmora::g_block && !remapped))) Compare(t, writers, what, code, quoteSlot, barSlot);
  if (velmora::g_block != t || remapped) Track(velmora::g_block);
}

namespace {
void TakeIntoShadow(const void* field, size_t n) {
  if (!g_tracked) return;
  const auto* p = static_cast<const uint8_t*>(field);
  const auto* base = reinterpret_cast<const uint8_t*>(g_tracked);
  if (p < base || p + n > base + kBlockSize) return;
  std::memcpy(g_shadow + (p - base), p, n);
}
}  // namespace

void Poke(int32_t& field, int32_t v) {
  velmora::StoreRelaxed(field, v);
  TakeIntoShadow(&field, sizeof field);
}

void Poke(double& field, double v) {
  velmora::StoreRelaxed(field, v);
  TakeIntoShadow(&field, sizeof field);
}

void Poke(float& field, float v) {
  velmora::StoreRelaxed(field, v);
  TakeIntoShadow(&field, sizeof field);
}

}  // namespace fuzz
