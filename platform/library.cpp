#include "platform/library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>

#include "platform/file.h"
#include "platform/text.h"

HMODULE LoadLibraryA(const char* name) {
    if (!name) return nullptr;
    char host[kHostPathBytes];
    if (!File_HostPath(name, host, sizeof host)) return nullptr;
    size_t len = strlen(host);
    if (len >= 4 && strcasecmp(host + len - 4, ".dll") == 0) strcpy(host + len - 4, ".so");
    return dlopen(host, RTLD_NOW | RTLD_LOCAL);
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
    if (!module || !name) return nullptr;
    return (FARPROC)dlsym(module, name);
}

BOOL FreeLibrary(HMODULE module) { return module && dlclose(module) == 0; }

DWORD GetModuleFileNameA(HMODULE module, char* out, DWORD size) {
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
            if (p[1]) p++;
        } else if (c == '/') {
            *p = '\\';
        }
    }
    size_t len = strlen(name);
    if (len > size - 1) len = size - 1;
    memcpy(out, name, len);
    out[len] = 0;
    return (DWORD)len;
}
