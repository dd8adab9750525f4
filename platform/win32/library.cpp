// Run-time loading on Windows: the system's LoadLibrary and GetProcAddress.
// Host paths are UTF-8 and go through the wide calls, so a folder whose name
// has no code page 932 form still loads.
#include "platform/library.h"

#include <cstdio>
#include <cstring>

static thread_local char t_lastError[256];

static void NoteError(DWORD err) {
    char text[200] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err, 0, text, sizeof text,
                   nullptr);
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) text[--n] = 0;
    snprintf(t_lastError, sizeof t_lastError, "error %lu%s%s", (unsigned long)err, n ? ": " : "", text);
}

int Library_ProgramFolder(char* out, size_t size) {
    wchar_t wide[32768];
    DWORD n = GetModuleFileNameW(nullptr, wide, sizeof wide / sizeof wide[0]);
    if (n == 0 || n >= sizeof wide / sizeof wide[0]) return 0;
    wchar_t* slash = wcsrchr(wide, L'\\');
    if (!slash) return 0;
    slash[1] = 0;
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0 || (size_t)bytes > size) return 0;
    return WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, (int)size, nullptr, nullptr) > 0;
}

HMODULE Library_LoadHostPath(const char* hostPath) {
    wchar_t wide[32768];
    if (!hostPath || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, hostPath, -1, wide, 32768) <= 0) {
        NoteError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // By its full path, with its own folder searched for what it needs.
    HMODULE module = LoadLibraryExW(wide, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module)
        t_lastError[0] = 0;
    else
        NoteError(GetLastError());
    return module;
}

const char* Library_LastError() { return t_lastError; }
