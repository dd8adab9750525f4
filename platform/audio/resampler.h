// How the mixer reads a buffer whose rate differs from the output's, chosen
// per device when it is made, from TONE_RESAMPLER:
//  - linear (the default): two frames, linear interpolation;
//  - cubic: four frames, a Catmull-Rom cubic;
//  - sinc: eight frames, a Kaiser-windowed sinc.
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

// The filters' weights by phase (mix_kernels.h), and the unit they count in.
using CubicTable = int16_t[mix::kFirPhases + 1][4];
using SincTable = int16_t[mix::kFirPhases + 1][8];
extern const CubicTable& g_cubicTable;
extern const SincTable& g_sincTable;
constexpr float kCubicUnit = 1.0f / 16384.0f;  // a whole frame's weight of 1 must fit in 16 bits
constexpr float kSincUnit = 1.0f / 32768.0f;
