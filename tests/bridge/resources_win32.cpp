// Handles of this process. Views of one file are not counted here.
#include <windows.h>

#include "bridge/scratch.h"

namespace bt {

int64_t OpenHandleCount() {
  DWORD n = 0;
  return GetProcessHandleCount(GetCurrentProcess(), &n) ? static_cast<int64_t>(n) : -1;
}

int64_t MappingCount(const std::string&) { return -1; }

}  // namespace bt
