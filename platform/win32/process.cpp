// Starting another program on Windows: CreateProcessW with the path alone as
// its command line, detached from the starter's console and in a process
// group of its own, inheriting no handle.
#include "platform/process.h"

#include <windows.h>

#include <cerrno>

static int ErrnoOf(DWORD err) {
    switch (err) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return ENOENT;
        case ERROR_ACCESS_DENIED: return EACCES;
        case ERROR_NOT_ENOUGH_MEMORY: return ENOMEM;
        case ERROR_BAD_EXE_FORMAT: return ENOEXEC;
    }
    return EINVAL;
}

int Process_StartDetached(const char* hostPath) {
    wchar_t path[32768];
    if (!hostPath || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, hostPath, -1, path, 32768) <= 0) {
        errno = EINVAL;
        return 0;
    }
    // The command line is the quoted path (a Windows name holds no quote);
    // the program is named apart, so no search and no parsing picks another.
    static wchar_t commandLine[32768 + 3];
    if (wcslen(path) + 3 > sizeof commandLine / sizeof commandLine[0]) {
        errno = ENAMETOOLONG;
        return 0;
    }
    commandLine[0] = L'"';
    wcscpy(commandLine + 1, path);
    wcscat(commandLine, L"\"");
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(path, commandLine, nullptr, nullptr, FALSE, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP,
                        nullptr, nullptr, &startup, &process)) {
        errno = ErrnoOf(GetLastError());
        return 0;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 1;
}
