// The operating-system interface of the library: the few calls the bridge
// needs, as plain C functions. platform_posix.cpp and platform_win32.cpp are
// the only files that include OS headers; nothing above this layer does.
//
// Each platform file calls the OS through a table of function pointers
// (PlatSetSyscall), so a test can make any single system call fail and drive
// every error path above it.
#pragma once

#include <cstddef>
#include <cstdint>

// An OS handle of the file or the mapping. PLAT_NO_HANDLE is the one failure
// value of this interface; each platform maps its calls' own failure values
// (INVALID_HANDLE_VALUE, NULL, -1) onto it.
typedef intptr_t PlatHandle;
#define PLAT_NO_HANDLE ((PlatHandle)-1)

// PlatStatFile results.
#define PLAT_STAT_OK 0
#define PLAT_STAT_MISSING 1  // the file does not exist
#define PLAT_STAT_ERROR 2    // any other failure

// PlatCreateMapping results.
#define PLAT_MAP_OK 0
#define PLAT_MAP_TAKEN 1   // the named object already existed: not ours, closed again
#define PLAT_MAP_FAILED 2

// PlatTryLock results.
#define PLAT_LOCK_OK 0
#define PLAT_LOCK_BUSY 1    // another handle holds the byte
#define PLAT_LOCK_FAILED 2  // the call failed

// Security attributes for the bridge file and its mapping: full access for
// the current user only, handles not inherited.
struct PlatSecurity;

// Calendar time as the OLE automation calls take it.
struct PlatSystemTime {
  uint16_t year, month, dayOfWeek, day, hour, minute, second, milliseconds;
};

// One message delivered to a wake window.
struct PlatWakeMessage {
  uint32_t message;
  uint64_t wParam;
  int64_t lParam;
};

typedef void (*PlatSyscallPtr)(void);

extern "C" {

// --- temporary directory, files, mapping --------------------------------

// Writes the temporary directory, ending in the path separator, into buf.
// Returns its length, or 0 when the query fails or it does not fit cap.
size_t PlatTempPath(char* buf, size_t cap);

// PLAT_STAT_OK with *size set, PLAT_STAT_MISSING, or PLAT_STAT_ERROR.
int PlatStatFile(const char* path, int64_t* size);

void* PlatAlloc(size_t size);  // null when out of memory
void PlatFree(void* p);

PlatSecurity* PlatSecurityCreate(void);  // null when out of memory
void PlatSecurityFree(PlatSecurity* sec);

// How PlatOpenFile opens: an existing file only, or a new file only (it
// fails when one exists already, so a file found missing and then made by
// the other side is never zero-filled over).
typedef enum PlatOpenMode { PLAT_OPEN_EXISTING = 0, PLAT_CREATE_NEW = 1 } PlatOpenMode;

// Opens the file for reading and writing, shared with other processes.
// POSIX refuses links and anything that is not a regular file owned by the
// current user.
PlatHandle PlatOpenFile(const char* path, PlatOpenMode mode, PlatSecurity* sec);

// 1 when all n bytes were written, else 0.
int PlatWriteFile(PlatHandle file, const void* data, uint32_t n);

// Creates a read-write mapping of size bytes of the file. The name is
// honoured where the OS names mappings; PLAT_MAP_TAKEN when an object of
// that name existed already (it is closed again and *mapping is untouched).
int PlatCreateMapping(PlatHandle file, uint32_t size, const char* name, PlatSecurity* sec,
                      PlatHandle* mapping);

void* PlatMapView(PlatHandle mapping, uint32_t size);  // null on failure
void PlatUnmapView(void* view, uint32_t size);
void PlatCloseHandle(PlatHandle h);

int PlatDeleteFile(const char* path);  // 1 when deleted, else 0

// --- byte-range locks ------------------------------------------------------
// Exclusive locks of one byte at offset, owned by the open file (POSIX: an
// open-file-description lock, never dropped by closing another descriptor
// of the file; Windows: the handle). The system releases them when the
// handle is closed or the process dies. Never waits.

// PLAT_LOCK_OK, PLAT_LOCK_BUSY or PLAT_LOCK_FAILED.
int PlatTryLock(PlatHandle file, int64_t offset);
// 1 when released.
int PlatUnlock(PlatHandle file, int64_t offset);
// 1 when another handle holds the byte, 0 when it is free, -1 when the test
// failed. Windows tests by locking and unlocking at once, so the byte is
// held for that instant.
int PlatLockHeld(PlatHandle file, int64_t offset);

// --- time ------------------------------------------------------------------

void PlatSleepMs(int32_t ms);
void PlatYield(void);
uint64_t PlatMonotonicMicros(void);

// 1 on success. The same calendar rules as the OLE automation calls.
int PlatSystemTimeToVariantTime(const PlatSystemTime* st, double* date);
int PlatVariantTimeToSystemTime(double date, PlatSystemTime* st);

// --- wake-up ---------------------------------------------------------------

// The id of a registered window message: the same id for the same name in
// every process of the session; 0 on failure.
uint32_t PlatRegisterWakeMessage(const char* name);

// Posts msg to the window; 1 when posted.
int PlatPostWake(uint32_t window, uint32_t msg, uint64_t wParam, int64_t lParam);

// A window of this process that receives posted wake messages (what a
// terminal's chart window is to the bridge expert). *window gets its handle.
// 1 on success.
int PlatWindowCreate(uint32_t* window);

// Waits up to timeoutMs for one message to the window: 1 with *msg filled,
// 0 when the time ran out, -1 on error.
int PlatWindowWait(uint32_t window, int32_t timeoutMs, PlatWakeMessage* msg);

void PlatWindowDestroy(uint32_t window);

// --- answer signal -----------------------------------------------------------
// A wake-up raised by one process for the waiters of another on a 32-bit word
// of a shared file mapping: a futex on the word itself natively (no object:
// the handle is 0), a named event under Windows. The word is only waited on,
// never read or written here; the caller keeps its protocol.

// 1 when this platform's signal is a named event (the word is then not
// waited on directly), 0 when it is a futex on the word.
int PlatSignalIsEvent(void);

// Creates (create != 0) or opens the signal of that name; PLAT_NO_HANDLE
// when it cannot be reached. Names are 8-bit text without backslashes.
PlatHandle PlatSignalOpen(const char* name, int create);

// Waits up to timeoutMicros (rounded up to whole ms under Windows) for a
// raise, returning at once when *word no longer holds seen. 1 woken (or the
// word moved), 0 timed out, -1 error.
int PlatSignalWait(PlatHandle signal, const uint32_t* word, uint32_t seen, int64_t timeoutMicros);

// Wakes every waiter on the word.
void PlatSignalRaise(PlatHandle signal, uint32_t* word);

void PlatSignalClose(PlatHandle signal);

// --- fault injection -------------------------------------------------------

// Replaces the OS call of that name (the names are listed in each platform
// file's table); null restores the system's own. Returns the previous
// pointer, or null for an unknown name.
PlatSyscallPtr PlatSetSyscall(const char* name, PlatSyscallPtr fn);
PlatSyscallPtr PlatGetSyscall(const char* name);
// Restores every call.
void PlatResetSyscalls(void);

}  // extern "C"
