/*
 * Runs child processes and loads libraries over POSIX calls. A PlatProcess carries the pid from
 * start to free; the wait stores the exit code in it once the child is reaped, and later waits
 * answer from that copy. Kill and terminate only send a signal, so the result still has to come
 * from a wait.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/process.h"

extern char** environ;

struct PlatProcess {
  pid_t pid;
  // Set once the child is reaped: the system may then reuse the pid, so nothing may signal it or
  // wait on it again.
  bool done;
  int32_t exitCode;
};

extern "C" {

PlatProcess* PlatProcessStart(const char* const* argv) {
  if (!argv || !argv[0]) return nullptr;
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
    return nullptr;
  auto* p = new PlatProcess{pid, false, 0};
  return p;
}

int PlatProcessWait(PlatProcess* p, int32_t timeoutMs, int32_t* exitCode) {
  if (!p) return 0;
  for (int32_t waited = 0;;) {
    if (!p->done) {
      int status = 0;
      // A negative timeout blocks here; any other polls, and 0 tests once without sleeping.
      const pid_t r = waitpid(p->pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
      if (r == p->pid) {
        p->done = true;
        // exit(3) gives 3; an end by SIGKILL (9) gives 137.
        p->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    if (p->done) {
      if (exitCode) *exitCode = p->exitCode;
      return 1;
    }
    // Counts nominal sleep: a timeout of 12 gives up at the fourth check, with waited at 15.
    if (timeoutMs >= 0 && waited >= timeoutMs) return 0;
    struct timespec ts = {0, 5 * 1000000L};
    nanosleep(&ts, nullptr);
    waited += 5;
  }
}

void PlatProcessKill(PlatProcess* p) {
  if (p && !p->done) kill(p->pid, SIGKILL);
}

void PlatProcessTerminate(PlatProcess* p) {
  if (p && !p->done) kill(p->pid, SIGTERM);
}

void PlatProcessFree(PlatProcess* p) {
  if (!p) return;
  if (!p->done) {
    kill(p->pid, SIGKILL);
    // Reaps the killed child, which would otherwise stay a zombie.
    waitpid(p->pid, nullptr, 0);
  }
  delete p;
}

int32_t PlatProcessId(void) { return static_cast<int32_t>(getpid()); }

int64_t PlatHandleCount(int32_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/fd", static_cast<int>(pid));
  DIR* dir = opendir(path);
  if (!dir) return -1;
  int64_t n = 0;
  // The entries . and .. are no descriptors.
  while (const dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++n;
  closedir(dir);
  return n - (pid == getpid() ? 1 : 0);  // not the descriptor of this listing
}

void* PlatLibraryLoad(const char* name) { return name ? dlopen(name, RTLD_NOW | RTLD_LOCAL) : nullptr; }

void* PlatLibrarySymbol(void* library, const char* name) {
  return library && name ? dlsym(library, name) : nullptr;
}

void PlatLibraryFree(void* library) {
  if (library) dlclose(library);
}

int PlatSetEnv(const char* name, const char* value) { return setenv(name, value, 1) == 0 ? 1 : 0; }

int PlatIsTerminal(int stream) { return stream >= 0 && stream <= 2 && isatty(stream) ? 1 : 0; }
}
