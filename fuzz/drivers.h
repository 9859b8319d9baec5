// The per-export drivers both fuzzers call. Each decodes its arguments from
// the input (heap buffers of exactly the documented size, null where the
// input asks), calls the export and checks its contract: results in range,
// no out-parameter written where the contract says none is, nothing written
// past a count, and in the block only the fields the export's side owns
// (Verify). The fuzzers differ in the block they start from and in who
// plays the other side; what a call must do is checked here, once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "exports/velmora.h"
#include "harness.h"

namespace fuzz {

// How many values MT4Respond reads for a code.
int RespondCount(int32_t code);
// Commands whose parameter is a pointer; *doubles is how many doubles an
// array one takes (0 for a text).
bool PointerCommand(int32_t command, int* doubles);
// A timeout long enough to matter but short enough that a wait nobody
// answers ends quickly; negative values stay (they switch the waits off).
// 1-8 s stay too: a waiting host takes over a stalled channel owner only
// after a grace of a second, and the idle fast-forward makes such a wait a
// few dozen cycles.
int32_t BoundTimeout(int32_t ms);
// A header's timeout byte: 0-64 ms, and 250-255 for 2-7 s.
int32_t TimeoutFromByte(uint8_t b);

// --- terminal side ---------------------------------------------------------------
struct Taken {
  int32_t code;
  const char* text;      // 256 bytes, or null when not given
  const double* values;  // 10 values, or null when not given
};
// MT4Command with a text buffer and a values array, either of which may be
// left out. The buffers are heap blocks of exactly their size, kept from
// call to call: valid until the next Take.
Taken Take(bool withText = true, bool withValues = true);
// MT4Respond; values (RespondCount(code) of them) may be null.
void Deliver(int32_t code, intptr_t reserved, const double* values);
// MT4Init for the account: 0 or 1; on 1 a live block holding the label.
int32_t Attach(int32_t demo, const char* label, size_t labelLen, const char* account);
// MT4DeInit: 0 or -1; no block attached after 0, the one before after -1
// (a refused terminal releases nothing).
int32_t Detach();

// --- host side ---------------------------------------------------------------------
enum class AssetKind { kSubscribe, kRead, kEither };
// Input: the name, a byte whose bit 0 asks for the price (kEither only),
// a byte whose bits 0-7 ask for the eight further out-parameters.
void Asset(Reader& in, AssetKind kind);

struct BuyArgs {
  std::unique_ptr<char[]> asset;
  size_t len;
  int32_t amount;
  double stop;
  std::unique_ptr<double[]> price;
};
// Input: the name, amount, stop distance, a byte whose bit 0 asks for the price.
BuyArgs ReadBuy(Reader& in);
int32_t Buy(BuyArgs& a);

struct HistoryArgs {
  std::unique_ptr<char[]> asset;
  size_t len;
  double start, end;
  int32_t period, maxBars;
  bool haveOut;
  size_t records;  // the records of the out-array: maxBars, at most 4096
  std::unique_ptr<VelmoraBar[]> out;
};
// Input: the name, start, end, period, bar limit, a byte (0: no out-array).
HistoryArgs ReadHistory(Reader& in);
int32_t History(HistoryArgs& a);

// Input: the trade id, a byte whose bits 0-3 ask for the out-parameters.
void Trade(Reader& in);
// Input: id, amount, limit, a byte whose bits 0-2 ask for the doubles and
// bit 3 for the filled amount.
void Sell(Reader& in);
// Input: id, stop.
void Stop(Reader& in);
// Input: a byte whose bit 0 passes a time, the time.
void Time(Reader& in);
// Input: the account text, a byte whose bits 0-2 ask for the figures.
void Account(Reader& in);

// BrokerCommand with a number; 169 and 170 must keep the value given (a
// timeout is then shortened with BoundTimeout), a claim returns 0 or its value.
double CommandNumber(int32_t command, int64_t parameter);
// BrokerCommand with a text (may be null) of len characters.
void CommandText(int32_t command, const char* text, size_t len);
// Input: a byte (255: a null array), then the doubles.
void CommandArray(int32_t command, int doubles, Reader& in);

// BrokerLogin (a null user logs out): 0 or 1, and 1 only for an account
// number on a live bridge.
int32_t Login(const char* user, const char* password, const char* type, char* accounts);

}  // namespace fuzz
