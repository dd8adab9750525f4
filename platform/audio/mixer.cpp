// The mixer: every playing secondary buffer is read at its own rate (by the
// device's resampler, resampler.h; a straight copy at 44100 Hz), scaled by
// its volume, pan and 3D gains, summed in float and saturated to 16 bits
// once. Each voice's gains and step are kept from call to call and worked out
// again only when its volume, pan or 3D settings, or its device's listener or
// primary levels, change; nothing is allocated or locked per frame. The inner
// loops are in mix_kernels.h. The render takes no lock a client takes: it
// plays from the settings clients post and reports cursors back
// (device_state.h). Positions step by
// rate/44100 as an exact fraction, so cursors move by exactly the frames
// consumed and equal rates stay bit-exact.
#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>

#include "platform/audio/audio_output.h"
#include "platform/audio/device_state.h"
#include "platform/audio/mix_kernels_avx2.h"
#include "platform/audio/spatial.h"

namespace {

// Frames mixed per pass. Part of the output, not only of the speed: a run of
// resampled frames restarts its fixed-point position from the exact one at
// each block (and each call).
constexpr size_t kBlock = 256;

// Hundredths of a decibel to a gain. Every level a client can set is in the
// table, filled once with the very values the formula gives.
float GainFormula(LONG mb) { return mb <= DSBVOLUME_MIN ? 0.0f : std::pow(10.0f, (float)mb / 2000.0f); }

struct GainTable {
    float gain[-DSBVOLUME_MIN + 1];
    GainTable() {
        for (LONG mb = DSBVOLUME_MIN; mb <= 0; mb++) gain[mb - DSBVOLUME_MIN] = GainFormula(mb);
    }
};
const GainTable s_gainTable;

float VolumeGain(LONG mb) {
    if (mb <= DSBVOLUME_MIN) return 0.0f;
    return mb <= 0 ? s_gainTable.gain[mb - DSBVOLUME_MIN] : GainFormula(mb);
}

// The straight and linear loops at the vector width the voice's mixer was
// chosen for: Wide where the processor has AVX2 (see MixerFor).
template <bool Wide, int Bits, int Channels>
inline void CopyLoop(float* out, const void* d, size_t i, size_t m, float gl, float gr) {
#if TONE_MIX_AVX2
    if constexpr (Wide) return mix::CopyAvx2<Bits, Channels>(out, d, i, m, gl, gr);
#endif
    mix::Copy<Bits, Channels>(out, d, i, m, gl, gr);
}

template <bool Wide, int Bits, int Channels>
inline void ResampleLoop(float* out, const void* d, size_t frames, uint64_t pos, uint64_t step, size_t m, float gl,
                         float gr) {
#if TONE_MIX_AVX2
    if constexpr (Wide) return mix::ResampleAvx2<Bits, Channels>(out, d, frames, pos, step, m, gl, gr);
#endif
    mix::Resample<Bits, Channels>(out, d, pos, step, m, gl, gr);
}

// Frames i.. of a voice at the output rate: no interpolation to do. While
// ramping, the gains move by one step after every frame.
template <bool Wide, int Bits, int Channels, bool Ramp>
inline void AddRun(float* out, const void* d, size_t i, size_t m, float& gl, float& gr, float sl, float sr) {
    if constexpr (!Ramp) {
        CopyLoop<Wide, Bits, Channels>(out, d, i, m, gl, gr);
    } else {
        for (size_t j = 0; j < m; j++, out += 2) {
            if constexpr (Channels == 1) {
                float a = mix::Sample<Bits>(d, i + j);
                out[0] += a * gl;
                out[1] += a * gr;
            } else {
                out[0] += mix::Sample<Bits>(d, 2 * (i + j)) * gl;
                out[1] += mix::Sample<Bits>(d, 2 * (i + j) + 1) * gr;
            }
            gl += sl, gr += sr;
        }
    }
}

// A secondary buffer as the render plays it: the settings of the latest post
// it took, and its own exact position and gains.
struct Playback {
    const uint8_t* data;
    uint32_t frames;
    WAVEFORMATEX format;
    DWORD flags;
    int device;
    bool looping;
    LONG volume;
    LONG pan;
    DS3DBUFFER params3d;
    uint32_t starts, plays, moves, changes;  // the client's counts (VoiceMail) as last taken
    bool playing;                            // the client plays it, and no one-shot end came since its start
    bool ended;                              // a one-shot play reached its end
    // Play position: a frame and a remainder in 1/44100 of a frame, so a
    // buffer at any whole rate moves by exactly rate × seconds frames.
    DWORD frame;
    DWORD sub;
    // The gains applied at the end of the last call, the levels they move
    // towards, and the output frames left to get there.
    bool gainsSet;  // false until the first render after a start
    float gainL, gainR;
    float targetL, targetR;
    uint32_t rampLeft;
};

Playback s_playback[kMaxBuffers] GUARDED_BY(g_renderLock);

struct Voice {
    Playback* b;
    float gl, gr;  // in force; while ramping, moved by sl, sr per frame
    float sl, sr;
    uint32_t ramp;  // frames of ramp left
    // Frames of the buffer per output frame: q + rem / 44100 exactly, and the
    // same as 32.32 fixed point for stepping inside a run.
    uint32_t q, rem;
    uint64_t stepFixed;
    const SincTable* sinc;                                // the sinc's weights for this step
    void (*mix)(Voice& v, float* out, size_t count);      // steady gains
    void (*mixRamp)(Voice& v, float* out, size_t count);  // gains moving
};

// Level changes glide over this many output frames (about 3 ms), so fades,
// volume, pan and 3D moves never step audibly; steady levels are untouched.
constexpr uint32_t kGainRampFrames = 128;

constexpr uint32_t kSub = kOutputRate;
constexpr float kInvSub = 1.0f / (float)kOutputRate;

// The voices set up by the last render call must be set up again: one of
// them ended, so the playing set moved.
bool s_voicesStale GUARDED_BY(g_renderLock) = true;

void EndVoice(Playback* b) REQUIRES(g_renderLock) {
    // A one-shot buffer stops at its end; its cursor has wrapped to 0. The
    // client's record learns of it from the report (Ds_Sync).
    s_voicesStale = true;
    b->playing = false;
    b->ended = true;
    b->frame = 0;
    b->sub = 0;
}

// A voice at or past its buffer's end (n frames): a looping one wraps, a
// one-shot one ends (false).
inline bool WrapOrEnd(Playback* b, uint32_t n, uint32_t* i) REQUIRES(g_renderLock) {
    if (*i < n) return true;
    if (!b->looping) {
        EndVoice(b);
        return false;
    }
    *i %= n;
    return true;
}

// The cubic's weights (Taps 4) and their unit.
template <int Taps>
const int16_t (*Weights())[Taps] {
    static_assert(Taps == 4);
    return g_cubicTable;
}
template <int Taps>
constexpr float kUnit = kCubicUnit;

// A filtered frame whose taps reach past either end of the buffer: a looping
// buffer goes on from its other end, a one-shot one is silent beyond.
template <int Bits, int Channels, int Taps>
void AddEdgeFrame(float* out, const Playback* b, uint32_t i, uint32_t r, float gl, float gr) REQUIRES(g_renderLock) {
    const int64_t n = b->frames;
    int32_t s[Taps * Channels];
    for (int t = 0; t < Taps; t++) {
        int64_t at = (int64_t)i - (Taps / 2 - 1) + t;
        bool inside = at >= 0 && at < n;
        if (!inside && b->looping) {
            at %= n;
            if (at < 0) at += n;
            inside = true;
        }
        for (int ch = 0; ch < Channels; ch++)
            s[t * Channels + ch] = inside ? mix::Sample16<Bits>(b->data, (size_t)at * Channels + ch) : 0;
    }
    uint64_t fraction = ((uint64_t)r << 32) / kSub;
    mix::AddFirFrame<Channels, Taps>(out, s, Weights<Taps>()[mix::FirPhase(fraction)], kUnit<Taps>, gl, gr);
}

// The position is kept exact (frame + sub/44100). A run of resampled frames
// steps a fixed-point copy, one add per frame, and the exact position after
// the run is then set by arithmetic, so cursors never drift. Taps: 2 reads
// a frame and the next (linear), 4 and 8 the frames around it (filters).
// Compiled once for each vector width (MixVoice, MixVoiceAvx2).
template <bool Wide, int Bits, int Channels, int Taps, bool Ramp>
[[gnu::always_inline]] inline void MixVoiceBody(Voice& v, float* out, size_t count) REQUIRES(g_renderLock) {
    constexpr uint32_t kBefore = Taps / 2 - 1, kAfter = Taps / 2;  // frames read around the position
    Playback* b = v.b;
    const void* d = b->data;
    const uint32_t n = b->frames;
    const uint32_t q = v.q, rem = v.rem;
    const uint64_t step = (uint64_t)q * kSub + rem;
    float gl = v.gl, gr = v.gr;
    const float sl = v.sl, sr = v.sr;
    uint32_t i = b->frame, r = b->sub;
    size_t k = 0;
    while (k < count) {
        size_t m;
        if (q == 1 && rem == 0 && r == 0) {
            // Same rate, on a frame: a straight run to the end of the buffer.
            m = n - i;
            if (m > count - k) m = count - k;
            AddRun<Wide, Bits, Channels, Ramp>(out + 2 * k, d, i, m, gl, gr, sl, sr);
            i += (uint32_t)m;
        } else if (i + 1 > kBefore && i + kAfter < n) {
            // Every frame of this run has the frames it reads inside the buffer.
            uint64_t pos = ((uint64_t)i << 32) + (((uint64_t)r << 32) / kSub);
            uint64_t limit = (uint64_t)(n - kAfter) << 32;
            const size_t left = count - k;
            // Mostly the rest of the call stays inside: no need to divide.
            if (pos + (left - 1) * v.stepFixed < limit) {
                m = left;
            } else {
                uint64_t room = (limit - pos + v.stepFixed - 1) / v.stepFixed;
                m = room < left ? (size_t)room : left;
            }
            float* o = out + 2 * k;
            if constexpr (Ramp) {
                for (size_t j = 0; j < m; j++, o += 2) {
                    if constexpr (Taps == 2) {
                        size_t at = (size_t)(pos >> 32);
                        mix::AddFrame<Bits, Channels>(o, d, at, at + 1, (float)(uint32_t)pos * mix::kFraction, gl, gr);
                    } else {
                        mix::FirScalar<Bits, Channels, Taps>(o, d, pos, 0, 1, gl, gr, Weights<Taps>(), kUnit<Taps>);
                    }
                    gl += sl, gr += sr;
                    pos += v.stepFixed;
                }
            } else if constexpr (Taps == 2) {
                ResampleLoop<Wide, Bits, Channels>(o, d, n, pos, v.stepFixed, m, gl, gr);
            } else {
                mix::Fir<Bits, Channels, Taps>(o, d, pos, v.stepFixed, m, gl, gr, Weights<Taps>(), kUnit<Taps>);
            }
            uint64_t exact = (uint64_t)i * kSub + r + step * m;
            i = (uint32_t)(exact / kSub);
            r = (uint32_t)(exact % kSub);
        } else {
            if constexpr (Taps == 2)  // the last frame leans on the first when looping, on itself otherwise
                mix::AddFrame<Bits, Channels>(out + 2 * k, d, i, b->looping ? 0 : i, (float)r * kInvSub, gl, gr);
            else
                AddEdgeFrame<Bits, Channels, Taps>(out + 2 * k, b, i, r, gl, gr);
            if constexpr (Ramp) gl += sl, gr += sr;
            i += q;
            r += rem;
            if (r >= kSub) r -= kSub, i++;
            m = 1;
        }
        k += m;
        if (!WrapOrEnd(b, n, &i)) return;
    }
    b->frame = i;
    b->sub = r;
    if constexpr (Ramp) v.gl = gl, v.gr = gr;
}

// The sinc reads frames laid out by channel, in 16-bit units: a run's
// frames are copied here first, with what lies beyond the buffer's ends (the
// other end when looping, silence otherwise), so the filter never looks at
// the edges. Two frames in, at most, for each frame out; and 200 of the filter's.
constexpr size_t kSincSpan = 2 * kBlock + 200;
alignas(32) int16_t s_sincIn[2][kSincSpan] GUARDED_BY(g_renderLock);
alignas(32) float s_sincOut[2][kBlock] GUARDED_BY(g_renderLock);

// Frames first .. first + span - 1 of a buffer (first may be before it).
template <int Bits, int Channels>
void LayOutSpan(const Playback* b, int64_t first, size_t span) REQUIRES(g_renderLock) {
    const int64_t n = b->frames;
    for (size_t t = 0; t < span;) {
        int64_t at = first + (int64_t)t;
        if ((at < 0 || at >= n) && b->looping && n > 0) {
            at %= n;
            if (at < 0) at += n;
        }
        size_t run;
        if (at < 0 || at >= n) {
            run = at < 0 ? (size_t)std::min<int64_t>(-at, (int64_t)(span - t)) : span - t;
            for (int ch = 0; ch < Channels; ch++) std::memset(s_sincIn[ch] + t, 0, run * sizeof(int16_t));
        } else {
            run = (size_t)std::min<int64_t>(n - at, (int64_t)(span - t));
            mix::LayOut<Bits, Channels>(b->data, (size_t)at, run, s_sincIn[0] + t, s_sincIn[1] + t);
        }
        t += run;
    }
}

template <bool Wide, int Taps, int Channels>
inline void SincLoop(uint64_t pos, uint64_t step, size_t m, const SincTable& t) REQUIRES(g_renderLock) {
    float *l = s_sincOut[0], *r = s_sincOut[1];
    const int16_t *sl = s_sincIn[0], *sr = s_sincIn[1];
#if TONE_MIX_AVX2
    if constexpr (Wide) return mix::SincAvx2<Taps, Channels>(l, r, sl, sr, pos, step, m, t.weights, t.phaseBits);
#endif
    mix::Sinc<Taps, Channels>(l, r, sl, sr, pos, step, m, t.weights, t.phaseBits);
}

template <bool Wide, int Channels>
inline void AddValuesLoop(float* out, const float* l, const float* r, size_t m, float gl, float gr) {
#if TONE_MIX_AVX2
    if constexpr (Wide) return mix::AddValuesAvx2<Channels>(out, l, r, m, gl, gr);
#endif
    mix::AddValues<Channels>(out, l, r, m, gl, gr);
}

// The m values of a run, from the copy of its frames, into s_sincOut.
template <bool Wide, int Channels>
inline void SincValues(uint64_t pos, uint64_t step, size_t m, const SincTable& t) REQUIRES(g_renderLock) {
    switch (t.taps) {
        case 48: return SincLoop<Wide, 48, Channels>(pos, step, m, t);
        case 64: return SincLoop<Wide, 64, Channels>(pos, step, m, t);
        default: return SincLoop<Wide, 96, Channels>(pos, step, m, t);
    }
}

// A voice through the sinc: in runs that stay within the copy's room and end
// where a one-shot buffer does. The position is kept exact as in
// MixVoiceBody; a run steps a fixed-point copy of it.
template <bool Wide, int Bits, int Channels, bool Ramp>
[[gnu::always_inline]] inline void MixSincBody(Voice& v, float* out, size_t count) REQUIRES(g_renderLock) {
    Playback* b = v.b;
    const SincTable& table = *v.sinc;
    const uint32_t n = b->frames;
    const uint64_t step = (uint64_t)v.q * kSub + v.rem;
    float gl = v.gl, gr = v.gr;
    uint32_t i = b->frame, r = b->sub;
    assert(count <= kBlock);
    for (size_t k = 0; k < count;) {
        uint64_t at = (uint64_t)i * kSub + r;
        size_t m = count - k;
        if (!b->looping) {
            uint64_t upto = ((uint64_t)n * kSub - at + step - 1) / step;  // frames before the end
            if (upto < m) m = (size_t)upto;
        }
        const uint64_t pos = ((uint64_t)r << 32) / kSub;
        const uint64_t room = ((uint64_t)(kSincSpan - table.taps + 1) << 32) - pos - 1;
        if ((m - 1) * v.stepFixed > room) m = (size_t)(room / v.stepFixed) + 1;
        const size_t span = (size_t)((pos + (m - 1) * v.stepFixed) >> 32) + table.taps;
        LayOutSpan<Bits, Channels>(b, (int64_t)i - (table.taps / 2 - 1), span);
        SincValues<Wide, Channels>(pos, v.stepFixed, m, table);
        const float* l = s_sincOut[0];
        const float* rt = s_sincOut[Channels - 1];
        float* o = out + 2 * k;
        if constexpr (Ramp) {
            for (size_t j = 0; j < m; j++, o += 2) {
                o[0] += l[j] * gl;
                o[1] += rt[j] * gr;
                gl += v.sl, gr += v.sr;
            }
        } else {
            AddValuesLoop<Wide, Channels>(o, l, rt, m, gl, gr);
        }
        at += step * m;
        i = (uint32_t)(at / kSub);
        r = (uint32_t)(at % kSub);
        k += m;
        if (!WrapOrEnd(b, n, &i)) return;
    }
    b->frame = i;
    b->sub = r;
    if constexpr (Ramp) v.gl = gl, v.gr = gr;
}

// Taps 0 stands for the sinc, whose taps go with the voice's step. At the
// output rate on a frame, every resampler copies straight.
template <bool Wide, int Bits, int Channels, int Taps, bool Ramp>
[[gnu::always_inline]] inline void ReadVoice(Voice& v, float* out, size_t count) REQUIRES(g_renderLock) {
    if constexpr (Taps == 0) {
        if (v.q == 1 && v.rem == 0 && v.b->sub == 0) return MixVoiceBody<Wide, Bits, Channels, 2, Ramp>(v, out, count);
        MixSincBody<Wide, Bits, Channels, Ramp>(v, out, count);
    } else {
        MixVoiceBody<Wide, Bits, Channels, Taps, Ramp>(v, out, count);
    }
}

template <int Bits, int Channels, int Taps, bool Ramp>
void MixVoice(Voice& v, float* out, size_t count) REQUIRES(g_renderLock) {
    ReadVoice<false, Bits, Channels, Taps, Ramp>(v, out, count);
}

// A voice that cannot be heard still moves on.
void AdvanceSilent(Voice& v, float*, size_t count) REQUIRES(g_renderLock) {
    Playback* b = v.b;
    uint64_t end = (uint64_t)b->frames * kSub;
    uint64_t at = (uint64_t)b->frame * kSub + b->sub + ((uint64_t)v.q * kSub + v.rem) * count;
    if (at >= end) {
        if (!b->looping) {
            EndVoice(b);
            return;
        }
        at %= end;
    }
    b->frame = (DWORD)(at / kSub);
    b->sub = (DWORD)(at % kSub);
}

// Steady gains at the output rate, the most common voice: straight runs
// only, so most calls are one copy. A remainder left over from another rate
// keeps the voice between frames, on the general path.
template <bool Wide, int Bits, int Channels, int Taps>
[[gnu::always_inline]] inline void CopyVoiceBody(Voice& v, float* out, size_t count) REQUIRES(g_renderLock) {
    Playback* b = v.b;
    if (b->sub != 0) return ReadVoice<Wide, Bits, Channels, Taps, false>(v, out, count);
    const uint32_t n = b->frames;
    uint32_t i = b->frame;
    for (size_t k = 0; k < count;) {
        size_t m = n - i < count - k ? n - i : count - k;
        CopyLoop<Wide, Bits, Channels>(out + 2 * k, b->data, i, m, v.gl, v.gr);
        i += (uint32_t)m;
        k += m;
        if (!WrapOrEnd(b, n, &i)) return;
    }
    b->frame = i;
}

template <int Bits, int Channels, int Taps>
void CopyVoice(Voice& v, float* out, size_t count) REQUIRES(g_renderLock) {
    CopyVoiceBody<false, Bits, Channels, Taps>(v, out, count);
}

#if TONE_MIX_AVX2
template <int Bits, int Channels, int Taps, bool Ramp>
TONE_TARGET_AVX2 void MixVoiceAvx2(Voice& v, float* out, size_t count) REQUIRES(g_renderLock) {
    ReadVoice<true, Bits, Channels, Taps, Ramp>(v, out, count);
}

template <int Bits, int Channels, int Taps>
TONE_TARGET_AVX2 void CopyVoiceAvx2(Voice& v, float* out, size_t count) REQUIRES(g_renderLock) {
    CopyVoiceBody<true, Bits, Channels, Taps>(v, out, count);
}
#endif

using VoiceMixer = void (*)(Voice&, float*, size_t);

// A format's voice mixers at one vector width (Wide: AVX2).
template <bool Wide, int Bits, int Channels, int Taps, bool Ramp>
VoiceMixer ReaderAt() {
#if TONE_MIX_AVX2
    if constexpr (Wide) return MixVoiceAvx2<Bits, Channels, Taps, Ramp>;
#endif
    return MixVoice<Bits, Channels, Taps, Ramp>;
}

template <bool Wide, int Bits, int Channels, int Taps>
VoiceMixer CopierAt() {
#if TONE_MIX_AVX2
    if constexpr (Wide) return CopyVoiceAvx2<Bits, Channels, Taps>;
#endif
    return CopyVoice<Bits, Channels, Taps>;
}

template <bool Wide, int Taps, bool Ramp>
VoiceMixer MixerAt(const WAVEFORMATEX& f, bool outputRate) {
    const bool mono = f.nChannels == 1;
    if constexpr (!Ramp) {
        if (outputRate) {
            if (f.wBitsPerSample == 16) return mono ? CopierAt<Wide, 16, 1, Taps>() : CopierAt<Wide, 16, 2, Taps>();
            return mono ? CopierAt<Wide, 8, 1, Taps>() : CopierAt<Wide, 8, 2, Taps>();
        }
    }
    if (f.wBitsPerSample == 16) return mono ? ReaderAt<Wide, 16, 1, Taps, Ramp>() : ReaderAt<Wide, 16, 2, Taps, Ramp>();
    return mono ? ReaderAt<Wide, 8, 1, Taps, Ramp>() : ReaderAt<Wide, 8, 2, Taps, Ramp>();
}

template <int Taps, bool Ramp>
VoiceMixer MixerFor(const WAVEFORMATEX& f, bool outputRate) {
#if TONE_MIX_AVX2
    if (mix::HasAvx2()) return MixerAt<true, Taps, Ramp>(f, outputRate);
#endif
    return MixerAt<false, Taps, Ramp>(f, outputRate);
}

template <bool Ramp>
VoiceMixer MixerFor(const WAVEFORMATEX& f, Resampler resampler, bool outputRate) {
    switch (resampler) {
        case kResampleCubic: return MixerFor<4, Ramp>(f, outputRate);
        case kResampleSinc: return MixerFor<0, Ramp>(f, outputRate);
        default: return MixerFor<2, Ramp>(f, outputRate);
    }
}

// What a device's levels were worked out from: its primary buffer's volume
// and pan and its listener, as last posted. `epoch` moves on whenever they change, so each
// voice can tell whether its own levels are still good.
struct DeviceLevels {
    uint64_t checkedIn;  // the render call that last compared them
    uint32_t epoch;
    int primary;
    DWORD flags;
    LONG volume, pan;
    DS3DLISTENER listener;
    float gl, gr;  // the primary's gains
};

// A voice's levels as last worked out, with what they came from.
struct VoiceLevels {
    int device;
    uint32_t epoch;
    LONG volume, pan;
    DS3DBUFFER params3d;
    float gl, gr;  // the gains to reach
    uint32_t q, rem;
    uint64_t stepFixed;
    const SincTable* sinc;
    void (*mix)(Voice& v, float* out, size_t count);
    void (*mixRamp)(Voice& v, float* out, size_t count);
};

DeviceLevels s_deviceLevels[kMaxDevices] GUARDED_BY(g_renderLock);
VoiceLevels s_voiceLevels[kMaxBuffers] GUARDED_BY(g_renderLock);
uint64_t s_renderCall GUARDED_BY(g_renderLock);

// The gains of a device's primary buffer, when it was given volume or pan control.
void PrimaryGains(const DeviceMail& d, float* gl, float* gr) {
    *gl = *gr = 1.0f;
    if (d.primary < 0) return;
    float vol = (d.primaryFlags & DSBCAPS_CTRLVOLUME) ? VolumeGain(d.primaryVolume) : 1.0f;
    *gl = *gr = vol;
    if (d.primaryFlags & DSBCAPS_CTRLPAN) {
        if (d.primaryPan > 0) *gl *= VolumeGain(-d.primaryPan);
        if (d.primaryPan < 0) *gr *= VolumeGain(d.primaryPan);
    }
}

// A device's levels, compared with what they were once per call.
const DeviceLevels& LevelsOfDevice(int device) REQUIRES(g_renderLock) {
    DeviceLevels& l = s_deviceLevels[device];
    if (l.checkedIn == s_renderCall) return l;
    l.checkedIn = s_renderCall;
    const DeviceMail& d = g_deviceMail[device].Latest();
    DWORD flags = d.primaryFlags;
    LONG volume = d.primaryVolume;
    LONG pan = d.primaryPan;
    if (l.epoch != 0 && l.primary == d.primary && l.flags == flags && l.volume == volume && l.pan == pan &&
        std::memcmp(&l.listener, &d.listener, sizeof l.listener) == 0)
        return l;
    l.epoch++;  // never 0 again, so a voice's 0 always means "not worked out"
    if (l.epoch == 0) l.epoch = 1;
    l.primary = d.primary;
    l.flags = flags;
    l.volume = volume;
    l.pan = pan;
    l.listener = d.listener;
    PrimaryGains(d, &l.gl, &l.gr);
    return l;
}

void WorkOutLevels(const Playback* b, const DeviceLevels& dl, VoiceLevels* c) REQUIRES(g_renderLock) {
    c->device = b->device;
    c->epoch = dl.epoch;
    c->volume = b->volume;
    c->pan = b->pan;
    c->params3d = b->params3d;
    float vol = VolumeGain(b->volume);
    float gl = vol, gr = vol;
    if (b->pan > 0) gl *= VolumeGain(-b->pan);
    if (b->pan < 0) gr *= VolumeGain(b->pan);
    gl *= dl.gl;
    gr *= dl.gr;
    uint32_t rate = b->format.nSamplesPerSec;
    if (b->flags & DSBCAPS_CTRL3D) {
        SpatialGains s = Spatial_Compute(b->params3d, dl.listener, (b->flags & DSBCAPS_MUTE3DATMAXDISTANCE) != 0);
        gl *= s.left;
        gr *= s.right;
        // Doppler moves the rate in whole hertz.
        if (s.rateScale != 1.0) rate = (uint32_t)std::max(1L, std::lround(rate * s.rateScale));
    }
    c->gl = gl;
    c->gr = gr;
    c->q = rate / kSub;
    c->rem = rate % kSub;
    c->stepFixed = (((uint64_t)rate << 32) + kSub / 2) / kSub;
    Resampler resampler = g_deviceMail[b->device].Latest().resampler;
    c->sinc = resampler == kResampleSinc ? &Resampler_SincFor(rate) : nullptr;
    const bool outputRate = rate == kSub;
    c->mix = (gl == 0.0f && gr == 0.0f) ? AdvanceSilent : MixerFor<false>(b->format, resampler, outputRate);
    c->mixRamp = MixerFor<true>(b->format, resampler, outputRate);
}

void SetUpVoice(Playback* b, Voice* v) REQUIRES(g_renderLock) {
    const DeviceLevels& dl = LevelsOfDevice(b->device);
    VoiceLevels& c = s_voiceLevels[b - s_playback];
    // A start (gainsSet false) works them out afresh: the slot may hold a new buffer.
    if (!b->gainsSet || c.epoch != dl.epoch || c.device != b->device || c.volume != b->volume || c.pan != b->pan ||
        ((b->flags & DSBCAPS_CTRL3D) && std::memcmp(&c.params3d, &b->params3d, sizeof c.params3d) != 0))
        WorkOutLevels(b, dl, &c);
    const float gl = c.gl, gr = c.gr;
    // A voice starts at its levels; later changes start a ramp from the gains
    // in force, and a change during a ramp turns it towards the new levels.
    if (!b->gainsSet) {
        b->gainsSet = true;
        b->gainL = gl;
        b->gainR = gr;
        b->rampLeft = 0;
    } else if (gl != b->targetL || gr != b->targetR) {
        b->rampLeft = kGainRampFrames;
    }
    b->targetL = gl;
    b->targetR = gr;
    v->b = b;
    v->ramp = b->rampLeft;
    assert(v->ramp <= kGainRampFrames);
    v->gl = v->ramp ? b->gainL : gl;
    v->gr = v->ramp ? b->gainR : gr;
    v->sl = v->ramp ? (gl - v->gl) / (float)v->ramp : 0.0f;
    v->sr = v->ramp ? (gr - v->gr) / (float)v->ramp : 0.0f;
    v->q = c.q;
    v->rem = c.rem;
    v->stepFixed = c.stepFixed;
    v->sinc = c.sinc;
    v->mix = c.mix;
    v->mixRamp = c.mixRamp;
}

// Mixes count frames of a voice: the rest of its ramp, then steady gains.
void MixInto(Voice& v, float* out, size_t count) REQUIRES(g_renderLock) {
    size_t done = 0;
    if (v.ramp > 0) {
        done = v.ramp < count ? v.ramp : count;
        v.mixRamp(v, out, done);
        v.ramp -= (uint32_t)done;
        if (v.ramp == 0) {
            v.gl = v.b->targetL;  // exactly: steady gains stay bit-exact
            v.gr = v.b->targetR;
        }
    }
    if (done < count && v.b->playing) v.mix(v, out + 2 * done, count - done);
}

Voice s_voices[kMaxBuffers] GUARDED_BY(g_renderLock);
int s_voiceCount GUARDED_BY(g_renderLock);
uint64_t s_slots[kMaxBuffers / 64] GUARDED_BY(g_renderLock);  // the playing set they were set up from
int s_rampingVoices GUARDED_BY(g_renderLock);                 // voices still gliding at the end of the last call
float s_mix[kBlock * 2] GUARDED_BY(g_renderLock);

// Takes a buffer's latest post: a new start is heard at once at its level, a
// move puts the position where the client set it.
void TakeMail(int slot) REQUIRES(g_renderLock) {
    const VoiceMail& m = g_voiceMail[slot].Latest();
    // A client's move lands inside the samples it posts with it.
    assert(m.frames == 0 ? m.frame == 0 : m.frame < m.frames && m.data != nullptr);
    Playback& p = s_playback[slot];
    p.data = m.data;
    p.frames = m.frames;
    p.format = m.format;
    p.flags = m.flags;
    p.device = m.device;
    p.looping = m.looping;
    p.volume = m.volume;
    p.pan = m.pan;
    p.params3d = m.params3d;
    if (m.moves != p.moves) {
        p.moves = m.moves;
        p.frame = m.frame;
        p.sub = 0;
    }
    if (m.starts != p.starts) {
        p.starts = m.starts;
        p.ended = false;
        p.gainsSet = false;
    }
    if (m.plays != p.plays) {
        p.plays = m.plays;
        // Played again after an end this render came to first: afresh.
        if (p.ended) p.ended = false, p.gainsSet = false;
    }
    p.changes = m.changes;
    p.playing = m.playing && !p.ended;
}

// The playing voices, set up afresh only when a post, a change of the playing
// set or an ended voice may have changed what they were set up from;
// otherwise last call's voices go on as they are. A ramp's step is worked
// out again each call from the gains in force, as a fresh set-up does. True
// when gains may move in this call; otherwise the records already hold the
// gains in force.
bool PrepareVoices() REQUIRES(g_renderLock) {
    bool stale = s_voicesStale;
    for (int d = 0; d < kMaxDevices; d++)
        if (g_deviceMail[d].Take()) stale = true;
    for (int w = 0; w < kMaxBuffers / 64; w++) {
        uint64_t slots = g_playingSlots[w].load();
        if (slots != s_slots[w]) stale = true;
        s_slots[w] = slots;
        for (uint64_t bits = slots; bits; bits &= bits - 1) {
            int slot = w * 64 + std::countr_zero(bits);
            if (g_voiceMail[slot].Take()) {
                TakeMail(slot);
                stale = true;
            }
        }
    }
    if (stale) {
        s_voicesStale = false;
        s_renderCall++;
        s_voiceCount = 0;
        for (int w = 0; w < kMaxBuffers / 64; w++)
            for (uint64_t bits = s_slots[w]; bits; bits &= bits - 1) {
                Playback* b = &s_playback[w * 64 + std::countr_zero(bits)];
                if (b->playing) SetUpVoice(b, &s_voices[s_voiceCount++]);
            }
        return true;
    }
    if (s_rampingVoices == 0) return false;
    for (int i = 0; i < s_voiceCount; i++) {
        Voice& v = s_voices[i];
        if (v.ramp == 0) continue;
        v.sl = (v.b->targetL - v.gl) / (float)v.ramp;
        v.sr = (v.b->targetR - v.gr) / (float)v.ramp;
    }
    return true;
}

// Tells the clients where each buffer of the playing set is, and which of
// the changes they made the render has seen.
void ReportPlayed() REQUIRES(g_renderLock) {
    for (int w = 0; w < kMaxBuffers / 64; w++)
        for (uint64_t bits = s_slots[w]; bits; bits &= bits - 1) {
            int slot = w * 64 + std::countr_zero(bits);
            const Playback& p = s_playback[slot];
            // The next call reads from here on: within the buffer (an end
            // came back to 0), with a remainder under one frame.
            assert(p.sub < kSub && (p.frames == 0 ? p.frame == 0 : p.frame < p.frames));
            g_played[slot].store(Played_Word(p.frame, p.changes, p.ended), std::memory_order_release);
        }
}

}  // namespace

void AudioMixer_Render(int16_t* out, size_t frames) {
    MutexHold hold(g_renderLock);
    // Odd: a render in progress (Ds_WaitForRender). Renders never overlap, or
    // a client could take an even epoch for one that is still reading.
    [[maybe_unused]] uint64_t before = g_renderEpoch.fetch_add(1);
    assert(!(before & 1));
    g_playingWrites.load(std::memory_order_acquire);
    // What the clients post meanwhile waits for the next call, so gains hold
    // for the whole call.
    const bool gainsMove = PrepareVoices();
    const int voices = s_voiceCount;
    int16_t* o = out;
    for (size_t done = 0; done < frames;) {
        size_t n = frames - done < kBlock ? frames - done : kBlock;
        std::memset(s_mix, 0, n * 2 * sizeof(float));
        for (int i = 0; i < voices; i++)
            if (s_voices[i].b->playing) MixInto(s_voices[i], s_mix, n);
                // Saturated once.
#if TONE_MIX_AVX2
        if (mix::HasAvx2())
            mix::ToInt16Avx2(s_mix, o, 2 * n);
        else
#endif
            mix::ToInt16(s_mix, o, 2 * n);
        o += 2 * n;
        done += n;
    }
    if (gainsMove) {
        s_rampingVoices = 0;
        for (int i = 0; i < voices; i++) {
            Playback* b = s_voices[i].b;
            b->gainL = s_voices[i].gl;
            b->gainR = s_voices[i].gr;
            b->rampLeft = s_voices[i].ramp;
            if (s_voices[i].ramp) s_rampingVoices++;
        }
    }
    ReportPlayed();
    g_renderEpoch.fetch_add(1);
    Capture_Append(out, frames);
}
