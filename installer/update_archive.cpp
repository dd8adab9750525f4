/*
 * Reads the update archive from the end of the installer's file. The trailer says where the
 * entries start. UpdateArchive_Check walks every entry header from there to the end entry, then
 * reads the readme block for a checksum. The name helpers check CP932 entry names before they
 * become paths. UpdateArchive_FileSize leaves the shared FILE position at the end, so each reader
 * seeks before reading; ReadTrailer and Check leave it at the first entry.
 */
#include "installer/update_archive.h"

#include <cstring>

static bool IsLeadByte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
static bool IsTrailByte(uint8_t b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

// p[3] is widened first, since shifting a promoted int 24 places could pass the signed range.
static uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

int UpdateArchive_ReadU32(FILE* f, uint32_t* value) {
    uint8_t b[4];
    if (fread(b, 1, 4, f) != 4) return 0;
    *value = Le32(b);
    return 1;
}

int64_t UpdateArchive_FileSize(FILE* f) {
    if (fseeko(f, 0, SEEK_END) != 0) return -1;
    return (int64_t)ftello(f);
}

int UpdateArchive_ReadReadme(FILE* f, char out[kReadmeBytes]) {
    out[0] = 0;
    int64_t size = UpdateArchive_FileSize(f);
    if (size < (int64_t)(kReadmeBytes + kTrailerBytes)) return 0;
    // The readme block lies just before the trailer.
    if (fseeko(f, size - (kReadmeBytes + kTrailerBytes), SEEK_SET) != 0) return 0;
    if (fread(out, 1, kReadmeBytes, f) != kReadmeBytes) {
        out[0] = 0;
        return 0;
    }
    out[kReadmeBytes - 1] = 0;
    return 1;
}

int UpdateArchive_ReadTrailer(FILE* f, UpdateTrailer* trailer) {
    int64_t size = UpdateArchive_FileSize(f);
    uint8_t raw[kTrailerBytes];
    if (size < (int64_t)kMinimumArchiveTail || fseeko(f, size - kTrailerBytes, SEEK_SET) != 0 ||
        fread(raw, 1, sizeof raw, f) != sizeof raw)
        return 0;
    trailer->start = Le32(raw);
    trailer->year = (uint16_t)(raw[4] | raw[5] << 8);
    trailer->month = raw[6];
    trailer->day = raw[7];
    memcpy(trailer->version, raw + 8, 8);
    trailer->version[8] = 0;
    // start may equal size - 2065: an archive with no file entries, the end entry first.
    if ((int64_t)trailer->start > size - (int64_t)kMinimumArchiveTail) return 0;
    return fseeko(f, trailer->start, SEEK_SET) == 0;
}

int UpdateArchive_ChecksumOf(const uint8_t block[kReadmeBytes], uint8_t checksum[kChecksumBytes]) {
    // The readme must end before the checksum: else these bytes are its text.
    if (!memchr(block, 0, kChecksumAt) || memcmp(block + kChecksumAt, kChecksumMarker, sizeof kChecksumMarker) != 0)
        return 0;
    // kChecksumAt is 2008: the marker fills bytes 2008 to 2015 and the checksum 2016 to 2047.
    memcpy(checksum, block + kChecksumAt + sizeof kChecksumMarker, kChecksumBytes);
    return 1;
}

const char* UpdateArchive_Check(FILE* f, UpdateLayout* layout) {
    *layout = UpdateLayout{};
    if (!UpdateArchive_ReadTrailer(f, &layout->trailer)) return "no update archive";
    layout->fileSize = UpdateArchive_FileSize(f);
    // The end entry's type byte must sit 2065 bytes before the file's end.
    int64_t endEntry = layout->fileSize - kMinimumArchiveTail;
    int64_t at = layout->trailer.start;
    for (;;) {
        if (at > endEntry) return "the entries run past the end of the file";
        if (fseeko(f, at, SEEK_SET) != 0) return "cannot seek";
        int type = fgetc(f);
        if (type == EOF) return "cannot read";
        // The break leaves the file just past the type byte, at the readme block the fread below
        // takes.
        if (type == kEntryEnd && at == endEntry) break;
        if (type == kEntryEnd) return "the end entry is not where the readme begins";
        if (type != kEntryFile) return "unknown entry type";
        uint32_t nameLength, size;
        if (!UpdateArchive_ReadU32(f, &nameLength)) return "cannot read";
        // At most 2055 bytes, leaving room for the buffer's NUL.
        if (nameLength >= kPathBuffer) return "name too long";
        if (fseeko(f, nameLength, SEEK_CUR) != 0 || !UpdateArchive_ReadU32(f, &size)) return "cannot read";
        // In 64 bits the two 32-bit fields cannot wrap. A 5-byte name with 100 data bytes moves at
        // on by 114. Data running past endEntry is caught on the next pass.
        at += 1 + 4 + (int64_t)nameLength + 4 + (int64_t)size;
        layout->entryCount++;
    }
    uint8_t block[kReadmeBytes];
    if (fread(block, 1, sizeof block, f) != sizeof block) return "cannot read";
    layout->hasChecksum = UpdateArchive_ChecksumOf(block, layout->checksum);
    if (fseeko(f, layout->trailer.start, SEEK_SET) != 0) return "cannot seek";
    return nullptr;
}

uint32_t UpdateArchive_Total(int64_t fileSize, const UpdateTrailer& trailer) {
    // Leaves out only the last 8 bytes, the version text.
    return (uint32_t)(fileSize - 8 - (int64_t)trailer.start);
}

int UpdateArchive_NameIsSafe(const char* name, size_t length) {
    if (length == 0) return 0;
    if (length >= 2 && name[1] == ':') return 0;
    size_t partStart = 0;
    // Runs one past the end so the last part is closed as if a separator followed. A leading
    // separator makes an empty first part, which is refused.
    for (size_t i = 0; i <= length; i++) {
        uint8_t b = i < length ? (uint8_t)name[i] : 0;
        if (i < length && IsLeadByte(b)) {
            // The pair is skipped whole, so a trail byte 0x5C is never taken for a separator.
            if (i + 1 >= length || !IsTrailByte((uint8_t)name[i + 1])) return 0;
            i++;
            continue;
        }
        if (i < length && (b < 0x20 || b == ':' || b == 0x7F)) return 0;
        if (i < length && b >= 0x80 && !(b >= 0xA1 && b <= 0xDF)) return 0;  // only half-width kana stand alone
        if (i == length || b == '\\' || b == '/') {
            size_t partLength = i - partStart;
            if (partLength == 0) return 0;
            if (partLength == 1 && name[partStart] == '.') return 0;
            if (partLength == 2 && name[partStart] == '.' && name[partStart + 1] == '.') return 0;
            partStart = i + 1;
        }
    }
    return 1;
}

size_t UpdateArchive_FolderPartLength(const char* path) {
    // Walk forward by characters: only then is a trail byte 0x5C told apart
    // from a separator after a character whose trail byte is a lead byte.
    size_t folder = 0;
    for (size_t i = 0; path[i]; i++) {
        uint8_t b = (uint8_t)path[i];
        // A lead byte just before the terminating NUL counts alone; "a\b.txt" gives 2.
        if (IsLeadByte(b) && path[i + 1]) {
            i++;
            continue;
        }
        if (b == '\\') folder = i + 1;
    }
    return folder;
}
