#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/user_folder.h"

namespace {

// Handles are the descriptor plus one, so descriptor 0 is not null; an
// OpenMutexA handle holds no descriptor and is marked by this value.
constexpr intptr_t kSeenHandle = -1;

bool LockPath(const char* name, char* out, size_t size) {
    const char* folder = User_RuntimeFolder();
    if (!folder[0] || !name || !name[0] || strchr(name, '/')) return false;
    int n = snprintf(out, size, "%s/%s.lock", folder, name);
    return n > 0 && (size_t)n < size;
}

}  // namespace

HANDLE OpenMutexA(DWORD, BOOL, const char* name) {
    char path[256];
    if (!LockPath(name, path, sizeof path)) return nullptr;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);  // releases the probe's own lock if it got one
    return held ? (HANDLE)kSeenHandle : nullptr;
}

HANDLE CreateMutexA(void*, BOOL, const char* name) {
    char path[256];
    if (!LockPath(name, path, sizeof path)) return nullptr;
    int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return nullptr;
    }
    return (HANDLE)(intptr_t)(fd + 1);
}

BOOL ReleaseMutex(HANDLE mutex) { return mutex != nullptr; }

BOOL CloseHandle(HANDLE handle) {
    intptr_t h = (intptr_t)handle;
    if (h == 0) return 0;
    if (h != kSeenHandle) close((int)(h - 1));
    return 1;
}
