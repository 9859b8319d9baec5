// Helpers of the Win32 tests: a scratch temporary directory per process,
// the current user's SID, and the test executable's own path.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace win32test {

// Points TMP and TEMP at a fresh directory of this process inside the
// system's temporary directory (children inherit it), and removes it again.
void EnterScratchTemp();
void LeaveScratchTemp();
std::string ScratchTemp();  // ends with a backslash

// The current user's SID from the process token (empty on failure).
std::vector<BYTE> CurrentUserSid();

std::string SelfPath();

// True when running under Wine, whose file system follows POSIX: file
// security is kept as mode bits and a mapped file can be deleted.
bool UnderWine();

// Deletes the file; true when it was there and is gone.
bool Remove(const std::string& path);

}  // namespace win32test
