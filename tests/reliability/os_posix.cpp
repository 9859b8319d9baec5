// Process figures and file ownership on POSIX systems (Linux /proc).
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "reliability/harness.h"

namespace rel {

namespace {

int64_t CountEntries(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return -1;
  int64_t n = 0;
  while (const dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - (dir == "/proc/self/fd" ? 1 : 0);  // the listing's own descriptor
}

int64_t ResidentKiB(const std::string& statusFile) {
  std::FILE* f = std::fopen(statusFile.c_str(), "r");
  if (!f) return -1;
  char line[256];
  int64_t kib = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtoll(line + 6, nullptr, 10);
  std::fclose(f);
  return kib;
}

}  // namespace

Usage SampleUsage() { return {ResidentKiB("/proc/self/status"), CountEntries("/proc/self/fd")}; }

Usage SampleUsage(int32_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  return {ResidentKiB(base + "/status"), CountEntries(base + "/fd")};
}

PathState StateOf(const std::string& path) {
  PathState s;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return s;
  s.exists = true;
  s.owner = st.st_uid;
  if (S_ISLNK(st.st_mode)) {
    s.kind = 3;
    s.linkTarget = std::filesystem::read_symlink(path).string();
  } else if (S_ISDIR(st.st_mode)) {
    s.kind = 2;
  } else if (S_ISREG(st.st_mode)) {
    s.kind = 1;
    ReadBytes(path, &s.bytes);
  } else {
    s.kind = 4;
  }
  return s;
}

bool GiveToOtherUser(const std::string& path) {
  // nobody:nogroup; only root may give files away.
  return geteuid() == 0 && lchown(path.c_str(), 65534, 65534) == 0;
}

bool PauseProcess(int32_t pid) { return pid > 0 && kill(pid, SIGSTOP) == 0; }
bool ResumeProcess(int32_t pid) { return pid > 0 && kill(pid, SIGCONT) == 0; }

bool TieToThisProcess(int32_t pid) {
  if (pid <= 0) return false;
  // A watcher of its own: once this process is gone it kills pid, if that
  // still is the program started (the number may have been reused).
  const std::string self = std::to_string(getpid()), child = std::to_string(pid);
  char exe[4096] = {0};
  const std::string link = "/proc/" + child + "/exe";
  const ssize_t n = readlink(link.c_str(), exe, sizeof exe - 1);
  if (n <= 0) return false;
  const std::string script = "while kill -0 " + self + " 2>/dev/null; do sleep 0.5; done; " +
                             "[ \"$(readlink /proc/" + child + "/exe)\" = \"" + std::string(exe, static_cast<size_t>(n)) +
                             "\" ] && kill -9 " + child;
  PlatProcess* watcher = StartProcess({"/bin/sh", "-c", script});
  // Never waited for: it outlives this process on purpose.
  return watcher != nullptr;
}

bool ProcessAlive(int32_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace rel
