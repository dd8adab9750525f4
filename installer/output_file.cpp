/*
 * Writes an extracted file under a temporary name beside its target and moves it into place on
 * commit. Open drops any earlier temporary, builds the temporary's name and checks the target
 * first; Write only records a failure; Commit flushes, closes and renames, removing the temporary
 * on any failure; Discard closes and removes a temporary that is still open.
 */
#include "installer/output_file.h"

#include <cstring>

#include "platform/host_fs.h"

int OutputFile_Open(OutputFile* out, const char* path) {
    OutputFile_Discard(out);
    out->failed = false;
    const char* slash = strrchr(path, '/');
    size_t folder = slash ? (size_t)(slash - path) + 1 : 0;
    // For "a/b.dat", folder is 2, giving "a/.patchsetup-b.dat.part".
    int n = snprintf(out->temp, sizeof out->temp, "%.*s.patchsetup-%s.part", (int)folder, path,
                     path + folder);
    if (n < 0 || (size_t)n >= sizeof out->temp || strlen(path) >= sizeof out->path) return 0;
    if (!HostFs_CanReplace(path)) return 0;
    snprintf(out->path, sizeof out->path, "%s", path);
    out->file = fopen(out->temp, "wb");
    return out->file != nullptr;
}

int OutputFile_Write(OutputFile* out, const void* data, size_t size) {
    if (!out->file) return 0;
    if (size && fwrite(data, 1, size, out->file) != size) out->failed = true;
    return !out->failed;
}

int OutputFile_Commit(OutputFile* out) {
    if (!out->file) return 0;
    bool ok = !out->failed && fflush(out->file) == 0;
    ok = fclose(out->file) == 0 && ok;
    out->file = nullptr;
    if (ok) ok = rename(out->temp, out->path) == 0;
    if (!ok) remove(out->temp);
    return ok;
}

void OutputFile_Discard(OutputFile* out) {
    if (!out->file) return;
    fclose(out->file);
    out->file = nullptr;
    remove(out->temp);
}
