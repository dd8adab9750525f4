// The file being extracted. It is written under a temporary name beside its
// target and takes the target's place only when complete, so an error or an
// abort never leaves a half-written file nor spoils the old one.
#pragma once

#include <cstddef>
#include <cstdio>

#include "platform/file.h"

struct OutputFile {
    FILE* file;  // null while closed
    bool failed;
    char path[kHostPathBytes];  // the target (host path)
    char temp[kHostPathBytes];
};

// Opens a temporary file for path. Refuses (0) a target that may not be
// replaced: a folder, or a read-only file.
int OutputFile_Open(OutputFile* out, const char* path);
// Returns 1 when all size bytes were written.
int OutputFile_Write(OutputFile* out, const void* data, size_t size);
// Closes the temporary file and renames it over the target. On any failure
// the temporary file is removed and the target kept as it was.
int OutputFile_Commit(OutputFile* out);
// Closes and removes the temporary file, if one is open.
void OutputFile_Discard(OutputFile* out);
