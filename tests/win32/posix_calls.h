// The few POSIX calls the shared test helpers make, on the C runtime of the
// Windows build (forced into every Windows test file by cmake/windows_tests.cmake),
// so that the same test sources run on both systems.
#pragma once

// M_PI and the other constants the tests use (not in strict C++ here).
#define _USE_MATH_DEFINES

#include <direct.h>
#include <io.h>
#include <process.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && getenv(name)) return 0;
    return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

// A fresh folder from a template ending in XXXXXX.
inline char* mkdtemp(char* tmpl) {
    size_t n = strlen(tmpl);
    if (n < 6 || strcmp(tmpl + n - 6, "XXXXXX") != 0) return nullptr;
    for (unsigned attempt = 0; attempt < 1000; attempt++) {
        snprintf(tmpl + n - 6, 7, "%06u", (unsigned)((_getpid() * 7919u + attempt * 104729u + rand()) % 1000000u));
        if (_mkdir(tmpl) == 0) return tmpl;
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

// Commands run through the system's command interpreter; its status is the
// program's exit code. The tests quote names for a POSIX shell ('bgm\a.wav'):
// the interpreter's quotes are double ones.
#include <string>

inline FILE* tone_popen(const char* command, const char* mode) {
    std::string text = command;
    for (char& c : text)
        if (c == '\'') c = '"';
    return _popen(text.c_str(), mode);
}
#define popen tone_popen
#define pclose _pclose
#define WIFEXITED(status) ((status) != -1)
#define WEXITSTATUS(status) (status)
