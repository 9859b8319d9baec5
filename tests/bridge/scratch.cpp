/*
 * Gives each test a numbered directory under one base named after the process id, plus small file
 * helpers that report failure through their results. The constructor creates the directory and
 * points the temporary-directory variables at it; the destructor deletes it, and the last live
 * instance takes the base along. Instances share two unlocked counters, so create and destroy them
 * on one thread.
 */
#include "bridge/scratch.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/process.h"

namespace fs = std::filesystem;

namespace bt {

namespace {

// The base is taken from the temporary directory the process started with,
// before any ScratchDir redirected it.
const fs::path& Base() {
  static const fs::path base = [] {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) dir = fs::current_path();
    std::string name = "velmora-bt-";
    name += std::to_string(PlatProcessId());
    dir /= name;
    fs::create_directories(dir, ec);
    return fs::weakly_canonical(dir, ec);
  }();
  return base;
}

int g_next = 0;
int g_live = 0;

}  // namespace

ScratchDir::ScratchDir() {
  std::error_code ec;
  std::string name = "t";
  name += std::to_string(++g_next);
  fs::path dir = Base() / name;
  // Process ids recur, so an earlier run may have left a directory of this name.
  fs::remove_all(dir, ec);
  // Also recreates the base, which may be gone while Base() still returns its cached path.
  fs::create_directories(dir, ec);
  path_ = dir.string();
  PlatSetEnv("TMPDIR", path_.c_str());
  PlatSetEnv("TMP", path_.c_str());
  PlatSetEnv("TEMP", path_.c_str());
  ++g_live;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
  if (--g_live == 0) fs::remove(Base(), ec);  // only when empty
}

std::string ScratchDir::File(const std::string& name) const { return (fs::path(path_) / name).string(); }

std::vector<unsigned char> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  // Stream-buffer iterators skip no whitespace, so binary content survives.
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

int64_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto n = fs::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(n);
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  // The link itself is examined, so a dangling symlink exists; an unreadable status counts as
  // absent.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::vector<std::string> FileNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing directory yields an empty list.
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    names.push_back(it->path().filename().string());
  // Iteration order is unspecified.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace bt
