// The block ADPCM and signed block ADPCM kinds on any bytes: open, header,
// and reads at positions taken from the input's last 8 bytes.
#include <cstring>
#include <initializer_list>

#include "sound_fuzz.h"
#include "sources/adpcm_codec.h"
#include "sources/sound_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SoundSource& s = FuzzSource();
    uint32_t seeks[2] = {kWavHeaderBytes, kWavHeaderBytes};
    if (size >= 8) {
        memcpy(seeks, data + size - 8, 8);
        size -= 8;
    }
    static uint8_t out[200000];
    for (const char* name : {"bgm\\x.dec", "bgm\\x.dc2"}) {
        if (!s.OpenImage(name, data, (int32_t)size)) continue;
        s.Seek(0);
        s.Read(out, kWavHeaderBytes);
        for (uint32_t p : seeks) {
            s.Seek(kWavHeaderBytes + p % (4 * kAdpcmBlockPcmBytes));
            s.Read(out, (p >> 8) % sizeof out);
        }
        s.Close();
    }
    return 0;
}
