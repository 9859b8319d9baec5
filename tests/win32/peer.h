// The child modes of velmora_win32_test: the test starts a second copy of
// itself with one of these as its first argument.
#pragma once

namespace win32test {

constexpr const char* kPeerMode = "--peer";      // --peer <account> <label>
constexpr const char* kArgsMode = "--args";      // --args <the arguments of kArgumentTable>
constexpr const char* kExitMode = "--exit";      // --exit <code>
constexpr const char* kSleepMode = "--sleep";    // waits until killed
constexpr const char* kEnvMode = "--env";        // --env <name> <value>: exit 0 when it is set so

// Arguments that need quoting on a Windows command line.
inline const char* const kArgumentTable[] = {
    "plain",
    "two words",
    "",
    "tab\there",
    "quote\"inside",
    "\"quoted\"",
    "back\\slash",
    "trailing\\",
    "trailing space and slash \\",
    "slashes before quote\\\\\"",
    "\\\\server\\share\\file name.txt",
};

// Exit codes of the wake peer.
enum PeerExit {
  kPeerOk = 0,
  kPeerNoWindow = 10,
  kPeerNoLibrary = 11,
  kPeerNoSymbol = 12,
  kPeerInitFailed = 13,
  kPeerNoMessageId = 14,
  kPeerWaitFailed = 15,
  kPeerNoWake = 16,
  kPeerWrongParams = 17,
  kPeerDeInitFailed = 18,  // MT4DeInit returned -1
  kPeerBadArguments = 19,
};

}  // namespace win32test
