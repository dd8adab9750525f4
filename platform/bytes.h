// A byte source: read, seek, tell and close over a host file (through the
// buffered multimedia file operations) or over bytes in memory, so that every
// reader above it runs the same on a file and on a buffer. A failed read is
// remembered apart from the end of the input: both deliver no bytes, only a
// failure sets failed.
#pragma once

#include <cstdint>

#include "platform/file.h"

struct ByteSource {
    HMMIO file;           // file mode; null otherwise
    const uint8_t* data;  // memory mode: the caller's bytes, kept alive until Close
    int32_t size;         // memory mode: length of data
    int32_t position;     // memory mode: next byte to read (may lie past the end)
    int32_t open;
    int32_t failed;  // a read failed; cleared by the next open

    // mmioFlags as for mmioOpenA. 1 when opened, else 0 (and closed).
    int32_t OpenFile(const char* name, DWORD mmioFlags);
    int32_t OpenMemory(const void* bytes, int32_t length);
    // Bytes read: fewer than count at the end of the input, 0 past it or on a
    // failure (failed is then set).
    int32_t Read(void* destination, int32_t count);
    // origin 0 start, 1 current position, 2 end. The new position, or -1 with
    // the position unchanged; positions past the end are allowed.
    int32_t Seek(int32_t offset, int32_t origin);
    int32_t Tell();
    void Close();
};
