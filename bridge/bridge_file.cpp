#include "bridge/bridge_file.h"

#include <cstring>

#include "bridge/block.h"
#include "platform/platform.h"

namespace velmora {

BridgeBlock* g_block = nullptr;
int32_t g_isDemo = 1;

namespace {

char g_path[kPathSize];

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

// The security record of one open, freed when the open ends or gives it up.
class OwnedSecurity {
 public:
  OwnedSecurity() : sec_(PlatSecurityCreate()) {}
  OwnedSecurity(const OwnedSecurity&) = delete;
  OwnedSecurity& operator=(const OwnedSecurity&) = delete;
  ~OwnedSecurity() { Reset(); }
  PlatSecurity* Get() const { return sec_; }
  void Reset() {
    if (sec_) PlatSecurityFree(sec_);
    sec_ = nullptr;
  }

 private:
  PlatSecurity* sec_;
};

// Creates or opens the file and maps its view into handle. Whatever it
// acquired is released again when it fails; the file handle goes to keep
// when given.
int MapBridgeFile(const char* path, OwnedFile* keep, BridgeHandle* handle) {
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
  OwnedSecurity sec;
  if (!sec.Get()) return kOpenNoSecurity;

  // The open refuses whatever is not a regular file of this user (a link, a
  // directory) before its size is looked at.
  OwnedFile file(PlatOpenFile(path, isNew ? PLAT_CREATE_NEW : PLAT_OPEN_EXISTING, sec.Get()));
  if (!file.Valid() && isNew && PlatStatFile(path, &fileSize) == PLAT_STAT_OK) {
    // The other side created it between the query and the create: open
    // theirs as it is instead of zero-filling over it, once its zero-fill
    // has made it large enough.
    isNew = false;
    for (int wait = 0; wait < kFillWaitTries && fileSize < kBlockSize; ++wait) {
      PlatSleepMs(kFillWaitMs);
      if (PlatStatFile(path, &fileSize) != PLAT_STAT_OK) break;
    }
    file.Reset(PlatOpenFile(path, PLAT_OPEN_EXISTING, sec.Get()));
  }
  if (!file.Valid()) return kOpenFileFailed;

  // A file that cannot hold the block is never mapped as one; the size is
  // a 32-bit mapping size.
  if (fileSize < kBlockSize || fileSize > INT32_MAX) return kOpenMapFailed;
  const auto size = static_cast<uint32_t>(fileSize);

  if (isNew) {
    static const char zeros[kZeroFillUnit] = {};
    for (uint32_t i = 0; i < size / kZeroFillUnit + 1; ++i)
      if (!PlatWriteFile(file.Get(), zeros, kZeroFillUnit)) {
        // The file is ours and cannot hold the block: it goes, or every
        // later open of this account would find it too short.
        file.Reset();
        sec.Reset();
        PlatDeleteFile(path);
        return kOpenFillFailed;
      }
  }

  // The mapping name is shared by every bridge. An object that already has
  // it is someone else's (another bridge between its create and close, or a
  // plant): never map it, wait a moment and try again.
  PlatHandle rawMapping = PLAT_NO_HANDLE;
  int made = PLAT_MAP_FAILED;
  for (int attempt = 0; attempt < kMappingTries; ++attempt) {
    made = PlatCreateMapping(file.Get(), size, kMappingName, sec.Get(), &rawMapping);
    if (made != PLAT_MAP_TAKEN) break;
    PlatSleepMs(kMappingRetryMs);
  }
  sec.Reset();
  if (made != PLAT_MAP_OK) rawMapping = PLAT_NO_HANDLE;
  OwnedFile mapping(rawMapping);
  if (!mapping.Valid()) return kOpenMapFailed;

  void* view = PlatMapView(mapping.Get(), size);
  if (!view) return kOpenMapFailed;

  // The view keeps the mapping alive; both handles go now, unless the
  // caller keeps the file for its locks.
  mapping.Reset();
  if (keep) {
    keep->Reset(file.Release());
  } else {
    file.Reset();
  }
  handle->view = view;
  handle->size = static_cast<int32_t>(size);
  return kOpenOk;
}

}  // namespace

const char* LastBridgePath() { return g_path; }

void SetAttachedBlock(BridgeBlock* b) { g_block = b; }

void BridgeView::Reset() {
  BridgeHandle* handle = h_;
  if (!handle) return;
  h_ = nullptr;
  if (handle->view) PlatUnmapView(handle->view, static_cast<uint32_t>(handle->size));
  PlatFree(handle);
}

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

int OpenBridgeFile(const char* path, BridgeView* view, OwnedFile* keep) {
  view->Reset();
  if (!path) return kOpenFileFailed;

  auto* handle = static_cast<BridgeHandle*>(PlatAlloc(sizeof(BridgeHandle)));
  if (!handle) return kOpenNoHandle;
  handle->view = nullptr;
  handle->size = 0;
  const int rc = MapBridgeFile(path, keep, handle);
  if (rc != kOpenOk) {
    // Nothing of a failed open stays: a view is held only when mapped.
    PlatFree(handle);
    return rc;
  }
  view->h_ = handle;
  return kOpenOk;
}

}  // namespace velmora
