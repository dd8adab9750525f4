// The engine's file handle: a loose file, or one entry of the folder's sound
// archive presented as a file of its own (positions and size relative to the
// entry), or a sound image in memory.
#pragma once

#include <cstdint>

#include "platform/bytes.h"

// Long entry reads are cut into pieces of this size with a pause after each
// full piece, so that loading a whole music file leaves the disk to others.
constexpr int32_t kEntryReadPiece = 0x80000;
constexpr uint32_t kEntryReadPauseMs = 2;

struct SoundFile {
    ByteSource bytes;  // closed while the handle is closed
    int32_t size;      // length of the loose file or the entry (read mode)
    int32_t loose;     // 1: the file itself; 0: an entry inside an archive
    int32_t base;      // offset of the entry's first byte in the archive

    // mode as for fopen: 'w' or 'a' in its first two characters writes or
    // appends, anything else reads (through the archive of the name's folder).
    int32_t Open(const char* name, const char* mode);
    // Reads the caller's bytes as a loose file of that length; they must stay
    // alive until Close.
    int32_t OpenMemory(const void* data, int32_t length);
    int32_t Read(void* destination, int32_t elementSize, int32_t count);
    // origin 0 start, 1 current position, 2 end (of the entry).
    int32_t Seek(int32_t offset, int32_t origin);
    int32_t Tell();
    int32_t Close();
    bool IsOpen() const { return bytes.open != 0; }
    // A read failed since the open: what was read is not the whole sound.
    bool Failed() const { return bytes.failed != 0; }
    // The sound's bytes as a byte source of their own, for a decoder that
    // loads them whole: the loose file itself, or an archive entry read whole
    // (in pieces, as entry reads go) into *copy (from malloc; the caller
    // frees it) with memory opened on it. Null when no copy could be made.
    ByteSource* WholeBytes(ByteSource& memory, uint8_t** copy);
    // An archive entry has bytes and ends inside its archive (a loose file
    // always does). The engine plays what there is; tools refuse the rest.
    bool EntryInsideArchive();
};
