// The sound archive of a folder: every sound of folder "bgm" may be packed
// into "bgm.arc" (or "bgm.dat") beside it. Layout, all integers 32-bit
// little-endian, offsets absolute:
//
//   0  reserved (4), groupCount (4, signed)
//   8  groupCount ArchiveGroup records of 12 bytes: extKey[4], tableOffset,
//      entryCount (unsigned)
//   at tableOffset: entryCount ArchiveEntry records of 16 bytes: nameKey[8],
//      size, offset
//
// nameKey: the first 8 bytes of the base name (before the first dot), A-Z
// lowered, zero-padded; extKey: the first 4 bytes of the word after the first
// dot, the same way. Keys compare as raw bytes; the first match wins.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"

constexpr int kArchiveNameBytes = 260;  // longest sound name handled, NUL included

constexpr int32_t kArchiveHeaderBytes = 8;
constexpr int32_t kArchiveGroupBytes = 12;
constexpr int32_t kArchiveEntryBytes = 16;

struct ArchiveGroup {
    uint8_t extKey[4];
    int32_t tableOffset;
    uint32_t entryCount;
};

struct ArchiveEntry {
    uint8_t nameKey[8];
    int32_t size;
    int32_t offset;
};

// Reading the index, with one policy for damage for every reader: an index
// is whole when its group count is not negative and its group records and
// every group's entry table lie inside the archive. A damaged index serves no
// entry: the engine finds nothing in it and tonepack refuses it. Where an
// entry's data lies is the entry's matter, not the index's
// (Archive_EntryInside).
struct ArchiveIndex {
    int32_t archiveSize;
    int32_t groupCount;
    // Where the archive stands after the last record read, so that records
    // read in order cost no seek (a seek drops the file's read buffer); -1
    // when unknown. Nothing else may move the archive between the reads.
    int64_t at;
};
// Reads the header of an open archive: null when the group records fit the
// archive, else what is damaged.
const char* Archive_ReadIndex(ByteSource& archive, ArchiveIndex* index);
// Reads group g (0 <= g < groupCount): null when its entry table fits the
// archive, else what is damaged.
const char* Archive_ReadGroup(ByteSource& archive, ArchiveIndex& index, int32_t g, ArchiveGroup* group);
// Reads entry i of a group that Archive_ReadGroup found whole; 0 when the
// read failed.
int Archive_ReadEntry(ByteSource& archive, ArchiveIndex& index, const ArchiveGroup& group, uint32_t i,
                      ArchiveEntry* entry);
// The entry's data lies within an archive of this size.
bool Archive_EntryInside(const ArchiveEntry& entry, int64_t archiveSize);

// Splits a sound name: the folder part (before the last backslash or slash),
// and the two keys. Returns 0 when the name is too long to handle.
int Archive_SplitName(const char* name, char* folder, size_t folderSize, uint8_t nameKey[8], uint8_t extKey[4]);
// The keys as archives packed before wrote them, with every A-Z byte lowered
// (second bytes of double-byte characters too). Returns 1 when they differ
// from the keys given, so a lookup that missed should try them.
int Archive_LegacyKeys(const uint8_t nameKey[8], const uint8_t extKey[4], uint8_t legacyName[8], uint8_t legacyExt[4]);
// The archive candidates of a folder, in the order they are tried: 0 ".arc",
// 1 ".dat". Returns 0 when the result would not fit.
int Archive_CandidateName(const char* folder, int which, char* out, size_t outSize);
// Builds the keys of one file name (no folder), as the packer writes them.
void Archive_KeysOf(const char* fileName, uint8_t nameKey[8], uint8_t extKey[4]);
// Searches the index of an open archive: the first entry whose keys match, in
// a whole index. On a match leaves the file at the entry's first byte, fills
// size and offset and returns 1; else 0 (also when the entry's data would
// start before the archive).
int Archive_Find(ByteSource& archive, const uint8_t nameKey[8], const uint8_t extKey[4], int32_t* size,
                 int32_t* offset);
