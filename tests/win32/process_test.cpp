// Processes and run-time loading over Win32: the test starts copies of
// itself in the child modes of win32_main.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "win32/peer.h"
#include "win32/win32_support.h"

namespace {

// Starts this executable with the arguments and returns its exit code, or
// -1 when it could not be started or did not end within a minute.
int RunSelf(std::vector<const char*> args) {
  // Held in a local because args stores only its pointer, which must stay valid until the process
  // has been started.
  const std::string self = win32test::SelfPath();
  args.insert(args.begin(), self.c_str());
  // PlatProcessStart takes no count; the null marks the end of the arguments.
  args.push_back(nullptr);
  PlatProcess* p = PlatProcessStart(args.data());
  if (!p) return -1;
  int32_t code = -1;
  const int done = PlatProcessWait(p, 60000, &code);
  PlatProcessFree(p);
  return done ? code : -1;
}

TEST(Win32Process, ArgumentsArriveUnchanged) {
  std::vector<const char*> args = {win32test::kArgsMode};
  for (const char* a : win32test::kArgumentTable) args.push_back(a);
  const int code = RunSelf(args);
  // The child exits with 1 plus the index of the first argument that differs, so 4 names entry 3,
  // the one with the tab. A wrong count gives 100 + argc: if the empty argument were dropped, argc
  // would be 12 instead of 13 and the code 112.
  EXPECT_EQ(code, 0) << (code > 0 && code < 100 ? win32test::kArgumentTable[code - 1] : "argument count");
}

TEST(Win32Process, ExitCodesPassThrough) {
  for (const char* code : {"0", "1", "42", "255"}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(RunSelf({win32test::kExitMode, code}), std::atoi(code));
  }
}

TEST(Win32Process, KillAndTerminateStopARunningChild) {
  for (bool kill : {true, false}) {
    SCOPED_TRACE(kill ? "kill" : "terminate");
    const std::string self = win32test::SelfPath();
    const char* argv[] = {self.c_str(), win32test::kSleepMode, nullptr};
    PlatProcess* p = PlatProcessStart(argv);
    ASSERT_NE(p, nullptr);
    int32_t code = -1;
    // A timeout of 0 only polls: 0 means the child is still running.
    EXPECT_EQ(PlatProcessWait(p, 0, &code), 0) << "ended on its own";
    if (kill)
      PlatProcessKill(p);
    else
      PlatProcessTerminate(p);
    ASSERT_EQ(PlatProcessWait(p, 60000, &code), 1);
    // A stopped child must not look like one that ended well.
    EXPECT_NE(code, 0);
    // Waiting again answers the same.
    int32_t again = -1;
    // The exit code stays available until PlatProcessFree.
    EXPECT_EQ(PlatProcessWait(p, 0, &again), 1);
    EXPECT_EQ(again, code);
    PlatProcessFree(p);
  }
}

TEST(Win32Process, MissingProgramIsAFailure) {
  const char* argv[] = {"velmora-no-such-program.exe", nullptr};
  EXPECT_EQ(PlatProcessStart(argv), nullptr);
  // An argument list without even a program name.
  const char* empty[] = {nullptr};
  EXPECT_EQ(PlatProcessStart(empty), nullptr);
  EXPECT_EQ(PlatProcessStart(nullptr), nullptr);
}

TEST(Win32Process, EnvironmentReachesChildren) {
  ASSERT_EQ(PlatSetEnv("VELMORA_WIN32_TEST", "a value with spaces"), 1);
  // RunEnv compares both the C runtime's value and the system's, so 0 means the two agree in the
  // child.
  EXPECT_EQ(RunSelf({win32test::kEnvMode, "VELMORA_WIN32_TEST", "a value with spaces"}), 0);
  // The C runtime keeps its own copy of the environment, which has to follow the change in this
  // process as well.
  EXPECT_STREQ(std::getenv("VELMORA_WIN32_TEST"), "a value with spaces");
  // A null value removes the variable.
  ASSERT_EQ(PlatSetEnv("VELMORA_WIN32_TEST", nullptr), 1);
  EXPECT_EQ(std::getenv("VELMORA_WIN32_TEST"), nullptr);
  EXPECT_NE(RunSelf({win32test::kEnvMode, "VELMORA_WIN32_TEST", "a value with spaces"}), 0);
  EXPECT_EQ(PlatSetEnv("", "x"), 0);
}

TEST(Win32Library, LoadsByModuleNameAndFindsExports) {
  // The name carries no extension; Windows appends .dll when loading.
  void* lib = PlatLibraryLoad(VELMORA_MODULE_NAME);
  ASSERT_NE(lib, nullptr) << VELMORA_MODULE_NAME ".dll next to the test: " << GetLastError();
  for (const char* name : {"BrokerOpen", "BrokerLogin", "MT4Init", "MT4DeInit", "MT4Command", "MT4Respond"})
    EXPECT_NE(PlatLibrarySymbol(lib, name), nullptr) << name;
  EXPECT_EQ(PlatLibrarySymbol(lib, "NoSuchExport"), nullptr);
  EXPECT_EQ(PlatLibrarySymbol(lib, nullptr), nullptr);
  EXPECT_EQ(PlatLibrarySymbol(nullptr, "MT4Init"), nullptr);
  PlatLibraryFree(lib);
  EXPECT_EQ(PlatLibraryLoad("VelmoraNoSuchLibrary"), nullptr);
  EXPECT_EQ(PlatLibraryLoad(nullptr), nullptr);
  EXPECT_GT(PlatProcessId(), 0);
  // The id is signed here and a DWORD in Windows, hence the cast.
  EXPECT_EQ(static_cast<DWORD>(PlatProcessId()), GetCurrentProcessId());
}

}  // namespace
