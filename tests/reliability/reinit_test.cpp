// A bridge expert re-initialised (chart or input change) while a host is
// logged in: the host goes on without a new login. The expert is
// velmora_terminal_peer in its "reinit" mode; this process is the host.
#include <string>

#include "reliability/fixture.h"

namespace rel {
namespace {

class Reinit : public Reliability {
 protected:
  void TearDown() override {
    if (peer_) PlatProcessFree(peer_);
    Reliability::TearDown();
  }
  PlatProcess* peer_ = nullptr;
};

TEST_F(Reinit, LoggedInHostGoesOnWithoutANewLogin) {
  const char* argv[] = {TERMINAL_PEER_PATH, VELMORA_LIBRARY_PATH, term_.account.c_str(), "peer", "reinit", nullptr};
  peer_ = PlatProcessStart(argv);
  ASSERT_NE(peer_, nullptr);
  ASSERT_TRUE(WaitFor([&] { return Login(5000, 10); }, 20000));
  g_events.Clear();

  // The first buy is answered, then the expert parks and resumes; the
  // second is posted while it is parked and waits in the block.
  for (int n = 0; n < 2; ++n) {
    SCOPED_TRACE(n);
    double price = 0;
    EXPECT_EQ(api_.buy("EUR/USD", 2, 0.005, &price), 77);
    EXPECT_EQ(price, 1.2345);
    double t = OleNow();
    EXPECT_EQ(api_.time(&t), 2) << "the bridge looked dead";
  }
  EXPECT_EQ(Block().Int(kHostLoginsAt), 1);
  EXPECT_EQ(Block().Int(kMagicAt), velmora::kMagic);
  EXPECT_FALSE(Contains(g_events.messages, " connected")) << "the host logged in again";

  api_.Logout();
  int32_t code = -1;
  ASSERT_EQ(PlatProcessWait(peer_, 30000, &code), 1);
  EXPECT_EQ(code, 0) << "see the peer's message";
  PlatProcessFree(peer_);
  peer_ = nullptr;
}

}  // namespace
}  // namespace rel
