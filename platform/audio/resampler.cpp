#include "platform/audio/resampler.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The sinc by default: no images or aliases that linear interpolation leaves
// (-5 to -7 dB of them near the top of a buffer's band), at about its cost.
// Games that want the old output bit for bit ask for linear.
constexpr Resampler kDefault = kResampleSinc;

// Rounds weights to integers in units of 1/one, keeping their sum exactly
// `one` (the largest weight takes the rounding), so a constant passes unchanged.
template <int Taps>
void Quantise(const double* w, int one, int16_t* out) {
    int sum = 0, largest = 0;
    for (int k = 0; k < Taps; k++) {
        out[k] = (int16_t)std::lround(w[k] * one);
        sum += out[k];
        if (std::fabs(w[k]) > std::fabs(w[largest])) largest = k;
    }
    out[largest] = (int16_t)(out[largest] + one - sum);
}

// Frames at -1, 0, 1, 2 around the position, f the fraction past frame 0.
void CubicWeights(double f, double* w) {
    double f2 = f * f, f3 = f2 * f;
    w[0] = -0.5 * f3 + f2 - 0.5 * f;
    w[1] = 1.5 * f3 - 2.5 * f2 + 1.0;
    w[2] = -1.5 * f3 + 2.0 * f2 + 0.5 * f;
    w[3] = 0.5 * f3 - 0.5 * f2;
}

// The sinc: its cut-off at 0.87 of the lower Nyquist frequency and a Kaiser
// window of beta 8.5 put the whole transition below that frequency, so what
// lands above it (images, aliases) is down by more than 70 dB, and 48 taps
// keep a 1 kHz tone's distortion and noise below -85 dB; 4096 phases keep
// the timing error of rates that do not divide the output's below -70 dB at
// the top of the band. See bench/resampler_quality.py.
constexpr double kSincCut = 0.87, kSincBeta = 8.5;

// The Kaiser window I0(beta sqrt(e)) is a power series in e, 0 <= e <= 1:
// the sum over k of (beta^2 / 4)^k / (k!)^2 e^k. Its 18 first terms give it
// to 1e-12, far below what a 16-bit weight can tell.
constexpr int kWindowTerms = 18;
struct WindowSeries {
    double c[kWindowTerms];
    constexpr WindowSeries() : c() {
        c[0] = 1.0;
        for (int k = 1; k < kWindowTerms; k++) c[k] = c[k - 1] * (kSincBeta * kSincBeta / 4.0) / (double)(k * k);
    }
};
constexpr WindowSeries kWindow;

// The window at 16 points at once (e to w): the points' sums do not wait on
// each other, so the processor works on them side by side.
void KaiserWindow16(const double* e, double* w) {
    double sum[16];
    for (int k = 0; k < 16; k++) sum[k] = kWindow.c[kWindowTerms - 1];
    for (int t = kWindowTerms - 2; t >= 0; t--)
        for (int k = 0; k < 16; k++) sum[k] = sum[k] * e[k] + kWindow.c[t];
    for (int k = 0; k < 16; k++) w[k] = sum[k];
}

// One range of rates: up to `rate`, cut for that rate (or for the buffer's
// own Nyquist frequency when slower than the output).
struct SincRange {
    uint32_t rate;
    int taps, phaseBits;
};
// The 48 taps of the slowest range of faster buffers (to 48000 Hz) keep its
// aliases below -70 dB as well; faster ones need more, as they cut lower in
// their own frames.
constexpr SincRange kSincRanges[] = {{44100, 48, 12}, {48000, 48, 12}, {55125, 64, 11}, {88200, 96, 11}};
constexpr int kSincTables = 4;

alignas(32) int16_t s_sinc0[(1 << 12) + 1][48];
alignas(32) int16_t s_sinc1[(1 << 12) + 1][48];
alignas(32) int16_t s_sinc2[(1 << 11) + 1][64];
alignas(32) int16_t s_sinc3[(1 << 11) + 1][96];
SincTable s_sincTables[kSincTables] = {
    {&s_sinc0[0][0], 48, 12}, {&s_sinc1[0][0], 48, 12}, {&s_sinc2[0][0], 64, 11}, {&s_sinc3[0][0], 96, 11}};

// Row `p` of a table: taps at -(taps/2 - 1)..taps/2 frames around the
// position, p/phases of a frame past frame 0. The weights are rounded to the
// unit with the error of each carried to the next, which keeps the error of
// the row's timing (its first moment) and so the distortion of low tones
// small; the largest weight takes what is left so the row sums to exactly 1.
void SincRow(const SincRange& range, int p, int16_t* out) {
    const double kPi = 3.14159265358979323846;
    const int taps = range.taps;
    const double cut = kSincCut * (range.rate > 44100 ? 44100.0 / range.rate : 1.0);
    const double f = (double)p / (1 << range.phaseBits), half = taps / 2.0;
    double w[96], e[96], sum = 0.0;
    for (int k = 0; k < taps; k++) {
        double x = (double)(k - (taps / 2 - 1)) - f;
        e[k] = std::max(0.0, 1.0 - (x / half) * (x / half));
    }
    for (int k = 0; k < taps; k += 16) KaiserWindow16(e + k, w + k);
    // sin(pi cut x) for x one frame apart, by turning a unit vector.
    const double first = kPi * cut * ((double)(1 - taps / 2) - f);
    double sine = std::sin(first), cosine = std::cos(first);
    const double turnSin = std::sin(kPi * cut), turnCos = std::cos(kPi * cut);
    for (int k = 0; k < taps; k++) {
        double x = (double)(k - (taps / 2 - 1)) - f;
        w[k] *= x == 0.0 ? 1.0 : sine / (kPi * cut * x);  // the row's sum scales it
        double next = sine * turnCos + cosine * turnSin;
        cosine = cosine * turnCos - sine * turnSin;
        sine = next;
        sum += w[k];
    }
    int total = 0, largest = 0;
    double carried = 0.0;
    for (int k = 0; k < taps; k++) {
        double want = w[k] / sum * 32768.0 - carried;
        out[k] = (int16_t)std::floor(want + 0.5);
        carried = out[k] - want;
        total += out[k];
        if (std::fabs(w[k]) > std::fabs(w[largest])) largest = k;
    }
    out[largest] = (int16_t)(out[largest] + 32768 - total);
}

void PrepareSinc(int t) {
    const SincRange& range = kSincRanges[t];
    int16_t* rows = const_cast<int16_t*>(s_sincTables[t].weights);
    const int phases = 1 << range.phaseBits, taps = range.taps;
    // The filter is even, so row phases - p is row p backwards: work out half.
    for (int p = 0; p <= phases / 2; p++) {
        int16_t* row = rows + (size_t)p * taps;
        SincRow(range, p, row);
        if (2 * p == phases) continue;
        int16_t* mirror = rows + (size_t)(phases - p) * taps;
        for (int k = 0; k < taps; k++) mirror[k] = row[taps - 1 - k];
    }
}

alignas(16) CubicTable s_cubic;
std::once_flag s_prepared;
std::atomic<bool> s_unknownSaid{false};

const char* const kNames[] = {"linear", "cubic", "sinc"};

}  // namespace

const CubicTable& g_cubicTable = s_cubic;

void Resampler_Prepare() {
    std::call_once(s_prepared, [] {
        double w[4];
        for (int p = 0; p <= mix::kFirPhases; p++) {
            CubicWeights((double)p / mix::kFirPhases, w);
            Quantise<4>(w, 16384, s_cubic[p]);
        }
        for (int t = 0; t < kSincTables; t++) PrepareSinc(t);
    });
}

const SincTable& Resampler_SincFor(uint32_t rate) {
    for (int t = 0; t < kSincTables - 1; t++)
        if (rate <= kSincRanges[t].rate) return s_sincTables[t];
    return s_sincTables[kSincTables - 1];
}

const char* Resampler_Name(Resampler r) { return kNames[r]; }

void Resampler_ForgetWarning() { s_unknownSaid = false; }

Resampler Resampler_FromEnvironment() {
    const char* text = std::getenv("TONE_RESAMPLER");
    if (!text || !*text) return kDefault;
    for (int r = 0; r < 3; r++)
        if (std::strcmp(text, kNames[r]) == 0) return (Resampler)r;
    if (!s_unknownSaid.exchange(true))
        std::fprintf(stderr, "tonecore: unknown resampler '%s' (linear, cubic or sinc); using '%s'\n", text,
                     kNames[kDefault]);
    return kDefault;
}
