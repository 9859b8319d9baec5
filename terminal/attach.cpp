#include <cstring>

#include "bridge/block.h"
#include "bridge/bridge_file.h"
#include "platform/platform.h"
#include "terminal/terminal.h"

namespace velmora {

namespace {
char g_account[kAccountSize];
}

const char* TerminalAccount() { return g_account; }

int32_t TerminalInit(int32_t demo, const char* label, const char* account) {
  // The account text names the file MT4DeInit deletes: one that does not fit
  // the account buffer would make it delete another account's file.
  // A block attached by an earlier MT4Init goes dead before it is let go:
  // no host may keep trading on a bridge nobody serves.
  if (g_block) StoreRelease(g_block->magic, 0);
  g_block = nullptr;
  if (account && strnlen(account, kAccountSize) >= kAccountSize) return 0;
  const char* path = BuildBridgePath(demo, account);
  if (!path || OpenBridgeFile(path) != kOpenOk || !g_handle || !g_handle->view) return 0;
  BridgeBlock* b = static_cast<BridgeBlock*>(g_handle->view);
  g_block = b;
  AnswerSignalAttach();

  // The announcement holds from the first status on (AnnouncedFeatures):
  // featuresBeat follows heartbeat from here.
  StoreRelaxed(b->terminalFeatures, kTerminalFeatures);
  StoreRelaxed(b->featuresBeat, static_cast<uint32_t>(LoadRelaxed(b->heartbeat)));
  // Marks the block live first; a host checks magic before anything else.
  StoreRelease(b->magic, kMagic);
  StoreRelease(b->timeShift, 0);
  StoreRelease(b->pendingAsset, 0);
  StoreRelease(b->cycleAsset, 0);
  StoreRelease(b->hostLogins, 0);
  StoreRelease(b->claimValue, 0);

  if (label) WriteField(b->terminalLabel, label, strnlen(label, kTextSize - 1));
  if (account) {
    const size_t n = std::strlen(account);
    std::memcpy(g_account, account, n + 1);
  } else {
    g_account[0] = 0;
  }
  g_isDemo = demo ? 1 : 0;
  g_takenSeq = 0;
  return 1;
}

int32_t TerminalDeInit() {
  BridgeBlock* b = g_block;
  g_block = nullptr;
  // Dead before it goes: a host still attached sees magic 0 on its next call.
  if (b) StoreRelease(b->magic, 0);
  AnswerSignalDetach();
  CloseBridgeFile();
  const char* path = BuildBridgePath(g_isDemo, g_account);
  if (!path) return -1;
  return PlatDeleteFile(path) ? 0 : -1;
}

}  // namespace velmora
