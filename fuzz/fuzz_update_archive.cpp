// The installer's reading of its appended archive on any file image: the
// readme block, the trailer, the walk over every entry as --list makes it,
// and the checks of an entry name.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "installer/archive_listing.h"
#include "installer/update_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string path = "/tmp/fuzz_update_archive." + std::to_string((long)getpid());
    static bool once = [] {
        atexit([] { remove(path.c_str()); });
        return freopen("/dev/null", "w", stdout) != nullptr;  // the listing itself
    }();
    (void)once;
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    ArchiveListing_Print(path.c_str());
    f = fopen(path.c_str(), "rb");
    char readme[kReadmeBytes];
    if (UpdateArchive_ReadReadme(f, readme) && strlen(readme) >= kReadmeBytes) __builtin_trap();
    UpdateTrailer trailer;
    UpdateArchive_ReadTrailer(f, &trailer);
    fclose(f);

    std::vector<char> name(data, data + size);
    name.push_back(0);
    UpdateArchive_NameIsSafe(name.data(), size);
    if (UpdateArchive_FolderPartLength(name.data()) > strlen(name.data())) __builtin_trap();
    return 0;
}
