/*
 * Gives a Win32 test executable its own temporary directory for the length of the run, together
 * with small queries about the process and its user. A global googletest environment enters the
 * directory before the first test and leaves it after the last. The directory's path and the
 * earlier TMP and TEMP values are kept in file-level strings, and a non-empty path marks the
 * directory as active, so a repeated enter or leave does nothing.
 */
#include "win32/win32_support.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/platform.h"
#include "platform/process.h"

namespace win32test {

namespace {
std::string g_scratch;
std::string g_previousTmp, g_previousTemp;

std::string Env(const char* name) {
  char buf[1024];
  const DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  // For a value that does not fit, the call returns the size it needs, so an overlong value reads
  // as empty, just like an unset one.
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

// Empties and removes the scratch directory (it holds files only).
void RemoveTree(const std::string& dir) {
  WIN32_FIND_DATAA fd;
  const HANDLE find = FindFirstFileA((dir + "*").c_str(), &fd);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileA((dir + fd.cFileName).c_str());
    } while (FindNextFileA(find, &fd));
    FindClose(find);
  }
  RemoveDirectoryA(dir.c_str());
}
}  // namespace

void EnterScratchTemp() {
  if (!g_scratch.empty()) return;
  char base[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof base, base);
  if (n == 0 || n >= sizeof base) return;
  char dir[MAX_PATH + 64];
  std::snprintf(dir, sizeof dir, "%svelmora-win32-%lu-%lu\\", base, GetCurrentProcessId(),
                static_cast<unsigned long>(GetTickCount64() % 100000));
  // On failure g_scratch stays empty and the environment is untouched; SetUp's assertion then
  // reports it.
  if (!CreateDirectoryA(dir, nullptr)) return;
  g_previousTmp = Env("TMP");
  g_previousTemp = Env("TEMP");
  g_scratch = dir;
  const std::string noSlash = g_scratch.substr(0, g_scratch.size() - 1);
  PlatSetEnv("TMP", noSlash.c_str());
  PlatSetEnv("TEMP", noSlash.c_str());
}

void LeaveScratchTemp() {
  if (g_scratch.empty()) return;
  RemoveTree(g_scratch);
  PlatSetEnv("TMP", g_previousTmp.empty() ? nullptr : g_previousTmp.c_str());
  PlatSetEnv("TEMP", g_previousTemp.empty() ? nullptr : g_previousTemp.c_str());
  g_scratch.clear();
}

std::string ScratchTemp() { return g_scratch; }

std::vector<BYTE> CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  // This call has no buffer and only fetches the size to allocate.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> info(size);
  std::vector<BYTE> sid;
  if (size && GetTokenInformation(token, TokenUser, info.data(), size, &size)) {
    const PSID s = reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid;
    const auto* bytes = static_cast<const BYTE*>(s);
    // The SID lies inside info, which dies on return, so its bytes are copied out.
    sid.assign(bytes, bytes + GetLengthSid(s));
  }
  CloseHandle(token);
  return sid;
}

std::string SelfPath() {
  char buf[MAX_PATH * 2];
  const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

bool Remove(const std::string& path) { return DeleteFileA(path.c_str()) != 0; }

// Every test executable runs in its own scratch directory.
class ScratchEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    EnterScratchTemp();
    ASSERT_FALSE(ScratchTemp().empty()) << "no scratch temporary directory";
  }
  void TearDown() override { LeaveScratchTemp(); }
};
// googletest takes ownership of the environment object and deletes it.
const testing::Environment* const g_env = testing::AddGlobalTestEnvironment(new ScratchEnvironment);

}  // namespace win32test
