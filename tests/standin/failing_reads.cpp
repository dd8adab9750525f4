// Preloaded into a tool by tests: the fread that reaches past the first
// TONE_FAIL_READS_AFTER bytes delivers the bytes up to there and fails, and
// every later one fails at once, as a disk failing part way does (EIO, the
// stream's error set). Nothing else is changed.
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
    if (s_failing || size == 0) return s_failing ? 0 : real(into, size, count, stream);
    size_t budget = after ? (size_t)strtoull(after, nullptr, 10) : (size_t)-1;
    size_t left = budget > s_read ? budget - s_read : 0;
    size_t allowed = count < left / size ? count : left / size;
    size_t got = allowed > 0 ? real(into, size, allowed, stream) : 0;
    s_read += got * size;
    if (allowed < count) {
        s_failing = true;
        errno = EIO;
    }
    return got;
}

extern "C" int ferror(FILE* stream) {
    static FerrorFn real = (FerrorFn)dlsym(RTLD_NEXT, "ferror");
    return s_failing || real(stream);
}
