#include "installer/update_archive.h"

#include <cstring>

static bool IsLeadByte(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
static bool IsTrailByte(uint8_t b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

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
    if ((int64_t)trailer->start > size - (int64_t)kMinimumArchiveTail) return 0;
    return fseeko(f, trailer->start, SEEK_SET) == 0;
}

uint32_t UpdateArchive_Total(int64_t fileSize, const UpdateTrailer& trailer) {
    return (uint32_t)(fileSize - 8 - (int64_t)trailer.start);
}

int UpdateArchive_NameIsSafe(const char* name, size_t length) {
    if (length == 0) return 0;
    if (length >= 2 && name[1] == ':') return 0;
    size_t partStart = 0;
    for (size_t i = 0; i <= length; i++) {
        uint8_t b = i < length ? (uint8_t)name[i] : 0;
        if (i < length && IsLeadByte(b)) {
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
        if (IsLeadByte(b) && path[i + 1]) {
            i++;
            continue;
        }
        if (b == '\\') folder = i + 1;
    }
    return folder;
}
