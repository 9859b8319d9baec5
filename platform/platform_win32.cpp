// The platform layer over Win32. Each call is checked against its own
// failure value (INVALID_HANDLE_VALUE, NULL, FALSE, 0) and mapped onto the
// interface's one failure value.
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

// --- the system-call table ---------------------------------------------------
// Every entry has the signature of the Win32 function of that name (WINAPI);
// a replacement must match it exactly. Failure values:
//   GetTempPathA                0 (or a length >= the buffer size)
//   GetFileAttributesExA        FALSE, GetLastError() tells missing from other
//   HeapAlloc                   NULL (the handle record)
//   LocalAlloc                  NULL (the security descriptor record)
//   OpenProcessToken            FALSE
//   GetTokenInformation         FALSE
//   CreateFileA                 INVALID_HANDLE_VALUE
//   WriteFile                   FALSE
//   CreateFileMappingA          NULL; GetLastError() ERROR_ALREADY_EXISTS when
//                               the name was taken (the handle is then valid)
//   MapViewOfFile               NULL
//   UnmapViewOfFile, CloseHandle, DeleteFileA   FALSE
//   Sleep, SwitchToThread       no failure
//   QueryPerformanceCounter, QueryPerformanceFrequency   FALSE
//   SystemTimeToVariantTime, VariantTimeToSystemTime     0
//   RegisterWindowMessageW      0
//   PostMessageW                FALSE
//   CreateWindowExW             NULL
//   PeekMessageW                FALSE when no message (not a failure)
//   MsgWaitForMultipleObjects   WAIT_FAILED
//   LockFileEx                  FALSE; ERROR_LOCK_VIOLATION when held elsewhere
//   UnlockFileEx                FALSE
//   CreateEventA, OpenEventA    NULL
//   WaitForSingleObject         WAIT_FAILED
//   SetEvent                    FALSE

struct Syscall {
  const char* name;
  PlatSyscallPtr current;
  PlatSyscallPtr system;
};

enum {
  kGetTempPathA, kGetFileAttributesExA, kHeapAlloc, kLocalAlloc, kOpenProcessToken,
  kGetTokenInformation, kCreateFileA, kWriteFile, kCreateFileMappingA, kMapViewOfFile,
  kUnmapViewOfFile, kCloseHandle, kDeleteFileA, kSleep, kSwitchToThread,
  kQueryPerformanceCounter, kQueryPerformanceFrequency, kSystemTimeToVariantTime,
  kVariantTimeToSystemTime, kRegisterWindowMessageW, kPostMessageW, kCreateWindowExW,
  kPeekMessageW, kMsgWaitForMultipleObjects, kLockFileEx, kUnlockFileEx, kCreateEventA, kOpenEventA,
  kWaitForSingleObject, kSetEvent, kSyscallCount
};

// The addresses of imported functions are only known once the loader has
// filled the import table, so the table is built on its first use rather
// than during static initialisation, in whatever order that runs.
#define SYSCALL(fn) {#fn, reinterpret_cast<PlatSyscallPtr>(&::fn), reinterpret_cast<PlatSyscallPtr>(&::fn)}
Syscall* Table() {
  static Syscall table[] = {
    SYSCALL(GetTempPathA),
    SYSCALL(GetFileAttributesExA),
    SYSCALL(HeapAlloc),
    SYSCALL(LocalAlloc),
    SYSCALL(OpenProcessToken),
    SYSCALL(GetTokenInformation),
    SYSCALL(CreateFileA),
    SYSCALL(WriteFile),
    SYSCALL(CreateFileMappingA),
    SYSCALL(MapViewOfFile),
    SYSCALL(UnmapViewOfFile),
    SYSCALL(CloseHandle),
    SYSCALL(DeleteFileA),
    SYSCALL(Sleep),
    SYSCALL(SwitchToThread),
    SYSCALL(QueryPerformanceCounter),
    SYSCALL(QueryPerformanceFrequency),
    SYSCALL(SystemTimeToVariantTime),
    SYSCALL(VariantTimeToSystemTime),
    SYSCALL(RegisterWindowMessageW),
    SYSCALL(PostMessageW),
    SYSCALL(CreateWindowExW),
    SYSCALL(PeekMessageW),
    SYSCALL(MsgWaitForMultipleObjects),
    SYSCALL(LockFileEx),
    SYSCALL(UnlockFileEx),
    SYSCALL(CreateEventA),
    SYSCALL(OpenEventA),
    SYSCALL(WaitForSingleObject),
    SYSCALL(SetEvent),
  };
  static_assert(sizeof table / sizeof table[0] == kSyscallCount);
  return table;
}
#undef SYSCALL

Syscall* TableEnd() { return Table() + kSyscallCount; }

// The current entry of that function, with the function's own type.
#define SYS(fn) (reinterpret_cast<decltype(&::fn)>(Table()[k##fn].current))

HANDLE AsHandle(PlatHandle h) { return reinterpret_cast<HANDLE>(h); }

OVERLAPPED ByteAt(int64_t offset) {
  OVERLAPPED ov = {};
  ov.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  ov.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return ov;
}

// --- wake windows --------------------------------------------------------------

constexpr wchar_t kWindowClass[] = L"VelmoraWakeWindow";
constexpr int kMaxWindows = 16;
HWND g_windows[kMaxWindows];

// Window handles are 32-bit values shared between 32- and 64-bit processes;
// a 64-bit process sign-extends one it received.
HWND WindowFromHandle(uint32_t window) {
  return reinterpret_cast<HWND>(static_cast<intptr_t>(static_cast<int32_t>(window)));
}

uint32_t HandleFromWindow(HWND hwnd) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd));
}

HWND FindWindowSlot(uint32_t window) {
  if (window == 0) return nullptr;
  for (HWND w : g_windows)
    if (w && HandleFromWindow(w) == window) return w;
  return nullptr;
}

}  // namespace

struct PlatSecurity {
  SECURITY_ATTRIBUTES attributes;
  SECURITY_DESCRIPTOR descriptor;
  // The ACL follows the record, DWORD-aligned.
};

extern "C" {

size_t PlatTempPath(char* buf, size_t cap) {
  if (!buf || cap == 0) return 0;
  const DWORD limit = cap > MAXDWORD ? MAXDWORD : static_cast<DWORD>(cap);
  const DWORD n = SYS(GetTempPathA)(limit, buf);
  // n is the length without the NUL, or the size needed when it did not fit.
  if (n == 0 || n >= limit) {
    buf[0] = 0;
    return 0;
  }
  return n;
}

int PlatStatFile(const char* path, int64_t* size) {
  if (!path) return PLAT_STAT_ERROR;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!SYS(GetFileAttributesExA)(path, GetFileExInfoStandard, &data)) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PLAT_STAT_MISSING
                                                                          : PLAT_STAT_ERROR;
  }
  if (size) *size = static_cast<int64_t>(static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow);
  return PLAT_STAT_OK;
}

void* PlatAlloc(size_t size) { return SYS(HeapAlloc)(GetProcessHeap(), 0, size); }

void PlatFree(void* p) {
  if (p) HeapFree(GetProcessHeap(), 0, p);
}

PlatSecurity* PlatSecurityCreate(void) {
  // The current user's SID, from the process token.
  HANDLE token = nullptr;
  if (!SYS(OpenProcessToken)(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  union {
    TOKEN_USER user;
    BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  } info;
  DWORD infoSize = 0;
  const BOOL gotUser = SYS(GetTokenInformation)(token, TokenUser, &info, sizeof info, &infoSize);
  SYS(CloseHandle)(token);
  if (!gotUser) return nullptr;
  PSID sid = info.user.User.Sid;
  if (!sid || !IsValidSid(sid)) return nullptr;

  // One ACE: full access for that user.
  const DWORD sidSize = GetLengthSid(sid);
  const DWORD aclSize =
      (sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + sidSize + 3) & ~DWORD{3};
  constexpr size_t kAclOffset = (sizeof(PlatSecurity) + 7) & ~size_t{7};
  auto* sec = static_cast<PlatSecurity*>(SYS(LocalAlloc)(LMEM_FIXED | LMEM_ZEROINIT, kAclOffset + aclSize));
  if (!sec) return nullptr;
  ACL* acl = reinterpret_cast<ACL*>(reinterpret_cast<BYTE*>(sec) + kAclOffset);
  if (!InitializeSecurityDescriptor(&sec->descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !InitializeAcl(acl, aclSize, ACL_REVISION) ||
      !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) ||
      !SetSecurityDescriptorDacl(&sec->descriptor, TRUE, acl, FALSE) ||
      // Protected: nothing is inherited from the temporary directory.
      !SetSecurityDescriptorControl(&sec->descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    LocalFree(sec);
    return nullptr;
  }
  sec->attributes.nLength = sizeof sec->attributes;
  sec->attributes.lpSecurityDescriptor = &sec->descriptor;
  sec->attributes.bInheritHandle = FALSE;  // no child process gets the file or the mapping
  return sec;
}

void PlatSecurityFree(PlatSecurity* sec) {
  if (sec) LocalFree(sec);
}

PlatHandle PlatOpenFile(const char* path, PlatOpenMode mode, PlatSecurity* sec) {
  if (!path) return PLAT_NO_HANDLE;
  // No FILE_SHARE_DELETE: a delete while another open still holds its
  // handle fails and is reported, rather than leaving a file pending
  // deletion that no one can open again. The handles live only until the
  // view is mapped; a view mapped elsewhere makes Windows refuse the delete
  // whatever the sharing (Wine unlinks the file regardless).
  const HANDLE h = SYS(CreateFileA)(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    sec ? &sec->attributes : nullptr,
                                    mode == PLAT_CREATE_NEW ? CREATE_NEW : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                    nullptr);
  if (h == INVALID_HANDLE_VALUE) return PLAT_NO_HANDLE;
  return reinterpret_cast<PlatHandle>(h);
}

int PlatWriteFile(PlatHandle file, const void* data, uint32_t n) {
  const char* p = static_cast<const char*>(data);
  uint32_t done = 0;
  while (done < n) {
    DWORD written = 0;
    if (!SYS(WriteFile)(AsHandle(file), p + done, n - done, &written, nullptr) || written == 0) return 0;
    done += written;
  }
  return 1;
}

int PlatCreateMapping(PlatHandle file, uint32_t size, const char* name, PlatSecurity* sec,
                      PlatHandle* mapping) {
  if (!mapping) return PLAT_MAP_FAILED;
  SetLastError(ERROR_SUCCESS);
  const HANDLE h = SYS(CreateFileMappingA)(AsHandle(file), sec ? &sec->attributes : nullptr, PAGE_READWRITE,
                                           0, size, name);
  if (!h) return PLAT_MAP_FAILED;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // Someone else's object of that name: never used.
    SYS(CloseHandle)(h);
    return PLAT_MAP_TAKEN;
  }
  *mapping = reinterpret_cast<PlatHandle>(h);
  return PLAT_MAP_OK;
}

void* PlatMapView(PlatHandle mapping, uint32_t size) {
  return SYS(MapViewOfFile)(AsHandle(mapping), FILE_MAP_ALL_ACCESS, 0, 0, size);
}

void PlatUnmapView(void* view, uint32_t) {
  if (view) SYS(UnmapViewOfFile)(view);
}

void PlatCloseHandle(PlatHandle h) {
  if (h != PLAT_NO_HANDLE && h != 0) SYS(CloseHandle)(AsHandle(h));
}

int PlatDeleteFile(const char* path) { return path && SYS(DeleteFileA)(path) ? 1 : 0; }

int PlatTryLock(PlatHandle file, int64_t offset) {
  OVERLAPPED ov = ByteAt(offset);
  if (SYS(LockFileEx)(AsHandle(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov))
    return PLAT_LOCK_OK;
  const DWORD error = GetLastError();
  return error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION ? PLAT_LOCK_BUSY : PLAT_LOCK_FAILED;
}

int PlatUnlock(PlatHandle file, int64_t offset) {
  OVERLAPPED ov = ByteAt(offset);
  return SYS(UnlockFileEx)(AsHandle(file), 0, 1, 0, &ov) ? 1 : 0;
}

int PlatLockHeld(PlatHandle file, int64_t offset) {
  // Windows has no query: the byte is free when it can be taken.
  switch (PlatTryLock(file, offset)) {
    case PLAT_LOCK_OK: PlatUnlock(file, offset); return 0;
    case PLAT_LOCK_BUSY: return 1;
    default: return -1;
  }
}

void PlatSleepMs(int32_t ms) { SYS(Sleep)(ms < 0 ? 0 : static_cast<DWORD>(ms)); }

void PlatYield(void) { SYS(SwitchToThread)(); }

uint64_t PlatMonotonicMicros(void) {
  LARGE_INTEGER count, frequency;
  if (!SYS(QueryPerformanceFrequency)(&frequency) || frequency.QuadPart <= 0 ||
      !SYS(QueryPerformanceCounter)(&count) || count.QuadPart < 0)
    return 0;
  const auto c = static_cast<uint64_t>(count.QuadPart);
  const auto f = static_cast<uint64_t>(frequency.QuadPart);
  // Whole seconds and the remainder apart: c * 1000000 would overflow.
  return c / f * 1000000u + c % f * 1000000u / f;
}

int PlatSystemTimeToVariantTime(const PlatSystemTime* st, double* date) {
  if (!st || !date) return 0;
  SYSTEMTIME s;
  s.wYear = st->year;
  s.wMonth = st->month;
  s.wDayOfWeek = st->dayOfWeek;
  s.wDay = st->day;
  s.wHour = st->hour;
  s.wMinute = st->minute;
  s.wSecond = st->second;
  s.wMilliseconds = st->milliseconds;
  DOUBLE d = 0.0;
  if (!SYS(SystemTimeToVariantTime)(&s, &d)) return 0;
  *date = d;
  return 1;
}

int PlatVariantTimeToSystemTime(double date, PlatSystemTime* st) {
  if (!st) return 0;
  SYSTEMTIME s;
  if (!SYS(VariantTimeToSystemTime)(date, &s)) return 0;
  st->year = s.wYear;
  st->month = s.wMonth;
  st->dayOfWeek = s.wDayOfWeek;
  st->day = s.wDay;
  st->hour = s.wHour;
  st->minute = s.wMinute;
  st->second = s.wSecond;
  st->milliseconds = s.wMilliseconds;
  return 1;
}

uint32_t PlatRegisterWakeMessage(const char* name) {
  if (!name || !*name) return 0;
  wchar_t wide[256];
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name, -1, wide, 256) == 0) return 0;
  return SYS(RegisterWindowMessageW)(wide);
}

int PlatPostWake(uint32_t window, uint32_t msg, uint64_t wParam, int64_t lParam) {
  if (window == 0) return 0;
  return SYS(PostMessageW)(WindowFromHandle(window), msg, static_cast<WPARAM>(wParam),
                           static_cast<LPARAM>(lParam))
             ? 1
             : 0;
}

int PlatWindowCreate(uint32_t* window) {
  if (!window) return 0;
  int slot = 0;
  while (slot < kMaxWindows && g_windows[slot]) ++slot;
  if (slot == kMaxWindows) return 0;
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  static bool registered = false;
  if (!registered) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = instance;
    wc.lpszClassName = kWindowClass;
    if (!RegisterClassW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return 0;
    registered = true;
  }
  // Message-only: never shown, receives posted messages like a chart window.
  const HWND hwnd = SYS(CreateWindowExW)(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                         instance, nullptr);
  if (!hwnd) return 0;
  g_windows[slot] = hwnd;
  *window = HandleFromWindow(hwnd);
  return 1;
}

int PlatWindowWait(uint32_t window, int32_t timeoutMs, PlatWakeMessage* msg) {
  const HWND hwnd = FindWindowSlot(window);
  if (!hwnd) return -1;
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    MSG m;
    while (SYS(PeekMessageW)(&m, nullptr, 0, 0, PM_REMOVE)) {
      // Messages for this window from WM_USER up (registered ones are
      // 0xC000 and above) are the wake-ups; anything else is the system's
      // housekeeping and gets its default handling.
      if (m.hwnd == hwnd && m.message >= WM_USER) {
        if (msg) *msg = {m.message, static_cast<uint64_t>(m.wParam), static_cast<int64_t>(m.lParam)};
        return 1;
      }
      if (m.hwnd) DispatchMessageW(&m);
    }
    DWORD wait = INFINITE;
    if (timeoutMs >= 0) {
      const ULONGLONG elapsed = GetTickCount64() - start;
      if (elapsed >= static_cast<ULONGLONG>(timeoutMs)) return 0;
      wait = static_cast<DWORD>(static_cast<ULONGLONG>(timeoutMs) - elapsed);
    }
    if (SYS(MsgWaitForMultipleObjects)(0, nullptr, FALSE, wait, QS_ALLINPUT) == WAIT_FAILED) return -1;
  }
}

void PlatWindowDestroy(uint32_t window) {
  for (HWND& w : g_windows) {
    if (!w || window == 0 || HandleFromWindow(w) != window) continue;
    DestroyWindow(w);
    w = nullptr;
  }
}

int PlatSignalIsEvent(void) { return 1; }

PlatHandle PlatSignalOpen(const char* name, int create) {
  char full[300];
  if (!name || !*name || std::strchr(name, '\\')) return PLAT_NO_HANDLE;
  // The session's namespace: the terminal and its hosts run in one session.
  const int n = snprintf(full, sizeof full, "Local\\%s", name);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof full) return PLAT_NO_HANDLE;
  // Auto-reset: each raise releases one wait; a waiter that misses a raise
  // still ends its slice by time.
  const HANDLE h = create ? SYS(CreateEventA)(nullptr, FALSE, FALSE, full)
                          : SYS(OpenEventA)(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, full);
  return h ? reinterpret_cast<PlatHandle>(h) : PLAT_NO_HANDLE;
}

int PlatSignalWait(PlatHandle signal, const uint32_t*, uint32_t, int64_t timeoutMicros) {
  if (signal == PLAT_NO_HANDLE) return -1;
  if (timeoutMicros < 0) timeoutMicros = 0;
  const DWORD ms = static_cast<DWORD>((timeoutMicros + 999) / 1000);
  const DWORD r = SYS(WaitForSingleObject)(AsHandle(signal), ms);
  if (r == WAIT_OBJECT_0) return 1;
  return r == WAIT_TIMEOUT ? 0 : -1;
}

void PlatSignalRaise(PlatHandle signal, uint32_t*) {
  if (signal != PLAT_NO_HANDLE) SYS(SetEvent)(AsHandle(signal));
}

void PlatSignalClose(PlatHandle signal) {
  if (signal != PLAT_NO_HANDLE) SYS(CloseHandle)(AsHandle(signal));
}

PlatSyscallPtr PlatSetSyscall(const char* name, PlatSyscallPtr fn) {
  if (!name) return nullptr;
  for (Syscall* s = Table(); s != TableEnd(); ++s) {
    if (strcmp(s->name, name) != 0) continue;
    const PlatSyscallPtr old = s->current;
    s->current = fn ? fn : s->system;
    return old;
  }
  return nullptr;
}

PlatSyscallPtr PlatGetSyscall(const char* name) {
  if (!name) return nullptr;
  for (const Syscall* s = Table(); s != TableEnd(); ++s)
    if (strcmp(s->name, name) == 0) return s->current;
  return nullptr;
}

void PlatResetSyscalls(void) {
  for (Syscall* s = Table(); s != TableEnd(); ++s) s->current = s->system;
}

}  // extern "C"
