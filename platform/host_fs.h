// Host file system operations of the installer, on host paths (map the
// system's names with File_HostPath first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

int HostFs_IsFolder(const char* path);
int HostFs_IsFile(const char* path);
// The running program's own file. Returns 1 on success.
int HostFs_ExecutablePath(char* out, size_t outSize);
// Opens a file for reading as a byte stream (the installer reads its own
// archive so). Null on failure.
FILE* HostFs_OpenForReading(const char* path);
// ---- writing below a folder without following links ----
// Folders are file descriptors; relative paths are '/'-separated host names.
// Nothing below the base folder is reached through a symbolic link, so a
// link planted inside it cannot send a write elsewhere.

// Opens a folder chosen by the user (links on its own path are followed).
// -1 on failure.
int HostFs_OpenFolder(const char* path);
// Opens the folder relative below base ("" is base itself), one component at
// a time with O_NOFOLLOW. A missing component is matched ignoring ASCII case
// (as the system's names are), else created when create is set. resolved
// gets the path as found on disk; *existed the length of its prefix that
// existed before (all of it when nothing was created). Returns the folder's
// descriptor or -1 (also for "." or ".." parts and for a link or a file on
// the way).
int HostFs_OpenBelow(int base, const char* relative, bool create, char* resolved, size_t resolvedSize, size_t* existed);
// The name of an entry in folder dir: the exact name when present, else the
// first that matches ignoring ASCII case, else the name as given.
int HostFs_NameIn(int dir, const char* name, char* out, size_t outSize);
// Calls each(name, context) for every entry of folder dir but "." and "..",
// in the folder's order. Returns 1 when the folder could be read.
int HostFs_ListNames(int dir, void (*each)(const char* name, void* context), void* context);
// The permissions the umask allows a new file (asked once by a caller that
// makes many: reading the umask means setting it twice).
unsigned HostFs_NewFileMode();
// 1 when name in dir is missing or a regular file this user may overwrite (a
// read-only file is not replaced, as Windows refuses to recreate it); *mode
// gets the existing file's permissions, or newMode for a new file.
int HostFs_CanReplaceIn(int dir, const char* name, unsigned newMode, unsigned* mode);
// Creates a fresh temporary file in dir with the given permissions. Its name
// is short (a long target name cannot make it too long for the file system)
// and says which process wrote it: ".patchsetup-PID-N.partial". Returns the
// descriptor (name in out) or -1.
int HostFs_CreateTemporary(int dir, unsigned mode, char* out, size_t outSize);
// Writes all n bytes. Returns 1 on success.
int HostFs_WriteAll(int fd, const void* bytes, size_t n);
// Sets an open file's last-access and last-write times (seconds since 1970,
// UTC; the host keeps no settable creation time). Returns 1 on success.
int HostFs_SetTimesOf(int fd, int64_t seconds);
// Renames temp over name in dir. Returns 1 on success.
int HostFs_Replace(int dir, const char* temp, const char* name);
// Removes a file, or an empty folder, from dir. Returns 1 on success.
int HostFs_RemoveIn(int dir, const char* name, bool folder);
// Removes the temporary files that installers no longer running left in base
// and below (a killed installer cannot remove its own). Returns how many.
int HostFs_RemoveDeadTemporaries(int base);
void HostFs_Close(int fd);
// Closes a file that was written: 0 when the close reports a write error.
int HostFs_CloseChecked(int fd);

// Writes beyond the process's file size limit fail with an error instead of
// ending the process, so the caller can report them.
void HostFs_ReportOversizeWrites();
