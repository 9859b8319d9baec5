// Processes and run-time loading, for the tools and tests only (never linked
// into the library): start a second process, stop or wait for it, and load
// the library by module name to find its exports.
#pragma once

#include <cstdint>

extern "C" {

typedef struct PlatProcess PlatProcess;

// Starts argv[0] with the arguments (argv ends with null). Standard streams
// are inherited. Null on failure.
PlatProcess* PlatProcessStart(const char* const* argv);
// Waits up to timeoutMs (-1: forever). 1 with *exitCode set, 0 still running.
int PlatProcessWait(PlatProcess* p, int32_t timeoutMs, int32_t* exitCode);
// Kills it at once (SIGKILL / TerminateProcess).
void PlatProcessKill(PlatProcess* p);
// Asks it to stop (SIGTERM / a console break or WM_CLOSE where possible).
void PlatProcessTerminate(PlatProcess* p);
void PlatProcessFree(PlatProcess* p);
int32_t PlatProcessId(void);
// The handles (file descriptors) the process holds, or -1 when they cannot
// be counted. Windows asks the process's own count and, where that answers
// 0 (Wine keeps none), the system's handle table.
int64_t PlatHandleCount(int32_t pid);

// Loads a library by path or module name; null on failure.
void* PlatLibraryLoad(const char* name);
void* PlatLibrarySymbol(void* library, const char* name);
void PlatLibraryFree(void* library);

// Sets an environment variable for this process and its children.
int PlatSetEnv(const char* name, const char* value);

// 1 when the standard stream (0 input, 1 output, 2 error) is an interactive
// terminal rather than a file or a pipe.
int PlatIsTerminal(int stream);
}
