// Handles of this process (under Wine from the system's handle table), and
// whether a handle is still open on a file. Views of one file are not
// counted here.
#include <windows.h>

#include "bridge/scratch.h"
#include "platform/process.h"

namespace bt {

int64_t OpenHandleCount() { return PlatHandleCount(PlatProcessId()); }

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
