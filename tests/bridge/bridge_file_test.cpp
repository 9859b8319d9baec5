// Creating, opening, mapping and releasing the bridge file, with every
// failure of the OS driven through the platform's call table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/block.h"
#include "bridge/bridge_file.h"
#include "bridge/scratch.h"
#include "support/faults.h"

using namespace velmora;

namespace {

// Each test opens a path in dir_ through OpenBridgeFile into view_, then compares three things:
// the returned code, the state of the view, and what is left on disk and in the process.
// BuildBridgePath puts its files in dir_, so the tests can prepare a file there beforehand or read
// it back afterwards.
class BridgeFileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // A test that stops at a failed ASSERT may leave a fault armed; clearing it here keeps it out
    // of the next test.
    faults::Clear();
    view_.Reset();
  }

  // Returns a copy, so the text stays usable when a later BuildBridgePath call replaces or empties
  // the last path. Pass only accounts that are accepted: a refused one yields nullptr, from which
  // no std::string may be built.
  std::string Path(const char* account = "123") { return BuildBridgePath(1, account); }

  bt::ScratchDir dir_;
  BridgeView view_;
};

// Nothing of a failed open is left in the process.
void ExpectNothingHeld(const BridgeView& view, const std::string& path, int64_t handlesBefore) {
  EXPECT_FALSE(view.Valid());
  // A negative count means the platform cannot tell, and the check is skipped. The caller has to
  // take handlesBefore ahead of the open, or a leaked handle would be part of the baseline.
  if (handlesBefore >= 0) { EXPECT_EQ(bt::OpenHandleCount(), handlesBefore) << "a handle leaked"; }
  const int64_t maps = bt::MappingCount(path);
  if (maps >= 0) { EXPECT_EQ(maps, 0) << "a view is still mapped"; }
  // On Windows this also means the file can be deleted: it is opened
  // without delete sharing.
  const int held = bt::FileHeldOpen(path);
  // The answer is also -1 when the file no longer exists, as after a failed fill, so that case
  // rests on the handle count.
  if (held >= 0) { EXPECT_EQ(held, 0) << "a handle of the failed open is still open on the file"; }
}

TEST_F(BridgeFileTest, MissingFileIsCreatedZeroFilledAndMappedAtBlockSize) {
  const std::string path = Path();
  ASSERT_FALSE(bt::FileExists(path));
  ASSERT_EQ(OpenBridgeFile(path.c_str(), &view_), kOpenOk);
  ASSERT_TRUE(view_.Valid());
  ASSERT_NE(view_.Bytes(), nullptr);
  // A new file is mapped for the block alone, 35008 bytes, although the file has 35840; an
  // existing file is mapped at its full size.
  EXPECT_EQ(view_.Size(), kBlockSize);
  // 35 blocks of 1024 zero bytes.
  EXPECT_EQ(bt::FileSize(path), 35840);
  const std::vector<unsigned char> file = bt::ReadFileBytes(path);
  ASSERT_EQ(file.size(), 35840u);
  for (unsigned char c : file) ASSERT_EQ(c, 0);
  // The handles are closed once the view exists; one view is mapped.
  const int64_t maps = bt::MappingCount(path);
  if (maps >= 0) { EXPECT_EQ(maps, 1); }
}

TEST_F(BridgeFileTest, ExistingFileKeepsItsContentsAndSize) {
  struct Case {
    const char* name;
    size_t size;
  };
  for (const Case& c : {Case{"created here before", 35840}, Case{"exactly one block", 35008},
                        Case{"larger than any", 70001}}) {
    SCOPED_TRACE(c.name);
    const std::string path = Path();
    std::vector<unsigned char> bytes(c.size);
    // Neighbouring bytes differ (1, 8, 15, ... 253, then 260 cut to 4), so shifted, zeroed or
    // partly copied contents show up in the comparison.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    ASSERT_TRUE(bt::WriteFileBytes(path, bytes));

    ASSERT_EQ(OpenBridgeFile(path.c_str(), &view_), kOpenOk);
    ASSERT_NE(view_.Bytes(), nullptr);
    EXPECT_EQ(view_.Size(), static_cast<int32_t>(c.size));
    const auto* view = view_.Bytes();
    EXPECT_EQ(std::vector<unsigned char>(view, view + c.size), bytes);
    // Every round uses the same path, so the view has to go before the next round rewrites the
    // file at another size.
    view_.Reset();
    EXPECT_EQ(bt::ReadFileBytes(path), bytes);
  }
}

TEST_F(BridgeFileTest, FileTooShortForTheBlockIsRefused) {
  // 35007 is one byte less than the block. 0 shows that an empty file counts as existing and is
  // not filled like a missing one; 1024 is the size a new file has after the first of its 35
  // writes.
  for (size_t size : {size_t{0}, size_t{1}, size_t{1024}, size_t{35007}}) {
    SCOPED_TRACE(size);
    const std::string path = Path();
    const std::vector<unsigned char> bytes(size, 0x5A);
    ASSERT_TRUE(bt::WriteFileBytes(path, bytes));
    const int64_t handles = bt::OpenHandleCount();
    EXPECT_EQ(OpenBridgeFile(path.c_str(), &view_), kOpenMapFailed);
    ExpectNothingHeld(view_, path, handles);
    // Neither grown nor rewritten.
    EXPECT_EQ(bt::ReadFileBytes(path), bytes);
  }
}

TEST_F(BridgeFileTest, EachFaultGivesItsCodeAndAFailedOpenReleasesEverything) {
  // nth counts calls of op from 1, so Write with 20 lets 19 units (19456 bytes) reach the file
  // before the failure. fileExists prepares a full-size file of 0x11 bytes, which must survive the
  // failure unchanged.
  struct Case {
    const char* name;
    faults::Op op;
    int nth;
    bool fileExists;
    int code;
    bool leavesFile;  // a missing file is created (and filled) before the failure;
                    // one that could not be filled is deleted again
  };
  // Most steps are failed both with and without a file present, because the outcome on disk
  // differs. Up to and including the fill, a failure leaves no new file behind; once the fill is
  // complete, a mapping or view failure keeps the file, since the next open can use it as it is.
  const Case cases[] = {
      {"status query", faults::Op::Stat, 1, true, kOpenStatFailed, true},
      {"status query, file missing", faults::Op::Stat, 1, false, kOpenStatFailed, false},
      {"security descriptor", faults::Op::Security, 1, false, kOpenNoSecurity, false},
      {"security descriptor, existing file", faults::Op::Security, 1, true, kOpenNoSecurity, true},
      {"handle record", faults::Op::Alloc, 1, false, kOpenNoHandle, false},
      {"handle record, existing file", faults::Op::Alloc, 1, true, kOpenNoHandle, true},
      {"open existing", faults::Op::Open, 1, true, kOpenFileFailed, true},
      {"create", faults::Op::Open, 1, false, kOpenFileFailed, false},
      {"first zero-fill write", faults::Op::Write, 1, false, kOpenFillFailed, false},
      {"a middle zero-fill write", faults::Op::Write, 20, false, kOpenFillFailed, false},
      {"last zero-fill write", faults::Op::Write, 35, false, kOpenFillFailed, false},
      // The zero fill is exactly 35 writes: failing a 36th changes nothing.
      {"no 36th zero-fill write", faults::Op::Write, 36, false, kOpenOk, true},
      {"mapping, new file", faults::Op::Mapping, 1, false, kOpenMapFailed, true},
      {"mapping, existing file", faults::Op::Mapping, 1, true, kOpenMapFailed, true},
      {"view, new file", faults::Op::View, 1, false, kOpenMapFailed, true},
      {"view, existing file", faults::Op::View, 1, true, kOpenMapFailed, true},
      {"mapping name taken every time", faults::Op::MappingTaken, 1, true, kOpenMapFailed, true},
  };
  // Each case that runs gets its own account, from 101 on, so a file left by one case never makes
  // the next case's missing file exist.
  int account = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!faults::Supported(c.op)) continue;
    const std::string acc = std::to_string(++account);
    const std::string path = Path(acc.c_str());
    if (c.fileExists) { ASSERT_TRUE(bt::WriteFileBytes(path, std::vector<unsigned char>(35840, 0x11))); }

    const int64_t handles = bt::OpenHandleCount();
    // A name that is taken just once is waited out and the open succeeds, so this fault has to
    // repeat on every try to reach the error code.
    faults::Fail(c.op, c.nth, c.op == faults::Op::MappingTaken);
    EXPECT_EQ(OpenBridgeFile(path.c_str(), &view_), c.code);
    // Needed before the reopen below: in the 36th-write case the fault was never reached and would
    // still be armed.
    faults::Clear();
    if (c.code != kOpenOk) ExpectNothingHeld(view_, path, handles);
    EXPECT_EQ(bt::FileExists(path), c.leavesFile);
    if (c.fileExists) { EXPECT_EQ(bt::ReadFileBytes(path), std::vector<unsigned char>(35840, 0x11)); }
    if (!c.fileExists && c.leavesFile && c.code != kOpenFillFailed) { EXPECT_EQ(bt::FileSize(path), 35840); }
    // The process is not left in a state that blocks the next open.
    {
      EXPECT_EQ(OpenBridgeFile(path.c_str(), &view_), kOpenOk);
      EXPECT_NE(view_.Bytes(), nullptr);
    }
    view_.Reset();
  }
}

TEST_F(BridgeFileTest, MappingNameTakenForAMomentIsWaitedOut) {
  if (!faults::Supported(faults::Op::MappingTaken)) GTEST_SKIP() << "mapping names are not shared here";
  faults::InstallFakeClock();
  // Counts start from zero here so that the sleeps checked below come from this open alone.
  faults::ResetCounts();
  faults::Fail(faults::Op::MappingTaken);  // another bridge holds the name once
  const std::string path = Path();
  EXPECT_EQ(OpenBridgeFile(path.c_str(), &view_), kOpenOk);
  EXPECT_NE(view_.Bytes(), nullptr);
  EXPECT_GE(faults::SleepCount(), 1) << "tried again without waiting";
  faults::RemoveFakeClock();
}

// The handle a caller keeps is the one open on the file: the check that a
// failed open holds nothing sees it.
TEST_F(BridgeFileTest, KeptFileHandleStaysOpenUntilReset) {
  const std::string path = Path();
  // Passing an OwnedFile hands the caller the file handle that the open would otherwise close once
  // the view exists.
  OwnedFile keep;
  ASSERT_EQ(OpenBridgeFile(path.c_str(), &view_, &keep), kOpenOk);
  ASSERT_TRUE(keep.Valid());
  const int held = bt::FileHeldOpen(path);
  if (held >= 0) { EXPECT_EQ(held, 1); }
  // The view holds the file as well on Windows: both go.
  keep.Reset();
  view_.Reset();
  if (held >= 0) { EXPECT_EQ(bt::FileHeldOpen(path), 0); }
}

TEST_F(BridgeFileTest, OpeningAgainReleasesThePreviousView) {
  const std::string a = Path("1");
  const std::string b = Path("2");
  ASSERT_EQ(OpenBridgeFile(a.c_str(), &view_), kOpenOk);
  // The baseline is taken with one view open, so it already includes whatever a single view costs.
  // The last reopen names the file that is still mapped, and must replace that mapping, not add a
  // second.
  const int64_t handles = bt::OpenHandleCount();
  ASSERT_EQ(OpenBridgeFile(b.c_str(), &view_), kOpenOk);
  ASSERT_EQ(OpenBridgeFile(a.c_str(), &view_), kOpenOk);
  ASSERT_EQ(OpenBridgeFile(a.c_str(), &view_), kOpenOk);
  if (handles >= 0) { EXPECT_EQ(bt::OpenHandleCount(), handles); }
  if (bt::MappingCount(a) >= 0) {
    EXPECT_EQ(bt::MappingCount(a), 1);
    EXPECT_EQ(bt::MappingCount(b), 0);
  }
  // A failed open releases the earlier view too, and keeps nothing itself.
  faults::Fail(faults::Op::View);
  // The caller ends up with an empty view, not the old one, so after a failure it cannot go on
  // using the earlier block.
  EXPECT_EQ(OpenBridgeFile(a.c_str(), &view_), kOpenMapFailed);
  EXPECT_FALSE(view_.Valid());
  if (bt::MappingCount(a) >= 0) { EXPECT_EQ(bt::MappingCount(a), 0); }
  view_.Reset();
  EXPECT_FALSE(view_.Valid());
  view_.Reset();  // twice is harmless
}

TEST_F(BridgeFileTest, NullPathIsRefused) {
  const int64_t handles = bt::OpenHandleCount();
  EXPECT_EQ(OpenBridgeFile(nullptr, &view_), kOpenFileFailed);
  EXPECT_FALSE(view_.Valid());
  if (handles >= 0) { EXPECT_EQ(bt::OpenHandleCount(), handles); }
}

// --- the path ----------------------------------------------------------------

TEST_F(BridgeFileTest, PathNamesTheAccountsFileInTheTemporaryDirectory) {
  struct Case {
    int demo;
    const char* account;
    const char* name;
  };
  // Any nonzero demo gives 0 after "mt4sock" and zero gives 1, so 7 names the same file as 1. A
  // null and an empty account give the same name. The account is used as text: "0042" keeps its
  // leading zeros.
  const Case cases[] = {
      {1, "123", "mt4sock03123.sys"}, {0, "123", "mt4sock13123.sys"}, {7, "123", "mt4sock03123.sys"},
      {1, nullptr, "mt4sock03.sys"},  {0, nullptr, "mt4sock13.sys"},  {1, "", "mt4sock03.sys"},
      {0, "0042", "mt4sock130042.sys"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* path = BuildBridgePath(c.demo, c.account);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), dir_.File(c.name));
    EXPECT_EQ(std::string(LastBridgePath()), dir_.File(c.name));
  }
}

TEST_F(BridgeFileTest, AccountWithAnythingButDigitsIsRefused) {
  for (const char* account : {"12a", "../123", "..", "1 2", "-5", "+5", "1/2", "1\\2", "123.sys", "\xC2\xB9",
                              "12\n"}) {
    SCOPED_TRACE(account);
    // A good path is built first, so that the empty LastBridgePath below is the work of the
    // refusal and not just the initial state.
    ASSERT_NE(BuildBridgePath(1, "9"), nullptr);
    EXPECT_EQ(BuildBridgePath(1, account), nullptr);
    EXPECT_STREQ(LastBridgePath(), "") << "the previous path must not stay usable";
  }
}

TEST_F(BridgeFileTest, PathThatDoesNotFitIsRefusedNeverCut) {
  // Temporary directory + "mt4sock03" + account + ".sys" and the NUL in 512 bytes.
  const size_t fixed = std::string(BuildBridgePath(1, nullptr)).size();  // with "mt4sock03.sys"
  // 512 bytes hold 511 characters and the NUL. With a directory of 20 characters including its
  // slash, fixed is 20 + 13 = 33 and room is 478; one more digit makes 512 characters, which no
  // longer fit with the NUL.
  const size_t room = 511 - fixed;  // account digits that still fit
  ASSERT_GT(room, 10u) << "scratch directory too long for this test";
  const std::string fits(room, '7');
  const char* path = BuildBridgePath(1, fits.c_str());
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::string(path).size(), 511u);
  EXPECT_EQ(std::string(path), dir_.File("mt4sock03" + fits + ".sys"));

  for (size_t extra : {size_t{1}, size_t{2}, size_t{600}}) {
    SCOPED_TRACE(extra);
    const std::string tooLong(room + extra, '7');
    EXPECT_EQ(BuildBridgePath(1, tooLong.c_str()), nullptr);
    EXPECT_STREQ(LastBridgePath(), "");
  }
}

TEST_F(BridgeFileTest, UnknownTemporaryDirectoryGivesNoPath) {
  faults::Fail(faults::Op::TempPath);
  EXPECT_EQ(BuildBridgePath(1, "123"), nullptr);
  // The same call succeeds once the fault is gone, so a failed lookup of the directory is not
  // remembered.
  faults::Clear();
  EXPECT_NE(BuildBridgePath(1, "123"), nullptr);
}

}  // namespace
