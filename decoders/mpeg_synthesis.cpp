// The polyphase synthesis filter bank at full, half and quarter rate, the
// subband equaliser, and the conversion of output values to PCM.
//
// Each block of M subband values (M = 32, 16 or 8) is matrixed into the 2M
// values V of the standard through a fast DCT-II of M points, because
// V[i] = sum_k cos((M/2 + i)(2k + 1) pi / 2M) S[k] only ever needs the
// DCT-II outputs X[0..M-1], with signs. The output value j of a block is
// then sum over the last 16 blocks t of D[M t + j] * V_t[(t odd ? M : 0) + j].
#include <cmath>
#include <cstring>

#include "decoders/mpeg_internal.h"

bool mpegBaselineOnly = false;

namespace {

// 1 / (2 cos((2k + 1) pi / 2N)) for the odd half of each stage.
template <int N>
struct DctFactors {
    float f[N / 2];
    DctFactors() {
        for (int k = 0; k < N / 2; k++)
            f[k] = (float)(0.5 / std::cos((2 * k + 1) * 3.14159265358979323846 / (2.0 * N)));
    }
};

template <int N>
const DctFactors<N> kDctFactors;

// out[m] = sum_k in[k S] cos(m (2k + 1) pi / 2N), by halving (even outputs
// from the sums, odd outputs from the scaled differences). T is a float, or
// a vector of the same transform of several blocks, one per lane.
template <int N, int S = 1, typename T = float>
[[gnu::always_inline]] inline void Dct(const T* in, T* out) {
    if constexpr (N == 1) {
        out[0] = in[0];
    } else {
        T a[N / 2], b[N / 2], ea[N / 2], eb[N / 2];
        const float* f = kDctFactors<N>.f;
        for (int k = 0; k < N / 2; k++) {
            a[k] = in[k * S] + in[(N - 1 - k) * S];
            b[k] = (in[k * S] - in[(N - 1 - k) * S]) * f[k];
        }
        Dct<N / 2, 1, T>(a, ea);
        Dct<N / 2, 1, T>(b, eb);
        for (int m = 0; m < N / 2 - 1; m++) {
            out[2 * m] = ea[m];
            out[2 * m + 1] = eb[m] + eb[m + 1];
        }
        out[N - 2] = ea[N / 2 - 1];
        out[N - 1] = eb[N / 2 - 1];
    }
}

// The DCT of eight consecutive blocks of one channel (subband k of the first
// at s[k * kMpegBlocks]), one block per lane: the halving steps then cost an
// eighth of a block each, where a block alone leaves most of each vector idle.
// The first halving step reads the subband values straight from the frame.
[[gnu::always_inline]] inline void DctEightBlocks(const float* s, MpegVec8* x) {
    MpegVec8 a[16], b[16], ea[16], eb[16];
    const float* f = kDctFactors<32>.f;
    for (int k = 0; k < 16; k++) {
        MpegVec8 lo, hi;
        memcpy(&lo, s + k * kMpegBlocks, sizeof lo);
        memcpy(&hi, s + (31 - k) * kMpegBlocks, sizeof hi);
        a[k] = lo + hi;
        b[k] = (lo - hi) * f[k];
    }
    Dct<16, 1, MpegVec8>(a, ea);
    Dct<16, 1, MpegVec8>(b, eb);
    for (int m = 0; m < 15; m++) {
        x[2 * m] = ea[m];
        x[2 * m + 1] = eb[m] + eb[m + 1];
    }
    x[30] = ea[15];
    x[31] = eb[15];
}

// Rows r[0..7] become columns: r[i][j] goes to r[j][i].
[[gnu::always_inline]] inline void Transpose8(MpegVec8* r) {
    MpegVec8 t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int i = 0; i < 8; i += 4)
        for (int h = 0; h < 2; h++) {
            u[i + 2 * h] = __builtin_shufflevector(t[i + h], t[i + 2 + h], 0, 1, 8, 9, 4, 5, 12, 13);
            u[i + 2 * h + 1] = __builtin_shufflevector(t[i + h], t[i + 2 + h], 2, 3, 10, 11, 6, 7, 14, 15);
        }
    for (int j = 0; j < 4; j++) {
        r[j] = __builtin_shufflevector(u[j], u[4 + j], 0, 1, 2, 3, 8, 9, 10, 11);
        r[4 + j] = __builtin_shufflevector(u[j], u[4 + j], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// Where block t back from slot lies in the history, and which half of it the
// window takes: a load instead of a wrap and a shift per block.
template <int M>
struct HistoryOffsets {
    uint16_t at[16][16];  // [slot][t]
    HistoryOffsets() {
        for (int slot = 0; slot < 16; slot++)
            for (int t = 0; t < 16; t++) at[slot][t] = (uint16_t)((((slot - t) & 15) * 2 + (t & 1)) * M);
    }
};
template <int M>
const HistoryOffsets<M> kHistoryOffsets;

// The full-rate path keeps V in a history slot as the DCT outputs x[0..31]
// and the same reversed (xr[k] = x[31 - k]): V[0..15] = x[16..31], V[16] = 0,
// V[17..47] = -x[31..1], V[48..63] = -x[0..15], so each run of eight V
// values the window takes lies whole in the slot, at an offset by the
// parity of the block's age (kFoldedAt), and the signs go into the window
// (FoldedWindow). V[16] reads x[31] there, under a window value of 0.
constexpr int kFoldedAt[2][4] = {{16, 24, 31, 39}, {47, 55, 0, 8}};

[[gnu::always_inline]] inline void StoreFolded(const MpegVec8* x, float* slot) {
    memcpy(slot, x, 4 * sizeof x[0]);
    for (int q = 0; q < 4; q++) {
        MpegVec8 r = __builtin_shufflevector(x[3 - q], x[3 - q], 7, 6, 5, 4, 3, 2, 1, 0);
        memcpy(slot + 32 + 8 * q, &r, sizeof r);
    }
}

// The window with V's signs folded in (see StoreFolded): block t back takes
// V[j] when t is even, of which V[16] is 0 and V[17..31] negative, and
// V[32 + j] when t is odd, all negative.
struct FoldedWindow {
    float d[512];
    FoldedWindow() {
        const float* window = MpegTables().synthesis[0];
        for (int t = 0; t < 16; t++)
            for (int j = 0; j < 32; j++) {
                float w = window[32 * t + j];
                d[32 * t + j] = (t & 1) ? -w : j < 16 ? w : j == 16 ? 0.0f : -w;
            }
    }
};

// Windows the last 16 blocks of a folded history, the newest in slot.
[[gnu::always_inline]] inline void WindowFolded(const float* history, int32_t slot, const float* window, float* out) {
    typedef float Vec __attribute__((vector_size(32), aligned(4), may_alias));
    Vec acc[4] = {};
    const Vec* d = (const Vec*)window;
    const uint16_t* offsets = kHistoryOffsets<32>.at[slot];  // slot (slot - t) & 15, plus 32 when t is odd
#pragma GCC unroll 16
    for (int t = 0; t < 16; t++) {
        const float* at = history + offsets[t] - (t & 1) * 32;
        for (int q = 0; q < 4; q++) acc[q] += d[t * 4 + q] * *(const Vec*)(at + kFoldedAt[t & 1][q]);
    }
    memcpy(out, acc, sizeof acc);
}

// Windows the last 16 blocks of the history, the newest in slot.
template <int M, bool Fma>
[[gnu::always_inline]] inline void WindowBlock(const float* history, int32_t slot, const float* window, float* out) {
    // Eight outputs per vector; the accumulators stay in registers across the 16 blocks.
    constexpr int kLanes = Fma ? (M < 8 ? M : 8) : 4;
    typedef float Vec __attribute__((vector_size(kLanes * 4), aligned(4), may_alias));
    Vec acc[M / kLanes];
    for (int q = 0; q < M / kLanes; q++) acc[q] = Vec{};
    const Vec* d = (const Vec*)window;
    const uint16_t* offsets = kHistoryOffsets<M>.at[slot];
#pragma GCC unroll 16
    for (int t = 0; t < 16; t++) {
        const Vec* vt = (const Vec*)(history + offsets[t]);
        for (int q = 0; q < M / kLanes; q++) acc[q] += d[t * (M / kLanes) + q] * vt[q];
    }
    memcpy(out, acc, sizeof acc);
}

// Matrixes one block (subband k at s[k * kMpegBlocks]) into the history slot
// and windows the last 16 blocks.
template <int M, bool Fma>
[[gnu::always_inline]] inline void SynthesizeBlock(const float* s, float* history, int32_t slot, const float* window,
                                                   float* out) {
    float* v = history + slot * 2 * M;
    float x[M];
    Dct<M, kMpegBlocks>(s, x);
    for (int i = 0; i < M / 2; i++) v[i] = x[M / 2 + i];
    v[M / 2] = 0.0f;
    for (int i = M / 2 + 1; i < M + M / 2; i++) v[i] = -x[M + M / 2 - i];
    v[M + M / 2] = -x[0];
    for (int i = M + M / 2 + 1; i < 2 * M; i++) v[i] = -x[i - M - M / 2];
    WindowBlock<M, Fma>(history, slot, window, out);
}

// Converts one block of every output channel to integers (truncated,
// clipped) and stores them interleaved, 8-bit or 16-bit little-endian.
template <int M>
[[gnu::always_inline]] inline void Store(const float (*pcm)[32], int32_t outCh, int32_t bits, uint8_t* p) {
    if (bits == 16 && outCh == 2 && M % 8 == 0) {
        // Eight frames at a time: MpegToInteger on vectors, then each left
        // value in a 32-bit lane's low half and the right one in its high
        // half, which is the interleaved little-endian layout.
        const MpegVec8 lo = MpegVec8{} - 32768.0f, hi = MpegVec8{} + 32767.0f;
        for (int j = 0; j < M; j += 8) {
            MpegVec8 l, r;
            memcpy(&l, pcm[0] + j, sizeof l);
            memcpy(&r, pcm[1] + j, sizeof r);
            l = l > lo ? l : lo;
            r = r > lo ? r : lo;
            l = l < hi ? l : hi;
            r = r < hi ? r : hi;
            MpegVec8i li = __builtin_convertvector(l, MpegVec8i), ri = __builtin_convertvector(r, MpegVec8i);
            MpegVec8i both = (li & 0xFFFF) | (ri << 16);
            memcpy(p + 4 * j, &both, sizeof both);
        }
        return;
    }
    int32_t bytes = bits / 8;
    for (int32_t c = 0; c < outCh; c++) {
        const float* in = pcm[c];
        uint8_t* q = p + c * bytes;
        for (int j = 0; j < M; j++, q += outCh * bytes) {
            int32_t v = MpegToInteger(in[j]);
            if (bits == 8) {
                q[0] = (uint8_t)((v >> 8) ^ 0x80);
            } else {
                q[0] = (uint8_t)(v & 0xFF);
                q[1] = (uint8_t)((v >> 8) & 0xFF);
            }
        }
    }
}

template <int M, bool Fma>
[[gnu::always_inline]] inline void SynthesizeBlocks(MpegDecoder* d, const MpegSubbands& subbands, int32_t decoded,
                                                    int32_t blocks, uint8_t* out) {
    const float* window = MpegTables().synthesis[d->reduction];
    int32_t outCh = d->outChannels;
    int32_t frameBytes = M * outCh * (d->outBits / 8);
    for (int32_t block = 0; block < blocks; block++) {
        int32_t slot = d->historyIndex;
        float pcm[2][32];
        // Every output channel runs its own filter, a single decoded channel
        // feeding both, so each history holds its last 16 blocks.
        for (int32_t ch = 0; ch < outCh; ch++)
            SynthesizeBlock<M, Fma>(&subbands[ch < decoded ? ch : 0][0][block], d->history[ch], slot, window, pcm[ch]);
        Store<M>(pcm, outCh, d->outBits, out + (size_t)block * frameBytes);
        d->historyIndex = (slot + 1) & 15;
    }
}

// The full-rate filter bank carries most of the decoding time. Eight blocks
// of a channel are transformed together, then stored into the history and
// windowed one by one; a last group that would run past the frame's blocks
// overlaps the one before it instead, and only its new blocks are used.
MPEG_TARGET_FMA void SynthesizeFullFma(MpegDecoder* d, const MpegSubbands& subbands, int32_t decoded, int32_t blocks,
                                       uint8_t* out) {
    static const FoldedWindow kWindow;
    int32_t outCh = d->outChannels;
    int32_t frameBytes = 32 * outCh * (d->outBits / 8);
    if (blocks < 8) {  // no whole group: one block at a time
        for (int32_t block = 0; block < blocks; block++) {
            int32_t slot = d->historyIndex;
            float pcm[2][32];
            for (int32_t ch = 0; ch < outCh; ch++) {
                MpegVec8 x[4];
                float xf[32];
                Dct<32, kMpegBlocks>(&subbands[ch < decoded ? ch : 0][0][block], xf);
                memcpy(x, xf, sizeof x);
                StoreFolded(x, d->history[ch] + slot * 64);
                WindowFolded(d->history[ch], slot, kWindow.d, pcm[ch]);
            }
            Store<32>(pcm, outCh, d->outBits, out + (size_t)block * frameBytes);
            d->historyIndex = (slot + 1) & 15;
        }
        return;
    }
    for (int32_t first = 0; first < blocks; first += 8) {
        int32_t group = first + 8 <= blocks ? first : blocks - 8;
        MpegVec8 x[2][32];  // [channel][subband k's DCT output, lane = block]
        for (int32_t ch = 0; ch < decoded; ch++) {
            DctEightBlocks(&subbands[ch][0][group], x[ch]);
            for (int q = 0; q < 4; q++) Transpose8(&x[ch][8 * q]);  // x[ch][8q + b]: block b's outputs 8q..8q+7
        }
        if (decoded < outCh) memcpy(x[1], x[0], sizeof x[0]);  // one decoded channel feeds both filters
        for (int32_t b = first - group; b < 8; b++) {
            int32_t slot = d->historyIndex;
            float pcm[2][32];
            for (int32_t ch = 0; ch < outCh; ch++) {
                MpegVec8 xb[4] = {x[ch][b], x[ch][8 + b], x[ch][16 + b], x[ch][24 + b]};
                StoreFolded(xb, d->history[ch] + slot * 64);
                WindowFolded(d->history[ch], slot, kWindow.d, pcm[ch]);
            }
            Store<32>(pcm, outCh, d->outBits, out + (size_t)(group + b) * frameBytes);
            d->historyIndex = (slot + 1) & 15;
        }
    }
}

void SynthesizeFullBase(MpegDecoder* d, const MpegSubbands& subbands, int32_t decoded, int32_t blocks, uint8_t* out) {
    SynthesizeBlocks<32, false>(d, subbands, decoded, blocks, out);
}

}  // namespace

void MpegSynthesize(MpegDecoder* d, MpegSubbands& subbands, int32_t channels, int32_t blocks, uint8_t* out) {
    int32_t decoded = channels < d->outChannels ? channels : d->outChannels;
    if (d->equalizerOn && d->reduction == 0)
        for (int32_t ch = 0; ch < decoded; ch++)
            for (int32_t sb = 0; sb < 32; sb++)
                for (int32_t block = 0; block < blocks; block++) subbands[ch][sb][block] *= d->equalizer[sb];
    if (d->reduction == 0 && MpegHasFma())
        SynthesizeFullFma(d, subbands, decoded, blocks, out);
    else if (d->reduction == 0)
        SynthesizeFullBase(d, subbands, decoded, blocks, out);
    else if (d->reduction == 1)
        SynthesizeBlocks<16, false>(d, subbands, decoded, blocks, out);
    else
        SynthesizeBlocks<8, false>(d, subbands, decoded, blocks, out);
}
