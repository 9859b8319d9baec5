// Broker commands (BrokerCommand's numbers), how each one packs its
// parameter, and the positions of the quote and bar values: written once
// here, read by the library, by mtbridge's simulated terminal and by its
// host script parser.
#pragma once

#include <cstdint>

#include "bridge/block.h"

namespace velmora {

// Commands the library serves itself; every other number is forwarded to
// the bridge expert as request 179.
enum : int32_t {
  kCmdPollInterval = 41,      // result: the poll interval in ms
  kCmdTimeout = 42,           // result: the timeout in ms
  kCmdSetPollInterval = 169,  // poll interval <- parameter
  kCmdSetTimeout = 170,       // timeout <- parameter
  kCmdClaim = 171,            // claim token (claimValue)
  kCmdText = 180,             // parameter is a text for the expert, sent as 160
};

// How a command's parameter crosses: a text into requestText, or that many
// doubles of the array at the parameter into request values 1 and on.
struct CommandPacking {
  int doubles;
  bool text;
};

struct CommandRange {
  int32_t first, last;
  CommandPacking packing;
};

// Numbers not listed carry their parameter as one number in request value 1.
inline constexpr CommandRange kCommandPackings[] = {
    {131, 131, {0, true}},   {180, 189, {0, true}},   {4000, 4999, {0, true}},
    {135, 135, {1, false}},  {280, 280, {5, false}},  {281, 281, {4, false}},
    {282, 282, {3, false}},  {283, 289, {5, false}},  {3000, 3999, {8, false}},
};

constexpr CommandPacking PackingOf(int32_t command) {
  for (const CommandRange& r : kCommandPackings)
    if (command >= r.first && command <= r.last) return r.packing;
  return {0, false};
}

// The quote values of an asset answer (170), per amount unit, in the
// bridge expert's convention.
enum QuoteValue : int {
  kQuoteBid = 0,
  kQuoteSpread = 1,
  kQuoteAsk = 2,
  kQuotePoint = 3,
  kQuotePointValue = 4,
  kQuoteUnits = 5,  // contract units
  kQuoteMargin = 6,
  kQuoteSwapLong = 7,
  kQuoteSwapShort = 8,
  kQuoteVolume = 9,  // tick volume of the minute
};

// The values of a bar answer (173), as the expert sends them.
enum BarValue : int {
  kBarOpen = 0,
  kBarHigh = 1,
  kBarLow = 2,
  kBarClose = 3,
  kBarTime = 4,  // open time, terminal seconds
  kBarSpread = 5,
  kBarVolume = 6,  // tick volume
};

}  // namespace velmora
