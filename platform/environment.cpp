/*
 * Gives non-Windows hosts GetEnvironmentVariableA over getenv, keeping the Windows return rules
 * for lengths and short buffers.
 */
#include "platform/environment.h"

#include <cstdlib>
#include <cstring>

DWORD GetEnvironmentVariableA(const char* name, char* buffer, DWORD size) {
    const char* value = name ? getenv(name) : nullptr;
    if (!value) return 0;
    size_t length = strlen(value);
    if (!buffer || length >= size) return (DWORD)(length + 1);
    memcpy(buffer, value, length + 1);
    return (DWORD)length;
}
