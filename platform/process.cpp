/*
 * Starts a detached program with posix_spawn. File actions reopen descriptors 0 to 2 on /dev/null,
 * and attributes give the child a process group of its own. Each step runs only if every earlier
 * one succeeded, and the first error becomes errno.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

int Process_StartDetached(const char* hostPath) {
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&files) != 0) return 0;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&files);
        return 0;
    }
    int error = 0;
    // Descriptor 0 opens for reading and 1 and 2 for writing; the loop stops at the first failure.
    for (int fd = 0; fd <= 2 && !error; fd++)
        error = posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    // Group 0 together with POSIX_SPAWN_SETPGROUP makes the child's group id equal its own pid.
    if (!error) error = posix_spawnattr_setpgroup(&attributes, 0);
    if (!error) error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    pid_t pid;
    char* argv[] = {const_cast<char*>(hostPath), nullptr};
    if (!error) error = posix_spawn(&pid, hostPath, &files, &attributes, argv, environ);
    // Both objects are destroyed on every path once initialized, and errno is set afterwards, so
    // the destroy calls cannot change it.
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    errno = error;
    return error == 0;
}
