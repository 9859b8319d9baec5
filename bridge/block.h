// The shared record between the host's copy of the library and the
// terminal's copy: the first 35008 bytes of the bridge file, mapped into both
// processes. Every offset below is part of the format.
//
//   0x0000  int32        heartbeat        terminal: +1 per status delivery
//   0x0004  int32        hostLogins       host: +1 login, -1 logout; MT4Init: 0
//   0x0008  int32        ackLogins        terminal: last hostLogins announced
//   0x000C  int32        timeShift        host: += whole hours; MT4Init: 0
//   0x0010  int32        terminalWindow   terminal: chart window, low 32 bits
//   0x0014  int32        requestCode      host posts, terminal clears on take
//   0x0018  int32        responseCode     host clears on post, terminal answers
//   0x001C  char[256]    requestText      host: asset or command text
//   0x011C  uint32       requestSeq       host: number of the posted request
//   0x0120  double[10]   requestValues    host: request arguments
//   0x0170  double[5]    responseValues   terminal: request results
//   0x0198  uint32       responseSeq      terminal: number of the request answered
//   0x019C  uint32       terminalFeatures terminal: additions it supports (kFeature*)
//   0x01A0  uint32       channelOwner     host: token of the host owning the channel
//   0x01A4  int32        ownerTimeout     host: the owner's timeout in ms
//   0x01A8  uint32       answerSignal     terminal: +1 per answer (futex word)
//   0x01AC  uint32       answerWaiters    host: hosts blocked on answerSignal
//   0x01B0  int32        lockingHosts     host: logins that hold a host lock
//   0x01B4  uint32       featuresBeat     terminal: heartbeat value of its last status
//   0x01B8  uint32       buySeq           terminal: number of the buy (174) answered last
//   0x01BC  int32        buyTrade         terminal: trade id of that answer
//   0x01C0  uint32       hostLockChanges  host: +1 after each change of lockingHosts
//   0x01C4  4            reserved
//   0x01C8  double[5]    statusValues     terminal: account figures, server time
//   0x01F0  52           reserved
//   0x0224  int32        claimValue       hosts: claim token
//   0x0228  int32        pendingAsset     host: new slot; terminal clears
//   0x022C  int32        cycleAsset       terminal: slot refreshed next
//   0x0230  char[256][16] assetNames      host: subscribed names
//   0x1230  AssetQuote[256] assetQuotes   terminal: quotes (host clears 0-8)
//   0x6230  int32        barCount         terminal: next free bar slot
//   0x6234  4            reserved
//   0x6238  BarRecord[300] bars           terminal: bars of the current request
//   0x87B8  char[256]    terminalLabel    MT4Init: label shown to the host
//   0x88B8  int32        magic            42380 while live, 0 after MT4DeInit
//   0x88BC  4            reserved
//   0x88C0               end (35008 bytes)
//
// The words from 0x011C and 0x019C on are additions of this library in the
// layout's reserved space. A copy that knows only the layout leaves them
// untouched; the terminal side announces in terminalFeatures what it
// supports, and a host uses an addition only with a terminal that announced
// it (bridge/CONCURRENCY.md).
//
// requestSeq and responseSeq tie an answer to its request: the host numbers
// each post (never 0; the block's requestSeq + 1, so numbers stay unique
// across hosts); the terminal answers with the number of the request it took
// last. An answer to an earlier request (one that came after the host gave up
// on it) carries an older number and is never taken for the new one.
// buySeq / buyTrade keep the last buy answer until the next one, so a host
// that gave up on a buy finds the trade it opened after later answers.
//
// Fields the other process writes are only touched through the accessors at
// the end of this file (std::atomic_ref): a real memory access every time,
// read-modify-writes and compare-and-swaps included.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace velmora {

constexpr int32_t kBlockSize = 35008;  // 0x88C0
constexpr int32_t kMagic = 42380;      // 0xA58C
constexpr int kAssetSlots = 256;
constexpr int kAssetNameSize = 16;  // 15 characters and the NUL
constexpr int kBarSlots = 300;
constexpr int kTextSize = 256;
constexpr int kRequestValues = 10;
constexpr int kResponseValues = 5;
constexpr int kStatusValues = 5;
constexpr int kQuoteValues = 10;

// Exchange codes.
enum : int32_t {
  kCodeText = 160,      // text for the bridge expert (notices, command 180)
  kCodeText2 = 161,     // text for the bridge expert, never posted by a host
  kCodeAsset = 170,     // refresh one subscribed asset
  kCodeStatus = 171,    // status delivery, unsolicited
  kCodeHistory = 172,   // history download
  kCodeBar = 173,       // one history bar
  kCodeBuy = 174,       // open a trade
  kCodeTrade = 175,     // query a trade
  kCodeSell = 176,      // close (part of) a trade
  kCodeStop = 178,      // change a trade's stop
  kCodeCommand = 179,   // forwarded broker command
  // Told by the bridge expert before MT4DeInit when it is re-initialised
  // (chart, parameters, recompile): that MT4DeInit keeps the bridge for the
  // MT4Init that follows. Stays in the process; never written to the block.
  kCodeReinit = 190,
};

// Ten quote values; value 0 is the quote (0 none yet, < 0 not served).
struct AssetQuote {
  double values[kQuoteValues];
};

// Additions a terminal side announces in terminalFeatures (set by MT4Init
// before it marks the block live). 0 = a copy that knows only the layout.
enum : uint32_t {
  kFeatureAnswerSeq = 1u << 0,     // answers carry responseSeq
  kFeatureTakeMarker = 1u << 1,    // takes a request by CAS to kTakingMarker
  kFeatureLiveLock = 1u << 2,      // holds the terminal lock of the bridge file while attached
  kFeatureAnswerSignal = 1u << 3,  // raises answerSignal with every answer
  kFeatureHostLocks = 1u << 4,     // counts hosts that died by their host locks
  kFeatureBuyRecord = 1u << 5,     // keeps the last buy answer in buySeq / buyTrade
  kFeatureAnswerEvent = 1u << 6,   // with kFeatureAnswerSignal: wakes answerSignal's waiters
                                   // through a named event (Windows), not a futex on the word
};

// requestCode while the terminal copies a request it took: any host reads it
// as still pending, and a host's withdrawal (CAS code -> 0) fails on it.
constexpr int32_t kTakingMarker = -42380;

// Byte-range locks on the bridge file, beyond the block (the file is 35840
// bytes): the terminal lock, then one byte per host lock slot.
constexpr int64_t kTerminalLockOffset = 0x8A00;
constexpr int64_t kHostLockOffset = kTerminalLockOffset + 1;
constexpr int kHostLockSlots = 64;

// One history bar as the host receives it. Float n is bar input n of the
// delivery, in the order 1, 2, 0, 3, 5, 6.
struct BarRecord {
  double time;  // OLE date, host time
  float in1;
  float in2;
  float in0;
  float in3;
  float in5;
  float in6;
};

struct alignas(8) BridgeBlock {
  int32_t heartbeat;
  int32_t hostLogins;
  int32_t ackLogins;
  int32_t timeShift;
  int32_t terminalWindow;
  int32_t requestCode;
  int32_t responseCode;
  char requestText[kTextSize];
  uint32_t requestSeq;
  double requestValues[kRequestValues];
  double responseValues[kResponseValues];
  uint32_t responseSeq;
  uint32_t terminalFeatures;
  uint32_t channelOwner;
  int32_t ownerTimeout;
  uint32_t answerSignal;
  uint32_t answerWaiters;
  int32_t lockingHosts;
  uint32_t featuresBeat;
  uint32_t buySeq;
  int32_t buyTrade;
  uint32_t hostLockChanges;
  uint8_t reserved01C4[4];
  double statusValues[kStatusValues];
  uint8_t reserved01F0[52];
  int32_t claimValue;
  int32_t pendingAsset;
  int32_t cycleAsset;
  char assetNames[kAssetSlots][kAssetNameSize];
  AssetQuote assetQuotes[kAssetSlots];
  int32_t barCount;
  uint8_t reserved6234[4];
  BarRecord bars[kBarSlots];
  char terminalLabel[kTextSize];
  int32_t magic;
  uint8_t reserved88BC[4];
};

static_assert(sizeof(AssetQuote) == 80);
static_assert(sizeof(BarRecord) == 32);
static_assert(offsetof(BarRecord, time) == 0);
static_assert(offsetof(BarRecord, in1) == 8);
static_assert(offsetof(BarRecord, in2) == 12);
static_assert(offsetof(BarRecord, in0) == 16);
static_assert(offsetof(BarRecord, in3) == 20);
static_assert(offsetof(BarRecord, in5) == 24);
static_assert(offsetof(BarRecord, in6) == 28);

static_assert(offsetof(BridgeBlock, heartbeat) == 0x0000);
static_assert(offsetof(BridgeBlock, hostLogins) == 0x0004);
static_assert(offsetof(BridgeBlock, ackLogins) == 0x0008);
static_assert(offsetof(BridgeBlock, timeShift) == 0x000C);
static_assert(offsetof(BridgeBlock, terminalWindow) == 0x0010);
static_assert(offsetof(BridgeBlock, requestCode) == 0x0014);
static_assert(offsetof(BridgeBlock, responseCode) == 0x0018);
static_assert(offsetof(BridgeBlock, requestText) == 0x001C);
static_assert(offsetof(BridgeBlock, requestSeq) == 0x011C);
static_assert(offsetof(BridgeBlock, responseSeq) == 0x0198);
static_assert(offsetof(BridgeBlock, terminalFeatures) == 0x019C);
static_assert(offsetof(BridgeBlock, channelOwner) == 0x01A0);
static_assert(offsetof(BridgeBlock, ownerTimeout) == 0x01A4);
static_assert(offsetof(BridgeBlock, answerSignal) == 0x01A8);
static_assert(offsetof(BridgeBlock, answerWaiters) == 0x01AC);
static_assert(offsetof(BridgeBlock, lockingHosts) == 0x01B0);
static_assert(offsetof(BridgeBlock, featuresBeat) == 0x01B4);
static_assert(offsetof(BridgeBlock, buySeq) == 0x01B8);
static_assert(offsetof(BridgeBlock, buyTrade) == 0x01BC);
static_assert(offsetof(BridgeBlock, hostLockChanges) == 0x01C0);
static_assert(offsetof(BridgeBlock, reserved01C4) == 0x01C4);
static_assert(offsetof(BridgeBlock, statusValues) == 0x01C4 + 4);
static_assert(offsetof(BridgeBlock, requestValues) == 0x0120);
static_assert(offsetof(BridgeBlock, responseValues) == 0x0170);
static_assert(offsetof(BridgeBlock, statusValues) == 0x01C8);
static_assert(offsetof(BridgeBlock, claimValue) == 0x0224);
static_assert(offsetof(BridgeBlock, pendingAsset) == 0x0228);
static_assert(offsetof(BridgeBlock, cycleAsset) == 0x022C);
static_assert(offsetof(BridgeBlock, assetNames) == 0x0230);
static_assert(offsetof(BridgeBlock, assetQuotes) == 0x1230);
static_assert(offsetof(BridgeBlock, barCount) == 0x6230);
static_assert(offsetof(BridgeBlock, bars) == 0x6238);
static_assert(offsetof(BridgeBlock, terminalLabel) == 0x87B8);
static_assert(offsetof(BridgeBlock, magic) == 0x88B8);
static_assert(sizeof(BridgeBlock) == kBlockSize);
// The tables end exactly where the next field begins.
static_assert(offsetof(BridgeBlock, assetQuotes) + sizeof(AssetQuote) * kAssetSlots ==
              offsetof(BridgeBlock, barCount));
static_assert(offsetof(BridgeBlock, bars) + sizeof(BarRecord) * kBarSlots ==
              offsetof(BridgeBlock, terminalLabel));

// --- shared-field access ---------------------------------------------------
// Every doubles table starts at a multiple of 8 and the view is page-aligned,
// so each field meets atomic_ref's alignment in the 32-bit build too.
static_assert(std::atomic_ref<int32_t>::is_always_lock_free);
static_assert(std::atomic_ref<double>::is_always_lock_free);
static_assert(std::atomic_ref<int32_t>::required_alignment <= 4);
static_assert(std::atomic_ref<double>::required_alignment <= 8);
static_assert(offsetof(BridgeBlock, requestValues) % 8 == 0 &&
              offsetof(BridgeBlock, responseValues) % 8 == 0 &&
              offsetof(BridgeBlock, statusValues) % 8 == 0 &&
              offsetof(BridgeBlock, assetQuotes) % 8 == 0 && offsetof(BridgeBlock, bars) % 8 == 0);

inline int32_t LoadRelaxed(const int32_t& f) {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(f)).load(std::memory_order_relaxed);
}
inline int32_t LoadAcquire(const int32_t& f) {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(f)).load(std::memory_order_acquire);
}
inline void StoreRelaxed(int32_t& f, int32_t v) {
  std::atomic_ref<int32_t>(f).store(v, std::memory_order_relaxed);
}
inline void StoreRelease(int32_t& f, int32_t v) {
  std::atomic_ref<int32_t>(f).store(v, std::memory_order_release);
}
inline uint32_t LoadRelaxed(const uint32_t& f) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(f)).load(std::memory_order_relaxed);
}
inline uint32_t LoadAcquire(const uint32_t& f) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(f)).load(std::memory_order_acquire);
}
inline void StoreRelaxed(uint32_t& f, uint32_t v) {
  std::atomic_ref<uint32_t>(f).store(v, std::memory_order_relaxed);
}
inline void StoreRelease(uint32_t& f, uint32_t v) {
  std::atomic_ref<uint32_t>(f).store(v, std::memory_order_release);
}
// Sequentially consistent: for the two sides of a wake-up, each of which
// must see the other's change or have its own seen (answerSignal with
// answerWaiters).
inline uint32_t LoadSeqCst(const uint32_t& f) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(f)).load(std::memory_order_seq_cst);
}
inline uint32_t FetchAddSeqCst(uint32_t& f, uint32_t v) {
  return std::atomic_ref<uint32_t>(f).fetch_add(v, std::memory_order_seq_cst);
}
inline uint32_t FetchSubSeqCst(uint32_t& f, uint32_t v) {
  return std::atomic_ref<uint32_t>(f).fetch_sub(v, std::memory_order_seq_cst);
}
inline double LoadRelaxed(const double& f) {
  return std::atomic_ref<double>(const_cast<double&>(f)).load(std::memory_order_relaxed);
}
inline double LoadAcquire(const double& f) {
  return std::atomic_ref<double>(const_cast<double&>(f)).load(std::memory_order_acquire);
}
inline void StoreRelaxed(double& f, double v) {
  std::atomic_ref<double>(f).store(v, std::memory_order_relaxed);
}
inline void StoreRelease(double& f, double v) {
  std::atomic_ref<double>(f).store(v, std::memory_order_release);
}

// Read-modify-writes. Each is a single atomic step on the shared word: of
// two processes changing it at once neither change is lost. CompareExchange
// stores desired only while the word holds *expected, and otherwise leaves
// the value it found in *expected; both results are acq_rel / acquire.
inline int32_t FetchAdd(int32_t& f, int32_t v) {
  return std::atomic_ref<int32_t>(f).fetch_add(v, std::memory_order_acq_rel);
}
inline uint32_t FetchAdd(uint32_t& f, uint32_t v) {
  return std::atomic_ref<uint32_t>(f).fetch_add(v, std::memory_order_acq_rel);
}
inline int32_t Exchange(int32_t& f, int32_t v) {
  return std::atomic_ref<int32_t>(f).exchange(v, std::memory_order_acq_rel);
}
inline uint32_t Exchange(uint32_t& f, uint32_t v) {
  return std::atomic_ref<uint32_t>(f).exchange(v, std::memory_order_acq_rel);
}
inline bool CompareExchange(int32_t& f, int32_t* expected, int32_t desired) {
  return std::atomic_ref<int32_t>(f).compare_exchange_strong(*expected, desired, std::memory_order_acq_rel,
                                                             std::memory_order_acquire);
}
inline bool CompareExchange(uint32_t& f, uint32_t* expected, uint32_t desired) {
  return std::atomic_ref<uint32_t>(f).compare_exchange_strong(*expected, desired, std::memory_order_acq_rel,
                                                              std::memory_order_acquire);
}

// Texts in the block are 8-bit bytes written by the other process; these
// read and write them a byte at a time through relaxed atomics, never past
// the field.
inline char LoadByte(const char& c) {
  return std::atomic_ref<char>(const_cast<char&>(c)).load(std::memory_order_relaxed);
}
inline void StoreByte(char& c, char v) { std::atomic_ref<char>(c).store(v, std::memory_order_relaxed); }
inline char LoadByteAcquire(const char& c) {
  return std::atomic_ref<char>(const_cast<char&>(c)).load(std::memory_order_acquire);
}
inline void StoreByteRelease(char& c, char v) { std::atomic_ref<char>(c).store(v, std::memory_order_release); }

// Length of the text in a field of size bytes, at most size (no NUL found).
inline size_t FieldLength(const char* field, size_t size) {
  size_t n = 0;
  while (n < size && LoadByte(field[n]) != 0) ++n;
  return n;
}

// Copies a field's text into out (cap bytes). Returns false, with out empty,
// when the text and its NUL do not fit cap or the field holds no NUL.
inline bool ReadField(const char* field, size_t size, char* out, size_t cap) {
  size_t n = FieldLength(field, size);
  if (cap == 0) return false;
  if (n >= size || n + 1 > cap) {
    out[0] = 0;
    return false;
  }
  for (size_t i = 0; i < n; ++i) out[i] = LoadByte(field[i]);
  out[n] = 0;
  return true;
}

// Writes text (len bytes, len < size) and its NUL into a field.
inline void WriteField(char* field, const char* text, size_t len) {
  for (size_t i = 0; i < len; ++i) StoreByte(field[i], text[i]);
  StoreByte(field[len], 0);
}

// What the terminal now serving the block announced: terminalFeatures while
// it is the terminal's own, else 0. An announcing terminal copies each new
// heartbeat into featuresBeat just before it raises heartbeat; a copy that
// knows only the layout raises heartbeat alone. So the announcement holds
// while featuresBeat is heartbeat or one ahead of it (a status delivery in
// progress), and goes void with the first status of a terminal that does not
// announce, even one started on a file an announcing terminal left behind.
inline uint32_t AnnouncedFeatures(const BridgeBlock* b) {
  // Acquire: pairs with the status delivery's release of heartbeat, which
  // comes after its store of featuresBeat.
  const uint32_t beat = static_cast<uint32_t>(LoadAcquire(b->heartbeat));
  const uint32_t echo = LoadRelaxed(b->featuresBeat);
  if (echo - beat > 1u) return 0;
  return LoadRelaxed(b->terminalFeatures);
}

// The attached block of this process, null when none is attached. One
// process is one side: the host's copy or the terminal's copy. Each side
// sets it from the view it holds, through SetAttachedBlock only.
extern BridgeBlock* g_block;
void SetAttachedBlock(BridgeBlock* b);

}  // namespace velmora

namespace velmora {
// Eight name bytes at once (asset look-ups); the slots are 8-byte aligned.
static_assert(std::atomic_ref<uint64_t>::is_always_lock_free);
inline uint64_t LoadRelaxed(const uint64_t& f) {
  return std::atomic_ref<uint64_t>(const_cast<uint64_t&>(f)).load(std::memory_order_relaxed);
}
inline float LoadRelaxed(const float& f) {
  return std::atomic_ref<float>(const_cast<float&>(f)).load(std::memory_order_relaxed);
}
inline void StoreRelaxed(float& f, float v) { std::atomic_ref<float>(f).store(v, std::memory_order_relaxed); }
static_assert(std::atomic_ref<float>::is_always_lock_free);
}  // namespace velmora

// --- read-modify-writes of the host-lock counters --------------------------
namespace velmora {
inline uint32_t AddAcqRel(uint32_t& f, uint32_t v) {
  return std::atomic_ref<uint32_t>(f).fetch_add(v, std::memory_order_acq_rel);
}
inline int32_t AddAcqRel(int32_t& f, int32_t v) {
  return std::atomic_ref<int32_t>(f).fetch_add(v, std::memory_order_acq_rel);
}
// Lowers the counter by up to n, never below 0; returns by how much.
inline int32_t LowerToZero(int32_t& f, int32_t n) {
  auto ref = std::atomic_ref<int32_t>(f);
  int32_t v = ref.load(std::memory_order_acquire);
  for (;;) {
    const int32_t by = v <= 0 ? 0 : (v < n ? v : n);
    if (by == 0) return 0;
    if (ref.compare_exchange_weak(v, v - by, std::memory_order_acq_rel, std::memory_order_acquire)) return by;
  }
}
}  // namespace velmora
