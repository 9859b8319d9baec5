// Process figures and file states on Windows (run under Wine).
#include <windows.h>
#include <psapi.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "reliability/harness.h"

namespace rel {

namespace {

// A failed memory query leaves memoryKiB at its default, while the handle count is still taken.
// The working set comes in bytes: 8388608 becomes 8192 KiB.
Usage UsageOf(HANDLE process) {
  Usage u;
  PROCESS_MEMORY_COUNTERS pmc = {};
  pmc.cb = sizeof pmc;
  if (K32GetProcessMemoryInfo(process, &pmc, sizeof pmc)) u.memoryKiB = static_cast<int64_t>(pmc.WorkingSetSize / 1024);
  u.handles = PlatHandleCount(static_cast<int32_t>(GetProcessId(process)));
  return u;
}

}  // namespace

Usage SampleUsage() { return UsageOf(GetCurrentProcess()); }

Usage SampleUsage(int32_t pid) {
  HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(pid));
  // Without a handle the caller gets a default Usage, not an error.
  if (!h) return {};
  const Usage u = UsageOf(h);
  CloseHandle(h);
  return u;
}

PathState StateOf(const std::string& path) {
  PathState s;
  const DWORD attrs = GetFileAttributesA(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return s;
  s.exists = true;
  // Tested before the directory bit: a directory junction carries both attributes and has to come
  // out as 3, not 2.
  if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
    s.kind = 3;
  } else if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
    s.kind = 2;
  } else {
    s.kind = 1;
    ReadBytes(path, &s.bytes);
  }
  return s;
}

bool GiveToOtherUser(const std::string&) { return false; }
bool PauseProcess(int32_t) { return false; }
bool ResumeProcess(int32_t) { return false; }

bool TieToThisProcess(int32_t pid) {
  // One job for every tied process; its handle closes with this process,
  // and the system then kills what is in it.
  static HANDLE job = [] {
    HANDLE j = CreateJobObjectW(nullptr, nullptr);
    if (j) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
      info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      SetInformationJobObject(j, JobObjectExtendedLimitInformation, &info, sizeof info);
    }
    return j;
  }();
  // A job that could not be created stays null, so later calls fail too without another try.
  if (!job || pid <= 0) return false;
  HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (!process) return false;
  const bool ok = AssignProcessToJobObject(job, process) != 0;
  // Closing this handle does not take the process out of the job.
  CloseHandle(process);
  return ok;
}

bool ProcessAlive(int32_t pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!process) return false;
  // Opening is no proof of life: an exited process can still be opened while someone holds a
  // handle to it. The handle is signalled at exit, so a zero wait that times out means the process
  // still runs.
  const bool alive = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return alive;
}

}  // namespace rel
