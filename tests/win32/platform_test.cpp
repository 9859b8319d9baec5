// The Win32 layer against the real system: the bridge file's security, what
// every failed open releases, the wake window, and the clock.
#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <string>

#include "bridge/block.h"
#include "bridge/bridge_file.h"
#include "platform/platform.h"
#include "support/faults.h"
#include "terminal/terminal.h"
#include "win32/win32_support.h"

namespace {

using win32test::ScratchTemp;

// Gives a path in the scratch directory with whatever an earlier run left there deleted, so that
// tests creating with PLAT_CREATE_NEW or expecting PLAT_STAT_MISSING start clean. The result of
// the delete is ignored, because a file that is not there is the usual case.
std::string FreshPath(const char* name) {
  const std::string path = ScratchTemp() + name;
  DeleteFileA(path.c_str());
  return path;
}

// The DACL as text for failure traces. A descriptor that cannot be converted gives "?", so the
// trace itself never fails a test.
std::string Sddl(PSECURITY_DESCRIPTOR sd) {
  LPSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                            nullptr))
    return "?";
  std::string s = text;
  // The system allocated the text with LocalAlloc; it is copied first and then released here.
  LocalFree(text);
  return s;
}

// An empty buffer counts as no match, so a failed lookup of the user shows up as a wrong ACE in
// ExpectOwnerOnly.
bool IsUser(PSID sid) {
  std::vector<BYTE> user = win32test::CurrentUserSid();
  return !user.empty() && EqualSid(sid, user.data());
}

bool IsLocalSystem(PSID sid) {
  BYTE buf[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof buf;
  return CreateWellKnownSid(WinLocalSystemSid, nullptr, buf, &size) && EqualSid(sid, buf);
}

// The DACL of the object: exactly one ACE, allowing the current user full
// access, protected from inheritance. Wine keeps a file's security as its
// mode bits and reports them with LocalSystem added; that ACE alone is
// allowed besides the user's, and only for a file under Wine.
void ExpectOwnerOnly(PSECURITY_DESCRIPTOR sd, PACL dacl, DWORD fullAccess, bool wineFile) {
  SCOPED_TRACE(Sddl(sd));
  // A null DACL grants access to everyone, while an empty one grants it to nobody. The empty one
  // gets past this line and fails on the count of users below.
  ASSERT_NE(dacl, nullptr) << "no DACL: everyone has access";
  ACL_SIZE_INFORMATION info = {};
  ASSERT_TRUE(GetAclInformation(dacl, &info, sizeof info, AclSizeInformation));
  int users = 0;
  for (DWORD i = 0; i < info.AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    // The SID is stored inside the ACE, starting at SidStart, so the address of that field is the
    // SID.
    const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (IsUser(sid)) {
      ++users;
      // GENERIC_ALL may be reported unmapped or already turned into the object's own rights, so
      // both forms pass. Extra bits beyond fullAccess are accepted, missing ones are not.
      EXPECT_TRUE(allowed->Mask == GENERIC_ALL || (allowed->Mask & fullAccess) == fullAccess)
          << std::hex << allowed->Mask;
    } else {
      EXPECT_TRUE(wineFile && IsLocalSystem(sid)) << "access for someone else, ACE " << i;
    }
  }
  EXPECT_EQ(users, 1);
  if (!wineFile) {
    EXPECT_EQ(info.AceCount, 1u);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
    // Without the protected flag, inheritable ACEs of the parent could be merged in later, even
    // though a single ACE is present now.
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
  }
}

TEST(Win32BridgeFile, CreatedFileAndMappingAreTheUsersAloneAndNotInherited) {
  const std::string path = FreshPath("security.sys");
  PlatSecurity* sec = PlatSecurityCreate();
  ASSERT_NE(sec, nullptr);
  const PlatHandle file = PlatOpenFile(path.c_str(), PLAT_CREATE_NEW, sec);
  ASSERT_NE(file, PLAT_NO_HANDLE);
  ASSERT_EQ(PlatWriteFile(file, std::string(4096, '\0').data(), 4096), 1);
  PlatHandle mapping = PLAT_NO_HANDLE;
  // A name of this test's own: the bridge's name is shared with every
  // other bridge running meanwhile.
  const std::string name = "velmora-security-" + std::to_string(GetCurrentProcessId());
  ASSERT_EQ(PlatCreateMapping(file, 4096, name.c_str(), sec, &mapping), PLAT_MAP_OK);
  // Freed before the checks on purpose: what is read back below comes from the file and the
  // mapping themselves, which must not depend on this object.
  PlatSecurityFree(sec);

  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(file), &flags));
  EXPECT_FALSE(flags & HANDLE_FLAG_INHERIT) << "the file handle would leak into child processes";
  ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(mapping), &flags));
  EXPECT_FALSE(flags & HANDLE_FLAG_INHERIT) << "the mapping handle would leak into child processes";

  {
    SCOPED_TRACE("mapping object");
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // The returned dacl points into sd. Only sd is freed, and only after ExpectOwnerOnly is done
    // with both.
    ASSERT_EQ(GetSecurityInfo(reinterpret_cast<HANDLE>(mapping), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, &dacl, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    // The LocalSystem ACE is never excused here: Wine's mode bits concern files, not mapping
    // objects.
    ExpectOwnerOnly(sd, dacl, SECTION_ALL_ACCESS, false);
    LocalFree(sd);
  }
  // Both handles are closed before the end, as the final Remove needs a file that is no longer
  // held open here.
  PlatCloseHandle(mapping);
  PlatCloseHandle(file);
  {
    SCOPED_TRACE("file");
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &dacl, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    ExpectOwnerOnly(sd, dacl, FILE_ALL_ACCESS, win32test::UnderWine());
    LocalFree(sd);
  }
  EXPECT_TRUE(win32test::Remove(path));
}

TEST(Win32BridgeFile, StatTellsMissingFromExisting) {
  const std::string path = FreshPath("stat.sys");
  int64_t size = -1;
  EXPECT_EQ(PlatStatFile(path.c_str(), &size), PLAT_STAT_MISSING);
  // Windows reports a missing directory with a different error than a missing file; both have to
  // come out as PLAT_STAT_MISSING.
  EXPECT_EQ(PlatStatFile((ScratchTemp() + "no-such-dir\\x.sys").c_str(), &size), PLAT_STAT_MISSING);
  const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "12345", 5, &written, nullptr));
  CloseHandle(h);
  EXPECT_EQ(PlatStatFile(path.c_str(), &size), PLAT_STAT_OK);
  EXPECT_EQ(size, 5);
  // The file exists, yet the call fails: that is a third answer, which a caller must not take for
  // a missing file.
  faults::Fail(faults::Op::Stat);
  EXPECT_EQ(PlatStatFile(path.c_str(), &size), PLAT_STAT_ERROR);
  faults::Clear();
  EXPECT_TRUE(win32test::Remove(path));
}

TEST(Win32BridgeFile, OpenExistingDoesNotCreate) {
  const std::string path = FreshPath("existing.sys");
  EXPECT_EQ(PlatOpenFile(path.c_str(), PLAT_OPEN_EXISTING, nullptr), PLAT_NO_HANDLE);
  // Shows that the failed open left no file behind. The size pointer may be null when only the
  // state is wanted.
  EXPECT_EQ(PlatStatFile(path.c_str(), nullptr), PLAT_STAT_MISSING);
}

TEST(Win32BridgeFile, TempPathEndsWithSeparatorAndHonoursTmp) {
  char buf[512];
  const size_t n = PlatTempPath(buf, sizeof buf);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(std::string(buf, n), ScratchTemp());
  EXPECT_EQ(buf[n - 1], '\\');
  // The returned length leaves out the NUL. A path of 20 characters is refused with a buffer of 20
  // and returned with one of 21.
  EXPECT_EQ(PlatTempPath(buf, n), 0u) << "no room for the NUL";
  EXPECT_EQ(PlatTempPath(buf, n + 1), n);
  faults::Fail(faults::Op::TempPath);
  EXPECT_EQ(PlatTempPath(buf, sizeof buf), 0u);
  faults::Clear();
}

// A name found taken once is tried again, and the open then succeeds.
TEST(Win32BridgeFile, NameTakenOnceIsRetried) {
  const std::string path = FreshPath("retry.sys");
  // The fake clock counts sleeps, and the reset drops those of earlier tests, so SleepCount below
  // speaks for this open alone.
  faults::InstallFakeClock();
  faults::ResetCounts();
  faults::Fail(faults::Op::MappingTaken, 1, false);
  velmora::BridgeView view;
  EXPECT_EQ(velmora::OpenBridgeFile(path.c_str(), &view), velmora::kOpenOk);
  faults::Clear();
  // At least one sleep shows that the open paused before trying the name again.
  EXPECT_GE(faults::SleepCount(), 1);
  faults::RemoveFakeClock();
  ASSERT_TRUE(view.Valid());
  view.Reset();
  EXPECT_TRUE(win32test::Remove(path));
}

// The terminal deletes its file at detach; a view still mapped elsewhere
// makes the delete fail on Windows, and MT4DeInit reports it. Wine unlinks
// a mapped file: there the report must match what happened.
TEST(Win32BridgeFile, DetachDeletesTheFileUnlessStillMapped) {
  ASSERT_EQ(velmora::TerminalInit(1, "label", "555"), 1);
  const std::string path = velmora::LastBridgePath();
  EXPECT_EQ(path, ScratchTemp() + "mt4sock03555.sys");
  // A second view of the same file, as a host process holds it.
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // Unnamed, so it cannot collide with the bridge's mapping name; the zero sizes cover the whole
  // file.
  const HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  // A mapped view keeps the mapping alive without its handles, so from here on only the view
  // stands in the way of the delete.
  CloseHandle(mapping);
  CloseHandle(file);

  const int32_t result = velmora::TerminalDeInit();
  // The block is marked dead whether or not the delete succeeds, so a process still holding a view
  // can tell that the terminal has gone.
  EXPECT_EQ(static_cast<velmora::BridgeBlock*>(view)->magic, 0);
  if (!win32test::UnderWine()) {
    EXPECT_EQ(result, -1);
  }
  UnmapViewOfFile(view);
  // Wine's delete takes effect once the last view is gone.
  EXPECT_EQ(PlatStatFile(path.c_str(), nullptr), result == 0 ? PLAT_STAT_MISSING : PLAT_STAT_OK);
  // Where the delete was refused the file is still there; it goes now so that the next attach
  // starts without it.
  DeleteFileA(path.c_str());

  // Attached again and detached with no other view: the file goes.
  ASSERT_EQ(velmora::TerminalInit(1, "label", "555"), 1);
  EXPECT_EQ(velmora::TerminalDeInit(), 0);
  EXPECT_EQ(PlatStatFile(path.c_str(), nullptr), PLAT_STAT_MISSING);

  faults::Fail(faults::Op::Delete);
  ASSERT_EQ(velmora::TerminalInit(1, "label", "555"), 1);
  EXPECT_EQ(velmora::TerminalDeInit(), -1);
  faults::Clear();
  // The faulted delete left the file in place, so the test removes it itself.
  EXPECT_TRUE(win32test::Remove(path));
}

// --- wake window ---------------------------------------------------------------

TEST(Win32Wake, RegisteredIdsAreStableAndDistinct) {
  // Windows hands out registered message ids from 0xC000 to 0xFFFF, the same id for the same
  // string throughout the session. That is how two processes agree on the wake message without
  // passing a number.
  const uint32_t a = PlatRegisterWakeMessage("MetaTrader4_Internal_Message");
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  EXPECT_EQ(PlatRegisterWakeMessage("MetaTrader4_Internal_Message"), a);
  const uint32_t b = PlatRegisterWakeMessage("VelmoraSomethingElse");
  EXPECT_GE(b, 0xC000u);
  EXPECT_NE(b, a);
  // 0 lies outside the range of registered ids, so it can stand for failure.
  EXPECT_EQ(PlatRegisterWakeMessage(""), 0u);
  EXPECT_EQ(PlatRegisterWakeMessage(nullptr), 0u);
  faults::Fail(faults::Op::Register);
  EXPECT_EQ(PlatRegisterWakeMessage("MetaTrader4_Internal_Message"), 0u);
  faults::Clear();
}

TEST(Win32Wake, WindowReceivesPostedMessagesWithFullParameters) {
  uint32_t window = 0;
  ASSERT_EQ(PlatWindowCreate(&window), 1);
  ASSERT_NE(window, 0u);
  const uint32_t id = PlatRegisterWakeMessage("MetaTrader4_Internal_Message");
  PlatWakeMessage m = {};
  EXPECT_EQ(PlatWindowWait(window, 0, &m), 0) << "nothing posted yet";

  struct Case {
    uint32_t message;
    uint64_t wParam;
    int64_t lParam;
  };
  // The values have bits that a narrowing cast would lose: in a 64-bit build 0xFFFFFFFF00000001
  // cut to 32 bits would arrive as 1, and in a 32-bit build 0xFFFF0001 cut to 16 bits would too.
  // The last case also uses an id that was not registered.
  const Case cases[] = {
      {id, 2, 1},
      // As wide as the build's WPARAM and LPARAM.
      {id, sizeof(WPARAM) == 8 ? 0xFFFFFFFF00000001ull : 0xFFFF0001ull, -5},
      {WM_USER + 7, 0, sizeof(LPARAM) == 8 ? INT64_MIN : INT32_MIN},
  };
  for (const Case& c : cases) {
    // Housekeeping messages in front of it are not handed out.
    ASSERT_TRUE(PostMessageW(reinterpret_cast<HWND>(static_cast<uintptr_t>(window)), WM_NULL, 0, 0));
    faults::ResetCounts();
    ASSERT_EQ(PlatPostWake(window, c.message, c.wParam, c.lParam), 1);
    EXPECT_EQ(faults::PostCount(), 1);
    // Cleared so that values left from the previous case cannot satisfy the checks.
    m = {};
    ASSERT_EQ(PlatWindowWait(window, 10000, &m), 1);
    EXPECT_EQ(m.message, c.message);
    EXPECT_EQ(m.wParam, c.wParam);
    EXPECT_EQ(m.lParam, c.lParam);
  }
  EXPECT_EQ(PlatWindowWait(window, 0, &m), 0);

  faults::Fail(faults::Op::Post);
  EXPECT_EQ(PlatPostWake(window, id, 2, 1), 0);
  faults::Clear();
  EXPECT_EQ(PlatWindowWait(window, 0, &m), 0) << "a failed post delivered nothing";

  PlatWindowDestroy(window);
  // A destroyed window answers -1, not the 0 of a timeout. The wake peer relies on the difference:
  // it keeps waiting on 0 and gives up on a negative result.
  EXPECT_EQ(PlatWindowWait(window, 0, &m), -1);
  EXPECT_EQ(PlatPostWake(window, id, 2, 1), 0) << "posted to a destroyed window";
  // Window 0 has to be refused explicitly, since PostMessage with a null window posts to the
  // calling thread's own queue and reports success.
  EXPECT_EQ(PlatPostWake(0, id, 2, 1), 0);
  EXPECT_EQ(PlatWindowWait(0, 0, &m), -1);
}

// The answer signal under Windows: a named auto-reset event of the session.
TEST(Win32Signal, NamedEventIsMadeOpenedRaisedAndWaited) {
  EXPECT_EQ(PlatSignalIsEvent(), 1);
  const std::string name = "VelmoraSignalTest-" + std::to_string(GetCurrentProcessId());
  // With 0 as the second argument an event is only opened, with 1 it is made. The process id in
  // the name keeps parallel runs apart.
  EXPECT_EQ(PlatSignalOpen(name.c_str(), 0), PLAT_NO_HANDLE) << "not made yet";
  const PlatHandle made = PlatSignalOpen(name.c_str(), 1);
  ASSERT_NE(made, PLAT_NO_HANDLE);
  // A second handle to the same event: raising through one must release a wait on the other, as
  // between two processes.
  const PlatHandle opened = PlatSignalOpen(name.c_str(), 0);
  ASSERT_NE(opened, PLAT_NO_HANDLE);
  EXPECT_EQ(PlatSignalWait(opened, nullptr, 0, 1000), 0) << "nothing raised";
  PlatSignalRaise(made, nullptr);
  EXPECT_EQ(PlatSignalWait(opened, nullptr, 0, 10000000), 1);
  EXPECT_EQ(PlatSignalWait(opened, nullptr, 0, 0), 0) << "one raise releases one wait";
  // A backslash in an object name separates a namespace prefix, so it cannot be part of a plain
  // name.
  for (const char* bad : {"", "a\\b"}) EXPECT_EQ(PlatSignalOpen(bad, 1), PLAT_NO_HANDLE) << bad;
  EXPECT_EQ(PlatSignalOpen(nullptr, 1), PLAT_NO_HANDLE);
  EXPECT_EQ(PlatSignalWait(PLAT_NO_HANDLE, nullptr, 0, 0), -1);
  PlatSignalClose(opened);
  PlatSignalClose(made);
}

TEST(Win32Wake, WindowsAreSeparate) {
  uint32_t a = 0, b = 0;
  ASSERT_EQ(PlatWindowCreate(&a), 1);
  ASSERT_EQ(PlatWindowCreate(&b), 1);
  ASSERT_NE(a, b);
  // The message for b is posted first; the wait on a must pass over it and return the one meant
  // for a.
  ASSERT_EQ(PlatPostWake(b, WM_USER + 1, 3, 4), 1);
  ASSERT_EQ(PlatPostWake(a, WM_USER + 2, 5, 6), 1);
  PlatWakeMessage m = {};
  ASSERT_EQ(PlatWindowWait(a, 10000, &m), 1);
  EXPECT_EQ(m.message, WM_USER + 2u);
  PlatWindowDestroy(a);
  PlatWindowDestroy(b);
}

// --- clock ---------------------------------------------------------------------

TEST(Win32Clock, FakeClockCountsSleepsAndYields) {
  faults::InstallFakeClock();
  faults::ResetCounts();
  const uint64_t t0 = PlatMonotonicMicros();
  PlatSleepMs(20);
  PlatSleepMs(-5);  // never a negative (endless) sleep
  PlatYield();
  // The 20 ms sleep makes up 20000 of these microseconds. The sleep of -5 adds no time, though it
  // is counted as a sleep.
  EXPECT_EQ(PlatMonotonicMicros() - t0, 20001u);
  EXPECT_EQ(faults::SleepCount(), 2);
  EXPECT_EQ(faults::SleptMs(), 20);
  EXPECT_EQ(faults::YieldCount(), 1);
  faults::RemoveFakeClock();
}

BOOL WINAPI HugeCounter(LARGE_INTEGER* c) {
  c->QuadPart = (int64_t{1} << 62) + 1234567;
  return TRUE;
}
BOOL WINAPI TenMegahertz(LARGE_INTEGER* f) {
  f->QuadPart = 10'000'000;
  return TRUE;
}

TEST(Win32Clock, LargeCountsDoNotOverflow) {
  const PlatSyscallPtr qpc = PlatSetSyscall("QueryPerformanceCounter", reinterpret_cast<PlatSyscallPtr>(&HugeCounter));
  const PlatSyscallPtr qpf =
      PlatSetSyscall("QueryPerformanceFrequency", reinterpret_cast<PlatSyscallPtr>(&TenMegahertz));
  ASSERT_NE(qpc, nullptr);
  ASSERT_NE(qpf, nullptr);
  // At 10 MHz a microsecond is ten ticks, so the 4611686018428622471 ticks make 461168601842862247
  // microseconds. Multiplying the ticks by a million before dividing would need about 82 bits and
  // wrap.
  EXPECT_EQ(PlatMonotonicMicros(), ((uint64_t{1} << 62) + 1234567) / 10);
  // PlatSetSyscall returned the previous pointers; putting them back gives the later clock test
  // the real counter.
  PlatSetSyscall("QueryPerformanceCounter", qpc);
  PlatSetSyscall("QueryPerformanceFrequency", qpf);
}

TEST(Win32Clock, RealClockMovesForward) {
  const uint64_t t0 = PlatMonotonicMicros();
  PlatSleepMs(2);
  EXPECT_GT(PlatMonotonicMicros(), t0);
}

TEST(Win32Syscalls, UnknownNamesAreRefused) {
  EXPECT_EQ(PlatSetSyscall("NoSuchCall", nullptr), nullptr);
  EXPECT_EQ(PlatGetSyscall("NoSuchCall"), nullptr);
  EXPECT_EQ(PlatGetSyscall(nullptr), nullptr);
  // A known name as a counterpart, so the nulls above cannot come from a lookup that finds nothing
  // at all.
  EXPECT_NE(PlatGetSyscall("CreateFileMappingA"), nullptr);
}

}  // namespace
