// The test controls over the Win32 system-call table. Each injected failure
// returns the failure value of the call it replaces and sets the last error
// the system would, so the layer's own checks are what is tested.
#include <windows.h>
#include <oleauto.h>

#include "platform/platform.h"
#include "support/faults.h"
#include "support/faults_internal.h"

namespace faults {

namespace {

using detail::Hit;

// The system's own call of that name, whatever replaces it now.
PlatSyscallPtr SystemCall(const char* name) {
  const PlatSyscallPtr current = PlatSetSyscall(name, nullptr);
  const PlatSyscallPtr system = PlatGetSyscall(name);
  PlatSetSyscall(name, current);
  return system;
}
// Looked up once per call site.
#define REAL(fn)                                                                            \
  ([] {                                                                                     \
    static const auto real = reinterpret_cast<decltype(&::fn)>(SystemCall(#fn));            \
    return real;                                                                            \
  }())

DWORD WINAPI FakeGetTempPathA(DWORD cap, LPSTR buf) {
  if (Hit(Op::TempPath)) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  return REAL(GetTempPathA)(cap, buf);
}

BOOL WINAPI FakeGetFileAttributesExA(LPCSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  if (Hit(Op::Stat)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return REAL(GetFileAttributesExA)(path, level, info);
}

// The handle record comes from the process heap, the security descriptor
// record from LocalAlloc: each fails on its own.
LPVOID WINAPI FakeHeapAlloc(HANDLE heap, DWORD flags, SIZE_T n) {
  if (Hit(Op::Alloc)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return REAL(HeapAlloc)(heap, flags, n);
}

HLOCAL WINAPI FakeLocalAlloc(UINT flags, SIZE_T n) {
  if (Hit(Op::Security)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return REAL(LocalAlloc)(flags, n);
}

HANDLE WINAPI FakeCreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                              DWORD disposition, DWORD flags, HANDLE tmpl) {
  if (Hit(Op::Open)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return REAL(CreateFileA)(path, access, share, sa, disposition, flags, tmpl);
}

BOOL WINAPI FakeWriteFile(HANDLE file, LPCVOID data, DWORD n, LPDWORD written, LPOVERLAPPED ov) {
  if (Hit(Op::Write)) {
    if (written) *written = 0;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  return REAL(WriteFile)(file, data, n, written, ov);
}

HANDLE WINAPI FakeCreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES sa, DWORD protect, DWORD high,
                                     DWORD low, LPCSTR name) {
  if (Hit(Op::Mapping)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // A name found taken: the system hands out a valid handle to the existing
  // object and says so only through the last error. The handle here is a
  // real mapping of the file, so a layer that ignored the error would
  // succeed and be caught.
  const bool taken = Hit(Op::MappingTaken);
  const HANDLE h = REAL(CreateFileMappingA)(file, sa, protect, high, low, taken ? nullptr : name);
  if (h && taken) SetLastError(ERROR_ALREADY_EXISTS);
  return h;
}

LPVOID WINAPI FakeMapViewOfFile(HANDLE mapping, DWORD access, DWORD high, DWORD low, SIZE_T n) {
  if (Hit(Op::View)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return REAL(MapViewOfFile)(mapping, access, high, low, n);
}

BOOL WINAPI FakeDeleteFileA(LPCSTR path) {
  if (Hit(Op::Delete)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  return REAL(DeleteFileA)(path);
}

// Windows tests a lock by taking it: both operations fail the same call.
BOOL WINAPI FakeLockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD low, DWORD high, LPOVERLAPPED ov) {
  if (Hit(Op::Lock) || Hit(Op::LockTest)) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  return REAL(LockFileEx)(file, flags, reserved, low, high, ov);
}

UINT WINAPI FakeRegisterWindowMessageW(LPCWSTR name) {
  if (Hit(Op::Register)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  return REAL(RegisterWindowMessageW)(name);
}

BOOL WINAPI FakePostMessageW(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (Hit(Op::Post)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  detail::Posted();
  return REAL(PostMessageW)(window, msg, wParam, lParam);
}

// --- fake clock --------------------------------------------------------------
// The counter runs in nanoseconds: the fake frequency is 10^9.
VOID WINAPI FakeSleep(DWORD ms) { detail::Slept(static_cast<int64_t>(ms) * 1'000'000); }

BOOL WINAPI FakeSwitchToThread() {
  detail::Yielded();
  return TRUE;
}

DWORD WINAPI FakeWaitForSingleObject(HANDLE, DWORD ms) {
  if (Hit(Op::SignalWait)) return WAIT_FAILED;
  detail::SignalWaited(static_cast<int64_t>(ms) * 1'000'000);
  return WAIT_TIMEOUT;
}

BOOL WINAPI FakeQueryPerformanceCounter(LARGE_INTEGER* count) {
  count->QuadPart = detail::NowNs();
  return TRUE;
}

BOOL WINAPI FakeQueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  frequency->QuadPart = 1'000'000'000;
  return TRUE;
}

// The replacement must have the type of the call it replaces.
template <class Fn>
void Set(const char* name, Fn fn) {
  PlatSetSyscall(name, reinterpret_cast<PlatSyscallPtr>(fn));
}
#define REPLACE(fn) \
  Set<decltype(&::fn)>(#fn, &Fake##fn)

}  // namespace

void detail::InstallFaultHooks() {
  REPLACE(GetTempPathA);
  REPLACE(GetFileAttributesExA);
  REPLACE(HeapAlloc);
  REPLACE(LocalAlloc);
  REPLACE(CreateFileA);
  REPLACE(WriteFile);
  REPLACE(CreateFileMappingA);
  REPLACE(MapViewOfFile);
  REPLACE(DeleteFileA);
  REPLACE(LockFileEx);
  REPLACE(RegisterWindowMessageW);
  REPLACE(PostMessageW);
}

namespace {
// Installed once, before any test: the fakes pass everything through until
// an operation is armed, and count the posts.
struct Installer {
  Installer() { detail::InstallFaultHooks(); }
} g_installer;
}  // namespace

bool Supported(Op) { return true; }

void InstallFakeClock() {
  REPLACE(Sleep);
  REPLACE(SwitchToThread);
  REPLACE(QueryPerformanceCounter);
  REPLACE(QueryPerformanceFrequency);
  REPLACE(WaitForSingleObject);
}

void RemoveFakeClock() {
  PlatSetSyscall("Sleep", nullptr);
  PlatSetSyscall("SwitchToThread", nullptr);
  PlatSetSyscall("QueryPerformanceCounter", nullptr);
  PlatSetSyscall("QueryPerformanceFrequency", nullptr);
  PlatSetSyscall("WaitForSingleObject", nullptr);
  detail::ClearHook();
}

}  // namespace faults
