// The bridge file: one per MetaTrader account in the temporary directory,
// zero-filled at creation, mapped read-write by both sides.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace velmora {

constexpr int kPathSize = 512;
constexpr uint32_t kZeroFillUnit = 1024;
constexpr const char* kMappingName = "42380";

// OpenBridgeFile results.
enum : int {
  kOpenOk = 0,
  kOpenStatFailed = -1,      // status query failed, not because the file is missing
  kOpenNoSecurity = -2,      // no memory for the security descriptor
  kOpenNoHandle = -3,        // no memory for the handle record
  kOpenFileFailed = -4,      // opening or creating the file failed
  kOpenFillFailed = -5,      // zero-fill write failed
  kOpenMapFailed = -6,       // mapping or view failed, the name was taken, or
                             // the existing file is too short to hold the block
};

// The mapped view of a bridge file and its size: the heap record one open
// makes.
struct BridgeHandle {
  void* view;
  int32_t size;
};

// Builds <temp>mt4sock03|13<account>.sys into the process's path buffer and
// returns it. Null when the temporary directory is unknown, the account text
// holds anything but decimal digits, or the path does not fit 512 bytes.
const char* BuildBridgePath(int demo, const char* account);

// The path buffer as the last BuildBridgePath left it.
const char* LastBridgePath();

// An open file handle that this process owns: closed when replaced, reset
// or destroyed, so every path that drops it releases the handle and with it
// the byte-range locks taken on it.
class OwnedFile {
 public:
  OwnedFile() = default;
  explicit OwnedFile(PlatHandle h) : h_(h) {}
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  OwnedFile(OwnedFile&& o) noexcept : h_(o.Release()) {}
  OwnedFile& operator=(OwnedFile&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
  }
  ~OwnedFile() { Reset(); }

  PlatHandle Get() const { return h_; }
  bool Valid() const { return h_ != PLAT_NO_HANDLE; }
  // Gives the handle up without closing it.
  PlatHandle Release() {
    const PlatHandle h = h_;
    h_ = PLAT_NO_HANDLE;
    return h;
  }
  void Reset(PlatHandle h = PLAT_NO_HANDLE) {
    if (h_ != PLAT_NO_HANDLE && h_ != h) PlatCloseHandle(h_);
    h_ = h;
  }

 private:
  PlatHandle h_ = PLAT_NO_HANDLE;
};

struct BridgeBlock;

// A mapped view that its holder owns: unmapped and its record freed when it
// is replaced, reset or destroyed. Null when nothing is mapped. Each side
// holds one (the host's login, the terminal's attachment).
class BridgeView {
 public:
  BridgeView() = default;
  BridgeView(const BridgeView&) = delete;
  BridgeView& operator=(const BridgeView&) = delete;
  BridgeView(BridgeView&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  BridgeView& operator=(BridgeView&& o) noexcept {
    if (this != &o) {
      Reset();
      h_ = o.h_;
      o.h_ = nullptr;
    }
    return *this;
  }
  ~BridgeView() { Reset(); }

  bool Valid() const { return h_ != nullptr; }
  BridgeBlock* Block() const { return h_ ? static_cast<BridgeBlock*>(h_->view) : nullptr; }
  // The whole mapped file, the block at its start.
  unsigned char* Bytes() const { return h_ ? static_cast<unsigned char*>(h_->view) : nullptr; }
  int32_t Size() const { return h_ ? h_->size : 0; }
  void Reset();

 private:
  friend int OpenBridgeFile(const char*, BridgeView*, OwnedFile*);
  BridgeHandle* h_ = nullptr;
};

// Creates or opens the file and maps it into *view; kOpenOk or a negative
// code above. The view held before is let go first, so a holder never has
// two. On failure nothing of the open is left (*view null, no handle open).
// With keep given, the file handle is handed to it instead of being closed.
int OpenBridgeFile(const char* path, BridgeView* view, OwnedFile* keep = nullptr);

// How many times a mapping name found taken is tried again, and the pause
// between tries: a legitimate opener holds the name for microseconds.
constexpr int kMappingTries = 20;
constexpr int32_t kMappingRetryMs = 2;

// How long an open that lost the create to the other side waits for that
// side's zero-fill to complete.
constexpr int kFillWaitTries = 50;
constexpr int32_t kFillWaitMs = 1;

}  // namespace velmora

namespace velmora {
// 1 when the current login (host) or attach (terminal) is for a demo
// account; selects the file-name prefix. Initially 1.
extern int32_t g_isDemo;
}  // namespace velmora
