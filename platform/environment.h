// The process's environment variables.
#pragma once

#include "platform/win_types.h"

#ifdef _WIN32
#include <windows.h>
#else
// Copies the value of name into buffer: its length without the NUL when it
// fits in size, else the size it needs with the NUL (buffer then unchanged);
// 0 when the variable is not set.
DWORD GetEnvironmentVariableA(const char* name, char* buffer, DWORD size);
#endif
