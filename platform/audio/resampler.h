// How the mixer reads a buffer whose rate differs from the output's, chosen
// per device when it is made, from TONE_RESAMPLER:
//  - linear: two frames, linear interpolation (the output as it was before
//    sinc became the default);
//  - cubic: four frames, a Catmull-Rom cubic;
//  - sinc (the default): a Kaiser-windowed sinc of 48 frames and more, whose cut-off sits
//    below the lower of the buffer's and the output's Nyquist frequencies, so
//    it leaves neither images of a slower buffer nor aliases of a faster one.
// Buffers at the output rate are always copied straight, whatever the choice.
#pragma once

#include <cstdint>

#include "platform/audio/mix_kernels.h"

enum Resampler : uint8_t { kResampleLinear, kResampleCubic, kResampleSinc };

// TONE_RESAMPLER's choice, or the default when it is unset; an unknown name
// is said once on stderr and the default is used.
Resampler Resampler_FromEnvironment();
const char* Resampler_Name(Resampler r);
// An unknown TONE_RESAMPLER is said once per process; tests start again.
void Resampler_ForgetWarning();

// Works out the filters' weights, once (a few milliseconds); called outside
// the device's locks when a device that uses them is made, before any voice can.
void Resampler_Prepare();

// The cubic's weights by phase (mix_kernels.h), and the unit they count in.
using CubicTable = int16_t[mix::kFirPhases + 1][4];
extern const CubicTable& g_cubicTable;
constexpr float kCubicUnit = 1.0f / 16384.0f;  // a whole frame's weight of 1 must fit in 16 bits

// The sinc's weights for one range of rates: (1 << phaseBits) + 1 rows of
// `taps` weights in units of mix::kSincUnit, each row summing to exactly 1
// (mix_kernels.h adds its products in lanes that fit in 32 bits).
struct SincTable {
    const int16_t* weights;
    int taps;  // a multiple of 16
    int phaseBits;
};
// The table for a buffer read at `rate` frames per second of output (after
// Doppler): one cut-off for every slower buffer, and one per range of faster
// ones, cut at the output's Nyquist frequency for the fastest of the range.
const SincTable& Resampler_SincFor(uint32_t rate);
