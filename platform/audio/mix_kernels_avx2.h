// The mixer's straight, linear and sinc loops for processors with AVX2: eight
// output frames at a time. The float operations are those of the scalar loops, in the same
// order and without fused multiply-adds, so the output stays the same bit
// for bit (tests hold them to it). Compiled for AVX2 by function attribute
// and used only when the processor has it (mix::HasAvx2).
#pragma once

#include "platform/audio/mix_kernels.h"

#if TONE_MIX_SIMD && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TONE_MIX_AVX2 1
#define TONE_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define TONE_MIX_AVX2 0
#endif

namespace mix {

#if TONE_MIX_AVX2

inline bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// Adds eight mono values to eight output frames.
TONE_TARGET_AVX2 inline void AddMono8(float* out, __m256 v, __m256 gl, __m256 gr) {
    __m256 l = _mm256_mul_ps(v, gl), r = _mm256_mul_ps(v, gr);
    __m256 lo = _mm256_unpacklo_ps(l, r), hi = _mm256_unpackhi_ps(l, r);  // frames 0 1 4 5, 2 3 6 7
    _mm256_storeu_ps(out, _mm256_add_ps(_mm256_loadu_ps(out), _mm256_permute2f128_ps(lo, hi, 0x20)));
    _mm256_storeu_ps(out + 8, _mm256_add_ps(_mm256_loadu_ps(out + 8), _mm256_permute2f128_ps(lo, hi, 0x31)));
}

// Eight 8-bit samples (unsigned around 128) in 16-bit units, as Sample gives.
TONE_TARGET_AVX2 inline __m256 Centred8x8(__m128i bytes) {
    __m256i u = _mm256_cvtepu8_epi32(bytes);
    return _mm256_cvtepi32_ps(_mm256_slli_epi32(_mm256_sub_epi32(u, _mm256_set1_epi32(128)), 8));
}

template <int Bits, int Channels>
TONE_TARGET_AVX2 inline void CopyAvx2(float* out, const void* d, size_t i, size_t m, float gl, float gr) {
    const __m256 vl = _mm256_set1_ps(gl), vr = _mm256_set1_ps(gr);
    const __m256 g = _mm256_setr_ps(gl, gr, gl, gr, gl, gr, gl, gr);
    size_t j = 0;
    for (; j + 8 <= m; j += 8, out += 16) {
        if constexpr (Channels == 1) {
            __m256 v;
            if constexpr (Bits == 16)
                v = _mm256_cvtepi32_ps(
                    _mm256_cvtepi16_epi32(_mm_loadu_si128((const __m128i*)((const int16_t*)d + i + j))));
            else
                v = Centred8x8(_mm_loadl_epi64((const __m128i*)((const uint8_t*)d + i + j)));
            AddMono8(out, v, vl, vr);
        } else {
            __m256 a, b;  // frames 0-3 and 4-7, L R interleaved as the output
            if constexpr (Bits == 16) {
                const int16_t* s = (const int16_t*)d + 2 * (i + j);
                a = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_loadu_si128((const __m128i*)s)));
                b = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_loadu_si128((const __m128i*)(s + 8))));
            } else {
                const uint8_t* s = (const uint8_t*)d + 2 * (i + j);
                a = Centred8x8(_mm_loadl_epi64((const __m128i*)s));
                b = Centred8x8(_mm_loadl_epi64((const __m128i*)(s + 8)));
            }
            _mm256_storeu_ps(out, _mm256_add_ps(_mm256_loadu_ps(out), _mm256_mul_ps(a, g)));
            _mm256_storeu_ps(out + 8, _mm256_add_ps(_mm256_loadu_ps(out + 8), _mm256_mul_ps(b, g)));
        }
    }
    CopySimd<Bits, Channels>(out, d, i + j, m - j, gl, gr);
}

// The bytes of p that take picks (one per 32-bit lane, the rest zero) as
// 8-bit samples in 16-bit units.
TONE_TARGET_AVX2 inline __m256 Centred8Of(__m256i p, __m256i take) {
    __m256i u = _mm256_shuffle_epi8(p, take);
    return _mm256_cvtepi32_ps(_mm256_slli_epi32(_mm256_sub_epi32(u, _mm256_set1_epi32(128)), 8));
}

inline int64_t Load64(const void* p) {
    int64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Fractions as Fractions gives them, for eight positions.
TONE_TARGET_AVX2 inline __m256 Fractions8(__m256i fr) {
    __m256 hi = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(fr, 16)), _mm256_set1_ps(65536.0f));
    __m256 lo = _mm256_cvtepi32_ps(_mm256_and_si256(fr, _mm256_set1_epi32(0xFFFF)));
    return _mm256_mul_ps(_mm256_add_ps(hi, lo), _mm256_set1_ps(kFraction));
}

// Eight frames of a voice from frame `at` on, one to a 32-bit lane: a mono
// sample as a number (16-bit ones sign-extended, 8-bit ones as stored), a
// stereo frame's two samples as stored, the left one low.
template <int Bits, int Channels>
TONE_TARGET_AVX2 inline __m256i FrameLanes(const uint8_t* bytes, size_t at) {
    const uint8_t* p = bytes + at * ((size_t)Channels * Bits / 8);
    if constexpr (Channels == 1 && Bits == 16)
        return _mm256_cvtepi16_epi32(_mm_loadu_si128((const __m128i*)p));
    else if constexpr (Channels == 1)
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)p));
    else if constexpr (Bits == 16)
        return _mm256_loadu_si256((const __m256i*)p);
    else
        return _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)p));
}

// Frame lanes as values in 16-bit units (exactly what Sample gives): one
// channel's, or the left and right ones.
template <int Bits>
TONE_TARGET_AVX2 inline __m256 MonoValues(__m256i x) {
    if constexpr (Bits == 16) return _mm256_cvtepi32_ps(x);
    return _mm256_cvtepi32_ps(_mm256_slli_epi32(_mm256_sub_epi32(x, _mm256_set1_epi32(128)), 8));
}

template <int Bits>
TONE_TARGET_AVX2 inline void StereoValues(__m256i x, __m256* l, __m256* r) {
    if constexpr (Bits == 16) {
        *l = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(x, 16), 16));
        *r = _mm256_cvtepi32_ps(_mm256_srai_epi32(x, 16));
    } else {
        const __m256i c = _mm256_set1_epi32(128);
        *l =
            _mm256_cvtepi32_ps(_mm256_slli_epi32(_mm256_sub_epi32(_mm256_and_si256(x, _mm256_set1_epi32(0xFF)), c), 8));
        *r = _mm256_cvtepi32_ps(_mm256_slli_epi32(_mm256_sub_epi32(_mm256_srli_epi32(x, 8), c), 8));
    }
}

// Eight frames' left and right values at gains gl, gr (mono: the same values
// on both sides), laid out as the output is: frames 0-3 in lo, 4-7 in hi.
TONE_TARGET_AVX2 inline void Interleave8(__m256 l, __m256 r, __m256 gl, __m256 gr, __m256* lo, __m256* hi) {
    l = _mm256_mul_ps(l, gl);
    r = _mm256_mul_ps(r, gr);
    __m256 a = _mm256_unpacklo_ps(l, r), b = _mm256_unpackhi_ps(l, r);  // frames 0 1 4 5, 2 3 6 7
    *lo = _mm256_permute2f128_ps(a, b, 0x20);
    *hi = _mm256_permute2f128_ps(a, b, 0x31);
}

// A mask of the first n (up to 16) of a vector's lanes: n below 0 takes none.
TONE_TARGET_AVX2 inline __m256i FirstLanes(int n) {
    static const int32_t kOnes[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    if (n < 0) n = 0;
    return _mm256_loadu_si256((const __m256i*)(kOnes + 16 - n));
}

// Adds the first `frames` (below 8) of eight interleaved frames, touching no
// other output.
TONE_TARGET_AVX2 inline void AddFirstFrames(float* out, __m256 lo, __m256 hi, size_t frames) {
    const __m256i m0 = FirstLanes(2 * (int)frames), m1 = FirstLanes(2 * (int)frames - 8);
    _mm256_maskstore_ps(out, m0, _mm256_add_ps(_mm256_maskload_ps(out, m0), lo));
    _mm256_maskstore_ps(out + 8, m1, _mm256_add_ps(_mm256_maskload_ps(out + 8, m1), hi));
}

// The offsets of eight positions, pos + k × step, from pos's frame: the
// whole frames of (frac + k × step) in 64-bit lanes, put in order.
TONE_TARGET_AVX2 inline __m256i WindowOffsets(uint64_t pos, __m256i k03, __m256i k47) {
    const __m256i first = _mm256_set1_epi64x((int64_t)(uint32_t)pos);
    const __m256i p03 = _mm256_add_epi64(first, k03), p47 = _mm256_add_epi64(first, k47);
    // The high halves of p47 beside the shifted ones of p03: (0 4 1 5 2 6 3 7).
    return _mm256_permutevar8x32_epi32(_mm256_blend_epi32(_mm256_srli_epi64(p03, 32), p47, 0xAA),
                                       _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
}

// Eight output frames interpolated from the window of frames at `at` on, at
// offsets off and fractions f, interleaved at gains gl, gr.
template <int Bits, int Channels, bool Far>
TONE_TARGET_AVX2 inline void WindowFrames(const uint8_t* bytes, size_t at, __m256i off, __m256 f, __m256 gl, __m256 gr,
                                          __m256* lo, __m256* hi) {
    __m256i a, b;
    if constexpr (Far) {
        const __m256i secondLoad = _mm256_cmpgt_epi32(off, _mm256_set1_epi32(7));
        a = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(FrameLanes<Bits, Channels>(bytes, at), off),
                               _mm256_permutevar8x32_epi32(FrameLanes<Bits, Channels>(bytes, at + 8), off), secondLoad);
        b = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(FrameLanes<Bits, Channels>(bytes, at + 1), off),
                               _mm256_permutevar8x32_epi32(FrameLanes<Bits, Channels>(bytes, at + 9), off), secondLoad);
    } else {
        a = _mm256_permutevar8x32_epi32(FrameLanes<Bits, Channels>(bytes, at), off);
        b = _mm256_permutevar8x32_epi32(FrameLanes<Bits, Channels>(bytes, at + 1), off);
    }
    if constexpr (Channels == 1) {
        __m256 fa = MonoValues<Bits>(a);
        __m256 v = _mm256_add_ps(fa, _mm256_mul_ps(_mm256_sub_ps(MonoValues<Bits>(b), fa), f));
        Interleave8(v, v, gl, gr, lo, hi);
    } else {
        __m256 al, ar, bl, br;
        StereoValues<Bits>(a, &al, &ar);
        StereoValues<Bits>(b, &bl, &br);
        Interleave8(_mm256_add_ps(al, _mm256_mul_ps(_mm256_sub_ps(bl, al), f)),
                    _mm256_add_ps(ar, _mm256_mul_ps(_mm256_sub_ps(br, ar), f)), gl, gr, lo, hi);
    }
}

// The linear loop while eight output frames read within a window of the
// voice that two (Far: four) whole-vector loads take, 9 (17) frames from the
// first one's on: a step under one frame (under two) keeps the eight
// positions that close. Each frame and the next are picked out of the
// window's lanes by their offsets from its start, instead of being loaded
// one by one. Still: eight steps are whole frames (a rate of 11025 or 22050
// Hz), so every eight frames have the same offsets and fractions. The last
// frames of the run (under eight) are added too while the window fits.
// Stops where the window would pass the voice's last frame; the frames done.
template <int Bits, int Channels, bool Far, bool Still>
TONE_TARGET_AVX2 inline size_t ResampleWindows(float* out, const uint8_t* bytes, size_t frames, uint64_t pos,
                                               uint64_t step, size_t m, float gl, float gr) {
    constexpr size_t kWindow = Far ? 17 : 9;
    const __m256 vl = _mm256_set1_ps(gl), vr = _mm256_set1_ps(gr);
    // Positions 0-3 and 4-7 from the first one's frame, as 32.32 fixed point.
    const __m256i k03 = _mm256_setr_epi64x(0, (int64_t)step, (int64_t)(2 * step), (int64_t)(3 * step));
    const __m256i k47 = _mm256_add_epi64(k03, _mm256_set1_epi64x((int64_t)(4 * step)));
    const uint32_t s = (uint32_t)step;
    __m256i fr =
        _mm256_add_epi32(_mm256_set1_epi32((int32_t)(uint32_t)pos),
                         _mm256_mullo_epi32(_mm256_set1_epi32((int32_t)s), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    const __m256i fstep = _mm256_set1_epi32((int32_t)(8 * s));
    __m256i off = Still ? WindowOffsets(pos, k03, k47) : _mm256_setzero_si256();
    __m256 f = Still ? Fractions8(fr) : _mm256_setzero_ps();
    size_t j = 0;
    for (; j < m; j += 8, out += 16, pos += 8 * step) {
        const size_t at = (size_t)(pos >> 32);
        if (at + kWindow > frames) break;
        if constexpr (!Still) {
            off = WindowOffsets(pos, k03, k47);
            f = Fractions8(fr);
            fr = _mm256_add_epi32(fr, fstep);
        }
        __m256 lo, hi;
        WindowFrames<Bits, Channels, Far>(bytes, at, off, f, vl, vr, &lo, &hi);
        if (m - j < 8) {
            AddFirstFrames(out, lo, hi, m - j);
            return m;
        }
        _mm256_storeu_ps(out, _mm256_add_ps(_mm256_loadu_ps(out), lo));
        _mm256_storeu_ps(out + 8, _mm256_add_ps(_mm256_loadu_ps(out + 8), hi));
    }
    return j;
}

template <int Bits, int Channels, bool Far>
TONE_TARGET_AVX2 inline size_t ResampleWindows(float* out, const uint8_t* bytes, size_t frames, uint64_t pos,
                                               uint64_t step, size_t m, float gl, float gr) {
    if ((uint32_t)(8 * step) == 0)
        return ResampleWindows<Bits, Channels, Far, true>(out, bytes, frames, pos, step, m, gl, gr);
    return ResampleWindows<Bits, Channels, Far, false>(out, bytes, frames, pos, step, m, gl, gr);
}

// Output frame k reads the voice at pos + k × step and the frame after it,
// which must be inside the buffer, as ResampleScalar; no frame at or past
// `frames` is read. Where the step allows, eight frames at a time come from
// one window of whole-vector loads (ResampleWindows); elsewhere (a step of
// two frames or more, the last frames of the voice) they are fetched one
// frame at a time: a gather costs more than the loads it replaces on the
// processors that have to guard it.
template <int Bits, int Channels>
TONE_TARGET_AVX2 inline void ResampleAvx2(float* out, const void* d, size_t frames, uint64_t pos, uint64_t step,
                                          size_t m, float gl, float gr) {
    size_t done = 0;
    if (step < ((uint64_t)1 << 32))
        done = ResampleWindows<Bits, Channels, false>(out, (const uint8_t*)d, frames, pos, step, m, gl, gr);
    else if (step < ((uint64_t)2 << 32))
        done = ResampleWindows<Bits, Channels, true>(out, (const uint8_t*)d, frames, pos, step, m, gl, gr);
    if (done == m) return;
    out += 2 * done;
    pos += done * step;
    m -= done;
    const __m256 vl = _mm256_set1_ps(gl), vr = _mm256_set1_ps(gr);
    const __m256 g = _mm256_setr_ps(gl, gr, gl, gr, gl, gr, gl, gr);
    const uint32_t s = (uint32_t)step;
    __m256i fr =
        _mm256_add_epi32(_mm256_set1_epi32((int32_t)(uint32_t)pos),
                         _mm256_mullo_epi32(_mm256_set1_epi32((int32_t)s), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    const __m256i fstep = _mm256_set1_epi32((int32_t)(8 * s));
    const uint8_t* bytes = static_cast<const uint8_t*>(d);
    constexpr size_t kFrame = (size_t)Channels * Bits / 8;
    size_t j = 0;
    for (; j + 8 <= m; j += 8, out += 16) {
        const uint8_t* p[8];
        for (int k = 0; k < 8; k++, pos += step) p[k] = bytes + (size_t)(pos >> 32) * kFrame;
        const __m256 f = Fractions8(fr);
        fr = _mm256_add_epi32(fr, fstep);
        if constexpr (Channels == 1) {
            __m256i a, b;
            if constexpr (Bits == 16) {
                // Each lane: the frame in the low half, the next in the high.
                __m256i x = _mm256_setr_epi32(Load32(p[0]), Load32(p[1]), Load32(p[2]), Load32(p[3]), Load32(p[4]),
                                              Load32(p[5]), Load32(p[6]), Load32(p[7]));
                a = _mm256_srai_epi32(_mm256_slli_epi32(x, 16), 16);
                b = _mm256_srai_epi32(x, 16);
            } else {
                __m256i x = _mm256_setr_epi32(Load16(p[0]), Load16(p[1]), Load16(p[2]), Load16(p[3]), Load16(p[4]),
                                              Load16(p[5]), Load16(p[6]), Load16(p[7]));
                __m256i c = _mm256_set1_epi32(128);
                a = _mm256_slli_epi32(_mm256_sub_epi32(_mm256_and_si256(x, _mm256_set1_epi32(0xFF)), c), 8);
                b = _mm256_slli_epi32(_mm256_sub_epi32(_mm256_srli_epi32(x, 8), c), 8);
            }
            __m256 fa = _mm256_cvtepi32_ps(a);
            AddMono8(out, _mm256_add_ps(fa, _mm256_mul_ps(_mm256_sub_ps(_mm256_cvtepi32_ps(b), fa), f)), vl, vr);
        } else {
            // a and b: frames 0-3 and 4-7 as L R pairs, this frame's and the next's.
            __m256 a0, b0, a1, b1;
            if constexpr (Bits == 16) {
                // Four frames per vector, each 64 bits (L R L' R') in 16-bit
                // units; put in order as (L0 R0 L1 R1 | L0' R0' L1' R1') per 128 bits.
                __m256i x0 = _mm256_setr_epi64x(Load64(p[0]), Load64(p[1]), Load64(p[2]), Load64(p[3]));
                __m256i x1 = _mm256_setr_epi64x(Load64(p[4]), Load64(p[5]), Load64(p[6]), Load64(p[7]));
                x0 = _mm256_shuffle_epi32(x0, _MM_SHUFFLE(3, 1, 2, 0));
                x1 = _mm256_shuffle_epi32(x1, _MM_SHUFFLE(3, 1, 2, 0));
                // In each 128 bits, frames (0, 1 | 2, 3): the low 64 bits are
                // this frame's pairs, the high 64 the next's.
                a0 = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_unpacklo_epi16(x0, x0), 16));
                b0 = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_unpackhi_epi16(x0, x0), 16));
                a1 = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_unpacklo_epi16(x1, x1), 16));
                b1 = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_unpackhi_epi16(x1, x1), 16));
            } else {
                // Each lane: L R L' R' bytes. Frames 0 1 4 5 | 2 3 6 7 per 128
                // bits, so that each byte shuffle yields four frames in order.
                __m256i x = _mm256_setr_epi32(Load32(p[0]), Load32(p[1]), Load32(p[4]), Load32(p[5]), Load32(p[2]),
                                              Load32(p[3]), Load32(p[6]), Load32(p[7]));
                const __m256i takeA0 = _mm256_setr_epi8(0, -1, -1, -1, 1, -1, -1, -1, 4, -1, -1, -1, 5, -1, -1, -1, 0,
                                                        -1, -1, -1, 1, -1, -1, -1, 4, -1, -1, -1, 5, -1, -1, -1);
                const __m256i takeB0 = _mm256_add_epi8(takeA0, _mm256_set1_epi32(2));
                const __m256i takeA1 = _mm256_add_epi8(takeA0, _mm256_set1_epi32(8));
                const __m256i takeB1 = _mm256_add_epi8(takeA0, _mm256_set1_epi32(10));
                a0 = Centred8Of(x, takeA0);
                b0 = Centred8Of(x, takeB0);
                a1 = Centred8Of(x, takeA1);
                b1 = Centred8Of(x, takeB1);
            }
            __m256 f0 = _mm256_permutevar8x32_ps(f, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
            __m256 f1 = _mm256_permutevar8x32_ps(f, _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7));
            __m256 v0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_sub_ps(b0, a0), f0));
            __m256 v1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_sub_ps(b1, a1), f1));
            _mm256_storeu_ps(out, _mm256_add_ps(_mm256_loadu_ps(out), _mm256_mul_ps(v0, g)));
            _mm256_storeu_ps(out + 8, _mm256_add_ps(_mm256_loadu_ps(out + 8), _mm256_mul_ps(v1, g)));
        }
    }
    ResampleSimd<Bits, Channels>(out, d, pos, step, m - j, gl, gr);
}

// The lanes of one channel's value, as SincLanes gives them.
template <int Taps>
TONE_TARGET_AVX2 inline __m256 SincLanes8(const int16_t* x, const int16_t* c) {
    __m256i acc = _mm256_madd_epi16(_mm256_loadu_si256((const __m256i*)x), _mm256_load_si256((const __m256i*)c));
    for (int k = 16; k < Taps; k += 16)
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_loadu_si256((const __m256i*)(x + k)),
                                                      _mm256_load_si256((const __m256i*)(c + k))));
    return _mm256_cvtepi32_ps(acc);
}

// Eight values' lanes added across at once, in SumLanes' order: per 128
// bits ((0 + 1) + (2 + 3)) of values 0-3 and of 4-7, then the low halves'
// lanes and the high halves' added.
TONE_TARGET_AVX2 inline __m256 SumLanes8(const __m256* p) {
    __m256 a = _mm256_hadd_ps(_mm256_hadd_ps(p[0], p[1]), _mm256_hadd_ps(p[2], p[3]));
    __m256 b = _mm256_hadd_ps(_mm256_hadd_ps(p[4], p[5]), _mm256_hadd_ps(p[6], p[7]));
    return _mm256_add_ps(_mm256_permute2f128_ps(a, b, 0x20), _mm256_permute2f128_ps(a, b, 0x31));
}

// The sinc as SincScalar, eight values at a time.
template <int Taps, int Channels>
TONE_TARGET_AVX2 inline void SincAvx2(float* l, float* r, const int16_t* sl, const int16_t* sr, uint64_t pos,
                                      uint64_t step, size_t m, const int16_t* table, int bits) {
    const __m256 unit = _mm256_set1_ps(kSincUnit);
    size_t j = 0;
    for (; j + 8 <= m; j += 8) {
        __m256 p[Channels][8];
        for (int f = 0; f < 8; f++, pos += step) {
            const int16_t* c = table + (size_t)SincPhase(pos, bits) * Taps;
            p[0][f] = SincLanes8<Taps>(sl + (pos >> 32), c);
            if constexpr (Channels == 2) p[1][f] = SincLanes8<Taps>(sr + (pos >> 32), c);
        }
        _mm256_storeu_ps(l + j, _mm256_mul_ps(SumLanes8(p[0]), unit));
        if constexpr (Channels == 2) _mm256_storeu_ps(r + j, _mm256_mul_ps(SumLanes8(p[1]), unit));
    }
    if (j == m) return;
    // The last values (under eight): each lane's sum is its own value's, so
    // the lanes past them are left empty and not stored.
    __m256 p[Channels][8] = {};
    for (size_t f = 0; f < m - j; f++, pos += step) {
        const int16_t* c = table + (size_t)SincPhase(pos, bits) * Taps;
        p[0][f] = SincLanes8<Taps>(sl + (pos >> 32), c);
        if constexpr (Channels == 2) p[1][f] = SincLanes8<Taps>(sr + (pos >> 32), c);
    }
    const __m256i mask = FirstLanes((int)(m - j));
    _mm256_maskstore_ps(l + j, mask, _mm256_mul_ps(SumLanes8(p[0]), unit));
    if constexpr (Channels == 2) _mm256_maskstore_ps(r + j, mask, _mm256_mul_ps(SumLanes8(p[1]), unit));
}

template <int Channels>
TONE_TARGET_AVX2 inline void AddValuesAvx2(float* out, const float* l, const float* r, size_t m, float gl, float gr) {
    const __m256 vl = _mm256_set1_ps(gl), vr = _mm256_set1_ps(gr);
    size_t j = 0;
    for (; j + 8 <= m; j += 8, out += 16) {
        __m256 a = _mm256_loadu_ps(l + j);
        __m256 b = Channels == 1 ? a : _mm256_loadu_ps(r + j);
        a = _mm256_mul_ps(a, vl);
        b = _mm256_mul_ps(b, vr);
        __m256 lo = _mm256_unpacklo_ps(a, b), hi = _mm256_unpackhi_ps(a, b);  // frames 0 1 4 5, 2 3 6 7
        _mm256_storeu_ps(out, _mm256_add_ps(_mm256_loadu_ps(out), _mm256_permute2f128_ps(lo, hi, 0x20)));
        _mm256_storeu_ps(out + 8, _mm256_add_ps(_mm256_loadu_ps(out + 8), _mm256_permute2f128_ps(lo, hi, 0x31)));
    }
    if (j == m) return;
    const __m256i mask = FirstLanes((int)(m - j));
    __m256 a = _mm256_maskload_ps(l + j, mask);
    __m256 b = Channels == 1 ? a : _mm256_maskload_ps(r + j, mask);
    __m256 lo, hi;
    Interleave8(a, b, vl, vr, &lo, &hi);
    AddFirstFrames(out, lo, hi, m - j);
}

TONE_TARGET_AVX2 inline void ToInt16Avx2(const float* in, int16_t* out, size_t n) {
    const __m256 lo = _mm256_set1_ps(-32768.0f), hi = _mm256_set1_ps(32767.0f), half = _mm256_set1_ps(32768.5f);
    const __m256i offset = _mm256_set1_epi32(32768);
    size_t j = 0;
    for (; j + 16 <= n; j += 16) {
        __m256 x0 = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(in + j), lo), hi);
        __m256 x1 = _mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(in + j + 8), lo), hi);
        __m256i i0 = _mm256_sub_epi32(_mm256_cvttps_epi32(_mm256_add_ps(x0, half)), offset);
        __m256i i1 = _mm256_sub_epi32(_mm256_cvttps_epi32(_mm256_add_ps(x1, half)), offset);
        // The pack works per 128 bits: put its four quarters back in order.
        __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(i0, i1), _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_si256((__m256i*)(out + j), packed);
    }
    ToInt16Simd(in + j, out + j, n - j);
}

#else

inline bool HasAvx2() { return false; }

#endif

}  // namespace mix
