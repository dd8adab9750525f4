// A tool's output file, written so that nothing sitting at the output path is
// written through and a failure leaves nothing behind.
//
// "-" is standard output. A character device (/dev/null) or a pipe, named
// directly or through a symbolic link (/dev/stdout), is written directly.
// A regular file or a missing name gets a fresh file created exclusively in
// the same folder (links are not followed), renamed over the name only once
// everything was written and closed. Anything else (a folder, a link to a
// file or to nothing, a socket) is refused.
//
// While such a temporary file exists, SIGINT, SIGTERM and SIGHUP remove it
// before the process ends (the previous output stays as it was). One output is
// open at a time.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kToolOutputPathBytes = 4096;

struct ToolOutput {
#ifdef _WIN32
    void* handle;  // the file's HANDLE, null when closed
#else
    int fd;  // -1 when closed
#endif
    bool direct;       // a device, a pipe or standard output
    bool failed;       // a write failed: Commit refuses
    uint64_t written;  // bytes written so far
    char path[kToolOutputPathBytes];
    char temp[kToolOutputPathBytes];  // empty when direct
    char error[320];                  // why the last call failed
};

// Opens path for writing. False, with error set and nothing created, when it
// cannot be written.
bool ToolOutput_Open(ToolOutput* f, const char* path);
// Appends n bytes. False (and the output is failed) on a write error.
bool ToolOutput_Write(ToolOutput* f, const void* bytes, size_t n);
// Overwrites n bytes at offset, inside what was written. Temporary files only:
// false when direct.
bool ToolOutput_WriteAt(ToolOutput* f, uint64_t offset, const void* bytes, size_t n);
// Lets whoever may read the file run it (a program being written). Nothing
// to do for a direct output.
bool ToolOutput_MakeExecutable(ToolOutput* f);
// Finishes the output: a temporary file is closed and renamed over the path.
// False, with error set and no temporary left, on any failure.
bool ToolOutput_Commit(ToolOutput* f);
// Closes without finishing and removes the temporary file. Safe on a closed
// output.
void ToolOutput_Abandon(ToolOutput* f);
