// Our host, loaded by path, against a terminal in another process that
// knows only the layout (velmora_layout_peer): it announces nothing, numbers
// no answer and takes requests by a plain store. Every export is served as
// the layout's rules say, on a fresh file and on one our terminal left
// behind with its announcement still in it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bridge/block.h"
#include "bridge/scratch.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "support/host_api.h"

namespace {

using testsupport::Api;

class LayoutPairTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (api_.module) {
      api_.Logout();
      api_.Unload();
    }
    if (peer_) PlatProcessFree(peer_);
  }
  bool StartPeer(const std::string& account) {
    ready_ = dir_.File("peer" + account + ".ready");
    const std::string peer = testsupport::NativePath(VELMORA_LAYOUT_PEER_PATH);
    const char* argv[] = {peer.c_str(), account.c_str(), ready_.c_str(), "60000", nullptr};
    peer_ = PlatProcessStart(argv);
    return peer_ && testsupport::WaitFor([&] { return bt::FileExists(ready_); }, 20000);
  }

  bt::ScratchDir dir_;
  PlatProcess* peer_ = nullptr;
  std::string ready_;
  Api api_;
};

std::vector<std::string> g_messages;
void VELMORA_HOSTCALL OnMessage(const char* text) { g_messages.emplace_back(text ? text : ""); }

double Date(int64_t seconds) { return static_cast<double>(seconds) / 86400.0 + 25569.0; }

TEST_F(LayoutPairTest, EveryExportIsServedByALayoutOnlyTerminal) {
  struct Case {
    const char* account;
    bool leftOver;
    int32_t poll;  // the host's poll interval: the layout's timing, or low-latency mode
  };
  for (const Case& c : {Case{"4400", false, 2}, Case{"4401", true, 2}, Case{"4402", false, 0},
                        Case{"4403", false, 20}}) {
    const bool leftOver = c.leftOver;
    SCOPED_TRACE(testing::Message() << (leftOver ? "on a file our terminal left" : "on a fresh file") << ", poll "
                                    << c.poll);
    const std::string account = c.account;
    if (leftOver) {
      // Our terminal's last state: the announcement and its echo in step.
      std::vector<unsigned char> file(35840, 0);
      velmora::BridgeBlock b{};
      b.heartbeat = 900;
      b.featuresBeat = 900;
      b.terminalFeatures = velmora::kFeatureAnswerSeq | velmora::kFeatureTakeMarker | velmora::kFeatureBuyRecord;
      b.requestSeq = 77;
      b.responseSeq = 77;
      std::memcpy(file.data(), &b, sizeof b);
      ASSERT_TRUE(bt::WriteFileBytes(dir_.File("mt4sock03" + account + ".sys"), file));
    }
    ASSERT_TRUE(StartPeer(account));
    ASSERT_TRUE(api_.Load(VELMORA_LIBRARY_PATH));
    g_messages.clear();
    api_.open(nullptr, &OnMessage, nullptr);
    ASSERT_EQ(api_.login(account.c_str(), "", "Demo", nullptr), 1) << testing::PrintToString(g_messages);
    api_.command(170, 5000);
    api_.command(169, c.poll);

    for (int n = 1; n <= 20; ++n) {
      SCOPED_TRACE(n);
      double price = 0;
      EXPECT_EQ(api_.buy("EUR/USD", n, 0.25, &price), n + 30);
      EXPECT_EQ(price, 1.25);

      double o[4] = {0, 0, 0, 0};
      EXPECT_EQ(api_.trade(n, &o[0], &o[1], &o[2], &o[3]), n);
      EXPECT_EQ(o[0], n + 0.25);
      EXPECT_EQ(o[3], n + 1.0);

      int32_t filled = 0;
      EXPECT_EQ(api_.sell(n + 1, 3, 0, &o[0], &o[1], &o[2], &filled), n + 1);
      EXPECT_EQ(o[0], n + 1.5);
      EXPECT_EQ(filled, n + 1);

      EXPECT_EQ(api_.stop(n, 1.5), 1);

      // Whole multiples of 1/128 day: the dates convert to these very seconds.
      const int64_t end = 675 * (2520000 + 8 * static_cast<int64_t>(n));
      VelmoraBar bars[4] = {};
      EXPECT_EQ(api_.history("EURUSD", Date(end - 86400), Date(end), 60, 3, bars), 3);
      EXPECT_NEAR(bars[0].time, Date(end), 1e-9);
      EXPECT_NEAR(bars[2].time, Date(end - 120), 1e-9);
      EXPECT_EQ(bars[2].in0, 60.0f);
      EXPECT_EQ(bars[2].in1, 2.0f);

      EXPECT_EQ(api_.command(1010, n), 1010.0 + n);
      const double array[4] = {static_cast<double>(n), 0, 0, 0};
      EXPECT_EQ(api_.command(281, reinterpret_cast<intptr_t>(array)), 281.0 + n);
      EXPECT_EQ(api_.command(180, reinterpret_cast<intptr_t>("note")), 1.0);
    }
    api_.Logout();
    api_.Unload();
    int32_t code = -1;
    ASSERT_EQ(PlatProcessWait(peer_, 20000, &code), 1);
    EXPECT_EQ(code, 0);
    PlatProcessFree(peer_);
    peer_ = nullptr;
  }
}

}  // namespace
