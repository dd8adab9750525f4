/*
 * Turns sound names into archive keys and walks an archive's index to find an entry. A name splits
 * into a folder, which picks the archive, and a file part whose first two dot-separated words
 * become the 8-byte name key and the 4-byte extension key. Archive_ReadIndex runs first and fills
 * the ArchiveIndex that the group and entry readers then share; its at field lets records read in
 * order skip the seek. Archive_Find chains these readers: every group, then the matched group's
 * entries.
 */
#include "sources/sound_archive.h"

#include <cstdio>
#include <cstring>

#include "common/le_bytes.h"
#include "sources/sound_cipher.h"

static bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

static uint8_t Lower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? (uint8_t)(c + 32) : c; }

// The next whitespace-separated word of text from *at: its start and length.
static size_t NextWord(const char* text, size_t* at, const char** word) {
    // When only whitespace is left, word points at the NUL and the length is 0.
    size_t i = *at;
    while (text[i] && IsSpace(text[i])) i++;
    *word = text + i;
    size_t n = 0;
    while (text[i + n] && !IsSpace(text[i + n])) n++;
    *at = i + n;
    return n;
}

static bool IsCp932Lead(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// A-Z are lowered, except as the second byte of a double-byte character
// (ア is 83 41: lowering its 41 would make it ヂ, 83 61).
static void KeyOf(const char* word, size_t n, uint8_t* key, size_t width) {
    memset(key, 0, width);
    for (size_t i = 0; i < n && i < width; i++) {
        key[i] = Lower((uint8_t)word[i]);
        // A lead byte in the last key position keeps no trail byte; Lower never changes a lead
        // byte, as all of them are above 0x80.
        if (IsCp932Lead((uint8_t)word[i]) && i + 1 < n && i + 1 < width) {
            i++;
            key[i] = (uint8_t)word[i];
        }
    }
}

// Dots become spaces, so the base name ends at the first dot and the
// extension at the next; a space in the name ends a word as well.
static void KeysOfFilePart(char* filePart, uint8_t nameKey[8], uint8_t extKey[4]) {
    for (char* p = filePart; *p; p++)
        if (*p == '.') *p = ' ';
    size_t at = 0;
    const char* word;
    // "Boom.WAV.bak" gives name key "boom" and extension key "wav", and the third word is ignored;
    // ".wav" gives name key "wav" and a zero extension key, since the leading space is skipped.
    size_t n = NextWord(filePart, &at, &word);
    KeyOf(word, n, nameKey, 8);
    n = n ? NextWord(filePart, &at, &word) : 0;
    KeyOf(word, n, extKey, 4);
}

int Archive_SplitName(const char* name, char* folder, size_t folderSize, uint8_t nameKey[8], uint8_t extKey[4]) {
    char copy[kArchiveNameBytes];
    size_t len = strlen(name);
    // A name of 260 bytes or more is refused, not truncated.
    if (len >= sizeof copy || folderSize == 0) return 0;
    memcpy(copy, name, len + 1);
    const char* separator = SoundName_LastSeparator(name);
    char* slash = separator ? copy + (separator - name) : nullptr;
    char* filePart = copy;
    // Without a separator the folder stays empty, so the candidates become ".arc" and ".dat".
    folder[0] = 0;
    if (slash) {
        size_t folderLen = (size_t)(slash - copy);
        if (folderLen >= folderSize) return 0;
        memcpy(folder, copy, folderLen);
        folder[folderLen] = 0;
        filePart = slash + 1;
    }
    KeysOfFilePart(filePart, nameKey, extKey);
    return 1;
}

int Archive_LegacyKeys(const uint8_t nameKey[8], const uint8_t extKey[4], uint8_t legacyName[8], uint8_t legacyExt[4]) {
    int differ = 0;
    // Keys from KeyOf are already lowered except for trail bytes, so differ is set only by a trail
    // byte in A-Z; the legacy keys are filled either way.
    for (int i = 0; i < 8; i++) differ |= (legacyName[i] = Lower(nameKey[i])) != nameKey[i];
    for (int i = 0; i < 4; i++) differ |= (legacyExt[i] = Lower(extKey[i])) != extKey[i];
    return differ;
}

int Archive_CandidateName(const char* folder, int which, char* out, size_t outSize) {
    int n = snprintf(out, outSize, which == 0 ? "%s.arc" : "%s.dat", folder);
    return n >= 0 && (size_t)n < outSize;
}

void Archive_KeysOf(const char* fileName, uint8_t nameKey[8], uint8_t extKey[4]) {
    char copy[kArchiveNameBytes];
    snprintf(copy, sizeof copy, "%s", fileName);
    KeysOfFilePart(copy, nameKey, extKey);
}

// Reads n bytes of a record at offset at; false when they are not all there.
static bool ReadRecord(ByteSource& archive, ArchiveIndex& index, int64_t at, uint8_t* record, int32_t n) {
    // Offsets past the 32-bit seek range fail without seeking; any failed seek or short read sets
    // at to -1, so the next record seeks again.
    if (at != index.at && (at > INT32_MAX || archive.Seek((int32_t)at, 0) != at)) {
        index.at = -1;
        return false;
    }
    int32_t got = archive.Read(record, n);
    index.at = got == n ? at + n : -1;
    return got == n;
}

const char* Archive_ReadIndex(ByteSource& archive, ArchiveIndex* index) {
    uint8_t head[kArchiveHeaderBytes];
    index->groupCount = 0;
    index->at = -1;
    // This seek moves the archive, which is why at was reset: the header read must seek back to 0.
    // A failed seek gives a negative size, which the length check catches.
    index->archiveSize = archive.Seek(0, 2);
    if (index->archiveSize < kArchiveHeaderBytes || !ReadRecord(archive, *index, 0, head, kArchiveHeaderBytes))
        return "too short for an archive header";
    int32_t groupCount = Le32(head + 4);
    // Example: 3 groups need 8 + 36 = 44 bytes; the product is 64-bit, so no count can wrap.
    if (groupCount < 0 || kArchiveHeaderBytes + kArchiveGroupBytes * (int64_t)groupCount > index->archiveSize)
        return "damaged group count";
    index->groupCount = groupCount;
    return nullptr;
}

const char* Archive_ReadGroup(ByteSource& archive, ArchiveIndex& index, int32_t g, ArchiveGroup* group) {
    uint8_t rec[kArchiveGroupBytes];
    if (g < 0 || g >= index.groupCount ||
        !ReadRecord(archive, index, kArchiveHeaderBytes + kArchiveGroupBytes * (int64_t)g, rec, kArchiveGroupBytes))
        return "damaged group count";
    memcpy(group->extKey, rec, 4);
    group->tableOffset = Le32(rec + 4);
    group->entryCount = (uint32_t)Le32(rec + 8);
    // entryCount is unsigned and the sum is 64-bit, so even 0xFFFFFFFF entries cannot wrap past
    // the check.
    if (group->tableOffset < 0 ||
        group->tableOffset + kArchiveEntryBytes * (int64_t)group->entryCount > index.archiveSize)
        return "damaged entry table";
    return nullptr;
}

int Archive_ReadEntry(ByteSource& archive, ArchiveIndex& index, const ArchiveGroup& group, uint32_t i,
                      ArchiveEntry* entry) {
    uint8_t rec[kArchiveEntryBytes];
    if (i >= group.entryCount ||
        !ReadRecord(archive, index, group.tableOffset + kArchiveEntryBytes * (int64_t)i, rec, kArchiveEntryBytes))
        return 0;
    memcpy(entry->nameKey, rec, 8);
    entry->size = Le32(rec + 8);
    entry->offset = Le32(rec + 12);
    return 1;
}

bool Archive_EntryInside(const ArchiveEntry& entry, int64_t archiveSize) {
    // Ending exactly at the archive's end counts as inside: offset 100, size 50, archive 150.
    return entry.offset >= 0 && entry.size >= 0 && (int64_t)entry.offset + entry.size <= archiveSize;
}

int Archive_Find(ByteSource& archive, const uint8_t nameKey[8], const uint8_t extKey[4], int32_t* size,
                 int32_t* offset) {
    ArchiveIndex index;
    if (Archive_ReadIndex(archive, &index)) return 0;
    // Every group is read, so that a damage past the matching one is seen too.
    ArchiveGroup match = {};
    bool found = false;
    for (int32_t g = 0; g < index.groupCount; g++) {
        ArchiveGroup group;
        if (Archive_ReadGroup(archive, index, g, &group)) return 0;
        if (!found && memcmp(group.extKey, extKey, 4) == 0) {
            match = group;
            found = true;
        }
    }
    if (!found) return 0;
    for (uint32_t e = 0; e < match.entryCount; e++) {
        ArchiveEntry entry;
        if (!Archive_ReadEntry(archive, index, match, e, &entry)) return 0;
        if (memcmp(entry.nameKey, nameKey, 8) != 0) continue;
        // Only the offset's sign is checked here; whether the data fits is left to
        // Archive_EntryInside.
        if (entry.offset < 0 || archive.Seek(entry.offset, 0) != entry.offset) return 0;
        *size = entry.size;
        *offset = entry.offset;
        return 1;
    }
    return 0;
}
