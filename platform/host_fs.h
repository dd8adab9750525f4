// Host file system operations of the installer, on host paths (map the
// system's names with File_HostPath first).
#pragma once

#include <cstddef>
#include <cstdint>

int HostFs_IsFolder(const char* path);
int HostFs_IsFile(const char* path);
// Creates every missing folder of path (like mkdir -p). Returns 1 when the
// whole path is then a folder.
int HostFs_CreateFolders(const char* path);
// 1 when path is missing, or is a regular file this user may overwrite (a
// read-only file is not replaced, as Windows refuses to recreate it).
int HostFs_CanReplace(const char* path);
// Sets the last-access and last-write times (seconds since 1970, UTC). The
// host keeps no settable creation time. Returns 1 on success.
int HostFs_SetTimes(const char* path, int64_t seconds);
// The running program's own file. Returns 1 on success.
int HostFs_ExecutablePath(char* out, size_t outSize);
// Writes beyond the process's file size limit fail with an error instead of
// ending the process, so the caller can report them.
void HostFs_ReportOversizeWrites();
