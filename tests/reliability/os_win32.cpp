// Process figures and file states on Windows (run under Wine).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <psapi.h>

#include <string>

#include "reliability/harness.h"

namespace rel {

namespace {

Usage UsageOf(HANDLE process) {
  Usage u;
  PROCESS_MEMORY_COUNTERS pmc = {};
  pmc.cb = sizeof pmc;
  if (K32GetProcessMemoryInfo(process, &pmc, sizeof pmc)) u.memoryKiB = static_cast<int64_t>(pmc.WorkingSetSize / 1024);
  DWORD handles = 0;
  if (GetProcessHandleCount(process, &handles)) u.handles = handles;
  return u;
}

}  // namespace

Usage SampleUsage() { return UsageOf(GetCurrentProcess()); }

Usage SampleUsage(int32_t pid) {
  HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(pid));
  if (!h) return {};
  const Usage u = UsageOf(h);
  CloseHandle(h);
  return u;
}

PathState StateOf(const std::string& path) {
  PathState s;
  const DWORD attrs = GetFileAttributesA(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return s;
  s.exists = true;
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
    s.kind = 3;
  } else if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
    s.kind = 2;
  } else {
    s.kind = 1;
    ReadBytes(path, &s.bytes);
  }
  return s;
}

bool GiveToOtherUser(const std::string&) { return false; }
bool PauseProcess(int32_t) { return false; }
bool ResumeProcess(int32_t) { return false; }

}  // namespace rel
