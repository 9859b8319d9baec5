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
    g_terminal = TerminalHold{};
    SetAttachedBlock(nullptr);
  }
  BridgeBlock* Block() { return g_block; }
  // What the expert does when it is re-initialised.
  void Park() {
    const double none[5] = {};
    MT4Respond(kCodeReinit, 0, none);
    ASSERT_EQ(MT4DeInit(), 0);
  }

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
  StoreRelease(b->channelOwner, 0x5EEDu);  // a host that died owning the channel
  StoreRelease(b->requestCode, 175);
  StoreRelease(b->responseCode, 174);
  StoreRelease(b->barCount, 12);
  StoreRelease(b->terminalWindow, 655);
  g_terminal = TerminalHold{};
  SetAttachedBlock(nullptr);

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
  EXPECT_EQ(LoadAcquire(b->channelOwner), 0u);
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
  // Each attach after the first resumes a parked bridge, whose label stays.
  ASSERT_EQ(MT4Init(1, "first", "123"), 1);
  Park();
  ASSERT_EQ(MT4Init(1, nullptr, "123"), 1);
  EXPECT_STREQ(Block()->terminalLabel, "first") << "a null label leaves the field alone";

  const std::string longLabel(300, 'L');
  Park();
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

  const std::vector<std::string> refused = {std::string(256, '9'), std::string(1000, '9'), std::string("12a"),
                                            std::string("../77"), std::string("77.sys")};
  for (const std::string& account : refused) {
    SCOPED_TRACE(account.substr(0, 20));
    EXPECT_EQ(MT4Init(1, "L", account.c_str()), 0);
    EXPECT_EQ(Block(), nullptr);
    EXPECT_EQ(MT4Command(nullptr, nullptr), 0);
    char text[256] = "untouched";
    EXPECT_EQ(MT4Command(text, nullptr), 0);
    EXPECT_NE(std::string(text).find("account text"), std::string::npos) << text;
  }

  // While attached, a refused attach leaves the attachment as it was.
  ASSERT_EQ(MT4Init(0, "L", "77"), 1);
  BridgeBlock* attached = Block();
  const std::string kept = dir_.File("mt4sock1377.sys");
  for (const std::string& account : refused) {
    SCOPED_TRACE(account.substr(0, 20));
    EXPECT_EQ(MT4Init(1, "L", account.c_str()), 0);
    EXPECT_EQ(Block(), attached);
    EXPECT_EQ(LoadAcquire(attached->magic), 42380);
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
  struct Case {
    faults::Op op;
    const char* reason;  // part of what MT4Command hands over afterwards
  };
  const Case cases[] = {{faults::Op::Stat, "cannot open"},     {faults::Op::Alloc, "cannot open"},
                        {faults::Op::Security, "cannot open"}, {faults::Op::Open, "cannot open"},
                        {faults::Op::Write, "cannot open"},    {faults::Op::Mapping, "cannot open"},
                        {faults::Op::View, "cannot open"},     {faults::Op::Lock, "cannot lock"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    // A parked bridge first: the attach for another account releases it,
    // and a failure after that must not leave the pointer to its view.
    ASSERT_EQ(MT4Init(1, "L", "1"), 1);
    Park();
    faults::Fail(c.op);
    EXPECT_EQ(MT4Init(1, "L", "2"), 0);
    faults::Clear();
    EXPECT_EQ(Block(), nullptr);
    EXPECT_FALSE(g_terminal.view.Valid());
    EXPECT_FALSE(bt::FileExists(dir_.File("mt4sock031.sys"))) << "the parked bridge was not released";
    char text[256] = "untouched";
    double values[10] = {};
    EXPECT_EQ(MT4Command(text, values), 0);
    EXPECT_NE(std::string(text).find(c.reason), std::string::npos) << text;
    const double status[6] = {1, 2, 3, 4, 5, 6};
    MT4Respond(171, 0, status);  // must not write to the released view
    EXPECT_EQ(MT4DeInit(), -1) << "nothing is held";
    // A file the failed open made stays for the next attach, whose lock it
    // is not.
    std::remove(dir_.File("mt4sock032.sys").c_str());
  }
  // The next attach succeeds and clears the reason.
  ASSERT_EQ(MT4Init(1, "L", "2"), 1);
  ASSERT_EQ(MT4DeInit(), 0);
  char text[256] = "untouched";
  EXPECT_EQ(MT4Command(text, nullptr), 0);
  EXPECT_STREQ(text, "");
}

TEST_F(AttachTest, DetachHoldingNothingDeletesNothing) {
  const std::string current = dir_.File("mt4sock1377.sys");
  std::vector<unsigned char> live(35840, 0);
  live[0x88B8] = 0x8C;
  live[0x88B9] = 0xA5;
  // Never attached; detached already; after a failed attach: the file the
  // account state names stays as it is.
  ASSERT_TRUE(bt::WriteFileBytes(current, live));
  EXPECT_EQ(MT4DeInit(), -1);
  std::remove(current.c_str());
  ASSERT_EQ(MT4Init(0, "L", "77"), 1);
  ASSERT_EQ(MT4DeInit(), 0);
  ASSERT_TRUE(bt::WriteFileBytes(current, live));
  EXPECT_EQ(MT4DeInit(), -1);
  faults::Fail(faults::Op::Open);
  ASSERT_EQ(MT4Init(1, "L", "88"), 0);
  faults::Clear();
  EXPECT_EQ(MT4DeInit(), -1);
  EXPECT_EQ(bt::ReadFileBytes(current), live);
}

TEST_F(AttachTest, FailedDeletionStillMarksTheBlockDeadAndReleasesIt) {
  const int64_t handles = bt::OpenHandleCount();
  ASSERT_EQ(MT4Init(1, "L", "123"), 1);
  const std::string path = dir_.File("mt4sock03123.sys");
  faults::Fail(faults::Op::Delete);
  EXPECT_EQ(MT4DeInit(), -1);
  faults::Clear();
  EXPECT_EQ(Block(), nullptr);
  EXPECT_FALSE(g_terminal.view.Valid());
  if (handles >= 0) { EXPECT_EQ(bt::OpenHandleCount(), handles); }
  if (bt::MappingCount(path) >= 0) { EXPECT_EQ(bt::MappingCount(path), 0); }
  const std::vector<unsigned char> f = bt::ReadFileBytes(path);
  ASSERT_EQ(f.size(), 35840u);
  EXPECT_EQ(bt::At<int32_t>(f, 0x88B8), 0);
  // Released: a later detach holds nothing and leaves the dead file; the
  // next attach takes it again.
  EXPECT_EQ(MT4DeInit(), -1);
  EXPECT_TRUE(bt::FileExists(path));
  ASSERT_EQ(MT4Init(1, "L", "123"), 1);
  EXPECT_EQ(MT4DeInit(), 0);
  EXPECT_FALSE(bt::FileExists(path));
}


}  // namespace
