// The answer signal. A terminal that announces kFeatureAnswerSignal adds 1
// to answerSignal after each answer's responseCode store, and wakes the
// signal's waiters when answerWaiters is not 0. A host blocks on it only
// while counted in answerWaiters. The wake-up is a futex on answerSignal
// natively and a named event under Windows (kFeatureAnswerEvent): a native
// process cannot reach a Windows process's event, nor the other way round.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bridge/block.h"
#include "platform/platform.h"

namespace velmora {

// Whether the terminal that announced these features can wake a host of
// this build.
inline bool AnswerSignalReachable(uint32_t features) {
  if ((features & kFeatureAnswerSignal) == 0) return false;
  return ((features & kFeatureAnswerEvent) != 0) == (PlatSignalIsEvent() != 0);
}

// The event's name: "VelmoraAnswer-" and the bridge file's name, so one
// per bridge. False when the path has no file name or the name does not fit.
inline bool AnswerSignalName(const char* bridgePath, char* out, size_t cap) {
  if (!bridgePath || !out || cap == 0) return false;
  const char* file = bridgePath;
  for (const char* p = bridgePath; *p; ++p)
    if (*p == '\\' || *p == '/') file = p + 1;
  if (!*file) return false;
  const int n = std::snprintf(out, cap, "VelmoraAnswer-%s", file);
  return n > 0 && static_cast<size_t>(n) < cap;
}

}  // namespace velmora
