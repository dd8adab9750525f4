// The update archive appended to the installer's own file: file entries
// (type 0, name length, CP932 name, data size, data), the end entry (type 1
// and the 2048-byte readme block), and the 16-byte trailer at the very end
// (start of the first entry, release year, month, day, 8-byte version text).
// All integers little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr uint32_t kReadmeBytes = 2048;
constexpr uint32_t kTrailerBytes = 16;
constexpr uint32_t kReadmeMaxText = kReadmeBytes - 1;
// An installer holds at least the end entry and the trailer after its program.
constexpr uint32_t kMinimumArchiveTail = 1 + kReadmeBytes + kTrailerBytes;
// Name and output path buffers of the installer, NUL included.
constexpr uint32_t kPathBuffer = 2056;

constexpr uint8_t kEntryFile = 0;
constexpr uint8_t kEntryEnd = 1;

struct UpdateTrailer {
    uint32_t start;
    uint16_t year;
    uint8_t month, day;
    char version[9];  // the 8 bytes of text, NUL added
};

// The checksum of the entries (every byte from start up to the end entry's
// type byte) in the last 40 bytes of the readme block: a marker and the
// SHA-256. Archives made without it leave those bytes NUL, so a readme that
// carries one is at most kReadmeMaxTextWithChecksum bytes.
constexpr uint32_t kChecksumBytes = 32;
constexpr char kChecksumMarker[8] = {'S', 'H', 'A', '-', '2', '5', '6', ':'};
constexpr uint32_t kChecksumAt = kReadmeBytes - sizeof kChecksumMarker - kChecksumBytes;
constexpr uint32_t kReadmeMaxTextWithChecksum = kChecksumAt - 1;

// What a whole-archive check found.
struct UpdateLayout {
    UpdateTrailer trailer;
    int64_t fileSize;
    uint32_t entryCount;
    bool hasChecksum;
    uint8_t checksum[kChecksumBytes];
};

// Reads a little-endian 32-bit value at the file's position.
int UpdateArchive_ReadU32(FILE* f, uint32_t* value);
// The file's size, or -1 when it cannot be measured.
int64_t UpdateArchive_FileSize(FILE* f);
// Reads the readme block (at file size - 2064) into out, NUL-terminated
// whatever the block holds. 0 when the file is too short or the read fails.
int UpdateArchive_ReadReadme(FILE* f, char out[kReadmeBytes]);
// Reads the trailer and checks that the archive starts inside the file with
// room for the end entry. Leaves the file positioned at the start.
int UpdateArchive_ReadTrailer(FILE* f, UpdateTrailer* trailer);
// Checks the whole layout before anything is shown or written: the trailer,
// every entry's header and data inside the file, each name within the path
// buffer, and the end entry exactly where the readme block begins. Returns
// null when sound (layout filled), else what is damaged.
const char* UpdateArchive_Check(FILE* f, UpdateLayout* layout);
// The checksum in a readme block, if it carries one. Returns 1 when found.
int UpdateArchive_ChecksumOf(const uint8_t block[kReadmeBytes], uint8_t checksum[kChecksumBytes]);
// The size the overall progress is measured against: from the first entry to
// the version text.
uint32_t UpdateArchive_Total(int64_t fileSize, const UpdateTrailer& trailer);

// An entry name the installer may write: relative, inside the game folder,
// naming a file. Refuses empty names, names starting with a separator or a
// drive ("X:"), ':' anywhere, "." or ".." parts, empty parts (a doubled or
// trailing separator), control characters, and text that is not CP932.
// Both '\' and '/' separate, as Windows takes either.
int UpdateArchive_NameIsSafe(const char* name, size_t length);
// Length of the folder part of a CP932 path: up to and including its last
// separator backslash (a 0x5C that is the second byte of a double-byte
// character is not one), 0 when there is none.
size_t UpdateArchive_FolderPartLength(const char* path);
