/*
 * Lists the update archive held in the installer file without writing anything. It reads the
 * trailer, lets UpdateArchive_Check validate the layout and take the file size, then walks the
 * entries from the stream's current position. Each entry is a type byte, a 32-bit name length, the
 * name, a 32-bit data size and the data, which is skipped with a seek. The walk stops at the end
 * entry and then prints a summary. It returns 0, or 1 after a message on standard error.
 */
#include "installer/archive_listing.h"

#include <cinttypes>
#include <cstdio>

#include "installer/update_archive.h"
#include "platform/host_fs.h"
#include "platform/text.h"

// Closes f and returns 1, so each failure point can return its result directly.
static int Damaged(FILE* f, const char* why) {
    fprintf(stderr, "patchsetup: damaged update archive: %s\n", why);
    fclose(f);
    return 1;
}

int ArchiveListing_Print(const char* modulePath) {
    FILE* f = HostFs_OpenForReading(modulePath);
    UpdateTrailer trailer;
    if (!f || !UpdateArchive_ReadTrailer(f, &trailer)) {
        if (f) fclose(f);
        fprintf(stderr, "patchsetup: %s holds no update archive\n", modulePath);
        return 1;
    }
    UpdateLayout layout;
    if (const char* damage = UpdateArchive_Check(f, &layout)) return Damaged(f, damage);
    int64_t fileSize = layout.fileSize;
    int entries = 0;
    uint64_t bytes = 0;
    for (;;) {
        int type = fgetc(f);
        if (type == kEntryEnd) break;
        if (type != kEntryFile) return Damaged(f, type == EOF ? "no end entry" : "unknown entry type");
        uint32_t nameLength, size;
        // shown holds the UTF-8 form of the name, which needs up to three bytes per CP932 byte.
        char name[kPathBuffer], shown[kPathBuffer * 3];
        if (!UpdateArchive_ReadU32(f, &nameLength)) return Damaged(f, "truncated");
        // Keeping the length below kPathBuffer leaves room for the terminator written after the
        // read.
        if (nameLength >= kPathBuffer) return Damaged(f, "name too long");
        if (fread(name, 1, nameLength, f) != nameLength || !UpdateArchive_ReadU32(f, &size))
            return Damaged(f, "truncated");
        name[nameLength] = 0;
        if (!Text_Cp932ToUtf8(name, shown, sizeof shown)) snprintf(shown, sizeof shown, "(name not CP932 text)");
        // The sum is taken in 64 bits so that a large size cannot wrap. For example, at offset 100
        // with size 50 in a 120-byte file, 150 > 120 is damage.
        if ((int64_t)ftello(f) + size > fileSize) return Damaged(f, "entry data past the end of the file");
        // Unsafe names are listed and marked as refused; they do not end the listing.
        printf("%10" PRIu32 "  %s%s\n", size, shown,
               UpdateArchive_NameIsSafe(name, nameLength) ? "" : "  (refused: not a name inside the game folder)");
        if (fseeko(f, size, SEEK_CUR) != 0) return Damaged(f, "cannot seek");
        entries++;
        bytes += size;
    }
    fclose(f);
    printf("%d files, %" PRIu64 " bytes\nrelease %04u-%02u-%02u\nversion %s\n%s\n", entries, bytes, trailer.year,
           trailer.month, trailer.day, trailer.version, layout.hasChecksum ? "checksum SHA-256" : "no checksum");
    return 0;
}
