// HKEY_CURRENT_USER values, kept in a per-user text file: TONE_REGISTRY, else
// $XDG_CONFIG_HOME/tonecore/registry, else ~/.config/tonecore/registry (the
// home from the passwd entry when HOME is unset; never a shared folder). A
// missing store is empty; one that cannot be read fails every operation and
// is left as it is.
// One line per value, "key<TAB>name<TAB>value", and "key" alone for a key
// without values; key and value texts are UTF-8 in the file and CP932 at the
// interface; bytes below 0x20 and '%' are written as %XX. Key and value
// names match ignoring ASCII case, and a key's trailing backslashes do not
// count. Only string values (REG_SZ) are kept.
#pragma once

#include "platform/win_types.h"

#ifdef _WIN32
// On Windows the values are the system's registry, through its own calls.
#include <windows.h>
#else
typedef struct RegistryKey* HKEY;
typedef LONG LSTATUS;
typedef DWORD REGSAM;

#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)

constexpr LSTATUS ERROR_SUCCESS = 0;
constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;
constexpr LSTATUS ERROR_ACCESS_DENIED = 5;
constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
constexpr LSTATUS ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr LSTATUS ERROR_INVALID_DATA = 13;
constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;
constexpr LSTATUS ERROR_MORE_DATA = 234;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr int kRegistryKeys = 16;  // keys open at once
#endif
constexpr int kRegistryKeyText = 512;  // bytes of a key path, NUL included

// Where the values are kept: the store's file, as a host path (on Windows
// the system's registry, by its root's name).
const char* Registry_Path();

#ifndef _WIN32

// Opens an existing key below HKEY_CURRENT_USER.
LSTATUS RegOpenKeyExA(HKEY root, const char* subKey, DWORD options, REGSAM access, HKEY* result);
// Opens a key, creating it when missing.
LSTATUS RegCreateKeyExA(HKEY root, const char* subKey, DWORD reserved, char* className, DWORD options, REGSAM access,
                        void* security, HKEY* result, DWORD* disposition);
LSTATUS RegCloseKey(HKEY key);
// As on Windows: with data null, *size gets the bytes needed (NUL included);
// a buffer too small gives ERROR_MORE_DATA and the size needed.
LSTATUS RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
LSTATUS RegSetValueExA(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LSTATUS RegDeleteValueA(HKEY key, const char* name);

constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;
#endif
