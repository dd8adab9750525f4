// Named mutexes as the system uses them to keep one instance per user: a
// lock file "<name>.lock" in the user's runtime folder, held with flock, so a
// process that dies releases it with its descriptors.
#pragma once

#include "platform/win_types.h"

#ifdef _WIN32
// On Windows the named mutex is the system's own.
#include <windows.h>
#else
typedef void* HANDLE;
constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;

// A handle when a process (this one included) holds the mutex, else null.
HANDLE OpenMutexA(DWORD access, BOOL inherit, const char* name);
// Takes the mutex; null when another holder has it or no lock can be made.
HANDLE CreateMutexA(void* security, BOOL initialOwner, const char* name);
BOOL ReleaseMutex(HANDLE mutex);
// Closing the creating handle gives the mutex up.
BOOL CloseHandle(HANDLE handle);
#endif
