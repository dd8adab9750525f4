// Files under their Windows names, on the system's own file calls. The
// system resolves drive letters, "." and "..", and ignores case itself, so a
// name maps to itself: only its CP932 text becomes UTF-8 (the platform's
// host-path form) and then UTF-16 for the wide calls.
#include "platform/file.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/text.h"

// Rejects a null or empty name and any buffer under two bytes; otherwise succeeds exactly when the
// CP932 text converts and fits.
int File_HostPath(const char* name, char* out, size_t outSize) {
    if (!name || !*name || outSize < 2) return 0;
    return Text_Cp932ToUtf8(name, out, outSize);
}

// ---- multimedia file I/O ----

struct MmioFile {
    HANDLE handle;
    bool used;
};

// HMMIO handles are pointers into this fixed table, so a handle stays valid only while its slot is
// used and open.
static MmioFile files[kMmioFiles];
static std::mutex filesLock;
// Atomic because mmioRead updates it without taking filesLock.
static std::atomic<int> readCount{0};

int Mmio_ReadCount() { return readCount; }

// A pointer outside the table, or a slot that is free or already closed, is rejected before the
// handle is touched.
static bool Valid(HMMIO h) {
    return h && h >= files && h < files + kMmioFiles && h->used && h->handle != INVALID_HANDLE_VALUE;
}

HMMIO mmioOpenA(const char* name, MMIOINFO* info, DWORD flags) {
    if (info) memset(info, 0, sizeof *info);
    char path[kHostPathBytes];
    if (!File_HostPath(name, path, sizeof path)) return nullptr;
    static thread_local wchar_t wide[kHostPathBytes];
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, kHostPathBytes) <= 0) return nullptr;
    DWORD access = GENERIC_READ;
    // MMIO_WRITE alone gives write-only access; MMIO_READWRITE or MMIO_CREATE gives both. For
    // example, MMIO_CREATE|MMIO_WRITE gives GENERIC_WRITE, and MMIO_CREATE alone gives
    // GENERIC_READ|GENERIC_WRITE.
    if (flags & (MMIO_WRITE | MMIO_READWRITE | MMIO_CREATE))
        access = (flags & MMIO_WRITE) && !(flags & MMIO_READWRITE) ? GENERIC_WRITE : GENERIC_READ | GENERIC_WRITE;
    // As the system's own: an open sound file cannot be deleted or renamed.
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    DWORD disposition = (flags & MMIO_CREATE) ? CREATE_ALWAYS : OPEN_EXISTING;

    std::lock_guard<std::mutex> guard(filesLock);
    for (MmioFile& f : files) {
        if (f.used) continue;
        HANDLE h = CreateFileW(wide, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        // A failed open gives up at the first free slot instead of trying the next, and leaves
        // that slot unused.
        if (h == INVALID_HANDLE_VALUE) return nullptr;
        // A folder does not open without backup semantics; a device or a pipe
        // is no sound file.
        if (GetFileType(h) != FILE_TYPE_DISK) {
            CloseHandle(h);
            return nullptr;
        }
        f.handle = h;
        f.used = true;
        return &f;
    }
    return nullptr;
}

LONG mmioRead(HMMIO h, char* buffer, LONG count) {
    // A null buffer is accepted only with a count of 0, which reads nothing.
    if (!Valid(h) || count < 0 || (count > 0 && !buffer)) return -1;
    // Counts calls rather than bytes, including calls that then fail.
    readCount++;
    DWORD done = 0;
    if (!ReadFile(h->handle, buffer, (DWORD)count, &done, nullptr)) return -1;
    return (LONG)done;
}

LONG mmioWrite(HMMIO h, const char* buffer, LONG count) {
    if (!Valid(h) || count < 0 || (count > 0 && !buffer)) return -1;
    DWORD done = 0;
    // Writing zero bytes when some were asked for counts as failure.
    if (!WriteFile(h->handle, buffer, (DWORD)count, &done, nullptr) || (done == 0 && count > 0)) return -1;
    return (LONG)done;
}

static bool Tell(HMMIO h, LONGLONG* pos) {
    LARGE_INTEGER zero{}, now{};
    if (!SetFilePointerEx(h->handle, zero, &now, FILE_CURRENT)) return false;
    *pos = now.QuadPart;
    return true;
}

// The current position is saved first so that a move ending outside 0..0x7FFFFFFF, which a LONG
// cannot report, can be undone. For example, at 0x7FFFFFF0 a move of +0x20 from the current
// position lands on 0x80000010, so the pointer goes back to 0x7FFFFFF0 and -1 is returned. The
// origin indexes kMethods as SEEK_SET, SEEK_CUR and SEEK_END, which are 0, 1 and 2.
LONG mmioSeek(HMMIO h, LONG offset, int origin) {
    if (!Valid(h) || origin < SEEK_SET || origin > SEEK_END) return -1;
    LONGLONG before;
    if (!Tell(h, &before)) return -1;
    static const DWORD kMethods[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
    LARGE_INTEGER move{}, now{};
    move.QuadPart = offset;
    if (!SetFilePointerEx(h->handle, move, &now, kMethods[origin])) return -1;
    if (now.QuadPart < 0 || now.QuadPart > 0x7FFFFFFFLL) {
        LARGE_INTEGER back{};
        back.QuadPart = before;
        SetFilePointerEx(h->handle, back, nullptr, FILE_BEGIN);
        return -1;
    }
    return (LONG)now.QuadPart;
}

MMRESULT mmioGetInfo(HMMIO h, MMIOINFO* info, UINT) {
    if (!Valid(h)) return MMSYSERR_INVALHANDLE;
    if (!info) return MMSYSERR_INVALPARAM;
    LONGLONG pos = -1;
    // If the position can't be read it stays -1, and both offsets report that.
    Tell(h, &pos);
    info->dwFlags = 0;
    info->lBufOffset = (LONG)pos;
    info->lDiskOffset = (LONG)pos;
    return MMSYSERR_NOERROR;
}

MMRESULT mmioClose(HMMIO h, UINT) {
    if (!Valid(h)) return MMSYSERR_INVALHANDLE;
    std::lock_guard<std::mutex> guard(filesLock);
    CloseHandle(h->handle);
    h->handle = INVALID_HANDLE_VALUE;
    h->used = false;
    return MMSYSERR_NOERROR;
}

// Taking the lock gives a count that no concurrent open or close can change midway.
int Mmio_OpenCount() {
    std::lock_guard<std::mutex> guard(filesLock);
    int n = 0;
    for (const MmioFile& f : files) n += f.used;
    return n;
}
