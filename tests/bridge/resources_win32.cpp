// Handles of this process, and whether a handle is still open on a file.
// Views of one file are not counted here. Under Wine the process's own count
// answers 0: the check then rests on FileHeldOpen alone. (The system's handle
// table, which the reliability tests read, is not asked here: these tests run
// beside many starting Wine processes, and that query stalled them there.)
#include <windows.h>

#include "bridge/scratch.h"
#include "platform/process.h"

namespace bt {

int64_t OpenHandleCount() {
  DWORD handles = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &handles) || handles == 0) return -1;
  return static_cast<int64_t>(handles);
}

int64_t MappingCount(const std::string&) { return -1; }

int FileHeldOpen(const std::string& path) {
  // Without sharing, an open succeeds only while no other handle is open on
  // the file.
  const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return 0;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION ? 1 : -1;
}

}  // namespace bt
