// The POSIX wake window: a queue of messages in a shared page of the
// temporary directory, its waiter asleep on a futex. What a chart window
// does for the bridge expert: every message posted arrives once, in order,
// with its parameters, whoever posts it and however many come before the
// waiter runs; nothing a dead window left behind stops a new one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/scratch.h"
#include "platform/platform.h"
#include "support/faults.h"

namespace {

std::string WindowFile(const bt::ScratchDir& dir, uint32_t handle) {
  char name[64];
  std::snprintf(name, sizeof name, "velmora-window-%08x", handle);
  return dir.File(name);
}

class WindowPosixTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(PlatWindowCreate(&window_), 1); }
  void TearDown() override {
    faults::Clear();
    PlatWindowDestroy(window_);
  }
  bt::ScratchDir dir_;
  uint32_t window_ = 0;
};

TEST_F(WindowPosixTest, MessagesArriveInOrderWithTheirParameters) {
  struct Case {
    uint32_t message;
    uint64_t wParam;
    int64_t lParam;
  };
  const Case cases[] = {
      {0xC123, 2, 1},
      {0xC123, 0xFFFFFFFF00000001ull, -5},
      {0xC456, 0, INT64_MIN},
      {0xC456, UINT64_MAX, INT64_MAX},
  };
  PlatWakeMessage m{};
  EXPECT_EQ(PlatWindowWait(window_, 0, &m), 0) << "nothing posted yet";
  // All posted before the waiter looks: none lost, none merged.
  for (const Case& c : cases) ASSERT_EQ(PlatPostWake(window_, c.message, c.wParam, c.lParam), 1);
  for (const Case& c : cases) {
    ASSERT_EQ(PlatWindowWait(window_, 1000, &m), 1);
    EXPECT_EQ(m.message, c.message);
    EXPECT_EQ(m.wParam, c.wParam);
    EXPECT_EQ(m.lParam, c.lParam);
  }
  EXPECT_EQ(PlatWindowWait(window_, 0, &m), 0);
}

TEST_F(WindowPosixTest, FloodOfWakesNeverCrowdsOutADifferentMessage) {
  // A host in a tight loop posts far more wake-ups than the queue holds
  // before the expert runs; the stop message posted after them arrives.
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(PlatPostWake(window_, 0xC001, 2, 1), 1) << i;
  ASSERT_EQ(PlatPostWake(window_, 0xC002, 0, 0), 1);
  PlatWakeMessage m{};
  int wakes = 0;
  bool stop = false;
  while (PlatWindowWait(window_, 0, &m) == 1) {
    if (m.message == 0xC002) stop = true;
    else if (m.message == 0xC001) ++wakes;
    else ADD_FAILURE() << "unexpected message " << m.message;
  }
  EXPECT_TRUE(stop);
  EXPECT_GT(wakes, 0);
}

TEST_F(WindowPosixTest, WaiterInAnotherProcessIsWokenAndTimesOut) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child posts after the parent has gone to sleep.
    usleep(30000);
    _exit(PlatPostWake(window_, 0xC777, 9, 8) == 1 ? 0 : 1);
  }
  PlatWakeMessage m{};
  EXPECT_EQ(PlatWindowWait(window_, 10000, &m), 1);
  EXPECT_EQ(m.message, 0xC777u);
  EXPECT_EQ(m.wParam, 9u);
  EXPECT_EQ(m.lParam, 8);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(PlatWindowWait(window_, 20, &m), 0) << "the time ran out, nothing came";
}

TEST_F(WindowPosixTest, FailedPostDeliversNothing) {
  faults::Fail(faults::Op::Post);
  EXPECT_EQ(PlatPostWake(window_, 0xC123, 2, 1), 0);
  PlatWakeMessage m{};
  EXPECT_EQ(PlatWindowWait(window_, 0, &m), 0);
}

TEST_F(WindowPosixTest, DestroyedWindowTakesNoPostsAndLeavesNoFile) {
  const std::string file = WindowFile(dir_, window_);
  struct stat st;
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(PlatPostWake(window_, 0xC123, 2, 1), 1);  // the poster now maps it
  PlatWindowDestroy(window_);
  EXPECT_FALSE(bt::FileExists(file));
  PlatWakeMessage m{};
  EXPECT_EQ(PlatWindowWait(window_, 0, &m), -1);
  EXPECT_EQ(PlatPostWake(window_, 0xC123, 2, 1), 0) << "posted to a destroyed window";
  EXPECT_EQ(PlatPostWake(0, 0xC123, 2, 1), 0);
  EXPECT_EQ(PlatWindowWait(0, 0, &m), -1);
  ASSERT_EQ(PlatWindowCreate(&window_), 1);  // for TearDown
}

TEST_F(WindowPosixTest, LeftoversOfDeadWindowsDoNotStopNewOnes) {
  // Every handle this process can give out next, taken by what a crashed
  // window or someone else left: a window page still marked live, a file of
  // the wrong size, and a link to a file that must stay untouched.
  const std::string target = dir_.File("target");
  ASSERT_TRUE(bt::WriteFileBytes(target, std::vector<unsigned char>(4096, 0x5A)));
  // What a crashed window leaves: its page, still marked live, with a
  // message nobody will take.
  std::vector<unsigned char> page;
  {
    uint32_t other = 0;
    ASSERT_EQ(PlatWindowCreate(&other), 1);
    ASSERT_EQ(PlatPostWake(other, 0xC999, 1, 1), 1);
    page = bt::ReadFileBytes(WindowFile(dir_, other));
    ASSERT_EQ(page.size(), 4096u);
    PlatWindowDestroy(other);
  }
  const uint32_t base = static_cast<uint32_t>(getpid()) << 4 & 0x7fffffffu;
  for (uint32_t k = 0; k < 16; ++k) {
    const uint32_t handle = base | k;
    if (handle == window_) continue;
    const std::string file = WindowFile(dir_, handle);
    switch (k % 3) {
      case 0: {
        std::vector<unsigned char> live = page;
        std::memcpy(&live[4], &handle, 4);  // the handle word names this handle
        ASSERT_TRUE(bt::WriteFileBytes(file, live));
        ASSERT_EQ(chmod(file.c_str(), 0600), 0);
        break;
      }
      case 1:
        ASSERT_TRUE(bt::WriteFileBytes(file, std::vector<unsigned char>(100, 1)));
        break;
      default:
        ASSERT_EQ(symlink(target.c_str(), file.c_str()), 0);
        break;
    }
  }
  std::vector<uint32_t> made;
  for (int i = 0; i < 3; ++i) {
    uint32_t w = 0;
    if (PlatWindowCreate(&w) != 1) break;
    made.push_back(w);
  }
  ASSERT_FALSE(made.empty()) << "no window could be made among the leftovers";
  for (uint32_t w : made) {
    ASSERT_EQ(PlatPostWake(w, 0xC123, 4, 5), 1);
    PlatWakeMessage m{};
    ASSERT_EQ(PlatWindowWait(w, 1000, &m), 1);
    EXPECT_EQ(m.message, 0xC123u) << "a message left in the old page reached the new window";
    EXPECT_EQ(m.wParam, 4u);
    EXPECT_EQ(PlatWindowWait(w, 0, &m), 0);
    PlatWindowDestroy(w);
  }
  const std::vector<unsigned char> after = bt::ReadFileBytes(target);
  EXPECT_EQ(after, std::vector<unsigned char>(4096, 0x5A)) << "a link was followed";
}

// The answer signal natively: a futex on a word of a file mapping, which a
// process that maps the same file wakes (a private futex would not).
TEST(SignalPosixTest, WakesAWaiterInAnotherProcessOnASharedFile) {
  bt::ScratchDir dir;
  const std::string file = dir.File("block");
  ASSERT_TRUE(bt::WriteFileBytes(file, std::vector<unsigned char>(4096, 0)));
  EXPECT_EQ(PlatSignalIsEvent(), 0);
  const PlatHandle signal = PlatSignalOpen(nullptr, 1);
  ASSERT_NE(signal, PLAT_NO_HANDLE);
  const int fd = open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  void* view = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  ASSERT_NE(view, MAP_FAILED);
  auto* word = static_cast<uint32_t*>(view) + 106;  // any aligned word of the page

  EXPECT_EQ(PlatSignalWait(signal, word, 0, 20000), 0) << "nothing raised: the time runs out";
  EXPECT_EQ(PlatSignalWait(signal, word, 7, 10000000), 1) << "the word no longer holds what was seen";

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A mapping of its own, as the other side has.
    const int cfd = open(file.c_str(), O_RDWR);
    void* mine = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, cfd, 0);
    if (mine == MAP_FAILED) _exit(2);
    auto* w = static_cast<uint32_t*>(mine) + 106;
    usleep(30000);
    __atomic_fetch_add(w, 1, __ATOMIC_SEQ_CST);
    PlatSignalRaise(signal, w);
    _exit(0);
  }
  // Woken by the raise, long before the 10 s run out.
  int r = 0;
  while ((r = PlatSignalWait(signal, word, 0, 10000000)) == 1 && __atomic_load_n(word, __ATOMIC_SEQ_CST) == 0) {
  }
  EXPECT_EQ(r, 1);
  EXPECT_EQ(__atomic_load_n(word, __ATOMIC_SEQ_CST), 1u);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  munmap(view, 4096);
  PlatSignalClose(signal);
}

}  // namespace
