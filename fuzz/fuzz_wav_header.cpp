// The PCM WAV kind: the "data" tag scan, the format rule and the header
// served, on any bytes.
#include <cstring>

#include "sources/sound_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SoundSource s = {};
    if (s.OpenImage("se\\x.wav", data, (int32_t)size)) {
        // What opens is of a format the engine plays, and no read runs past
        // the end of the data chunk.
        if (!WavHeader_IsPlayable(s.Header())) __builtin_trap();
        uint8_t header[kWavHeaderBytes];
        s.Seek(0);
        s.Read(header, 20);  // a caller asking for less than the header
        s.Seek(0);
        s.Read(header, kWavHeaderBytes);
        uint8_t pcm[256];
        s.Seek(kWavHeaderBytes);
        if (kWavHeaderBytes + s.Read(pcm, sizeof pcm) > s.StreamEnd()) __builtin_trap();
        s.Seek(s.StreamEnd());
        s.Read(pcm, sizeof pcm);
        s.Tell();
        s.Close();
    }
    return 0;
}
