#include "platform/user_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

static char s_folder[96];
static std::once_flag s_once;

static bool FolderIsSafe(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    if ((st.st_mode & 0777) != 0700 && chmod(path, 0700) != 0) return false;
    return true;
}

static void MakeFolder() {
    char path[sizeof s_folder];
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    int n;
    if (runtime && runtime[0]) {
        n = snprintf(path, sizeof path, "%s/tone", runtime);
    } else {
        const char* tmp = getenv("TMPDIR");
        n = snprintf(path, sizeof path, "%s/tone-%u", tmp && tmp[0] ? tmp : "/tmp",
                     (unsigned)geteuid());
    }
    // Socket paths are short: the folder must leave room for "/<pid>.sock".
    if (n < 0 || (size_t)n >= sizeof path) return;
    if (mkdir(path, 0700) != 0 && errno != EEXIST) return;
    if (!FolderIsSafe(path)) return;
    memcpy(s_folder, path, sizeof path);
}

const char* User_RuntimeFolder() {
    std::call_once(s_once, MakeFolder);
    return s_folder;
}
