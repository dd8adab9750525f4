// The mixer's inner loops: reading a voice's samples (8- or 16-bit, mono or
// stereo) into the float stereo mix at steady gains, straight at the output
// rate or resampled (linear interpolation, a polyphase filter of 4 taps, or
// the sinc's of 48 and more on samples laid out by channel), and saturating the mix to 16 bits. Each comes as a
// portable scalar loop and, where SSE2 is there (every x86-64), as a vector loop doing four output frames at a time.
// The vector loops do the same float operations in the same order on every frame, so the two give the same output bit
// for bit; tests hold them to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define TONE_MIX_SIMD 1
#else
#define TONE_MIX_SIMD 0
#endif

namespace mix {

// A resampled position: whole frames in the top 32 bits, the fraction below.
constexpr float kFraction = 1.0f / 4294967296.0f;

// Samples in 16-bit units: 8-bit data is unsigned around 128.
template <int Bits>
inline float Sample(const void* data, size_t index) {
    if constexpr (Bits == 16)
        return (float)static_cast<const int16_t*>(data)[index];
    else
        return (float)((int)static_cast<const uint8_t*>(data)[index] - 128) * 256.0f;
}

// Adds frame `i` (with frame `j` interpolated by f) of a voice to one output frame.
template <int Bits, int Channels>
inline void AddFrame(float* out, const void* d, size_t i, size_t j, float f, float gl, float gr) {
    if constexpr (Channels == 1) {
        float a = Sample<Bits>(d, i);
        float v = a + (Sample<Bits>(d, j) - a) * f;
        out[0] += v * gl;
        out[1] += v * gr;
    } else {
        float a = Sample<Bits>(d, 2 * i), b = Sample<Bits>(d, 2 * i + 1);
        out[0] += (a + (Sample<Bits>(d, 2 * j) - a) * f) * gl;
        out[1] += (b + (Sample<Bits>(d, 2 * j + 1) - b) * f) * gr;
    }
}

// m frames from frame i on, at the output rate.
template <int Bits, int Channels>
inline void CopyScalar(float* out, const void* d, size_t i, size_t m, float gl, float gr) {
    for (size_t j = 0; j < m; j++, out += 2) {
        if constexpr (Channels == 1) {
            float a = Sample<Bits>(d, i + j);
            out[0] += a * gl;
            out[1] += a * gr;
        } else {
            out[0] += Sample<Bits>(d, 2 * (i + j)) * gl;
            out[1] += Sample<Bits>(d, 2 * (i + j) + 1) * gr;
        }
    }
}

// m frames resampled: output frame k reads the voice at pos + k × step (32.32
// fixed point) and the frame after it, which must be inside the buffer.
template <int Bits, int Channels>
inline void ResampleScalar(float* out, const void* d, uint64_t pos, uint64_t step, size_t m, float gl, float gr) {
    for (size_t j = 0; j < m; j++, out += 2) {
        size_t at = (size_t)(pos >> 32);
        AddFrame<Bits, Channels>(out, d, at, at + 1, (float)(uint32_t)pos * kFraction, gl, gr);
        pos += step;
    }
}

// Polyphase filters: for each of kFirPhases + 1 fractions of a frame, Taps
// integer weights in units of `unit` (a power of two) summing to exactly 1.
// Output frame k weighs the Taps frames from at - Taps/2 + 1 on,
// at = (pos + k × step) >> 32, with the phase nearest the fraction; the
// weighted sums are exact in 32 bits, so any order of adding gives the same.
constexpr int kFirPhaseBits = 11;
constexpr int kFirPhases = 1 << kFirPhaseBits;

inline uint32_t FirPhase(uint64_t pos) {
    return (uint32_t)(((uint64_t)(uint32_t)pos + (1u << (31 - kFirPhaseBits))) >> (32 - kFirPhaseBits));
}

// A sample in 16-bit units as an integer (what Sample gives, exactly).
template <int Bits>
inline int32_t Sample16(const void* data, size_t index) {
    if constexpr (Bits == 16)
        return static_cast<const int16_t*>(data)[index];
    else
        return ((int32_t) static_cast<const uint8_t*>(data)[index] - 128) * 256;
}

// One output frame from Taps frames of samples in 16-bit units
// (interleaved), added at gains gl, gr.
template <int Channels, int Taps>
inline void AddFirFrame(float* out, const int32_t* s, const int16_t* c, float unit, float gl, float gr) {
    int32_t acc[Channels] = {};
    for (int k = 0; k < Taps; k++)
        for (int ch = 0; ch < Channels; ch++) acc[ch] += (int32_t)c[k] * s[k * Channels + ch];
    float l = (float)acc[0] * unit, r = (float)acc[Channels - 1] * unit;
    out[0] += l * gl;
    out[1] += r * gr;
}

template <int Bits, int Channels, int Taps>
inline void FirScalar(float* out, const void* d, uint64_t pos, uint64_t step, size_t m, float gl, float gr,
                      const int16_t (*table)[Taps], float unit) {
    for (size_t j = 0; j < m; j++, out += 2) {
        size_t first = (size_t)(pos >> 32) - (Taps / 2 - 1);
        int32_t s[Taps * Channels];
        for (int k = 0; k < Taps * Channels; k++) s[k] = Sample16<Bits>(d, first * Channels + k);
        AddFirFrame<Channels, Taps>(out, s, table[FirPhase(pos)], unit, gl, gr);
        pos += step;
    }
}

// The sinc filter (resampler.h) reads one channel at a time from samples in
// 16-bit units laid out one after another: value k of m weighs Taps samples
// from s[pos_k >> 32] on, pos_k = pos + k × step, by the table's row for the
// phase nearest pos_k's fraction. A whole row's sum may not fit in 32 bits,
// so the products go to eight lanes, as eight-way vectors take them (lane j
// holds taps 2j and 2j + 1 of every 16), each exact in 32 bits; the lanes
// are added as floats in one order, the same in every loop.
constexpr float kSincUnit = 1.0f / 32768.0f;

inline uint32_t SincPhase(uint64_t pos, int bits) {
    return (uint32_t)(((uint64_t)(uint32_t)pos + (1u << (31 - bits))) >> (32 - bits));
}

// The lanes' floats added: ((0 + 1) + (2 + 3)) + ((4 + 5) + (6 + 7)).
inline float SumLanes(const float* f) { return ((f[0] + f[1]) + (f[2] + f[3])) + ((f[4] + f[5]) + (f[6] + f[7])); }

// Values of one channel (l from sl) or two (r from sr too), sharing the positions.
template <int Taps, int Channels>
inline void SincScalar(float* l, float* r, const int16_t* sl, const int16_t* sr, uint64_t pos, uint64_t step, size_t m,
                       const int16_t* table, int bits) {
    static_assert(Taps % 16 == 0);
    for (size_t j = 0; j < m; j++, pos += step) {
        const int16_t* c = table + (size_t)SincPhase(pos, bits) * Taps;
        for (int ch = 0; ch < Channels; ch++) {
            const int16_t* x = (ch == 0 ? sl : sr) + (pos >> 32);
            int32_t lane[8] = {};
            for (int k = 0; k < Taps; k++) lane[(k & 15) >> 1] += (int32_t)c[k] * x[k];
            float f[8];
            for (int n = 0; n < 8; n++) f[n] = (float)lane[n];
            (ch == 0 ? l : r)[j] = SumLanes(f) * kSincUnit;
        }
    }
}

// Frames from..from + frames - 1 of a voice laid out by channel, in 16-bit
// units (what Sample16 gives), for the sinc: l, and r with two channels.
template <int Bits, int Channels>
inline void LayOutScalar(const void* d, size_t from, size_t frames, int16_t* l, int16_t* r) {
    for (size_t j = 0; j < frames; j++) {
        l[j] = (int16_t)Sample16<Bits>(d, (from + j) * Channels);
        if constexpr (Channels == 2) r[j] = (int16_t)Sample16<Bits>(d, (from + j) * 2 + 1);
    }
}

// Adds m filtered values at steady gains: one channel's to both sides, or
// the left ones (l) and the right ones (r).
template <int Channels>
inline void AddValuesScalar(float* out, const float* l, const float* r, size_t m, float gl, float gr) {
    for (size_t j = 0; j < m; j++, out += 2) {
        out[0] += l[j] * gl;
        out[1] += (Channels == 1 ? l[j] : r[j]) * gr;
    }
}

// Saturated to 16 bits, rounded half up (whole values pass unchanged).
inline void ToInt16Scalar(const float* in, int16_t* out, size_t n) {
    for (size_t j = 0; j < n; j++) {
        float x = in[j];
        x = x < -32768.0f ? -32768.0f : (x > 32767.0f ? 32767.0f : x);
        out[j] = (int16_t)((int32_t)(x + 32768.5f) - 32768);
    }
}

#if TONE_MIX_SIMD

inline int32_t Load32(const void* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline int32_t Load16(const void* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// 32-bit lanes of 16-bit samples, sign-extended; of 8-bit ones, centred and
// scaled to 16-bit units (exactly what Sample gives).
inline __m128i Low16(__m128i x) { return _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16); }
inline __m128i High16(__m128i x) { return _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16); }
inline __m128i Centred8(__m128i u8in16) { return _mm_slli_epi16(_mm_sub_epi16(u8in16, _mm_set1_epi16(128)), 8); }

// Adds four mono values to four output frames.
inline void AddMono4(float* out, __m128 v, __m128 gl, __m128 gr) {
    __m128 l = _mm_mul_ps(v, gl), r = _mm_mul_ps(v, gr);
    _mm_storeu_ps(out, _mm_add_ps(_mm_loadu_ps(out), _mm_unpacklo_ps(l, r)));
    _mm_storeu_ps(out + 4, _mm_add_ps(_mm_loadu_ps(out + 4), _mm_unpackhi_ps(l, r)));
}

template <int Bits, int Channels>
inline void CopySimd(float* out, const void* d, size_t i, size_t m, float gl, float gr) {
    const __m128 vl = _mm_set1_ps(gl), vr = _mm_set1_ps(gr), g = _mm_setr_ps(gl, gr, gl, gr);
    size_t j = 0;
    for (; j + 4 <= m; j += 4, out += 8) {
        if constexpr (Channels == 1) {
            __m128i s;
            if constexpr (Bits == 16) {
                s = Low16(_mm_loadl_epi64((const __m128i*)((const int16_t*)d + i + j)));
            } else {
                __m128i u =
                    _mm_unpacklo_epi8(_mm_cvtsi32_si128(Load32((const uint8_t*)d + i + j)), _mm_setzero_si128());
                s = Low16(Centred8(u));
            }
            AddMono4(out, _mm_cvtepi32_ps(s), vl, vr);
        } else {
            __m128i x;
            if constexpr (Bits == 16)
                x = _mm_loadu_si128((const __m128i*)((const int16_t*)d + 2 * (i + j)));
            else
                x = Centred8(_mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)((const uint8_t*)d + 2 * (i + j))),
                                               _mm_setzero_si128()));
            _mm_storeu_ps(out, _mm_add_ps(_mm_loadu_ps(out), _mm_mul_ps(_mm_cvtepi32_ps(Low16(x)), g)));
            _mm_storeu_ps(out + 4, _mm_add_ps(_mm_loadu_ps(out + 4), _mm_mul_ps(_mm_cvtepi32_ps(High16(x)), g)));
        }
    }
    CopyScalar<Bits, Channels>(out, d, i + j, m - j, gl, gr);
}

// The fractions of four positions, each the float nearest its 32-bit value
// (as the scalar conversion gives), times 2^-32: the two 16-bit halves
// convert exactly and their sum rounds once.
inline __m128 Fractions(__m128i fr) {
    __m128 hi = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(fr, 16)), _mm_set1_ps(65536.0f));
    __m128 lo = _mm_cvtepi32_ps(_mm_and_si128(fr, _mm_set1_epi32(0xFFFF)));
    return _mm_mul_ps(_mm_add_ps(hi, lo), _mm_set1_ps(kFraction));
}

template <int Bits, int Channels>
inline void ResampleSimd(float* out, const void* d, uint64_t pos, uint64_t step, size_t m, float gl, float gr) {
    const __m128 vl = _mm_set1_ps(gl), vr = _mm_set1_ps(gr), g = _mm_setr_ps(gl, gr, gl, gr);
    const uint32_t s = (uint32_t)step;
    __m128i fr = _mm_setr_epi32((int32_t)(uint32_t)pos, (int32_t)((uint32_t)pos + s), (int32_t)((uint32_t)pos + 2 * s),
                                (int32_t)((uint32_t)pos + 3 * s));
    const __m128i fstep = _mm_set1_epi32((int32_t)(4 * s));
    const uint8_t* bytes = static_cast<const uint8_t*>(d);
    constexpr size_t kFrame = (size_t)Channels * Bits / 8;
    size_t j = 0;
    for (; j + 4 <= m; j += 4, out += 8) {
        const uint8_t* p0 = bytes + (size_t)(pos >> 32) * kFrame;
        const uint8_t* p1 = bytes + (size_t)((pos + step) >> 32) * kFrame;
        const uint8_t* p2 = bytes + (size_t)((pos + 2 * step) >> 32) * kFrame;
        const uint8_t* p3 = bytes + (size_t)((pos + 3 * step) >> 32) * kFrame;
        pos += 4 * step;
        const __m128 f = Fractions(fr);
        fr = _mm_add_epi32(fr, fstep);
        if constexpr (Channels == 1) {
            // Each lane holds a frame and the next: a in the low half, b in the high.
            __m128i a, b;
            if constexpr (Bits == 16) {
                __m128i p = _mm_setr_epi32(Load32(p0), Load32(p1), Load32(p2), Load32(p3));
                a = _mm_srai_epi32(_mm_slli_epi32(p, 16), 16);
                b = _mm_srai_epi32(p, 16);
            } else {
                __m128i p = _mm_setr_epi32(Load16(p0), Load16(p1), Load16(p2), Load16(p3));
                __m128i c = _mm_set1_epi32(128);
                a = _mm_slli_epi32(_mm_sub_epi32(_mm_and_si128(p, _mm_set1_epi32(0xFF)), c), 8);
                b = _mm_slli_epi32(_mm_sub_epi32(_mm_srli_epi32(p, 8), c), 8);
            }
            __m128 fa = _mm_cvtepi32_ps(a);
            AddMono4(out, _mm_add_ps(fa, _mm_mul_ps(_mm_sub_ps(_mm_cvtepi32_ps(b), fa), f)), vl, vr);
        } else {
            // Two frames per vector: [L R of frame, L R of the next] in 16-bit
            // lanes, put in order as (L0 R0 L1 R1 | L0' R0' L1' R1').
            __m128i x01, x23;
            if constexpr (Bits == 16) {
                x01 = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)p0), _mm_loadl_epi64((const __m128i*)p1));
                x23 = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i*)p2), _mm_loadl_epi64((const __m128i*)p3));
            } else {
                __m128i u = _mm_setr_epi32(Load32(p0), Load32(p1), Load32(p2), Load32(p3));
                x01 = Centred8(_mm_unpacklo_epi8(u, _mm_setzero_si128()));
                x23 = Centred8(_mm_unpackhi_epi8(u, _mm_setzero_si128()));
            }
            x01 = _mm_shuffle_epi32(x01, _MM_SHUFFLE(3, 1, 2, 0));
            x23 = _mm_shuffle_epi32(x23, _MM_SHUFFLE(3, 1, 2, 0));
            __m128 a01 = _mm_cvtepi32_ps(Low16(x01)), b01 = _mm_cvtepi32_ps(High16(x01));
            __m128 a23 = _mm_cvtepi32_ps(Low16(x23)), b23 = _mm_cvtepi32_ps(High16(x23));
            __m128 f01 = _mm_unpacklo_ps(f, f), f23 = _mm_unpackhi_ps(f, f);
            __m128 v01 = _mm_add_ps(a01, _mm_mul_ps(_mm_sub_ps(b01, a01), f01));
            __m128 v23 = _mm_add_ps(a23, _mm_mul_ps(_mm_sub_ps(b23, a23), f23));
            _mm_storeu_ps(out, _mm_add_ps(_mm_loadu_ps(out), _mm_mul_ps(v01, g)));
            _mm_storeu_ps(out + 4, _mm_add_ps(_mm_loadu_ps(out + 4), _mm_mul_ps(v23, g)));
        }
    }
    ResampleScalar<Bits, Channels>(out, d, pos, step, m - j, gl, gr);
}

// Four frames of samples from p as 16-bit lanes (the low four): one
// channel's in order, or with two channels, the left ones in l and the right
// ones in r.
template <int Bits>
inline __m128i LoadMono4(const uint8_t* p) {
    if constexpr (Bits == 16)
        return _mm_loadl_epi64((const __m128i*)p);
    else
        return Centred8(_mm_unpacklo_epi8(_mm_cvtsi32_si128(Load32(p)), _mm_setzero_si128()));
}

template <int Bits>
inline void LoadStereo4(const uint8_t* p, __m128i* l, __m128i* r) {
    __m128i a;  // 16-bit lanes L R L R ...
    if constexpr (Bits == 16)
        a = _mm_loadu_si128((const __m128i*)p);
    else
        a = Centred8(_mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)p), _mm_setzero_si128()));
    const __m128i zero = _mm_setzero_si128();
    *l = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), zero);
    *r = _mm_packs_epi32(_mm_srai_epi32(a, 16), zero);
}

// The four lanes of each of four vectors summed: (sum p0, sum p1, sum p2, sum p3).
inline __m128i Sum4(__m128i p0, __m128i p1, __m128i p2, __m128i p3) {
    __m128i s01 = _mm_add_epi32(_mm_unpacklo_epi32(p0, p1), _mm_unpackhi_epi32(p0, p1));
    __m128i s23 = _mm_add_epi32(_mm_unpacklo_epi32(p2, p3), _mm_unpackhi_epi32(p2, p3));
    return _mm_add_epi32(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
}

template <int Bits, int Channels, int Taps>
inline void FirSimd(float* out, const void* d, uint64_t pos, uint64_t step, size_t m, float gl, float gr,
                    const int16_t (*table)[Taps], float unit) {
    static_assert(Taps == 4, "the vector loop reads four frames a position");
    const __m128 vl = _mm_set1_ps(gl), vr = _mm_set1_ps(gr), scale = _mm_set1_ps(unit);
    const uint8_t* bytes = static_cast<const uint8_t*>(d);
    constexpr size_t kFrame = (size_t)Channels * Bits / 8;
    size_t j = 0;
    for (; j + 4 <= m; j += 4, out += 8) {
        __m128i pl[4], pr[4];
        for (int k = 0; k < 4; k++, pos += step) {
            const uint8_t* p = bytes + ((size_t)(pos >> 32) - (Taps / 2 - 1)) * kFrame;
            __m128i c = _mm_loadl_epi64((const __m128i*)table[FirPhase(pos)]);
            if constexpr (Channels == 1) {
                pl[k] = _mm_madd_epi16(LoadMono4<Bits>(p), c);
            } else {
                __m128i l, r;
                LoadStereo4<Bits>(p, &l, &r);
                pl[k] = _mm_madd_epi16(l, c);
                pr[k] = _mm_madd_epi16(r, c);
            }
        }
        __m128 l = _mm_mul_ps(_mm_cvtepi32_ps(Sum4(pl[0], pl[1], pl[2], pl[3])), scale);
        if constexpr (Channels == 1) {
            AddMono4(out, l, vl, vr);
        } else {
            __m128 r = _mm_mul_ps(_mm_cvtepi32_ps(Sum4(pr[0], pr[1], pr[2], pr[3])), scale);
            l = _mm_mul_ps(l, vl);
            r = _mm_mul_ps(r, vr);
            _mm_storeu_ps(out, _mm_add_ps(_mm_loadu_ps(out), _mm_unpacklo_ps(l, r)));
            _mm_storeu_ps(out + 4, _mm_add_ps(_mm_loadu_ps(out + 4), _mm_unpackhi_ps(l, r)));
        }
    }
    FirScalar<Bits, Channels, Taps>(out, d, pos, step, m - j, gl, gr, table, unit);
}

// Four vectors' lanes added as SumLanes adds them, four lanes each: (p0 p1 p2 p3).
inline __m128 SumLanes4(__m128 p0, __m128 p1, __m128 p2, __m128 p3) {
    __m128 a01 = _mm_unpacklo_ps(p0, p1), b01 = _mm_unpackhi_ps(p0, p1);
    __m128 a23 = _mm_unpacklo_ps(p2, p3), b23 = _mm_unpackhi_ps(p2, p3);
    __m128 x0 = _mm_movelh_ps(a01, a23), x1 = _mm_movehl_ps(a23, a01);
    __m128 x2 = _mm_movelh_ps(b01, b23), x3 = _mm_movehl_ps(b23, b01);
    return _mm_add_ps(_mm_add_ps(x0, x1), _mm_add_ps(x2, x3));
}

// The lanes of one channel's value: 0-3 from the first eight taps of every
// 16 (lo), 4-7 from the others (hi).
template <int Taps>
inline void SincLanes(const int16_t* x, const int16_t* c, __m128* lo, __m128* hi) {
    __m128i a = _mm_setzero_si128(), b = _mm_setzero_si128();
    for (int k = 0; k < Taps; k += 16) {
        a = _mm_add_epi32(
            a, _mm_madd_epi16(_mm_loadu_si128((const __m128i*)(x + k)), _mm_load_si128((const __m128i*)(c + k))));
        b = _mm_add_epi32(b, _mm_madd_epi16(_mm_loadu_si128((const __m128i*)(x + k + 8)),
                                            _mm_load_si128((const __m128i*)(c + k + 8))));
    }
    *lo = _mm_cvtepi32_ps(a);
    *hi = _mm_cvtepi32_ps(b);
}

template <int Taps, int Channels>
inline void SincSimd(float* l, float* r, const int16_t* sl, const int16_t* sr, uint64_t pos, uint64_t step, size_t m,
                     const int16_t* table, int bits) {
    const __m128 unit = _mm_set1_ps(kSincUnit);
    size_t j = 0;
    for (; j + 4 <= m; j += 4) {
        __m128 lo[Channels][4], hi[Channels][4];
        for (int f = 0; f < 4; f++, pos += step) {
            const int16_t* c = table + (size_t)SincPhase(pos, bits) * Taps;
            SincLanes<Taps>(sl + (pos >> 32), c, &lo[0][f], &hi[0][f]);
            if constexpr (Channels == 2) SincLanes<Taps>(sr + (pos >> 32), c, &lo[1][f], &hi[1][f]);
        }
        for (int ch = 0; ch < Channels; ch++) {
            __m128 sum = _mm_add_ps(SumLanes4(lo[ch][0], lo[ch][1], lo[ch][2], lo[ch][3]),
                                    SumLanes4(hi[ch][0], hi[ch][1], hi[ch][2], hi[ch][3]));
            _mm_storeu_ps((ch == 0 ? l : r) + j, _mm_mul_ps(sum, unit));
        }
    }
    SincScalar<Taps, Channels>(l + j, r + j, sl, sr, pos, step, m - j, table, bits);
}

template <int Bits, int Channels>
inline void LayOutSimd(const void* d, size_t from, size_t frames, int16_t* l, int16_t* r) {
    if constexpr (Bits == 16 && Channels == 1) {
        if (frames) std::memcpy(l, (const int16_t*)d + from, frames * sizeof(int16_t));
        return;
    }
    const uint8_t* p = (const uint8_t*)d + from * (Channels * Bits / 8);
    size_t j = 0;
    for (; j + 8 <= frames; j += 8) {
        if constexpr (Channels == 1) {
            __m128i u = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)(p + j)), _mm_setzero_si128());
            _mm_storeu_si128((__m128i*)(l + j), Centred8(u));
        } else {
            __m128i a, b;  // 16-bit lanes L R L R ...
            if constexpr (Bits == 16) {
                a = _mm_loadu_si128((const __m128i*)(p + 4 * j));
                b = _mm_loadu_si128((const __m128i*)(p + 4 * j + 16));
            } else {
                __m128i u = _mm_loadu_si128((const __m128i*)(p + 2 * j));
                a = Centred8(_mm_unpacklo_epi8(u, _mm_setzero_si128()));
                b = Centred8(_mm_unpackhi_epi8(u, _mm_setzero_si128()));
            }
            __m128i left =
                _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16), _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
            __m128i right = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
            _mm_storeu_si128((__m128i*)(l + j), left);
            _mm_storeu_si128((__m128i*)(r + j), right);
        }
    }
    LayOutScalar<Bits, Channels>(d, from + j, frames - j, l + j, r + j);
}

template <int Channels>
inline void AddValuesSimd(float* out, const float* l, const float* r, size_t m, float gl, float gr) {
    const __m128 vl = _mm_set1_ps(gl), vr = _mm_set1_ps(gr);
    size_t j = 0;
    for (; j + 4 <= m; j += 4, out += 8) {
        __m128 a = _mm_loadu_ps(l + j);
        __m128 b = Channels == 1 ? a : _mm_loadu_ps(r + j);
        a = _mm_mul_ps(a, vl);
        b = _mm_mul_ps(b, vr);
        _mm_storeu_ps(out, _mm_add_ps(_mm_loadu_ps(out), _mm_unpacklo_ps(a, b)));
        _mm_storeu_ps(out + 4, _mm_add_ps(_mm_loadu_ps(out + 4), _mm_unpackhi_ps(a, b)));
    }
    AddValuesScalar<Channels>(out, l + j, r + j, m - j, gl, gr);
}

// Branch-free: clamp, offset so truncation rounds half up, pack.
inline void ToInt16Simd(const float* in, int16_t* out, size_t n) {
    const __m128 lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f), half = _mm_set1_ps(32768.5f);
    const __m128i offset = _mm_set1_epi32(32768);
    size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        __m128 x0 = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(in + j), lo), hi);
        __m128 x1 = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(in + j + 4), lo), hi);
        __m128i i0 = _mm_sub_epi32(_mm_cvttps_epi32(_mm_add_ps(x0, half)), offset);
        __m128i i1 = _mm_sub_epi32(_mm_cvttps_epi32(_mm_add_ps(x1, half)), offset);
        _mm_storeu_si128((__m128i*)(out + j), _mm_packs_epi32(i0, i1));
    }
    ToInt16Scalar(in + j, out + j, n - j);
}

#endif

// What the mixer uses: the vector loops where there are some.
template <int Bits, int Channels>
inline void Copy(float* out, const void* d, size_t i, size_t m, float gl, float gr) {
#if TONE_MIX_SIMD
    CopySimd<Bits, Channels>(out, d, i, m, gl, gr);
#else
    CopyScalar<Bits, Channels>(out, d, i, m, gl, gr);
#endif
}

template <int Bits, int Channels>
inline void Resample(float* out, const void* d, uint64_t pos, uint64_t step, size_t m, float gl, float gr) {
#if TONE_MIX_SIMD
    ResampleSimd<Bits, Channels>(out, d, pos, step, m, gl, gr);
#else
    ResampleScalar<Bits, Channels>(out, d, pos, step, m, gl, gr);
#endif
}

template <int Bits, int Channels, int Taps>
inline void Fir(float* out, const void* d, uint64_t pos, uint64_t step, size_t m, float gl, float gr,
                const int16_t (*table)[Taps], float unit) {
#if TONE_MIX_SIMD
    FirSimd<Bits, Channels, Taps>(out, d, pos, step, m, gl, gr, table, unit);
#else
    FirScalar<Bits, Channels, Taps>(out, d, pos, step, m, gl, gr, table, unit);
#endif
}

template <int Taps, int Channels>
inline void Sinc(float* l, float* r, const int16_t* sl, const int16_t* sr, uint64_t pos, uint64_t step, size_t m,
                 const int16_t* table, int bits) {
#if TONE_MIX_SIMD
    SincSimd<Taps, Channels>(l, r, sl, sr, pos, step, m, table, bits);
#else
    SincScalar<Taps, Channels>(l, r, sl, sr, pos, step, m, table, bits);
#endif
}

template <int Bits, int Channels>
inline void LayOut(const void* d, size_t from, size_t frames, int16_t* l, int16_t* r) {
#if TONE_MIX_SIMD
    LayOutSimd<Bits, Channels>(d, from, frames, l, r);
#else
    LayOutScalar<Bits, Channels>(d, from, frames, l, r);
#endif
}

template <int Channels>
inline void AddValues(float* out, const float* l, const float* r, size_t m, float gl, float gr) {
#if TONE_MIX_SIMD
    AddValuesSimd<Channels>(out, l, r, m, gl, gr);
#else
    AddValuesScalar<Channels>(out, l, r, m, gl, gr);
#endif
}

inline void ToInt16(const float* in, int16_t* out, size_t n) {
#if TONE_MIX_SIMD
    ToInt16Simd(in, out, n);
#else
    ToInt16Scalar(in, out, n);
#endif
}

}  // namespace mix
