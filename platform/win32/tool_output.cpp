// A tool's output on Windows: "-" and devices (NUL, CON) or pipes are written
// directly; a file or a missing name gets a fresh temporary created beside it
// (CREATE_NEW: nothing there is ever opened), replaced over the name with
// MoveFileExW once everything was written. A folder, or a link or junction
// at the name, is refused. Ctrl+C and Ctrl+Break remove the temporary before
// the process ends.
#include "platform/tool_output.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

// Wide name of the temporary that the console handler deletes; there is one per process, so only
// the most recently created temporary is covered.
static wchar_t s_pendingTemp[kToolOutputPathBytes];
static volatile LONG s_pending = 0;

// The system calls this on its own thread for Ctrl+C, Ctrl+Break and other console events; it
// deletes only while a temporary is marked pending.
static BOOL WINAPI RemovePending(DWORD) {
    if (s_pending) DeleteFileW(s_pendingTemp);
    return FALSE;  // the next handler (the default one) ends the process
}

// Fails on bytes that are not UTF-8, or when the name and its terminator do not fit in outChars.
static bool Wide(const char* utf8, wchar_t* out, size_t outChars) {
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, out, (int)outChars) > 0;
}

// Strips the system message's trailing newlines and period and prefixes it with what, or uses
// "error" when the system has no text; it always returns false, so callers can return it directly.
static bool Fail(ToolOutput* f, const char* what, DWORD err) {
    char text[200] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err, 0, text, sizeof text,
                   nullptr);
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) text[--n] = 0;
    snprintf(f->error, sizeof f->error, "%s: %s", what, n ? text : "error");
    return false;
}

static bool Refuse(ToolOutput* f, const char* why) {
    snprintf(f->error, sizeof f->error, "%s", why);
    return false;
}

// Opens an existing object without truncating it and accepts only character devices and pipes; a
// disk file showing up here, such as a name replaced between the check and the open, is refused
// rather than written in place.
static bool OpenDirect(ToolOutput* f, const wchar_t* path) {
    HANDLE h = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail(f, "cannot open", GetLastError());
    DWORD type = GetFileType(h);
    if (type != FILE_TYPE_CHAR && type != FILE_TYPE_PIPE) {
        CloseHandle(h);
        return Refuse(f, "changed while being opened; not written");
    }
    f->handle = h;
    f->direct = true;
    return true;
}

static bool OpenTemporary(ToolOutput* f) {
    // The handler is installed once per process, the first time a temporary is made.
    static bool handlerSet = SetConsoleCtrlHandler(RemovePending, TRUE) != 0;
    (void)handlerSet;
    for (unsigned attempt = 0; attempt < 100; attempt++) {
        // For example, "out.bin" in process 1234 tries "out.bin.1234-0.partial", then "-1", and so
        // on up to "-99"; only a name that already exists moves on to the next attempt.
        int n = snprintf(f->temp, sizeof f->temp, "%s.%lu-%u.partial", f->path, GetCurrentProcessId(), attempt);
        if (n < 0 || (size_t)n >= sizeof f->temp) return Refuse(f, "path too long");
        wchar_t wide[kToolOutputPathBytes];
        if (!Wide(f->temp, wide, kToolOutputPathBytes)) return Refuse(f, "path is not valid text");
        HANDLE h =
            CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            DWORD err = GetLastError();
            if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) continue;
            f->temp[0] = 0;
            return Fail(f, "cannot create", err);
        }
        // Cleared before the copy and set after it, so a Ctrl+C arriving mid-copy never deletes a
        // half-copied name.
        s_pending = 0;
        memcpy(s_pendingTemp, wide, sizeof wide);
        s_pending = 1;
        f->handle = h;
        return true;
    }
    f->temp[0] = 0;
    return Refuse(f, "cannot create a temporary file beside it");
}

bool ToolOutput_Open(ToolOutput* f, const char* path) {
    // Zeroing first leaves error, temp, written and failed empty; on any failure the handle stays
    // null, which every later call checks.
    memset(f, 0, sizeof *f);
    if (!path || !*path) return Refuse(f, "empty output path");
    if (strcmp(path, "-") == 0) {
        snprintf(f->path, sizeof f->path, "-");
        f->handle = GetStdHandle(STD_OUTPUT_HANDLE);
        if (!f->handle || f->handle == INVALID_HANDLE_VALUE) return Refuse(f, "no standard output");
        f->direct = true;
        return true;
    }
    int n = snprintf(f->path, sizeof f->path, "%s", path);
    if (n < 0 || (size_t)n >= sizeof f->path) return Refuse(f, "path too long");
    wchar_t wide[kToolOutputPathBytes];
    if (!Wide(path, wide, kToolOutputPathBytes)) return Refuse(f, "path is not valid text");

    // A missing file gets a temporary, a missing folder fails, and any other error is treated as a
    // device.
    DWORD attributes = GetFileAttributesW(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND) return OpenTemporary(f);
        // Devices (NUL, CON) have no attributes on every system: try them as such.
        if (err != ERROR_PATH_NOT_FOUND) return OpenDirect(f, wide);
        return Fail(f, "cannot examine", err);
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return Refuse(f, "is a symbolic link; neither replaced nor written through");
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Refuse(f, "is a folder");
    // Opened with no access rights only to ask its type; a name that cannot be opened reads as
    // FILE_TYPE_UNKNOWN and is refused.
    HANDLE probe = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               0, nullptr);
    DWORD type = probe == INVALID_HANDLE_VALUE ? FILE_TYPE_UNKNOWN : GetFileType(probe);
    if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
    if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) return OpenDirect(f, wide);
    if (type == FILE_TYPE_DISK) return OpenTemporary(f);
    return Refuse(f, "is neither a regular file, a character device nor a pipe");
}

// WriteFile takes a DWORD count, so writes go in chunks of at most 1 GiB: 3 GiB is written at
// offsets 0, 1 GiB and 2 GiB. A write reporting zero bytes counts as a full disk, so the loop
// cannot spin forever.
static bool WriteAll(HANDLE h, const uint8_t* p, size_t n, bool positioned, uint64_t offset, DWORD* err) {
    while (n > 0) {
        DWORD chunk = n > 0x40000000u ? 0x40000000u : (DWORD)n;
        OVERLAPPED at{};
        // The offset is split into its two halves; unpositioned writes ignore it.
        at.Offset = (DWORD)offset;
        at.OffsetHigh = (DWORD)(offset >> 32);
        DWORD done = 0;
        if (!WriteFile(h, p, chunk, &done, positioned ? &at : nullptr)) {
            *err = GetLastError();
            return false;
        }
        if (done == 0) {
            *err = ERROR_DISK_FULL;
            return false;
        }
        p += done;
        n -= done;
        offset += done;
    }
    return true;
}

bool ToolOutput_Write(ToolOutput* f, const void* bytes, size_t n) {
    // written counts the bytes appended so far and is also the offset of the next append.
    if (!f->handle || f->failed) return Refuse(f, "not open for writing");
    DWORD err = 0;
    // A positioned write keeps the file's own pointer where it was, so
    // appends go on at the end after a rewrite too.
    bool positioned = !f->direct;
    if (!WriteAll((HANDLE)f->handle, (const uint8_t*)bytes, n, positioned, f->written, &err)) {
        // Once failed is set, later writes are refused, and Commit abandons the output.
        f->failed = true;
        return Fail(f, "cannot write", err);
    }
    f->written += n;
    return true;
}

bool ToolOutput_WriteAt(ToolOutput* f, uint64_t offset, const void* bytes, size_t n) {
    if (!f->handle || f->failed || f->direct) return Refuse(f, "cannot rewrite this output");
    // The rewrite must lie wholly within the bytes already written: with 100 written, offset 90
    // and n 10 pass, while n 11 is refused; the subtraction cannot overflow the way offset + n
    // could.
    if (offset > f->written || n > f->written - offset) return Refuse(f, "rewrite past the end");
    DWORD err = 0;
    if (!WriteAll((HANDLE)f->handle, (const uint8_t*)bytes, n, true, offset, &err)) {
        f->failed = true;
        return Fail(f, "cannot write", err);
    }
    return true;
}

// Windows decides what runs by the name, not by a permission bit.
bool ToolOutput_MakeExecutable(ToolOutput* f) {
    if (!f->handle) return Refuse(f, "not open for writing");
    return true;
}

bool ToolOutput_Commit(ToolOutput* f) {
    if (!f->handle) return Refuse(f, "not open for writing");
    if (f->failed) {
        ToolOutput_Abandon(f);
        return false;  // the write's reason stays in error
    }
    // Standard output is never closed.
    if (strcmp(f->path, "-") == 0) {
        f->handle = nullptr;
        return true;
    }
    HANDLE h = (HANDLE)f->handle;
    // The handle is cleared before closing, so Abandon cannot close it a second time.
    f->handle = nullptr;
    // Only the temporary is flushed, so the rename happens only after its data has reached the
    // disk.
    bool flushed = f->direct || FlushFileBuffers(h);
    DWORD err = flushed ? 0 : GetLastError();
    // A close error is reported only when the flush succeeded, so the first error is the one kept.
    if (!CloseHandle(h) && flushed) {
        flushed = false;
        err = GetLastError();
    }
    if (!flushed) {
        ToolOutput_Abandon(f);
        return Fail(f, "cannot write", err);
    }
    if (f->direct) return true;
    wchar_t from[kToolOutputPathBytes], to[kToolOutputPathBytes];
    // With MOVEFILE_WRITE_THROUGH, the call returns only after the move itself is on disk.
    if (!Wide(f->temp, from, kToolOutputPathBytes) || !Wide(f->path, to, kToolOutputPathBytes) ||
        !MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD moveErr = GetLastError();
        ToolOutput_Abandon(f);
        return Fail(f, "cannot replace", moveErr);
    }
    s_pending = 0;  // after the rename: a Ctrl+C in between finds the temporary name gone
    f->temp[0] = 0;
    return true;
}

void ToolOutput_Abandon(ToolOutput* f) {
    // Closes everything except standard output and deletes any temporary; the file at the output's
    // name is never touched, and calling this again does nothing more.
    if (f->handle && strcmp(f->path, "-") != 0) CloseHandle((HANDLE)f->handle);
    f->handle = nullptr;
    if (f->temp[0]) {
        wchar_t wide[kToolOutputPathBytes];
        if (Wide(f->temp, wide, kToolOutputPathBytes)) DeleteFileW(wide);
        s_pending = 0;
        f->temp[0] = 0;
    }
}
