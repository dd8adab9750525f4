// The archive index on any archive image: every name's keys searched, a found
// entry's first bytes read, and the whole index walked as tonepack walks it.
#include <cstdlib>
#include <cstring>

#include "platform/bytes.h"
#include "sources/sound_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* names[] = {"se\\door.wav", "se\\ed01.ogg", "se\\LONGNAME.WAVE", "se\\x", "se\\a.b.c"};
    ByteSource archive;
    if (!archive.OpenMemory(data, (int32_t)size)) return 0;
    for (const char* name : names) {
        char folder[kArchiveNameBytes];
        uint8_t nameKey[8], extKey[4];
        if (!Archive_SplitName(name, folder, sizeof folder, nameKey, extKey)) abort();
        int32_t entrySize = 0, entryOffset = 0;
        if (!Archive_Find(archive, nameKey, extKey, &entrySize, &entryOffset)) continue;
        if (archive.Tell() != entryOffset) abort();  // a match leaves the source at the entry
        uint8_t buf[64];
        archive.Read(buf, sizeof buf);
    }
    ArchiveIndex index;
    if (!Archive_ReadIndex(archive, &index)) {
        for (int32_t g = 0; g < index.groupCount; g++) {
            ArchiveGroup group;
            if (Archive_ReadGroup(archive, index, g, &group)) break;
            // A whole group's table lies in the image: every entry reads.
            for (uint32_t i = 0; i < group.entryCount; i++) {
                ArchiveEntry entry;
                if (!Archive_ReadEntry(archive, index, group, i, &entry)) abort();
                Archive_EntryInside(entry, index.archiveSize);
            }
        }
    }
    archive.Close();
    return 0;
}
