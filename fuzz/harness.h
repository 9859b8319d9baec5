// What both fuzzers share: a private temporary directory holding the
// terminal's bridge file, a fake clock under the platform's sleep and clock
// calls (waits cost nothing and a hook plays the other side between poll
// cycles), a reader that decodes the input, and checks that stop the run
// with a message when an export breaks its contract.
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

// Creates the private temporary directory (TMPDIR), installs the fake clock
// and attaches the terminal side once. Called from LLVMFuzzerInitialize.
void Init();

// Makes sure the harness's bridge file exists and is mapped (an input may
// have logged out, detached or deleted it) and returns the mapped view.
velmora::BridgeBlock* Attach();

// The path of the harness's bridge file.
const char* BridgePath();

// Deletes path unless it is the harness's own bridge file: a login to
// another account leaves an empty file behind.
void RemoveStrayFile(const char* path);

// --- fake clock ----------------------------------------------------------------
// A sleep advances the clock by the time asked, a yield by 1 microsecond;
// every sleep and yield counts as a tick and calls the hook. More ticks than
// kMaxTicks within one input is an endless wait.
constexpr uint64_t kMaxTicks = 4'000'000;
void ResetClock();
uint64_t Ticks();
void SetTickHook(void (*hook)(void* ctx), void* ctx);
// Wake messages the library posted (counted, never sent).
uint64_t Posts();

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
  // A value worth trying for a 32-bit integer argument: boundaries, codes,
  // slot and bar limits, or raw bits.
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
// the wait, bit 1 also changes the poll interval to (entry >> 2) - 16 ms.
void SetProgressSchedule(uint64_t schedule);
void MessageCallback(const char* text);
int32_t ProgressCallback(int32_t waiting);

}  // namespace fuzz
