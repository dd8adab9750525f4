// What the sound data fuzz targets share: the clock (the 2 ms pauses of long
// entry reads return at once) and one source with its codecs prepared as a
// BGM slot's are. The targets read their input from memory.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "sources/sound_source.h"

// One source for the whole run, with its codecs prepared as a BGM slot's are.
inline SoundSource& FuzzPreparedSource() {
    static SoundSource s;
    static bool prepared = false;
    if (!prepared) {
        Clock_UseVirtual(0);
        s = SoundSource{};
        s.Reset();
        s.PrepareCodecs(0);
        prepared = true;
    }
    return s;
}
