// Preloaded into a tool by tests: once TONE_FAIL_READS_AFTER bytes have been
// read through fread, every later fread fails as a failing disk does (EIO,
// the stream's error set), so that a read failing in the middle of a sound
// can be shown. Nothing else is changed.
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

using FreadFn = size_t (*)(void*, size_t, size_t, FILE*);
using FerrorFn = int (*)(FILE*);

size_t s_read;
bool s_failing;

}  // namespace

extern "C" size_t fread(void* into, size_t size, size_t count, FILE* stream) {
    static FreadFn real = (FreadFn)dlsym(RTLD_NEXT, "fread");
    static const char* after = getenv("TONE_FAIL_READS_AFTER");
    if (s_failing || (after && s_read >= strtoull(after, nullptr, 10))) {
        s_failing = true;
        errno = EIO;
        return 0;
    }
    size_t got = real(into, size, count, stream);
    s_read += got * size;
    return got;
}

extern "C" int ferror(FILE* stream) {
    static FerrorFn real = (FerrorFn)dlsym(RTLD_NEXT, "ferror");
    return s_failing || real(stream);
}
