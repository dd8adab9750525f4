#include "platform/host_fs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

int HostFs_IsFolder(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int HostFs_IsFile(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

int HostFs_CreateFolders(const char* path) {
    std::string p(path);
    for (size_t i = 1; i <= p.size(); i++) {
        if (i < p.size() && p[i] != '/') continue;
        std::string prefix = p.substr(0, i);
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return 0;
    }
    return HostFs_IsFolder(path);
}

int HostFs_CanReplace(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0) return errno == ENOENT;
    // A file without its owner's write bit is read-only even for root, as
    // the read-only attribute is on Windows.
    return S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) && access(path, W_OK) == 0;
}

int HostFs_SetTimes(const char* path, int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = (time_t)seconds;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, path, times, 0) == 0;
}

int HostFs_ExecutablePath(char* out, size_t outSize) {
    if (outSize == 0) return 0;
    ssize_t n = readlink("/proc/self/exe", out, outSize - 1);
    if (n <= 0 || (size_t)n >= outSize - 1) return 0;
    out[n] = 0;
    return 1;
}

void HostFs_ReportOversizeWrites() { signal(SIGXFSZ, SIG_IGN); }
