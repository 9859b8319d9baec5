// The other side creates the bridge file between this side's status query
// (missing) and its exclusive create: the open that lost the create opens the
// winner's file as it is, once the winner's zero-fill made it large enough,
// and never zero-fills over it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bridge/block.h"
#include "bridge/bridge_file.h"
#include "bridge/scratch.h"
#include "platform/platform.h"

using namespace velmora;

namespace {

using OpenFn = int (*)(const char*, int, int);
using SleepFn = int (*)(const struct timespec*, struct timespec*);

// The winner's file: a live block (magic, heartbeat 99) in a 35840-byte file.
std::vector<unsigned char> WinnersFile() {
  std::vector<unsigned char> f(35840, 0);
  const int32_t magic = kMagic, beat = 99;
  std::memcpy(&f[offsetof(BridgeBlock, magic)], &magic, 4);
  std::memcpy(&f[offsetof(BridgeBlock, heartbeat)], &beat, 4);
  return f;
}

struct Race {
  std::string path;
  size_t writtenFirst = 0;  // bytes the winner has written when the create fails
  int creates = 0;          // exclusive creates seen
  int sleeps = 0;           // sleeps of the loser while the winner fills
  OpenFn realOpen = nullptr;
  SleepFn realSleep = nullptr;
};
Race g_race;

void WriteWinner(size_t from, size_t to) {
  const std::vector<unsigned char> f = WinnersFile();
  const int fd = ::open(g_race.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, f.data() + from, to - from, static_cast<off_t>(from)), static_cast<ssize_t>(to - from));
  close(fd);
}

int RacingOpen(const char* path, int flags, int mode) {
  if ((flags & O_CREAT) && (flags & O_EXCL) && g_race.path == path) {
    ++g_race.creates;
    WriteWinner(0, g_race.writtenFirst);
  }
  return g_race.realOpen(path, flags, mode);
}

// The winner finishes its fill while the loser waits.
int FillingSleep(const struct timespec* ts, struct timespec* rest) {
  if (++g_race.sleeps == 3) WriteWinner(g_race.writtenFirst, 35840);
  return g_race.realSleep(ts, rest);
}

class CreateRaceTest : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    g_race = Race{};
    g_race.path = BuildBridgePath(1, "123");
    g_race.writtenFirst = GetParam();
    g_race.realOpen = reinterpret_cast<OpenFn>(PlatGetSyscall("open"));
    g_race.realSleep = reinterpret_cast<SleepFn>(PlatGetSyscall("nanosleep"));
    PlatSetSyscall("open", reinterpret_cast<PlatSyscallPtr>(&RacingOpen));
    PlatSetSyscall("nanosleep", reinterpret_cast<PlatSyscallPtr>(&FillingSleep));
  }
  void TearDown() override {
    PlatResetSyscalls();
    view_.Reset();
  }
  bt::ScratchDir dir_;
  BridgeView view_;
};

TEST_P(CreateRaceTest, LoserOpensTheWinnersFileAsItIs) {
  ASSERT_EQ(OpenBridgeFile(g_race.path.c_str(), &view_), kOpenOk);
  EXPECT_EQ(g_race.creates, 1);
  ASSERT_TRUE(view_.Valid());
  ASSERT_NE(view_.Bytes(), nullptr);
  EXPECT_EQ(view_.Size(), 35840);
  const auto* b = view_.Block();
  EXPECT_EQ(LoadAcquire(b->magic), kMagic) << "the winner's block was zero-filled over";
  EXPECT_EQ(LoadAcquire(b->heartbeat), 99);
  struct stat st;
  ASSERT_EQ(stat(g_race.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 35840) << "the loser wrote to the winner's file";
}

// The winner's fill complete when the create fails, only its first unit, or
// nothing written yet.
INSTANTIATE_TEST_SUITE_P(WinnersFill, CreateRaceTest, ::testing::Values(35840, 1024, 0));

}  // namespace
