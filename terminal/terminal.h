// The terminal side: what the bridge expert calls inside the terminal.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bridge/block.h"
#include "bridge/bridge_file.h"

namespace velmora {

constexpr const char* kDllVersion = "V4.23";
constexpr size_t kAccountSize = 256;

// The additions this copy announces in terminalFeatures when it attaches.
constexpr uint32_t kTerminalFeatures = kFeatureAnswerSeq | kFeatureTakeMarker | kFeatureBuyRecord |
                                       kFeatureLiveLock | kFeatureHostLocks | kFeatureAnswerSignal
#ifdef _WIN32
                                       | kFeatureAnswerEvent
#endif
    ;

// A terminal lock found held is tried again this often before MT4Init
// refuses: a host testing the lock on Windows holds it for an instant.
constexpr int kLockTries = 25;
constexpr int32_t kLockRetryMs = 2;
// How often MT4Command counts the host locks held.
constexpr uint64_t kHostCountEveryMicros = 1000000;

// What this process holds of its bridge, from MT4Init until MT4DeInit
// releases it (a parked bridge keeps both): the view, whose block is the
// attached one while served, and the file handle that keeps the terminal
// lock.
struct TerminalHold {
  BridgeView view;
  OwnedFile file;
  bool parked = false;   // MT4DeInit after kCodeReinit: kept for the next MT4Init
  bool reinit = false;   // kCodeReinit came: the next MT4DeInit parks
  uint64_t lastHostCount = 0;
};
extern TerminalHold g_terminal;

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

// The answer signal (bridge/answer_signal.h): made ready for the bridge just
// attached, let go at detach, raised after each answer.
void AnswerSignalAttach();
void AnswerSignalDetach();
void RaiseAnswerSignal(BridgeBlock* b);

// The account text MT4Init kept for MT4DeInit.
const char* TerminalAccount();

// MT4Respond(kCodeReinit): the next MT4DeInit parks the bridge.
void TerminalReinit();
// True when calls of this thread go to the attached block: one is attached
// and this thread's last MT4Init was not refused (a second expert of the
// same terminal process, on its own thread, never reaches the first's block).
bool TerminalServes();
// The reason the last MT4Init failed, "" when none did since the last success.
const char* TerminalRefusal();
// Uncounts hosts that died while logged in, at most once per
// kHostCountEveryMicros: lockingHosts above the host locks held.
void TerminalCountHosts();

}  // namespace velmora
