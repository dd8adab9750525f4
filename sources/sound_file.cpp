/*
 * Opens a sound as a loose file, a memory block or an entry in its folder's archive, and gives all
 * three one read, seek and tell interface. For an entry, base and size mark its span in the
 * archive and loose is 0; every other open sets loose to 1, so calls pass straight to bytes. A
 * second Open or OpenMemory fails until Close.
 */
#include "sources/sound_file.h"

#include <cstdlib>

#include "platform/clock.h"
#include "sources/sound_archive.h"

// Only the first two mode characters count, in either case: "rw" writes, "rbw" does not.
static bool ModeHas(const char* mode, char lower) {
    for (int i = 0; i < 2 && mode[i]; i++)
        if (mode[i] == lower || mode[i] == lower - 32) return true;
    return false;
}

int32_t SoundFile::Open(const char* name, const char* mode) {
    if (IsOpen()) return 0;
    if (!name || !mode) return 0;
    // Write is tested before append, so "wa" opens for writing.
    if (ModeHas(mode, 'w')) {
        // The existing file is opened as it is; only a missing one is created.
        loose = 1;
        if (bytes.OpenFile(name, MMIO_WRITE)) return 1;
        return bytes.OpenFile(name, MMIO_WRITE | MMIO_CREATE);
    }
    if (ModeHas(mode, 'a')) {
        loose = 1;
        if (!bytes.OpenFile(name, MMIO_READWRITE)) return 0;
        bytes.Seek(0, 2);
        return 1;
    }

    // A folder with an archive is served from the first archive that opens,
    // and from nothing else.
    char folder[kArchiveNameBytes];
    uint8_t nameKey[8], extKey[4];
    if (!Archive_SplitName(name, folder, sizeof folder, nameKey, extKey)) return 0;
    for (int which = 0; which < 2; which++) {
        char archiveName[kArchiveNameBytes + 4];
        if (!Archive_CandidateName(folder, which, archiveName, sizeof archiveName)) continue;
        if (!bytes.OpenFile(archiveName, MMIO_READ | MMIO_ALLOCBUF | MMIO_DENYWRITE)) continue;
        int32_t entrySize = 0, entryOffset = 0;
        uint8_t legacyName[8], legacyExt[4];
        // Legacy keys are searched only when they differ from the current ones.
        if (Archive_Find(bytes, nameKey, extKey, &entrySize, &entryOffset) ||
            (Archive_LegacyKeys(nameKey, extKey, legacyName, legacyExt) &&
             Archive_Find(bytes, legacyName, legacyExt, &entrySize, &entryOffset))) {
            size = entrySize;
            base = entryOffset;
            loose = 0;
            return 1;
        }
        bytes.Close();
        return 0;
    }

    if (!bytes.OpenFile(name, MMIO_READ | MMIO_ALLOCBUF | MMIO_DENYWRITE)) return 0;
    loose = 1;
    int32_t end = bytes.Seek(0, 2);
    size = end < 0 ? 0 : end;
    bytes.Seek(0, 0);
    return 1;
}

int32_t SoundFile::OpenMemory(const void* data, int32_t length) {
    if (IsOpen() || !bytes.OpenMemory(data, length)) return 0;
    loose = 1;
    size = length;
    base = 0;
    return 1;
}

int32_t SoundFile::Read(void* destination, int32_t elementSize, int32_t count) {
    if (!IsOpen() || elementSize <= 0 || count <= 0) return 0;
    // More than 0x7FFFFFFF bytes fails the whole read; the return counts bytes, not elements.
    int64_t total = (int64_t)elementSize * count;
    if (total > 0x7FFFFFFF) return 0;
    char* out = (char*)destination;
    int32_t left = (int32_t)total;
    if (loose != 0 || left <= kEntryReadPiece) return bytes.Read(out, left);
    int32_t done = 0;
    // Example with a piece of P and 2.5P requested: P, pause, P, pause, then 0.5P.
    while (left > kEntryReadPiece) {
        int32_t got = bytes.Read(out + done, kEntryReadPiece);
        done += got;
        if (got != kEntryReadPiece) return done;  // the archive ended early
        left -= kEntryReadPiece;
        Sleep(kEntryReadPauseMs);
    }
    return done + bytes.Read(out + done, left);
}

int32_t SoundFile::Seek(int32_t offset, int32_t origin) {
    if (!IsOpen()) return -1;
    if (loose != 0) return bytes.Seek(offset, origin);
    int64_t target;
    // Origin 0 counts from the entry's first byte and 2 from its end: with base 1000 and size 500,
    // Seek(-4, 2) targets 1496.
    if (origin == 0)
        target = (int64_t)base + offset;
    else if (origin == 2)
        target = (int64_t)base + size + offset;
    else
        return bytes.Seek(offset, 1);
    if (target < 0 || target > 0x7FFFFFFF) return -1;
    return bytes.Seek((int32_t)target, 0);
}

int32_t SoundFile::Tell() {
    if (!IsOpen()) return 0;
    int32_t at = bytes.Tell();
    // Entry positions are relative to base: 1496 reads as 496.
    return loose != 0 ? at : at - base;
}

ByteSource* SoundFile::WholeBytes(ByteSource& memory, uint8_t** copy) {
    *copy = nullptr;
    if (!IsOpen()) return nullptr;
    if (loose != 0) return &bytes;
    *copy = (uint8_t*)std::malloc(size > 0 ? (size_t)size : 1);
    if (!*copy || Seek(0, 0) < 0) return nullptr;
    int32_t got = size > 0 ? Read(*copy, 1, size) : 0;
    memory = ByteSource{};
    // A short read makes the copy hold only the bytes it got.
    if (!memory.OpenMemory(*copy, got > 0 ? got : 0)) return nullptr;
    // A failed entry read fails the copy's readers as it would the entry's.
    memory.failed = bytes.failed;
    return &memory;
}

bool SoundFile::EntryInsideArchive() {
    if (loose != 0) return true;
    // An empty entry counts as outside; the position is restored after measuring the archive.
    if (!IsOpen() || size <= 0) return false;
    int32_t at = bytes.Tell();
    int32_t end = bytes.Seek(0, 2);
    bytes.Seek(at, 0);
    ArchiveEntry entry = {{}, size, base};
    return Archive_EntryInside(entry, end);
}

int32_t SoundFile::Close() {
    if (!IsOpen()) return 0;
    bytes.Close();
    return 1;
}
