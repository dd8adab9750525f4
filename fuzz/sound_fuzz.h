// What the sound data fuzz targets share: the clock (the 2 ms pauses of long
// entry reads return at once) and one source for the whole run, opened again
// for every input as a BGM slot's is. The targets read their input from
// memory.
#pragma once

#include <cstdint>

#include "platform/clock.h"
#include "sources/sound_source.h"

inline SoundSource& FuzzSource() {
    static SoundSource s;
    static bool ready = false;
    if (!ready) {
        Clock_UseVirtual(0);
        ready = true;
    }
    return s;
}
