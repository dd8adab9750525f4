#include "platform/audio/resampler.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Linear by default: the mix stays what it always was, bit for bit, at half
// the cost of the filters; games that want the cleaner sound ask for sinc.
constexpr Resampler kDefault = kResampleLinear;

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

double BesselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 30; k++) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// Frames at -3..4 around the position. The cut-off sits a little below the
// buffer's own Nyquist frequency and the Kaiser window (beta 8.5) keeps the
// images of what a buffer holds below about -80 dB; see bench/resampler_quality.py.
constexpr double kSincCut = 0.92, kSincBeta = 8.5;

void SincWeights(double f, double i0Beta, double* w) {
    const double kPi = 3.14159265358979323846;
    double sum = 0.0;
    for (int k = 0; k < 8; k++) {
        double x = (double)(k - 3) - f;
        double s = x == 0.0 ? 1.0 : std::sin(kPi * kSincCut * x) / (kPi * kSincCut * x);
        double e = 1.0 - (x / 4.0) * (x / 4.0);
        w[k] = kSincCut * s * BesselI0(kSincBeta * std::sqrt(e > 0.0 ? e : 0.0)) / i0Beta;
        sum += w[k];
    }
    for (int k = 0; k < 8; k++) w[k] /= sum;
}

alignas(16) CubicTable s_cubic;
alignas(16) SincTable s_sinc;
std::once_flag s_prepared;
std::atomic<bool> s_unknownSaid{false};

const char* const kNames[] = {"linear", "cubic", "sinc"};

}  // namespace

const CubicTable& g_cubicTable = s_cubic;
const SincTable& g_sincTable = s_sinc;

void Resampler_Prepare() {
    std::call_once(s_prepared, [] {
        double w[8], i0Beta = BesselI0(kSincBeta);
        for (int p = 0; p <= mix::kFirPhases; p++) {
            double f = (double)p / mix::kFirPhases;
            CubicWeights(f, w);
            Quantise<4>(w, 16384, s_cubic[p]);
            SincWeights(f, i0Beta, w);
            Quantise<8>(w, 32768, s_sinc[p]);
        }
    });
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
