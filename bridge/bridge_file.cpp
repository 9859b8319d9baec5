#include "bridge/bridge_file.h"

#include <cstring>

#include "bridge/block.h"
#include "platform/platform.h"

namespace velmora {

BridgeBlock* g_block = nullptr;
BridgeHandle* g_handle = nullptr;
int32_t g_isDemo = 1;

namespace {

char g_path[kPathSize];
uint32_t g_opens = 0;

bool Append(size_t& len, const char* s) {
  const size_t n = std::strlen(s);
  if (len + n + 1 > sizeof g_path) return false;
  std::memcpy(g_path + len, s, n + 1);
  len += n;
  return true;
}

bool AllDigits(const char* s) {
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// Releases what an open acquired before it failed, and returns code.
int Fail(int code, PlatSecurity* sec, PlatHandle file, PlatHandle mapping) {
  if (mapping != PLAT_NO_HANDLE) PlatCloseHandle(mapping);
  if (file != PLAT_NO_HANDLE) PlatCloseHandle(file);
  if (sec) PlatSecurityFree(sec);
  return code;
}

}  // namespace

const char* LastBridgePath() { return g_path; }

uint32_t BridgeOpenCount() { return g_opens; }

const char* BuildBridgePath(int demo, const char* account) {
  g_path[0] = 0;
  // The account text becomes part of a file name: only digits may reach it.
  if (account && !AllDigits(account)) return nullptr;
  size_t len = PlatTempPath(g_path, sizeof g_path);
  if (len == 0 || len >= sizeof g_path) {
    g_path[0] = 0;
    return nullptr;
  }
  g_path[len] = 0;
  if (!Append(len, demo ? "mt4sock03" : "mt4sock13") || (account && !Append(len, account)) ||
      !Append(len, ".sys")) {
    g_path[0] = 0;
    return nullptr;
  }
  return g_path;
}

int OpenBridgeFile(const char* path, OwnedFile* keep) {
  CloseBridgeFile();
  ++g_opens;
  if (!path) return kOpenFileFailed;

  auto* handle = static_cast<BridgeHandle*>(PlatAlloc(sizeof(BridgeHandle)));
  if (!handle) return kOpenNoHandle;
  handle->view = nullptr;
  handle->size = 0;
  g_handle = handle;

  int64_t fileSize = 0;
  bool isNew = false;
  switch (PlatStatFile(path, &fileSize)) {
    case PLAT_STAT_OK: break;
    case PLAT_STAT_MISSING:
      fileSize = kBlockSize;
      isNew = true;
      break;
    default: return kOpenStatFailed;
  }
  PlatSecurity* sec = PlatSecurityCreate();
  if (!sec) return kOpenNoSecurity;

  // The open refuses whatever is not a regular file of this user (a link, a
  // directory) before its size is looked at.
  PlatHandle file = PlatOpenFile(path, isNew ? 1 : 0, sec);
  if (file == PLAT_NO_HANDLE && isNew && PlatStatFile(path, &fileSize) == PLAT_STAT_OK) {
    // The other side created it between the query and the create: open
    // theirs as it is instead of zero-filling over it, once its zero-fill
    // has made it large enough.
    isNew = false;
    for (int wait = 0; wait < kFillWaitTries && fileSize < kBlockSize; ++wait) {
      PlatSleepMs(kFillWaitMs);
      if (PlatStatFile(path, &fileSize) != PLAT_STAT_OK) break;
    }
    file = PlatOpenFile(path, 0, sec);
  }
  if (file == PLAT_NO_HANDLE) return Fail(kOpenFileFailed, sec, PLAT_NO_HANDLE, PLAT_NO_HANDLE);

  // A file that cannot hold the block is never mapped as one; the size is
  // a 32-bit mapping size.
  if (fileSize < kBlockSize || fileSize > INT32_MAX) return Fail(kOpenMapFailed, sec, file, PLAT_NO_HANDLE);
  const auto size = static_cast<uint32_t>(fileSize);

  if (isNew) {
    static const char zeros[kZeroFillUnit] = {};
    for (uint32_t i = 0; i < size / kZeroFillUnit + 1; ++i)
      if (!PlatWriteFile(file, zeros, kZeroFillUnit)) {
        // The file is ours and cannot hold the block: it goes, or every
        // later open of this account would find it too short.
        Fail(kOpenFillFailed, sec, file, PLAT_NO_HANDLE);
        PlatDeleteFile(path);
        return kOpenFillFailed;
      }
  }

  // The mapping name is shared by every bridge. An object that already has
  // it is someone else's (another bridge between its create and close, or a
  // plant): never map it, wait a moment and try again.
  PlatHandle mapping = PLAT_NO_HANDLE;
  int made = PLAT_MAP_FAILED;
  for (int attempt = 0; attempt < kMappingTries; ++attempt) {
    made = PlatCreateMapping(file, size, kMappingName, sec, &mapping);
    if (made != PLAT_MAP_TAKEN) break;
    PlatSleepMs(kMappingRetryMs);
  }
  PlatSecurityFree(sec);
  if (made != PLAT_MAP_OK || mapping == PLAT_NO_HANDLE)
    return Fail(kOpenMapFailed, nullptr, file, PLAT_NO_HANDLE);

  void* view = PlatMapView(mapping, size);
  if (!view) return Fail(kOpenMapFailed, nullptr, file, mapping);

  // The view keeps the mapping alive; both handles go now, unless the
  // caller keeps the file for its locks.
  PlatCloseHandle(mapping);
  if (keep) {
    keep->Reset(file);
  } else {
    PlatCloseHandle(file);
  }
  handle->view = view;
  handle->size = static_cast<int32_t>(size);
  return kOpenOk;
}

void CloseBridgeFile() {
  BridgeHandle* handle = g_handle;
  if (!handle) return;
  g_handle = nullptr;
  if (handle->view) PlatUnmapView(handle->view, static_cast<uint32_t>(handle->size));
  PlatFree(handle);
}

}  // namespace velmora
