// Processes and run-time loading over Win32, for the tools and tests.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/process.h"

struct PlatProcess {
  HANDLE process;
  DWORD id;
  bool done;
  int32_t exitCode;
};

namespace {

// Exit codes of a process stopped from here, as a POSIX shell reports a
// process ended by SIGKILL or SIGTERM.
constexpr UINT kKilledExitCode = 128 + 9;
constexpr UINT kTerminatedExitCode = 128 + 15;

// Appends one argument so that the child's C runtime (CommandLineToArgvW
// rules) reads it back unchanged: quoted when empty or holding blanks or
// quotes; backslashes are literal except before a quote, where they are
// doubled and the quote escaped.
void AppendArgument(std::string& line, const char* arg) {
  if (!line.empty()) line += ' ';
  if (*arg && !std::strpbrk(arg, " \t\n\v\"")) {
    line += arg;
    return;
  }
  line += '"';
  for (const char* p = arg;; ++p) {
    size_t slashes = 0;
    while (*p == '\\') {
      ++slashes;
      ++p;
    }
    if (*p == 0) {
      line.append(slashes * 2, '\\');  // the closing quote follows
      break;
    }
    if (*p == '"') {
      line.append(slashes * 2 + 1, '\\');
      line += '"';
    } else {
      line.append(slashes, '\\');
      line += *p;
    }
  }
  line += '"';
}

// A standard handle the child can inherit, or null when there is none.
HANDLE InheritableStdHandle(DWORD which) {
  const HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return h;
}

void Reap(PlatProcess* p, DWORD timeoutMs) {
  if (p->done || WaitForSingleObject(p->process, timeoutMs) != WAIT_OBJECT_0) return;
  DWORD code = 0;
  if (!GetExitCodeProcess(p->process, &code)) code = 1;
  p->done = true;
  p->exitCode = static_cast<int32_t>(code);
}

// The system's handle table (SystemHandleInformation, class 16).
struct HandleEntry {
  ULONG ownerPid;
  BYTE objectType;
  BYTE flags;
  USHORT value;
  PVOID object;
  ULONG access;
};
struct HandleTable {
  ULONG count;
  HandleEntry entries[1];
};
using QuerySystemFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

int64_t TableHandlesOf(DWORD pid) {
  const auto query = reinterpret_cast<QuerySystemFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
  if (!query) return -1;
  std::string buffer(size_t{1} << 20, '\0');
  for (int tries = 0; tries < 8; ++tries) {
    ULONG needed = 0;
    if (query(16, buffer.data(), static_cast<ULONG>(buffer.size()), &needed) == 0) {
      const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
      int64_t n = 0;
      for (ULONG i = 0; i < table->count; ++i) n += table->entries[i].ownerPid == pid;
      return n;
    }
    buffer.resize(buffer.size() * 2);
  }
  return -1;
}

}  // namespace

extern "C" {

PlatProcess* PlatProcessStart(const char* const* argv) {
  if (!argv || !argv[0]) return nullptr;
  std::string line;
  for (const char* const* a = argv; *a; ++a) AppendArgument(line, *a);

  STARTUPINFOA si;
  std::memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = InheritableStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = InheritableStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = InheritableStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi;
  std::memset(&pi, 0, sizeof pi);
  // Only handles made inheritable are passed on: the standard streams. The
  // bridge's own file and mapping handles never are.
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    return nullptr;
  CloseHandle(pi.hThread);
  auto* p = static_cast<PlatProcess*>(std::malloc(sizeof(PlatProcess)));
  if (!p) {
    TerminateProcess(pi.hProcess, kKilledExitCode);
    CloseHandle(pi.hProcess);
    return nullptr;
  }
  *p = {pi.hProcess, pi.dwProcessId, false, 0};
  return p;
}

int PlatProcessWait(PlatProcess* p, int32_t timeoutMs, int32_t* exitCode) {
  if (!p) return 0;
  Reap(p, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
  if (!p->done) return 0;
  if (exitCode) *exitCode = p->exitCode;
  return 1;
}

void PlatProcessKill(PlatProcess* p) {
  if (p && !p->done) TerminateProcess(p->process, kKilledExitCode);
}

// A console break reaches a child only in a process group of its own and
// with a console, which neither tests under Wine nor services have; the
// reliable stop is the same as a kill, with its own exit code.
void PlatProcessTerminate(PlatProcess* p) {
  if (p && !p->done) TerminateProcess(p->process, kTerminatedExitCode);
}

void PlatProcessFree(PlatProcess* p) {
  if (!p) return;
  if (!p->done) {
    TerminateProcess(p->process, kKilledExitCode);
    WaitForSingleObject(p->process, INFINITE);
  }
  CloseHandle(p->process);
  std::free(p);
}

int32_t PlatProcessId(void) { return static_cast<int32_t>(GetCurrentProcessId()); }

int64_t PlatHandleCount(int32_t pid) {
  const DWORD id = static_cast<DWORD>(pid);
  HANDLE process = id == GetCurrentProcessId() ? GetCurrentProcess()
                                               : OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, id);
  if (!process) return -1;
  DWORD handles = 0;
  const BOOL counted = GetProcessHandleCount(process, &handles);
  if (process != GetCurrentProcess()) CloseHandle(process);
  if (counted && handles > 0) return static_cast<int64_t>(handles);
  return TableHandlesOf(id);
}

void* PlatLibraryLoad(const char* name) {
  if (!name) return nullptr;
  // No error box when the library or one of its imports is missing.
  const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE module = LoadLibraryA(name);
  SetErrorMode(previous);
  return reinterpret_cast<void*>(module);
}

void* PlatLibrarySymbol(void* library, const char* name) {
  if (!library || !name) return nullptr;
  const FARPROC fn = GetProcAddress(static_cast<HMODULE>(library), name);
  void* p = nullptr;
  static_assert(sizeof p == sizeof fn);
  std::memcpy(&p, &fn, sizeof p);
  return p;
}

void PlatLibraryFree(void* library) {
  if (library) FreeLibrary(static_cast<HMODULE>(library));
}

// The process environment (children and GetTempPathA read it) and the C
// runtime's copy (getenv reads that) both change. A null value removes it.
int PlatSetEnv(const char* name, const char* value) {
  if (!name || !*name) return 0;
  if (!SetEnvironmentVariableA(name, value)) return 0;
  return _putenv_s(name, value ? value : "") == 0 ? 1 : 0;
}

int PlatIsTerminal(int stream) {
  static const DWORD kStd[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  if (stream < 0 || stream > 2) return 0;
  const HANDLE h = GetStdHandle(kStd[stream]);
  DWORD mode = 0;
  // A console answers GetConsoleMode; a file or a pipe does not.
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) ? 1 : 0;
}
}
