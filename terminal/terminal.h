// The terminal side: what the bridge expert calls inside the terminal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bridge/block.h"

namespace velmora {

constexpr const char* kDllVersion = "V4.23";
constexpr size_t kAccountSize = 256;

// The additions this copy announces in terminalFeatures when it attaches.
constexpr uint32_t kTerminalFeatures = kFeatureAnswerSeq | kFeatureTakeMarker | kFeatureBuyRecord;

int32_t TerminalInit(int32_t demo, const char* label, const char* account);
int32_t TerminalDeInit();
int32_t TerminalCommand(char* text, double* values);
void TerminalRespond(int32_t code, const double* values);

// Copies a name of at most size bytes into the process's 256-byte scratch
// buffer, removes its first '/', and returns the buffer.
const char* StripFirstSlash(const char* name, size_t size);

// The number of the request MT4Command handed over last (0: none yet);
// answers carry it back to the host.
extern uint32_t g_takenSeq;

// The account text MT4Init kept for MT4DeInit.
const char* TerminalAccount();

}  // namespace velmora
