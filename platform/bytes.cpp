/*
 * Serves ByteSource over a host file, by passing each call to the multimedia file functions, or
 * over caller memory, tracking position and size here. Each open first resets every field, so a
 * failed flag or a position never carries into the next input.
 */
#include "platform/bytes.h"

#include <cstring>

int32_t ByteSource::OpenFile(const char* name, DWORD mmioFlags) {
    *this = ByteSource{};
    file = mmioOpenA(name, nullptr, mmioFlags);
    open = file != nullptr;
    return open;
}

int32_t ByteSource::OpenMemory(const void* bytes, int32_t length) {
    *this = ByteSource{};
    // A negative length, or missing bytes for a nonzero length, fails with the source closed;
    // length 0 opens an empty source.
    if (length < 0 || (length > 0 && !bytes)) return 0;
    data = (const uint8_t*)bytes;
    size = length;
    open = 1;
    return 1;
}

int32_t ByteSource::Read(void* destination, int32_t count) {
    if (!open || count <= 0) return 0;
    if (file) {
        LONG got = mmioRead(file, (char*)destination, count);
        if (got < 0) {
            failed = 1;
            return 0;
        }
        return got;
    }
    if (position >= size) return 0;
    // Copies only what remains: size 10, position 8 and count 5 give n 2 and leave position at 10.
    int32_t n = size - position < count ? size - position : count;
    memcpy(destination, data + position, (size_t)n);
    position += n;
    return n;
}

int32_t ByteSource::Seek(int32_t offset, int32_t origin) {
    if (!open || origin < 0 || origin > 2) return -1;
    if (file) return mmioSeek(file, offset, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
    int64_t from = origin == 0 ? 0 : origin == 1 ? position : size;
    int64_t target = from + offset;
    if (target < 0 || target > 0x7FFFFFFF) return -1;
    position = (int32_t)target;
    return position;
}

int32_t ByteSource::Tell() {
    if (!open) return 0;
    if (!file) return position;
    MMIOINFO info;
    if (mmioGetInfo(file, &info, 0) != MMSYSERR_NOERROR) return 0;
    return info.lBufOffset;
}

void ByteSource::Close() {
    if (file) mmioClose(file, 0);
    file = nullptr;
    data = nullptr;
    open = 0;
}
