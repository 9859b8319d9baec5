// Test helpers shared by the bridge and terminal tests: a private temporary
// directory per test, raw file access, and a count of what the process holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace bt {

// A fresh directory under a process-private base; while it lives the
// temporary-directory variables (TMPDIR, TMP, TEMP) name it, so every bridge
// path the library builds lands in it. Removed again on destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The directory, without a trailing separator.
  const std::string& Path() const { return path_; }
  // A file name inside it.
  std::string File(const std::string& name) const;

 private:
  std::string path_;
};

// The whole file, empty when it cannot be read.
std::vector<unsigned char> ReadFileBytes(const std::string& path);
// Creates or replaces the file with exactly these bytes.
bool WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes);
// Size in bytes, -1 when there is no such file.
int64_t FileSize(const std::string& path);
bool FileExists(const std::string& path);
// Names of the entries of a directory, sorted.
std::vector<std::string> FileNames(const std::string& dir);

// Value of type T stored little-endian at offset in bytes.
template <class T>
T At(const unsigned char* bytes, size_t offset) {
  T v;
  std::memcpy(&v, bytes + offset, sizeof v);
  return v;
}
template <class T>
T At(const std::vector<unsigned char>& bytes, size_t offset) {
  return At<T>(bytes.data(), offset);
}

// Bit-exact comparison of doubles (NaN payloads, -0.0).
inline bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// What the process holds of the OS, to prove that a failed open released
// everything: open descriptors/handles, and mapped views of one file. -1
// where the platform gives no way to count.
int64_t OpenHandleCount();
int64_t MappingCount(const std::string& path);
// 1 while a handle of this process is open on the file, 0 when none is, -1
// where that cannot be told (or the file is missing).
int FileHeldOpen(const std::string& path);

}  // namespace bt
