// Descriptors and mappings of this process, from /proc.
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "bridge/scratch.h"

namespace bt {

int64_t OpenHandleCount() {
  std::error_code ec;
  int64_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return ec ? -1 : n;
}

int FileHeldOpen(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return -1;
  int held = 0;
  // A descriptor's entry leads to the file it is open on.
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code same;
    if (std::filesystem::equivalent(it->path(), path, same)) held = 1;
  }
  return ec ? -1 : held;
}

int64_t MappingCount(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  if (!maps) return -1;
  int64_t n = 0;
  for (std::string line; std::getline(maps, line);) {
    const size_t at = line.find(path);
    // The name ends the line, or is followed by " (deleted)".
    if (at != std::string::npos && (at + path.size() == line.size() || line[at + path.size()] == ' ')) ++n;
  }
  return n;
}

}  // namespace bt
