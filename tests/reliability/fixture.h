// The fixtures of the two-process tests: a private temporary directory, the
// library loaded by path as this process's host side, and a terminal process
// for the test's account.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "bridge/block.h"
#include "platform/platform.h"
#include "reliability/harness.h"

namespace rel {

constexpr double kOleEpoch1970 = 25569.0;
constexpr double kDay = 86400.0;

inline double OleNow() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) /
             (kDay * 1000.0) +
         kOleEpoch1970;
}

// Offsets of the block fields the tests look at in the file.
constexpr size_t kHeartbeatAt = offsetof(velmora::BridgeBlock, heartbeat);
constexpr size_t kHostLoginsAt = offsetof(velmora::BridgeBlock, hostLogins);
constexpr size_t kAckLoginsAt = offsetof(velmora::BridgeBlock, ackLogins);
constexpr size_t kRequestCodeAt = offsetof(velmora::BridgeBlock, requestCode);
constexpr size_t kChannelOwnerAt = offsetof(velmora::BridgeBlock, channelOwner);
constexpr size_t kMagicAt = offsetof(velmora::BridgeBlock, magic);
constexpr size_t kLabelAt = offsetof(velmora::BridgeBlock, terminalLabel);

// The library loaded, not yet opened; the terminal not yet started. tag
// names the temporary directory.
class TwoProcess : public ::testing::Test {
 protected:
  explicit TwoProcess(const char* tag) : tag_(tag) {}

  void SetUp() override {
    ASSERT_TRUE(tmp_.Make(tag_));
    term_.tool = MTBRIDGE_PATH;
    term_.library = VELMORA_LIBRARY_PATH;
    term_.account = tmp_.account;
    term_.log = (std::filesystem::path(tmp_.dir) / "terminal.log").string();
    term_.ready = (std::filesystem::path(tmp_.dir) / "terminal.ready").string();
    g_events.Clear();
    g_events.onProgress = nullptr;
    ASSERT_TRUE(api_.Load(VELMORA_LIBRARY_PATH)) << VELMORA_LIBRARY_PATH;
  }

  void TearDown() override {
    g_events.onProgress = nullptr;
    if (api_.login) api_.Logout();
    term_.Free();
    // A fresh copy for the next test: its process state starts over.
    api_.Unload();
    tmp_.Remove();
  }

  std::string Bridge(bool real = false) const { return tmp_.BridgePath(term_.account, real); }

  FileBlock Block() const {
    FileBlock b;
    b.Read(Bridge());
    return b;
  }

  const char* tag_;
  TempDir tmp_;
  TerminalProcess term_;
  Api api_;
};

// The library opened with this process's message and progress callbacks.
class Reliability : public TwoProcess {
 protected:
  Reliability() : TwoProcess("reliability") {}

  void SetUp() override {
    TwoProcess::SetUp();
    if (HasFatalFailure()) return;
    char name[32] = {0};
    ASSERT_EQ(api_.open(name, OnMessage, OnProgress), 2);
  }

  // Logs in to the terminal's account, then sets the poll interval and the
  // timeout for every later wait (both are only taken while attached).
  bool Login(int timeoutMs, int pollMs, const char* type = "Demo") {
    if (api_.login(term_.account.c_str(), "", type, nullptr) != 1) return false;
    api_.command(169, pollMs);
    api_.command(170, timeoutMs);
    return api_.command(42, 0) == timeoutMs;
  }

  // Opens a fresh copy of the library, as a newly started host would.
  bool ReloadHost() {
    api_.Unload();
    if (!api_.Load(VELMORA_LIBRARY_PATH)) return false;
    char name[32] = {0};
    return api_.open(name, OnMessage, OnProgress) == 2;
  }
};

}  // namespace rel
