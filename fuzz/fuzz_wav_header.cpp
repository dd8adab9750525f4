// The PCM WAV kind: the "data" tag scan and the header served, on any bytes.
#include <cstring>

#include "sources/sound_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SoundSource s = {};
    if (s.OpenImage("se\\x.wav", data, (int32_t)size)) {
        uint8_t header[kWavHeaderBytes];
        s.Seek(0);
        s.Read(header, 20);  // a caller asking for less than the header
        s.Seek(0);
        s.Read(header, kWavHeaderBytes);
        uint8_t pcm[256];
        s.Seek(kWavHeaderBytes);
        s.Read(pcm, sizeof pcm);
        s.Seek(s.StreamEnd());
        s.Read(pcm, sizeof pcm);
        s.Tell();
        s.Close();
    }
    return 0;
}
