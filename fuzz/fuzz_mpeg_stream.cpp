// The MPEG audio kind on any file: open, load, a straight read, then reads
// after moves, each of which must give the straight read's bytes, and reads
// past both ends.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sound_fuzz_file.h"
#include "sources/mpeg_audio_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzWriteFile("x.mp3", data, size);
    static const std::string name = FuzzName("x.mp3");
    static MpegAudioStream* s = new MpegAudioStream();
    if (s->Open(name.c_str()) && s->Load()) {
        uint8_t header[kWavHeaderBytes];
        s->position = 0;
        if (s->Read(header, 20) != 20 || s->Read(header + 20, 100) != 24) __builtin_trap();
        uint32_t length = s->DecodedBytes() < s->totalSize - kWavHeaderBytes ? s->DecodedBytes()
                                                                             : s->totalSize - kWavHeaderBytes;
        if (length > 400000) length = 400000;
        static std::vector<uint8_t> straight, got;
        straight.assign(length, 0);
        uint32_t done = 0, step = 1 + (size > 0 ? data[0] : 0) * 37;
        while (done < length) {
            uint32_t want = length - done < step ? length - done : step;
            if (s->Read(straight.data() + done, want) != want) __builtin_trap();
            done += want;
        }
        uint32_t seed = (uint32_t)size;
        for (size_t i = 0; i < size && i < 16; i++) seed = seed * 31 + data[i];
        for (int move = 0; move < 6 && length > 0; move++) {
            seed = seed * 1103515245u + 12345u;
            uint32_t at = (seed >> 8) % length;
            uint32_t want = (seed >> 4) % 9000;
            if (want > length - at) want = length - at;
            got.assign(want + 1, 0x5A);
            s->position = kWavHeaderBytes + at;
            if (s->Read(got.data(), want) != want || memcmp(got.data(), straight.data() + at, want) != 0)
                __builtin_trap();
        }
        s->position = s->totalSize;
        got.assign(64, 0x5A);
        if (s->Read(got.data(), 64) != 0 || got[0] != 0 || got[63] != 0) __builtin_trap();
    }
    s->Close();
    return 0;
}
