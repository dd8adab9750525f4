/*
 * Writes a tool's output to a path given on its command line. "-" is standard output, and a
 * character device or pipe (or a link to one) is written directly. A regular or missing file is
 * written to a temporary file beside it, which Commit renames over the target, so the target holds
 * either its old contents or all of the new ones. Calls go Open, then Write, WriteAt or
 * MakeExecutable, then Commit or Abandon, and failures leave their text in error. The name of an
 * open temporary is kept in statics, so that SIGINT, SIGTERM and SIGHUP remove it before the
 * process ends.
 */
#include "platform/tool_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// ---- removal of the temporary file on interrupting signals ----

static char s_pendingTemp[kToolOutputPathBytes];
static volatile sig_atomic_t s_pending = 0;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// What each signal did before: a program's own handler (a terminal user
// interface restoring the screen) still runs after the removal.
static struct sigaction s_before[3];

// It removes the pending temporary, calls a previous plain handler (an SA_SIGINFO one is not
// called), and then lets the default action end the process.
static void RemovePendingAndDie(int sig) {
    if (s_pending) unlink(s_pendingTemp);
    for (int i = 0; i < 3; i++) {
        if (kSignals[i] != sig) continue;
        const struct sigaction& b = s_before[i];
        if (!(b.sa_flags & SA_SIGINFO) && b.sa_handler != SIG_DFL && b.sa_handler != SIG_IGN) b.sa_handler(sig);
    }
    signal(sig, SIG_DFL);
    raise(sig);  // delivered on return, with the default action: the process ends as it would have
}

static void InstallSignalHandlers() {
    // The handlers are set once per process and stay after a commit; with s_pending at 0 they only
    // chain and re-raise.
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int i = 0; i < 3; i++) {
        struct sigaction& old = s_before[i];
        if (sigaction(kSignals[i], nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;  // nohup stays in force
        struct sigaction act;
        memset(&act, 0, sizeof act);
        act.sa_handler = RemovePendingAndDie;
        sigemptyset(&act.sa_mask);
        sigaction(kSignals[i], &act, nullptr);
    }
}

// The flag is down while the name is copied, so a signal arriving mid-copy never unlinks a
// half-written path. A later temporary replaces the earlier one in this record.
static void SetPending(const char* temp) {
    s_pending = 0;
    snprintf(s_pendingTemp, sizeof s_pendingTemp, "%s", temp);
    s_pending = 1;
}

// ---- the output ----

static bool Fail(ToolOutput* f, const char* what, int err) {
    snprintf(f->error, sizeof f->error, "%s: %s", what, strerror(err));
    return false;
}

static bool Refuse(ToolOutput* f, const char* why) {
    snprintf(f->error, sizeof f->error, "%s", why);
    return false;
}

// Devices and pipes cannot be renamed over, so they are written in place.
static bool IsDirectKind(mode_t mode) { return S_ISCHR(mode) || S_ISFIFO(mode); }

static bool OpenDirect(ToolOutput* f) {
    int fd = open(f->path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Fail(f, "cannot open", errno);
    struct stat st;
    // What was opened must still be a device or a pipe, not a file put there since.
    if (fstat(fd, &st) != 0 || !IsDirectKind(st.st_mode)) {
        close(fd);
        return Refuse(f, "changed while being opened; not written");
    }
    f->fd = fd;
    f->direct = true;
    return true;
}

// A fresh file beside the output, so that the rename stays on one file system.
static bool OpenTemporary(ToolOutput* f, const struct stat* existing) {
    // The suffix length 8 is ".partial", so the six X before it are what mkstemps fills in:
    // "out.bin" gives "out.bin.XXXXXX.partial" with the X replaced.
    int n = snprintf(f->temp, sizeof f->temp, "%s.XXXXXX.partial", f->path);
    if (n < 0 || (size_t)n >= sizeof f->temp) return Refuse(f, "path too long");
    // mkstemps creates with O_EXCL: a name already there, link or not, is never opened.
    int fd = mkstemps(f->temp, 8);
    if (fd < 0) {
        f->temp[0] = 0;
        return Fail(f, "cannot create", errno);
    }
    SetPending(f->temp);
    InstallSignalHandlers();
    // A replaced file keeps its permissions; a new one gets what the umask allows.
    mode_t mode;
    if (existing) {
        mode = existing->st_mode & 07777;
    } else {
        // The umask can only be read by setting it, so it is restored at once: a umask of 022
        // gives mode 0644.
        mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    fchmod(fd, mode);
    f->fd = fd;
    return true;
}

bool ToolOutput_Open(ToolOutput* f, const char* path) {
    // With fd at -1, Write, WriteAt and Commit refuse an output whose Open failed.
    memset(f, 0, sizeof *f);
    f->fd = -1;
    if (!path || !*path) return Refuse(f, "empty output path");
    if (strcmp(path, "-") == 0) {
        snprintf(f->path, sizeof f->path, "-");
        f->fd = STDOUT_FILENO;
        f->direct = true;
        return true;
    }
    int n = snprintf(f->path, sizeof f->path, "%s", path);
    if (n < 0 || (size_t)n >= sizeof f->path) return Refuse(f, "path too long");

    struct stat st;
    // lstat does not follow a link, so a link is seen as one and handled below.
    if (lstat(path, &st) != 0) {
        if (errno != ENOENT) return Fail(f, "cannot examine", errno);
        return OpenTemporary(f, nullptr);
    }
    if (S_ISREG(st.st_mode)) return OpenTemporary(f, &st);
    if (IsDirectKind(st.st_mode)) return OpenDirect(f);
    if (S_ISDIR(st.st_mode)) return Refuse(f, "is a folder");
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        // OpenDirect checks again after opening, in case the target changed between these calls.
        if (stat(path, &target) == 0 && IsDirectKind(target.st_mode)) return OpenDirect(f);
        return Refuse(f, "is a symbolic link; neither replaced nor written through");
    }
    return Refuse(f, "is neither a regular file, a character device nor a pipe");
}

// Short writes continue from where they stopped, EINTR is retried, and a write of zero bytes
// counts as ENOSPC. pwrite leaves the descriptor's offset alone, so later Write calls still
// append.
static bool WriteAll(int fd, const uint8_t* p, size_t n, bool positioned, uint64_t offset, int* err) {
    while (n > 0) {
        ssize_t done = positioned ? pwrite(fd, p, n, (off_t)offset) : write(fd, p, n);
        if (done < 0) {
            if (errno == EINTR) continue;
            *err = errno;
            return false;
        }
        if (done == 0) {
            *err = ENOSPC;
            return false;
        }
        p += done;
        n -= (size_t)done;
        offset += (uint64_t)done;
    }
    return true;
}

bool ToolOutput_Write(ToolOutput* f, const void* bytes, size_t n) {
    if (f->fd < 0 || f->failed) return Refuse(f, "not open for writing");
    int err = 0;
    // The failure sticks: later writes are refused, and Commit abandons the output.
    if (!WriteAll(f->fd, (const uint8_t*)bytes, n, false, 0, &err)) {
        f->failed = true;
        return Fail(f, "cannot write", err);
    }
    f->written += n;
    return true;
}

bool ToolOutput_WriteAt(ToolOutput* f, uint64_t offset, const void* bytes, size_t n) {
    if (f->fd < 0 || f->failed || f->direct) return Refuse(f, "cannot rewrite this output");
    // Only bytes already written can be rewritten. With 100 written, offset 90 and n 10 pass, but
    // n 11 is refused. The subtraction cannot overflow where offset + n could.
    if (offset > f->written || n > f->written - offset) return Refuse(f, "rewrite past the end");
    int err = 0;
    if (!WriteAll(f->fd, (const uint8_t*)bytes, n, true, offset, &err)) {
        f->failed = true;
        return Fail(f, "cannot write", err);
    }
    return true;
}

bool ToolOutput_MakeExecutable(ToolOutput* f) {
    if (f->fd < 0) return Refuse(f, "not open for writing");
    if (f->direct) return true;
    struct stat st;
    if (fstat(f->fd, &st) != 0) return Fail(f, "cannot examine", errno);
    mode_t mode = st.st_mode & 07777;
    // Mode 0644 becomes 0755, and mode 0600 becomes 0700.
    mode |= (mode & 0444) >> 2;  // x wherever r
    if (fchmod(f->fd, mode) != 0) return Fail(f, "cannot make it executable", errno);
    return true;
}

bool ToolOutput_Commit(ToolOutput* f) {
    if (f->fd < 0) return Refuse(f, "not open for writing");
    if (f->failed) {
        ToolOutput_Abandon(f);
        return false;  // the write's reason stays in error
    }
    if (f->fd == STDOUT_FILENO) {
        f->fd = -1;
        return true;
    }
    int fd = f->fd;
    f->fd = -1;
    // A close interrupted by a signal is taken as done.
    if (close(fd) != 0 && errno != EINTR) {
        int err = errno;
        ToolOutput_Abandon(f);
        return Fail(f, "cannot write", err);
    }
    if (f->direct) return true;
    if (rename(f->temp, f->path) != 0) {
        int err = errno;
        ToolOutput_Abandon(f);
        return Fail(f, "cannot replace", err);
    }
    s_pending = 0;  // after the rename: a signal in between finds the temporary name gone
    f->temp[0] = 0;
    return true;
}

void ToolOutput_Abandon(ToolOutput* f) {
    // Standard output is never closed. Calling this again, or after a Commit, does nothing.
    if (f->fd >= 0 && f->fd != STDOUT_FILENO) close(f->fd);
    f->fd = -1;
    if (f->temp[0]) {
        unlink(f->temp);
        s_pending = 0;
        f->temp[0] = 0;
    }
}
