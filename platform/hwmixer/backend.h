// What the mixer front end needs of a card's backend. Lines and controls are
// numbered as in hwmixer.h (line 0-3, control 0 volume, 1 pan, 2 peak meter).
#pragma once

#include <cstdint>

struct HwMixerBackend {
    const char* name;
    bool (*open)();  // true when the card's mixer opened
    void (*close)();
    bool (*stillValid)();  // false once the device has gone away
    bool (*hasLine)(int line);
    bool (*hasControl)(int line, int control);
    bool (*get)(int line, int control, int32_t* value);
    bool (*set)(int line, int control, int32_t value);
};

extern const HwMixerBackend kAlsaMixer;
extern const HwMixerBackend kSimMixer;
extern const HwMixerBackend kWinmmMixer;  // Windows
