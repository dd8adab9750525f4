// Run-time loading of libraries by path, with lookup of their exports.
// Names are the system's (CP932, backslashes, drive letters) and map to host
// paths as files do; a name ending in ".dll" loads the ".so" of that name.
#pragma once

#include "platform/win_types.h"

#ifdef _WIN32
// On Windows loading and lookup are the system's own; a host path is UTF-8
// and loads through the wide call.
#include <windows.h>
#else
typedef void* HMODULE;
typedef void (*FARPROC)();

HMODULE LoadLibraryA(const char* name);
FARPROC GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);
// module null: the running executable's path, as a system name (CP932,
// backslashes; a host-absolute path starts with one), cut to size - 1
// characters. Returns the characters written, 0 on failure.
DWORD GetModuleFileNameA(HMODULE module, char* out, DWORD size);
#endif

// The running program's own folder as a host path, with its final slash;
// 0 when it cannot be had. Unlike GetModuleFileNameA it needs no CP932 form,
// so a folder named in any script is found.
int Library_ProgramFolder(char* out, size_t size);
// Loads a library by host path (X.dll loads X.so), for a path that came from
// the host rather than from the system's names.
HMODULE Library_LoadHostPath(const char* hostPath);
// Why the last load on this thread failed ("" after a success).
const char* Library_LastError();
