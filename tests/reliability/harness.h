// Shared pieces of the reliability tests: the built library loaded by path
// (this process is the host), `mtbridge terminal` as the bridge expert in a
// second process, a private temporary directory per test, a read-only look
// into the bridge file, and the process's own memory and handle figures.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "exports/velmora.h"
#include "platform/process.h"
#include "support/host_api.h"

namespace rel {

using testsupport::Api;
using testsupport::Contains;
using testsupport::CountOf;
using testsupport::NativePath;
using testsupport::WaitFor;

// Messages and progress calls of the loaded library, seen by this process.
struct HostEvents {
  std::vector<std::string> messages;
  int64_t progress[2] = {0, 0};  // calls with argument 0 and 1
  // Called on every progress call before it is counted; returns what the
  // callback returns (non-zero: keep waiting).
  std::function<int32_t(int32_t)> onProgress;
  int64_t Calls() const { return progress[0] + progress[1]; }
  void Clear() {
    messages.clear();
    progress[0] = progress[1] = 0;
  }
};
extern HostEvents g_events;
void VELMORA_HOSTCALL OnMessage(const char* text);
int32_t VELMORA_HOSTCALL OnProgress(int32_t waiting);


std::vector<std::string> ReadLines(const std::string& path);
bool ReadBytes(const std::string& path, std::string* out);
bool WriteBytes(const std::string& path, const std::string& bytes);

// Points TMPDIR, TMP and TEMP of this process and its children at dir.
void UseTempDir(const std::string& dir);

// A private temporary directory that this process and its children use as
// the system's (TMPDIR, TMP, TEMP). Restores nothing: every test makes one.
struct TempDir {
  std::string dir;      // as this process names it
  std::string account;  // an account number of this test alone
  bool Make(const char* tag);
  void Remove();
  // The bridge file the library builds for the account.
  std::string BridgePath(const std::string& acct, bool real = false) const;
};

// `mtbridge terminal` for one account, with a JSON log and a ready file.
struct TerminalProcess {
  std::string tool, library, account, log, ready, label = "reliability terminal";
  std::string exitAfterMs = "600000";  // its own time limit, should this process die
  PlatProcess* proc = nullptr;

  // Starts it; true once its ready file is there. quiet: no log at all.
  bool Start(const std::vector<std::string>& extra, bool real = false, bool quiet = false);
  // Starts it and waits for it to end (an attach that fails); its status.
  int RunToExit(const std::vector<std::string>& extra, int limitMs = 20000);
  uint32_t Window() const;
  int32_t Pid() const;
  bool Running();
  // Kills it at once (SIGKILL / TerminateProcess) and reaps it.
  int Kill();
  // Its exit status once it ends within limitMs, else -1.
  int WaitExit(int limitMs);
  // The stop message to its window (terminate: SIGTERM / a console break or
  // WM_CLOSE instead); its exit status, or -1 when it did not stop.
  int Stop(bool terminate = false);
  std::vector<std::string> Log() const { return ReadLines(log); }
  bool LogHas(const std::string& part, int limitMs = 5000) const;
  void Free();
};

// Any program with its arguments (args[0] the program, a host path).
PlatProcess* StartProcess(const std::vector<std::string>& args);
// The process pid is killed when this process ends, however it ends (a
// test killed on its timeout included): a job object that closes with this
// process on Windows, a watcher natively.
bool TieToThisProcess(int32_t pid);
// Whether the process pid still runs.
bool ProcessAlive(int32_t pid);

// `mtbridge host` with steps, for a host process that can be killed.
PlatProcess* StartHostProcess(const std::string& tool, const std::string& library,
                              const std::vector<std::string>& steps);

// The block as the file holds it, read without mapping it (the page cache
// is what both sides map). Empty when the file cannot be read whole.
struct FileBlock {
  std::string bytes;
  bool Read(const std::string& path);
  int32_t Int(size_t offset) const;
  double Double(size_t offset) const;
};

// This process's resident memory (KiB) and open descriptors or handles.
struct Usage {
  int64_t memoryKiB = -1;
  int64_t handles = -1;
};
Usage SampleUsage();
// The same figures of another process, where the system shows them (-1
// where it does not).
Usage SampleUsage(int32_t pid);

// --- what the file system holds at a path (for "nothing overwritten") ------
struct PathState {
  bool exists = false;
  int kind = 0;  // 1 regular file, 2 directory, 3 symbolic link, 4 other
  std::string linkTarget;
  std::string bytes;  // content of a regular file
  int64_t owner = -1;
  bool operator==(const PathState&) const = default;
};
PathState StateOf(const std::string& path);

// Native only (false elsewhere): give the file to another user, pause and
// resume a process.
bool GiveToOtherUser(const std::string& path);
bool PauseProcess(int32_t pid);
bool ResumeProcess(int32_t pid);

}  // namespace rel
