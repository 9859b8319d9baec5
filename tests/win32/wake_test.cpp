// The two sides in two processes under the real system: the child attaches
// through the library loaded by module name and waits on its wake window;
// this process opens the same file as the host does and wakes it.
#include <gtest/gtest.h>

#include <string>

#include "bridge/block.h"
#include "bridge/bridge_file.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "win32/peer.h"
#include "win32/win32_support.h"

namespace {

using velmora::BridgeBlock;

struct WakeCase {
  const char* name;
  bool hostKeepsView;  // still mapped when the terminal detaches
};

class Win32TwoProcesses : public testing::TestWithParam<WakeCase> {
 protected:
  void TearDown() override {
    view_.Reset();
    velmora::SetAttachedBlock(nullptr);
    if (child_) PlatProcessFree(child_);
  }
  PlatProcess* child_ = nullptr;
  velmora::BridgeView view_;
};

TEST_P(Win32TwoProcesses, HostWakesTheTerminalWindowOfAnotherProcess) {
  const WakeCase& c = GetParam();
  const std::string account = std::to_string(700000 + GetCurrentProcessId() % 100000) + (c.hostKeepsView ? "1" : "0");
  const std::string label = "Velmora wake peer " + account;
  const char* built = velmora::BuildBridgePath(1, account.c_str());
  ASSERT_NE(built, nullptr);
  const std::string path = built;
  ASSERT_EQ(path, win32test::ScratchTemp() + "mt4sock03" + account + ".sys");
  DeleteFileA(path.c_str());

  const std::string self = win32test::SelfPath();
  const char* argv[] = {self.c_str(), win32test::kPeerMode, account.c_str(), label.c_str(), nullptr};
  child_ = PlatProcessStart(argv);
  ASSERT_NE(child_, nullptr);

  // Wait (bounded, a minute) for the child's attach and status delivery.
  BridgeBlock* b = nullptr;
  int32_t code = -1;
  for (int tries = 0; tries < 3000 && !b; ++tries) {
    ASSERT_EQ(PlatProcessWait(child_, 0, &code), 0) << "the peer ended early with " << code;
    PlatSleepMs(20);
    int64_t size = 0;
    // Never created from here: only an existing file is opened.
    if (PlatStatFile(path.c_str(), &size) != PLAT_STAT_OK || size < velmora::kBlockSize) continue;
    if (velmora::OpenBridgeFile(path.c_str(), &view_) != velmora::kOpenOk) continue;
    auto* view = view_.Block();
    if (velmora::LoadAcquire(view->magic) == velmora::kMagic && velmora::LoadAcquire(view->heartbeat) > 0 &&
        velmora::LoadRelaxed(view->terminalWindow) != 0) {
      b = view;
    } else {
      view_.Reset();
    }
  }
  ASSERT_NE(b, nullptr) << "the peer never attached";
  EXPECT_EQ(velmora::LoadRelaxed(b->magic), velmora::kMagic);
  EXPECT_EQ(std::string(b->terminalLabel), label);
  EXPECT_EQ(velmora::LoadRelaxed(b->statusValues[0]), 1000.0);
  const auto window = static_cast<uint32_t>(velmora::LoadRelaxed(b->terminalWindow));

  const uint32_t wake = PlatRegisterWakeMessage("MetaTrader4_Internal_Message");
  ASSERT_GE(wake, 0xC000u);
  if (!c.hostKeepsView) view_.Reset();
  ASSERT_EQ(PlatPostWake(window, wake, 2, 1), 1);

  ASSERT_EQ(PlatProcessWait(child_, 60000, &code), 1) << "the peer did not end";
  if (!c.hostKeepsView) {
    EXPECT_EQ(code, win32test::kPeerOk);
    EXPECT_EQ(PlatStatFile(path.c_str(), nullptr), PLAT_STAT_MISSING);
    return;
  }
  // Detached while this process still maps the file: marked dead. Windows
  // refuses to delete a mapped file and MT4DeInit says so; Wine accepts the
  // delete and carries it out when the view goes.
  EXPECT_EQ(velmora::LoadAcquire(b->magic), 0);
  if (!win32test::UnderWine()) {
    EXPECT_EQ(code, win32test::kPeerDeInitFailed);
  }
  ASSERT_TRUE(code == win32test::kPeerOk || code == win32test::kPeerDeInitFailed) << code;
  view_.Reset();
  // Wine's delete takes effect once the last view is gone.
  EXPECT_EQ(PlatStatFile(path.c_str(), nullptr), code == win32test::kPeerOk ? PLAT_STAT_MISSING : PLAT_STAT_OK);
  DeleteFileA(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(, Win32TwoProcesses,
                         testing::Values(WakeCase{"HostGone", false}, WakeCase{"HostStillMapped", true}),
                         [](const testing::TestParamInfo<WakeCase>& p) { return std::string(p.param.name); });

}  // namespace
