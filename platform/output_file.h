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

constexpr size_t kOutputPathBytes = 4096;

struct OutputFile {
    int fd;           // -1 when closed
    bool direct;      // a device, a pipe or standard output
    bool failed;      // a write failed: Commit refuses
    uint64_t written; // bytes written so far
    char path[kOutputPathBytes];
    char temp[kOutputPathBytes];  // empty when direct
    char error[320];              // why the last call failed
};

// Opens path for writing. False, with error set and nothing created, when it
// cannot be written.
bool OutputFile_Open(OutputFile* f, const char* path);
// Appends n bytes. False (and the output is failed) on a write error.
bool OutputFile_Write(OutputFile* f, const void* bytes, size_t n);
// Overwrites n bytes at offset, inside what was written. Temporary files only:
// false when direct.
bool OutputFile_WriteAt(OutputFile* f, uint64_t offset, const void* bytes, size_t n);
// Finishes the output: a temporary file is closed and renamed over the path.
// False, with error set and no temporary left, on any failure.
bool OutputFile_Commit(OutputFile* f);
// Closes without finishing and removes the temporary file. Safe on a closed
// output.
void OutputFile_Abandon(OutputFile* f);
