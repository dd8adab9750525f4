// Code page 932 and UTF-8 through the system's own conversions, by way of
// UTF-16. A character the target cannot hold, or bytes that are not text in
// the source, fail the whole conversion: a name is never changed silently.
#include "platform/text.h"

#include <windows.h>

#include <cstring>

static bool IsAscii(const char* s) {
    for (; *s; s++)
        if ((unsigned char)*s >= 0x80) return false;
    return true;
}

constexpr int kWideChars = 8192;

static int Convert(UINT to, UINT from, const char* in, char* out, size_t outSize) {
    if (outSize == 0) return 0;
    out[0] = 0;
    size_t inLen = strlen(in);
    if (IsAscii(in)) {
        if (inLen + 1 > outSize) return 0;
        memcpy(out, in, inLen + 1);
        return 1;
    }
    if (inLen >= (size_t)kWideChars) return 0;
    static thread_local wchar_t wide[kWideChars];
    int n = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, in, (int)inLen, wide, kWideChars);
    if (n <= 0) return 0;
    BOOL lossy = FALSE;
    // UTF-8 takes neither flag nor the lossy report.
    DWORD flags = to == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    int m = WideCharToMultiByte(to, flags, wide, n, out, (int)(outSize - 1), nullptr, to == CP_UTF8 ? nullptr : &lossy);
    if (m <= 0 || lossy) {
        out[0] = 0;
        return 0;
    }
    out[m] = 0;
    return 1;
}

int Text_Cp932ToUtf8(const char* in, char* out, size_t outSize) { return Convert(CP_UTF8, 932, in, out, outSize); }

int Text_Utf8ToCp932(const char* in, char* out, size_t outSize) { return Convert(932, CP_UTF8, in, out, outSize); }
