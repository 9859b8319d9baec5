/*
 * Drives the processes and files of a two-process test. TempDir::Make points the temporary-path
 * variables at a fresh directory first, so the bridge path and the children started later resolve
 * inside it. TerminalProcess owns one child through proc: Start spawns it and polls for the ready
 * file, Window and Pid parse that file, and WaitExit or Free gives the handle back. The callbacks
 * record into the global g_events, which tests clear between steps, and FileBlock takes a snapshot
 * of the bridge file for reading fields by offset.
 */
#include "reliability/harness.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/platform.h"

namespace rel {

namespace fs = std::filesystem;

HostEvents g_events;

void VELMORA_HOSTCALL OnMessage(const char* text) { g_events.messages.push_back(text ? text : ""); }

// The hook runs before the count, so it sees the totals of earlier calls only. Any non-zero
// argument counts in slot 1, and without a hook the answer is 1, which keeps the wait going.
int32_t VELMORA_HOSTCALL OnProgress(int32_t waiting) {
  const int32_t r = g_events.onProgress ? g_events.onProgress(waiting) : 1;
  ++g_events.progress[waiting ? 1 : 0];
  return r;
}

// A file that cannot be opened gives no lines, so callers can poll a file that does not exist yet.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool ReadBytes(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

void UseTempDir(const std::string& dir) {
  PlatSetEnv("TMPDIR", dir.c_str());
  PlatSetEnv("TMP", dir.c_str());
  PlatSetEnv("TEMP", dir.c_str());
}

bool TempDir::Make(const char* tag) {
  static int counter = 0;
  ++counter;
  // Taken once, before the first test points the environment elsewhere.
  static const fs::path base = fs::temp_directory_path();
  // The process id separates concurrent test processes and the counter separates tests within one:
  // process 812's second test gets "812-2" here and account "8122".
  const std::string id = std::to_string(PlatProcessId()) + "-" + std::to_string(counter);
  dir = (base / (std::string("velmora-") + tag + "-" + id)).string();
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (!fs::create_directories(dir, ec)) return false;
  UseTempDir(dir);
  account = std::to_string(PlatProcessId()) + std::to_string(counter);
  return true;
}

void TempDir::Remove() {
  std::error_code ec;
  // Whatever a test left (other users' files, links) goes with the tree;
  // links are removed, never followed.
  fs::remove_all(dir, ec);
}

std::string TempDir::BridgePath(const std::string& acct, bool real) const {
  char temp[512] = {0};
  PlatTempPath(temp, sizeof temp);
  // Joined without a separator, so the temporary path has to end in one.
  return std::string(temp) + (real ? "mt4sock13" : "mt4sock03") + acct + ".sys";
}

// --- terminal process --------------------------------------------------------

static PlatProcess* Spawn(const std::vector<std::string>& args) {
  // The pointers borrow from args, which must stay alive and unchanged until the process has been
  // started.
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return PlatProcessStart(argv.data());
}

PlatProcess* StartProcess(const std::vector<std::string>& args) { return Spawn(args); }

bool TerminalProcess::Start(const std::vector<std::string>& extra, bool real, bool quiet) {
  Free();
  std::error_code ec;
  // A ready file left by an earlier run would end the wait below at once and report the new
  // process as started.
  fs::remove(ready, ec);
  fs::remove(log, ec);
  std::vector<std::string> args = {NativePath(tool), "terminal", "--account", account, "--label", label,
                                   "--ready-file", ready, "--tick-ms", "20", "--exit-after-ms", exitAfterMs,
                                   "--library", NativePath(library)};
  if (quiet)
    args.push_back("--quiet");
  else
    args.insert(args.end(), {"--json", "--log-file", log});
  if (real) args.push_back("--real");
  args.insert(args.end(), extra.begin(), extra.end());
  proc = Spawn(args);
  if (!proc) return false;
  int32_t code = 0;
  // An early exit also ends the wait, so a failed start does not take the full 30 seconds; the
  // second check for the file then decides the result.
  return WaitFor([&] { return fs::exists(ready) || PlatProcessWait(proc, 0, &code) == 1; }, 30000) &&
         fs::exists(ready);
}

int TerminalProcess::RunToExit(const std::vector<std::string>& extra, int limitMs) {
  Free();
  std::vector<std::string> args = {NativePath(tool), "terminal", "--account", account, "--quiet",
                                   "--exit-after-ms", "3000", "--library", NativePath(library)};
  args.insert(args.end(), extra.begin(), extra.end());
  proc = Spawn(args);
  if (!proc) return -1;
  return WaitExit(limitMs);
}

uint32_t TerminalProcess::Window() const {
  for (const std::string& line : ReadLines(ready))
    if (line.rfind("window=", 0) == 0) return static_cast<uint32_t>(std::stoul(line.substr(7)));
  return 0;
}

int32_t TerminalProcess::Pid() const {
  for (const std::string& line : ReadLines(ready))
    if (line.rfind("pid=", 0) == 0) return static_cast<int32_t>(std::stol(line.substr(4)));
  return -1;
}

bool TerminalProcess::Running() {
  int32_t code = 0;
  return proc && PlatProcessWait(proc, 0, &code) == 0;
}

int TerminalProcess::Kill() {
  if (!proc) return -1;
  PlatProcessKill(proc);
  return WaitExit(20000);
}

// On a timeout proc is kept, so the caller can still kill the process. Once the exit status is
// collected the handle is freed, and a second call returns -1.
int TerminalProcess::WaitExit(int limitMs) {
  int32_t code = -1;
  if (!proc || PlatProcessWait(proc, limitMs, &code) != 1) return -1;
  PlatProcessFree(proc);
  proc = nullptr;
  return code;
}

int TerminalProcess::Stop(bool terminate) {
  if (!proc) return -1;
  if (terminate)
    PlatProcessTerminate(proc);
  else
    PlatPostWake(Window(), PlatRegisterWakeMessage("mtbridge_Stop_Message"), 0, 0);
  const int code = WaitExit(15000);
  // The result stays -1 even when the kill succeeds, so a forced end is not mistaken for a stop.
  if (code < 0) Kill();
  return code;
}

bool TerminalProcess::LogHas(const std::string& part, int limitMs) const {
  return WaitFor([&] { return Contains(Log(), part); }, limitMs);
}

void TerminalProcess::Free() {
  if (!proc) return;
  PlatProcessFree(proc);  // kills it when it still runs
  proc = nullptr;
}

PlatProcess* StartHostProcess(const std::string& tool, const std::string& library,
                              const std::vector<std::string>& steps) {
  std::vector<std::string> args = {NativePath(tool), "host", "--library", NativePath(library)};
  args.insert(args.end(), steps.begin(), steps.end());
  return Spawn(args);
}

// --- the file ---------------------------------------------------------------

bool FileBlock::Read(const std::string& path) {
  // Cleared first, so a failed read never leaves an older snapshot behind. A 35840-byte file keeps
  // its first 35008 bytes; one of 35007 bytes is rejected.
  bytes.clear();
  std::string all;
  if (!ReadBytes(path, &all) || all.size() < 35008) return false;
  bytes = all.substr(0, 35008);
  return true;
}

// Returns 0 outside the snapshot or after a failed read, just like a stored zero. With 35008
// bytes, offset 35004 is the last that can be read. The copy also works at unaligned offsets.
int32_t FileBlock::Int(size_t offset) const {
  int32_t v = 0;
  if (offset + sizeof v <= bytes.size()) std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

double FileBlock::Double(size_t offset) const {
  double v = 0;
  if (offset + sizeof v <= bytes.size()) std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

}  // namespace rel
