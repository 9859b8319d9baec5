// What both fuzzers share: where the block of an input lives, a fake clock
// under the platform's sleep and clock calls (waits cost nothing and a hook
// plays the other side between poll cycles), the table of who may write
// which field of the block and its check, a reader that decodes the input,
// and checks that stop the run with a message when an export breaks its
// contract. The per-export drivers built on it are in drivers.h.
//
// Both sides' code runs in this one process: the host side's exports and
// the terminal side's exports work on the same attached block in turn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "bridge/block.h"

namespace fuzz {

// The account of the harness's bridge file (demo): mt4sock031.sys.
constexpr const char* kAccount = "1";

// Creates the private temporary directory (TMPDIR) and installs the fake
// clock. Called from LLVMFuzzerInitialize.
void Init();

// --- where an input's block lives ----------------------------------------------
// Memory: a heap block of exactly 35008 bytes is the attached block (reads
// past its end are caught) and the bridge file cannot be opened: the handle
// allocation of every open fails, so a login to another account or an
// MT4Init fails at once and nothing touches the file system. Byte-range
// locks are answered without the system: a lock test finds the terminal
// lock and the host lock slots held as the input's fingerprint has them.
// File: the harness's bridge file, opened and mapped by the library itself,
// holds the block; logins, MT4Init and MT4DeInit open, map and delete real
// files. One input in kFileShare takes the file route, chosen by a
// fingerprint of the whole input (every mutation draws anew), so that path
// stays covered while the rest never touches the file system. Each input
// carries a nonce byte the seeds use to pick their route.
enum class Route : uint8_t { kMemory, kFile };
constexpr uint64_t kFileShare = 64;
Route RouteOf(const uint8_t* data, size_t size);

// A live bridge as our terminal leaves it, in image: attached by MT4Init
// (label "fuzz"), a status delivered, one host logged in and acknowledged,
// three subscribed assets with quotes. Built once at start through the
// harness's bridge file.
void BuildLiveBlock(uint8_t image[]);

// Attaches this input's block holding image (kBlockSize bytes), resets the
// host's state to a login to kAccount and the clock, and tracks the block
// for the ownership checks. Null when the file route cannot attach.
velmora::BridgeBlock* BeginInput(Route route, const void* image);
// This input's block again after a call detached it (the file route
// attaches the bridge file anew), holding image when one is given, and
// tracked with its contents.
velmora::BridgeBlock* Reattach(const void* image = nullptr);
// Detaches the heap block (kept for the next input).
void EndInput();
Route CurrentRoute();

// Deletes path unless it is the harness's own bridge file: a login to
// another account leaves an empty file behind.
void RemoveStrayFile(const char* path);

// --- fake clock ----------------------------------------------------------------
// A sleep advances the clock by the time asked, a yield by 1 microsecond;
// every sleep and yield counts as a tick and calls the hook. More ticks than
// kMaxTicks within one input is an endless wait.
//
// The hook returns false when it has nothing to play: nothing will change
// the block before the host's wait ends on its own. From then on to the end
// of the host call the wait only passes time: each sleep or yield advances
// the clock by at least kIdleStepMs, and a positive poll interval below it
// is raised to it (and restored when the call returns), so a 4-second quote
// wait takes 16 cycles instead of 4000. The waits' code and the progress
// callback still run every cycle.
constexpr uint64_t kMaxTicks = 4'000'000;
constexpr int32_t kIdleStepMs = 250;
uint64_t Ticks();
void SetTickHook(bool (*hook)(void* ctx), void* ctx);
// Wake messages the library posted (counted, never sent).
uint64_t Posts();

// Brackets one host export call: ends the idle fast-forward at its end and
// marks that writes to the block are the host's until a terminal call runs.
class HostCall {
 public:
  HostCall();
  ~HostCall();
  HostCall(const HostCall&) = delete;
  HostCall& operator=(const HostCall&) = delete;
  // Whether a terminal call ran during this host call.
  bool TerminalPlayed() const;

 private:
  uint64_t terminalCalls_;
};
bool InHostCall();
// Counts a terminal-side call; TerminalCalls() is the count so far.
void CountTerminalCall();
uint64_t TerminalCalls();

// --- who writes which field -------------------------------------------------------
// Each export writes only the fields of the block its side owns. One row
// per field in ownership.cpp names the writers allowed to change it; a
// field without a row (the reserved stretches) is written by nobody.
enum Writer : uint32_t {
  kNobody = 0,
  kHost = 1u << 0,    // any host export
  kTake = 1u << 1,    // MT4Command
  kAnswer = 1u << 2,  // MT4Respond with a request's answer (any other code)
  kStatus = 1u << 3,  // MT4Respond 171
  kQuote = 1u << 4,   // MT4Respond 170: only the quote slot cycleAsset named
  kBar = 1u << 5,     // MT4Respond 173: only the bar slot barCount named
  kAttach = 1u << 6,  // MT4Init
};

// Checks that every byte of the tracked block that changed since the last
// check lies in a field one of writers may write (quoteSlot and barSlot, when
// in range, are the one quote and bar slot kQuote and kBar may write), takes
// the changes as the new state, and then tracks g_block if a call attached
// another block. A call that mapped or unmapped a file leaves nothing to
// compare: the new block is tracked as it is.
void Verify(uint32_t writers, const char* what, long long code, int quoteSlot = -1, int barSlot = -1);
// A slot argument that lets kQuote or kBar write any slot of its table.
constexpr int kAnySlot = -2;
// Whether each terminal call is checked on its own (the default), or the
// terminal calls played inside a host call are checked together with it at
// its end, as writes of the host and of any terminal call: coarser, and
// cheaper for a fuzzer whose terminal answers on every poll cycle.
void CheckEachTerminalCall(bool each);
bool EachTerminalCall();
// The writes since the last check, as far as the current call may have made
// them: the host's inside a host call, nobody's outside.
inline uint32_t Pending() { return InHostCall() ? kHost : kNobody; }
// The other process's own store into a field of g_block, taken into the
// tracked state at once.
void Poke(int32_t& field, int32_t v);
void Poke(double& field, double v);
void Poke(float& field, float v);

// --- failures ----------------------------------------------------------------
// Prints the broken contract and aborts: libFuzzer keeps the input.
[[noreturn]] void Fail(const char* what, long long a = 0, long long b = 0);

// --- input ---------------------------------------------------------------------
// Reads the input front to back; past its end every read gives zeros.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t pos;

  bool AtEnd() const { return pos >= size; }
  uint8_t Byte();
  uint32_t U32();
  uint64_t U64();
  // A value worth trying for a 32-bit integer argument or field: boundaries,
  // codes, slot and bar limits, the taking marker, feature bits, or raw bits.
  int32_t Int();
  // A pointer-sized number: the Int() palette, 64-bit extremes, or raw bits.
  int64_t Wide();
  // A double worth trying: NaN, infinities, huge, tiny, -0, integer
  // boundaries, or raw bits.
  double Double();
  // An OLE date worth trying: epoch, today, the ends of the 32-bit seconds
  // range and beyond, NaN, infinities, or any Double().
  double Date();
};

// The block fuzzer's block: a base (0 zeros, 1 live, 2 every byte 0xFF,
// else generator bytes seeded by the next 8 bytes of the input) and
// patches over it, decoded into image (fuzz_block.cpp describes the format).
void ReadBlock(Reader& in, const uint8_t* live, uint8_t* image);

// Heap copies of exactly the size an export is documented to take, so
// AddressSanitizer reports any access past them.
template <class T>
std::unique_ptr<T[]> Buffer(size_t n) {
  return std::unique_ptr<T[]>(new T[n]);
}

// A text of exactly len characters and its NUL on the heap (len + 1 bytes),
// or null. Chooses among fixed names, digits, long runs, slashes and raw bytes.
std::unique_ptr<char[]> Text(Reader& in, bool allowNull, size_t* lenOut = nullptr);

// A bit pattern written over out-parameters before a call: a cell that
// still holds it after the call was not written.
constexpr uint64_t kUntouched = 0x7FF4DEADBEEF5A5Aull;  // a NaN no export produces
void MarkUntouched(void* p, size_t bytes);
bool Untouched(const void* p, size_t bytes);

// Message and progress callbacks for BrokerOpen. The message callback checks
// that every text is terminated inside the 1024-byte message buffer. The
// progress callback answers from an 8-byte schedule: bit 0 of the entry ends
// the wait, bit 1 also changes the poll interval to (entry >> 2) - 16 ms;
// an entry 0xF0-0xFF instead logs the host out (bit 2) and in again to
// kAccount (bit 3) from inside the wait.
void SetProgressSchedule(uint64_t schedule);
void MessageCallback(const char* text);
int32_t ProgressCallback(int32_t waiting);

}  // namespace fuzz
