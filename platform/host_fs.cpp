/*
 * Gives the installer its host file operations: simple checks by path, and a descriptor-based set
 * for writing below a folder the user chose. That set works as a chain: HostFs_OpenFolder gives a
 * base descriptor, HostFs_OpenBelow a folder under it, HostFs_CanReplaceIn the target's mode,
 * HostFs_CreateTemporary and HostFs_WriteAll a written temporary beside the target, and
 * HostFs_Replace renames it over the target. Folders below the base are opened with O_NOFOLLOW. A
 * name missing in its exact case is matched ignoring ASCII case. Temporary names carry the
 * writer's process id, which is how HostFs_RemoveDeadTemporaries tells which ones it may delete.
 */
#include "platform/host_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

int HostFs_ExecutablePath(char* out, size_t outSize) {
    if (outSize == 0) return 0;
    // readlink writes no NUL, and a result that fills all outSize - 1 bytes may have been cut
    // short, so that case fails too.
    ssize_t n = readlink("/proc/self/exe", out, outSize - 1);
    if (n <= 0 || (size_t)n >= outSize - 1) return 0;
    out[n] = 0;
    return 1;
}

FILE* HostFs_OpenForReading(const char* path) { return fopen(path, "rb"); }

void HostFs_ReportOversizeWrites() { signal(SIGXFSZ, SIG_IGN); }

// ---- writing below a folder without following links ----

static const char kTempPrefix[] = ".patchsetup-";
static const char kTempSuffix[] = ".partial";

int HostFs_OpenFolder(const char* path) { return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

void HostFs_Close(int fd) {
    if (fd >= 0) close(fd);
}

// A close interrupted by EINTR counts as closed rather than as a write error.
int HostFs_CloseChecked(int fd) { return close(fd) == 0 || errno == EINTR; }

int HostFs_NameIn(int dir, const char* name, char* out, size_t outSize) {
    // out gets the name as given first, so every later return leaves a usable name; 0 only when
    // the name alone does not fit.
    if (snprintf(out, outSize, "%s", name) >= (int)outSize) return 0;
    struct stat st;
    // Any failure other than ENOENT (no permission, say) keeps the exact name; a link counts as
    // present because it is not followed.
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return 1;
    // A descriptor of its own: a duplicate would share the caller's position.
    int listing = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!d) {
        if (listing >= 0) close(listing);
        return 1;
    }
    while (struct dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, name) == 0) {
            // Names that match under strcasecmp have equal lengths, so the on-disk name fits
            // wherever the given name did.
            snprintf(out, outSize, "%s", e->d_name);
            break;
        }
    }
    closedir(d);
    return 1;
}

int HostFs_ListNames(int dir, void (*each)(const char* name, void* context), void* context) {
    // A descriptor of its own: a duplicate would share the caller's position.
    int listing = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!d) {
        if (listing >= 0) close(listing);
        return 0;
    }
    while (struct dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) each(e->d_name, context);
    closedir(d);
    return 1;
}

unsigned HostFs_NewFileMode() {
    // For example, a umask of 022 gives 0644.
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

int HostFs_OpenBelow(int base, const char* relative, bool create, char* resolved, size_t resolvedSize,
                     size_t* existed) {
    // firstMade stays (size_t)-1 until a folder is created; length is the byte count already
    // written to resolved.
    size_t length = 0, firstMade = (size_t)-1;
    if (resolvedSize > 0) resolved[0] = 0;
    // A fresh descriptor of base, so closing the descriptor of each step never closes the caller's
    // base; resolvedSize 0 fails at once.
    int fd = resolvedSize > 0 ? openat(base, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    const char* p = relative;
    while (fd >= 0 && *p) {
        const char* c = p;
        while (*p && *p != '/') p++;
        std::string want(c, (size_t)(p - c));
        if (*p) p++;
        char name[256];
        int next = -1;
        // errno tells the caller why -1 came back; next stays -1, which ends the loop.
        if (want.empty() || want == "." || want == "..") {
            errno = EINVAL;
        } else if (!HostFs_NameIn(fd, want.c_str(), name, sizeof name)) {
            errno = ENAMETOOLONG;
        } else {
            next = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // Only a missing name is created; a link or a file in the way makes openat fail with
            // another errno and is left alone.
            if (next < 0 && errno == ENOENT && create) {
                // Example: "a/b/c" with only "a" present records 1, the length of "a" before "/b"
                // is added.
                if (firstMade == (size_t)-1) firstMade = length;
                // EEXIST means another process made the folder in between; the reopen still
                // refuses a link.
                if (mkdirat(fd, name, 0777) == 0 || errno == EEXIST)
                    next = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
        }
        // Saved because close may change errno.
        int err = errno;
        close(fd);
        fd = next;
        // A slash goes before every component but the first: "Music" then "new" gives "Music/new",
        // length 9.
        int n = fd < 0 ? 0 : snprintf(resolved + length, resolvedSize - length, "%s%s", length ? "/" : "", name);
        if (n < 0 || (size_t)n >= resolvedSize - length) {
            close(fd);
            fd = -1;
            err = ENAMETOOLONG;
        } else {
            length += (size_t)n;
        }
        errno = err;
    }
    // When nothing was created firstMade exceeds length, so *existed is the whole length.
    if (existed) *existed = firstMade < length ? firstMade : length;
    return fd;
}

int HostFs_CanReplaceIn(int dir, const char* name, unsigned newMode, unsigned* mode) {
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return 0;
        *mode = newMode;
        return 1;
    }
    *mode = st.st_mode & 07777;
    // A file without its owner's write bit is read-only even for root, as
    // the read-only attribute is on Windows.
    return S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) && faccessat(dir, name, W_OK, AT_EACCESS) == 0;
}

int HostFs_CreateTemporary(int dir, unsigned mode, char* out, size_t outSize) {
    static unsigned counter;
    // At most 100 names are tried; only EEXIST moves on to the next counter value.
    for (int attempt = 0; attempt < 100; attempt++) {
        int n = snprintf(out, outSize, "%s%ld-%u%s", kTempPrefix, (long)getpid(), counter++, kTempSuffix);
        if (n < 0 || (size_t)n >= outSize) return -1;
        // O_EXCL: a name already there, link or not, is never opened.
        int fd = openat(dir, out, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // fchmod sets mode exactly, where the mode given to openat would be narrowed by the
            // umask.
            fchmod(fd, (mode_t)mode);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

int HostFs_WriteAll(int fd, const void* bytes, size_t n) {
    const char* p = (const char*)bytes;
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        // An interrupted write is retried; a write of 0 bytes counts as failure so the loop always
        // ends.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return 0;
        p += w;
        n -= (size_t)w;
    }
    return 1;
}

int HostFs_SetTimesOf(int fd, int64_t seconds) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = (time_t)seconds;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    return futimens(fd, times) == 0;
}

// Both names in one folder, so rename replaces the target in one step and readers see the old or
// the new file.
int HostFs_Replace(int dir, const char* temp, const char* name) { return renameat(dir, temp, dir, name) == 0; }

int HostFs_RemoveIn(int dir, const char* name, bool folder) {
    return unlinkat(dir, name, folder ? AT_REMOVEDIR : 0) == 0;
}

// The process that wrote a temporary file, or 0 when the name is not one.
static long TemporaryOwner(const char* name) {
    // sizeof counts the NUL, hence the - 1.
    size_t prefix = sizeof kTempPrefix - 1, suffix = sizeof kTempSuffix - 1, length = strlen(name);
    if (length <= prefix + suffix || strncmp(name, kTempPrefix, prefix) != 0 ||
        strcmp(name + length - suffix, kTempSuffix) != 0)
        return 0;
    char* end;
    // Example: ".patchsetup-1234-7.partial" gives 1234; ".patchsetup-1234-.partial" gives 0
    // because the counter is empty.
    long pid = strtol(name + prefix, &end, 10);
    if (pid <= 0 || *end != '-') return 0;
    for (const char* q = end + 1; q < name + length - suffix; q++)
        if (*q < '0' || *q > '9') return 0;
    return end + 1 < name + length - suffix ? pid : 0;
}

// A process that has ended, reaped or not (a zombie holds no file open).
static bool ProcessEnded(long pid) {
    // kill with signal 0 only probes: ESRCH means gone, while EPERM means another user's live
    // process, which is not ended.
    if (kill((pid_t)pid, 0) != 0) return errno == ESRCH;
    char path[64], stat[512];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* f = fopen(path, "r");
    if (!f) return false;
    size_t n = fread(stat, 1, sizeof stat - 1, f);
    fclose(f);
    stat[n] = 0;
    // The state letter follows the last ") ", Z for a zombie and X for dead.
    const char* close = strrchr(stat, ')');  // the name in parentheses may hold anything
    return close && (close[1] == ' ') && (close[2] == 'Z' || close[2] == 'X');
}

static int RemoveDeadIn(int dir, int depth) {
    // Nesting deeper than 64 folders is not searched.
    if (depth > 64) return 0;
    int listing = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* d = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!d) {
        if (listing >= 0) close(listing);
        return 0;
    }
    int removed = 0;
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        struct stat st;
        // Not following links means a link is neither descended into nor deleted, since only
        // regular files and real folders pass.
        if (fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW refuses a folder swapped for a link after the fstatat above.
            int sub = openat(dir, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                removed += RemoveDeadIn(sub, depth + 1);
                close(sub);
            }
            continue;
        }
        // This process's own temporaries are skipped because it may still be writing them.
        long pid = TemporaryOwner(e->d_name);
        // Only a process that no longer exists leaves its files for good.
        if (S_ISREG(st.st_mode) && pid > 0 && pid != (long)getpid() && ProcessEnded(pid) &&
            unlinkat(dir, e->d_name, 0) == 0)
            removed++;
    }
    closedir(d);
    return removed;
}

int HostFs_RemoveDeadTemporaries(int base) { return RemoveDeadIn(base, 0); }
