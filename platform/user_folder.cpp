#include "platform/user_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

static char s_folder[96];
static char s_error[256];
static std::once_flag s_folderOnce;

int User_HomeFolder(char* out, size_t size) {
    const char* env = getenv("HOME");
    if (env && env[0] == '/') {
        int n = snprintf(out, size, "%s", env);
        return n > 0 && (size_t)n < size;
    }
    char buf[4096];
    passwd entry;
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buf, sizeof buf, &found) != 0 || !found || !found->pw_dir ||
        found->pw_dir[0] != '/')
        return 0;
    int n = snprintf(out, size, "%s", found->pw_dir);
    return n > 0 && (size_t)n < size;
}

// A folder anybody else could have made or entered is not used: it must be a
// directory of ours, not a link, that only we can enter.
static bool FolderIsSafe(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0) {
        snprintf(s_error, sizeof s_error, "the folder %s cannot be made (%s)", path, strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 0777) != 0700) {
        snprintf(s_error, sizeof s_error, "the folder %s is not the user's own with mode 0700", path);
        return false;
    }
    return true;
}

static void MakeFolder() {
    char path[sizeof s_folder];
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    char home[4096];
    int n;
    if (runtime && runtime[0]) {
        n = snprintf(path, sizeof path, "%s/tone", runtime);
    } else if (User_HomeFolder(home, sizeof home)) {
        // ~/.cache may not be there yet; it is the user's own either way.
        char cache[4096 + 8];
        snprintf(cache, sizeof cache, "%s/.cache", home);
        mkdir(cache, 0700);
        n = snprintf(path, sizeof path, "%s/.cache/tone", home);
    } else {
        snprintf(s_error, sizeof s_error, "no runtime folder: XDG_RUNTIME_DIR is unset and the user has no home");
        return;
    }
    // Socket paths are short: the folder must leave room for "/<pid>.sock".
    if (n < 0 || (size_t)n >= sizeof path) {
        snprintf(s_error, sizeof s_error, "the runtime folder's path is too long (%d bytes at most)",
                 (int)sizeof path - 1);
        return;
    }
    mkdir(path, 0700);
    if (!FolderIsSafe(path)) return;
    memcpy(s_folder, path, sizeof path);
}

const char* User_RuntimeFolder() {
    std::call_once(s_folderOnce, MakeFolder);
    return s_folder;
}

const char* User_RuntimeFolderError() {
    User_RuntimeFolder();
    return s_error;
}
