/*
 * Loads shared libraries with dlopen and finds their exports with dlsym. A name can be a system
 * name, which File_HostPath maps to a host path, or a host path given directly; both end in
 * Library_LoadHostPath, which turns a trailing ".dll" into ".so". Each load stores its failure
 * reason in a per-thread buffer, which Library_LastError returns. The program's folder and file
 * name both come from reading /proc/self/exe.
 */
#include "platform/library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/file.h"
#include "platform/text.h"

// Per thread, so one thread's failed load never replaces the reason another thread reads; a
// successful load clears it to "".
static thread_local char t_lastError[512];

static void SetError(const char* text) { snprintf(t_lastError, sizeof t_lastError, "%s", text ? text : ""); }

HMODULE Library_LoadHostPath(const char* hostPath) {
    if (!hostPath) return nullptr;
    char host[kHostPathBytes];
    size_t len = strlen(hostPath);
    if (len + 1 > sizeof host) {
        SetError("the path is too long");
        return nullptr;
    }
    memcpy(host, hostPath, len + 1);
    // The match ignores case, so "synth.DLL" (length 9) becomes "synth.so"; ".so" is shorter than
    // ".dll", so the copy still fits.
    if (len >= 4 && strcasecmp(host + len - 4, ".dll") == 0) strcpy(host + len - 4, ".so");
    HMODULE module = dlopen(host, RTLD_NOW | RTLD_LOCAL);
    SetError(module ? "" : dlerror());
    return module;
}

HMODULE LoadLibraryA(const char* name) {
    if (!name) return nullptr;
    char host[kHostPathBytes];
    if (!File_HostPath(name, host, sizeof host)) {
        SetError("the name has no host path");
        return nullptr;
    }
    return Library_LoadHostPath(host);
}

const char* Library_LastError() { return t_lastError; }

int Library_ProgramFolder(char* out, size_t size) {
    char host[kHostPathBytes];
    // readlink writes no terminating NUL, so one byte is kept free for the NUL written next.
    ssize_t n = readlink("/proc/self/exe", host, sizeof host - 1);
    if (n <= 0) return 0;
    host[n] = 0;
    char* slash = strrchr(host, '/');
    if (!slash) return 0;
    // Cutting just after the last slash keeps that slash, as the header promises:
    // "/opt/tone/tonehost" gives "/opt/tone/".
    slash[1] = 0;
    size_t len = strlen(host);
    if (len + 1 > size) return 0;
    memcpy(out, host, len + 1);
    return 1;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
    if (!module || !name) return nullptr;
    return (FARPROC)dlsym(module, name);
}

BOOL FreeLibrary(HMODULE module) { return module && dlclose(module) == 0; }

DWORD GetModuleFileNameA(HMODULE module, char* out, DWORD size) {
    // Only the running executable is answered: any non-null module, a missing buffer or a zero
    // size returns 0.
    if (module || !out || size == 0) return 0;
    char host[kHostPathBytes];
    ssize_t n = readlink("/proc/self/exe", host, sizeof host - 1);
    if (n <= 0) return 0;
    host[n] = 0;
    char name[kHostPathBytes];
    if (!Text_Utf8ToCp932(host, name, sizeof name)) return 0;
    for (char* p = name; *p; p++) {
        // Only single bytes can be separators: skip CP932 lead/trail pairs.
        unsigned char c = (unsigned char)*p;
        if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
            // A lead byte right before the NUL has no trail byte to skip, so the loop still stops
            // at the end.
            if (p[1]) p++;
        } else if (c == '/') {
            *p = '\\';
        }
    }
    size_t len = strlen(name);
    // With size 8 and a 20-character name, 7 characters and a NUL are written and 7 is returned.
    if (len > size - 1) len = size - 1;
    memcpy(out, name, len);
    out[len] = 0;
    return (DWORD)len;
}
