// File safety of the bridge file on POSIX: the name is predictable and the
// directory shared, so only a regular file of our own, reached without a
// link, is ever opened or created, with access for its owner alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bridge/block.h"
#include "bridge/bridge_file.h"
#include "bridge/scratch.h"
#include "platform/platform.h"

using namespace velmora;

namespace {

class BridgeFilePosixTest : public ::testing::Test {
 protected:
  void TearDown() override { view_.Reset(); }

  std::string Path() { return BuildBridgePath(1, "123"); }

  // Opening path fails with -4 and leaves nothing behind in the process.
  void ExpectRefused(const std::string& path) {
    const int64_t handles = bt::OpenHandleCount();
    EXPECT_EQ(OpenBridgeFile(path.c_str(), &view_), kOpenFileFailed);
    EXPECT_FALSE(view_.Valid());
    EXPECT_EQ(bt::OpenHandleCount(), handles);
    EXPECT_EQ(bt::MappingCount(path), 0);
  }

  bt::ScratchDir dir_;
  BridgeView view_;
};

TEST_F(BridgeFilePosixTest, CreatedFileIsForItsOwnerOnly) {
  // Whatever the umask lets through, the file is created 0600.
  const mode_t old = umask(0);
  const std::string path = Path();
  const int rc = OpenBridgeFile(path.c_str(), &view_);
  umask(old);
  ASSERT_EQ(rc, kOpenOk);
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(BridgeFilePosixTest, DescriptorsDoNotOutliveTheOpen) {
  const int64_t handles = bt::OpenHandleCount();
  ASSERT_EQ(OpenBridgeFile(Path().c_str(), &view_), kOpenOk);
  EXPECT_EQ(bt::OpenHandleCount(), handles);
  EXPECT_EQ(bt::MappingCount(Path()), 1);
}

TEST_F(BridgeFilePosixTest, LinkInTheFilesPlaceIsNeverFollowed) {
  // A full-size file of our own that a link points at: it must stay as it is.
  const std::string target = dir_.File("target.sys");
  const std::vector<unsigned char> bytes(35840, 0x42);
  ASSERT_TRUE(bt::WriteFileBytes(target, bytes));
  const std::string path = Path();
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  ExpectRefused(path);
  EXPECT_EQ(bt::ReadFileBytes(target), bytes);
}

TEST_F(BridgeFilePosixTest, DanglingLinkCreatesNothing) {
  const std::string target = dir_.File("planted.sys");
  const std::string path = Path();
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  ExpectRefused(path);
  EXPECT_FALSE(bt::FileExists(target));
}

TEST_F(BridgeFilePosixTest, DirectoryInTheFilesPlaceIsRefused) {
  const std::string path = Path();
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  ExpectRefused(path);
}

TEST_F(BridgeFilePosixTest, FileOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  const std::string path = Path();
  const std::vector<unsigned char> bytes(35840, 0x24);
  ASSERT_TRUE(bt::WriteFileBytes(path, bytes));
  ASSERT_EQ(chown(path.c_str(), 4242, 4242), 0);
  ExpectRefused(path);
  EXPECT_EQ(bt::ReadFileBytes(path), bytes);
}

TEST_F(BridgeFilePosixTest, TemporaryDirectoryThatDoesNotFitGivesNoPath) {
  // The directory alone takes more than the 512-byte buffer.
  const std::string longDir = "/" + std::string(600, 'd');
  ASSERT_EQ(setenv("TMPDIR", longDir.c_str(), 1), 0);
  EXPECT_EQ(BuildBridgePath(1, "123"), nullptr);
  EXPECT_STREQ(LastBridgePath(), "");
  // 512 characters and the NUL do not fit either: 498 + "/" + 13 = 512.
  const std::string edge = "/" + std::string(497, 'd');
  ASSERT_EQ(setenv("TMPDIR", edge.c_str(), 1), 0);
  EXPECT_EQ(BuildBridgePath(1, nullptr), nullptr);
  const std::string fits = "/" + std::string(496, 'd');
  ASSERT_EQ(setenv("TMPDIR", fits.c_str(), 1), 0);
  const char* p = BuildBridgePath(1, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p), fits + "/mt4sock03.sys");
}

}  // namespace
