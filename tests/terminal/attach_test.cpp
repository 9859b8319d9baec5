// MT4Init and MT4DeInit: the account's file is created or reused, marked
// live and labelled; detaching marks it dead and deletes it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/block.h"
#include "bridge/bridge_file.h"
#include "bridge/scratch.h"
#include "exports/velmora.h"
#include "support/faults.h"
#include "terminal/terminal.h"

using namespace velmora;

namespace {

class AttachTest : public ::testing::Test {
 protected:
  void TearDown() override {
    faults::Clear();
    MT4DeInit();
    CloseBridgeFile();
    g_block = nullptr;
  }
  BridgeBlock* Block() { return g_block; }

  bt::ScratchDir dir_;
};

TEST_F(AttachTest, CreatesTheAccountsFileLiveAndLabelled) {
  struct Case {
    int32_t demo;
    const char* account;
    const char* file;
  };
  for (const Case& c : {Case{1, "123", "mt4sock03123.sys"}, Case{0, "123", "mt4sock13123.sys"},
                        Case{5, nullptr, "mt4sock03.sys"}, Case{0, nullptr, "mt4sock13.sys"}}) {
    SCOPED_TRACE(c.file);
    const std::string path = dir_.File(c.file);
    ASSERT_EQ(MT4Init(c.demo, "MetaTrader 4 - Demo", c.account), 1);
    ASSERT_NE(Block(), nullptr);
    EXPECT_EQ(g_isDemo, c.demo ? 1 : 0);
    const std::vector<unsigned char> f = bt::ReadFileBytes(path);
    ASSERT_EQ(f.size(), 35840u);
    EXPECT_EQ(bt::At<int32_t>(f, 0x88B8), 42380);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[0x87B8])), "MetaTrader 4 - Demo");

    EXPECT_EQ(MT4DeInit(), 0);
    EXPECT_EQ(Block(), nullptr);
    EXPECT_FALSE(bt::FileExists(path));
    if (bt::MappingCount(path) >= 0) { EXPECT_EQ(bt::MappingCount(path), 0); }
  }
}

TEST_F(AttachTest, FileFromAnEarlierRunKeepsNamesQuotesAndCounters) {
  // An earlier run that ended without MT4DeInit.
  ASSERT_EQ(MT4Init(1, "old label", "123"), 1);
  BridgeBlock* b = Block();
  WriteField(b->assetNames[0], "EUR/USD", 7);
  WriteField(b->assetNames[255], "GER30", 5);
  for (int k = 0; k < 10; ++k) b->assetQuotes[0].values[k] = 1.0 + k;
  StoreRelease(b->heartbeat, 7);
  StoreRelease(b->hostLogins, 2);
  StoreRelease(b->ackLogins, 2);
  StoreRelease(b->timeShift, 3600);
  StoreRelease(b->pendingAsset, 5);
  StoreRelease(b->cycleAsset, 4);
  StoreRelease(b->claimValue, 9);
  StoreRelease(b->requestCode, 175);
  StoreRelease(b->responseCode, 174);
  StoreRelease(b->barCount, 12);
  StoreRelease(b->terminalWindow, 655);
  CloseBridgeFile();
  g_block = nullptr;

  ASSERT_EQ(MT4Init(1, "new label", "123"), 1);
  b = Block();
  ASSERT_NE(b, nullptr);
  // Set again by every attach.
  EXPECT_EQ(LoadAcquire(b->magic), 42380);
  EXPECT_EQ(LoadAcquire(b->timeShift), 0);
  EXPECT_EQ(LoadAcquire(b->pendingAsset), 0);
  EXPECT_EQ(LoadAcquire(b->cycleAsset), 0);
  EXPECT_EQ(LoadAcquire(b->hostLogins), 0);
  EXPECT_EQ(LoadAcquire(b->claimValue), 0);
  EXPECT_STREQ(b->terminalLabel, "new label");
  // Kept as the file holds them.
  EXPECT_STREQ(b->assetNames[0], "EUR/USD");
  EXPECT_STREQ(b->assetNames[255], "GER30");
  for (int k = 0; k < 10; ++k) EXPECT_EQ(b->assetQuotes[0].values[k], 1.0 + k);
  EXPECT_EQ(LoadAcquire(b->heartbeat), 7);
  EXPECT_EQ(LoadAcquire(b->ackLogins), 2);
  EXPECT_EQ(LoadAcquire(b->requestCode), 175);
  EXPECT_EQ(LoadAcquire(b->responseCode), 174);
  EXPECT_EQ(LoadAcquire(b->barCount), 12);
  EXPECT_EQ(LoadAcquire(b->terminalWindow), 655);

  // ackLogins survived: the hosts of the earlier run are announced gone.
  char text[256];
  double values[10];
  EXPECT_EQ(MT4Command(text, values), 160);
  EXPECT_STREQ(text, "Velmora Disconnected!");
  EXPECT_EQ(LoadAcquire(b->ackLogins), 0);
  EXPECT_EQ(MT4Command(text, values), 0);
}

TEST_F(AttachTest, LabelIsOptionalAndCutToItsField) {
  ASSERT_EQ(MT4Init(1, "first", "123"), 1);
  ASSERT_EQ(MT4Init(1, nullptr, "123"), 1);
  EXPECT_STREQ(Block()->terminalLabel, "first") << "a null label leaves the field alone";

  const std::string longLabel(300, 'L');
  ASSERT_EQ(MT4Init(1, longLabel.c_str(), "123"), 1);
  EXPECT_EQ(std::string(Block()->terminalLabel), std::string(255, 'L'));
  EXPECT_EQ(Block()->terminalLabel[255], 0);
  EXPECT_EQ(LoadAcquire(Block()->magic), 42380) << "the label ran into magic";
}

TEST_F(AttachTest, AccountThatCannotNameTheFileIsRefused) {
  // A long account that fits the account buffer and a file name.
  const std::string fits(200, '9');
  ASSERT_EQ(MT4Init(1, "L", fits.c_str()), 1);
  EXPECT_TRUE(bt::FileExists(dir_.File("mt4sock03" + fits + ".sys")));
  EXPECT_STREQ(TerminalAccount(), fits.c_str());
  ASSERT_EQ(MT4DeInit(), 0);
  EXPECT_FALSE(bt::FileExists(dir_.File("mt4sock03" + fits + ".sys")));

  ASSERT_EQ(MT4Init(0, "L", "77"), 1);
  const std::string kept = dir_.File("mt4sock1377.sys");
  for (const std::string& account : {std::string(256, '9'), std::string(1000, '9'), std::string("12a"),
                                     std::string("../77"), std::string("77.sys")}) {
    SCOPED_TRACE(account.substr(0, 20));
    EXPECT_EQ(MT4Init(1, "L", account.c_str()), 0);
    EXPECT_EQ(Block(), nullptr);
    EXPECT_EQ(MT4Command(nullptr, nullptr), 0);
  }
  // Nothing was created for the refused texts, and detaching still deletes
  // the file of the last successful attach.
  EXPECT_EQ(MT4DeInit(), 0);
  EXPECT_FALSE(bt::FileExists(kept));
  EXPECT_EQ(bt::FileNames(dir_.Path()), std::vector<std::string>{});
}

TEST_F(AttachTest, NullAccountClearsTheAccountBuffer) {
  ASSERT_EQ(MT4Init(1, "L", "55"), 1);
  ASSERT_EQ(MT4DeInit(), 0);
  ASSERT_EQ(MT4Init(1, "L", nullptr), 1);
  EXPECT_STREQ(TerminalAccount(), "");
  // A bystander with the earlier account's name stays.
  const std::string bystander = dir_.File("mt4sock0355.sys");
  ASSERT_TRUE(bt::WriteFileBytes(bystander, std::vector<unsigned char>(35840, 0)));
  EXPECT_EQ(MT4DeInit(), 0);
  EXPECT_FALSE(bt::FileExists(dir_.File("mt4sock03.sys")));
  EXPECT_TRUE(bt::FileExists(bystander));
}

TEST_F(AttachTest, FailedAttachLeavesNoBlockAttached) {
  const faults::Op ops[] = {faults::Op::Stat,  faults::Op::Alloc,   faults::Op::Security, faults::Op::Open,
                            faults::Op::Write, faults::Op::Mapping, faults::Op::View};
  for (faults::Op op : ops) {
    SCOPED_TRACE(static_cast<int>(op));
    // Attached to one file first: a failing second attach must not leave the
    // pointer to the view it released.
    ASSERT_EQ(MT4Init(1, "L", "1"), 1);
    faults::Fail(op);
    EXPECT_EQ(MT4Init(1, "L", "2"), 0);
    faults::Clear();
    EXPECT_EQ(Block(), nullptr);
    EXPECT_TRUE(g_handle == nullptr || g_handle->view == nullptr);
    char text[256] = "untouched";
    double values[10] = {};
    EXPECT_EQ(MT4Command(text, values), 0);
    EXPECT_STREQ(text, "untouched");
    const double status[6] = {1, 2, 3, 4, 5, 6};
    MT4Respond(171, 0, status);  // must not write to the released view
    // The failed attach did not change the state detaching uses.
    EXPECT_EQ(MT4DeInit(), 0);
    EXPECT_FALSE(bt::FileExists(dir_.File("mt4sock031.sys")));
    std::remove(dir_.File("mt4sock032.sys").c_str());
  }
}

TEST_F(AttachTest, DetachWithoutAttachDeletesTheFileOfTheCurrentState) {
  ASSERT_EQ(MT4Init(0, "L", "77"), 1);
  ASSERT_EQ(MT4DeInit(), 0);
  // The state (real account 77) stays; a failed attach for another account
  // does not change it.
  faults::Fail(faults::Op::Open);
  ASSERT_EQ(MT4Init(1, "L", "88"), 0);
  faults::Clear();
  const std::string current = dir_.File("mt4sock1377.sys");
  std::vector<unsigned char> live(35840, 0);
  live[0x88B8] = 0x8C;
  live[0x88B9] = 0xA5;
  ASSERT_TRUE(bt::WriteFileBytes(current, live));

  // First with a delete that fails: no block was attached, so none is changed.
  faults::Fail(faults::Op::Delete);
  EXPECT_EQ(MT4DeInit(), -1);
  faults::Clear();
  EXPECT_EQ(bt::ReadFileBytes(current), live);
  EXPECT_EQ(MT4DeInit(), 0);
  EXPECT_FALSE(bt::FileExists(current));
  EXPECT_EQ(MT4DeInit(), -1) << "nothing left to delete";
}

TEST_F(AttachTest, FailedDeletionStillMarksTheBlockDeadAndReleasesIt) {
  ASSERT_EQ(MT4Init(1, "L", "123"), 1);
  const std::string path = dir_.File("mt4sock03123.sys");
  const int64_t handles = bt::OpenHandleCount();
  faults::Fail(faults::Op::Delete);
  EXPECT_EQ(MT4DeInit(), -1);
  faults::Clear();
  EXPECT_EQ(Block(), nullptr);
  EXPECT_EQ(g_handle, nullptr);
  if (handles >= 0) { EXPECT_EQ(bt::OpenHandleCount(), handles); }
  if (bt::MappingCount(path) >= 0) { EXPECT_EQ(bt::MappingCount(path), 0); }
  const std::vector<unsigned char> f = bt::ReadFileBytes(path);
  ASSERT_EQ(f.size(), 35840u);
  EXPECT_EQ(bt::At<int32_t>(f, 0x88B8), 0);
  // A later detach retries the deletion.
  EXPECT_EQ(MT4DeInit(), 0);
  EXPECT_FALSE(bt::FileExists(path));
}

TEST_F(AttachTest, AttachingAgainHoldsOneView) {
  ASSERT_EQ(MT4Init(1, "L", "123"), 1);
  const int64_t handles = bt::OpenHandleCount();
  ASSERT_EQ(MT4Init(1, "L", "123"), 1);
  ASSERT_EQ(MT4Init(1, "L", "123"), 1);
  const std::string path = dir_.File("mt4sock03123.sys");
  if (handles >= 0) { EXPECT_EQ(bt::OpenHandleCount(), handles); }
  if (bt::MappingCount(path) >= 0) { EXPECT_EQ(bt::MappingCount(path), 1); }
  EXPECT_EQ(Block(), g_handle->view);
  EXPECT_EQ(MT4DeInit(), 0);
}

}  // namespace
