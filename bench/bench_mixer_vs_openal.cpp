// Our mixer beside OpenAL Soft's, on the same 26 voices (bench/device_rig.h:
// the same samples, rates, formats, loops, levels; pans and 3D placements as
// near as OpenAL's model allows), both rendering 44100 Hz stereo 16-bit in
// calls of the same size. OpenAL renders through its loopback device with the
// resampler --openal-resampler names (linear unless it says otherwise), no
// dithering and no output limiter, as ours has neither; ours with the
// device's resampler (sinc unless TONE_RESAMPLER says otherwise). Like is
// compared with like: our linear with its linear, our sinc with its bsinc24.
// The three take turns, one second of audio each, alternating which goes
// first, so all see the same machine; the figure is each one's median thread
// CPU time over the rounds.
// A third contender is the floor (FloorRender): the least work any mixer
// does for the same voices, so the ratio to it says what is left to gain.
// Under callgrind the instructions inside AudioMixer_Render and
// alcRenderSamplesSOFT compare the two exactly: bench/mixer_instructions.sh.
//
// Then each voice is checked against OpenAL's render of it alone
// (CheckEachVoice); the program fails when one differs.
//
// Usage: bench_mixer_vs_openal [--frames N]... [--seconds S] [--voices I,J,...]
//                              [--openal-resampler NAME] [--no-check]
//   --frames    frames per render call (default: 44, 1024 and 44100 in turn)
//   --seconds   rounds of one second of audio by each side per size (default 5)
//   --voices    only these voices of the rig (indices from 0), to cost one kind
//   --openal-resampler  point, linear, cubic, bsinc12 or bsinc24 (default linear)
//   --no-check  leaves the per-voice check out (its renders would count in
//               the instructions bench/mixer_instructions.sh takes)
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/device_rig.h"
#include "bench/openal_loopback.h"
#include "platform/audio/resampler.h"

namespace {

double ThreadCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

struct Peer {
    peer::Loopback loopback;
    std::vector<ALuint> buffers, sources;
};

ALenum AlFormat(const rig::Voice& v) {
    if (v.channels == 1) return v.bits == 16 ? AL_FORMAT_MONO16 : AL_FORMAT_MONO8;
    return v.bits == 16 ? AL_FORMAT_STEREO16 : AL_FORMAT_STEREO8;
}

// The voices through OpenAL, read by the resampler it names `resampler`, or
// by its default one (the settings file's) when that is null.
bool BuildPeer(Peer* p, const std::vector<int>& voices, const char* resampler) {
    if (!peer::Open(&p->loopback)) return false;
    const ALint chosen = resampler ? peer::ResamplerNamed(resampler) : -1;
    if (resampler && chosen < 0) return false;
    // The rig's listener: facing -y with +z up; its rolloff.
    ALfloat orient[6] = {0, -1, 0, 0, 0, 1};
    alListenerfv(AL_ORIENTATION, orient);
    for (int n : voices) {
        const rig::Voice& v = rig::kVoices[n];
        std::vector<uint8_t> content = rig::Content(v, n);
        ALuint b, s;
        alGenBuffers(1, &b);
        alBufferData(b, AlFormat(v), content.data(), (ALsizei)content.size(), (ALsizei)v.rate);
        alGenSources(1, &s);
        alSourcei(s, AL_BUFFER, (ALint)b);
        alSourcei(s, AL_LOOPING, AL_TRUE);
        if (chosen >= 0) alSourcei(s, AL_SOURCE_RESAMPLER_SOFT, chosen);
        if (v.threeD) {
            alSource3f(s, AL_POSITION, (float)(n * 40 - 900), -150.0f, 0.0f);
            alSourcef(s, AL_REFERENCE_DISTANCE, 50.0f);
            alSourcef(s, AL_MAX_DISTANCE, 800.0f);
            alSourcef(s, AL_ROLLOFF_FACTOR, 0.2f);
        } else {
            // Volume as a gain; pan as a direction around the head.
            alSourcef(s, AL_GAIN, std::pow(10.0f, (float)v.volume / 2000.0f));
            alSourcei(s, AL_SOURCE_RELATIVE, AL_TRUE);
            float a = (float)v.pan / 10000.0f * 1.5707963f;
            alSource3f(s, AL_POSITION, std::sin(a), 0.0f, -std::cos(a));
        }
        alSourcePlay(s);
        p->buffers.push_back(b);
        p->sources.push_back(s);
    }
    return alGetError() == AL_NO_ERROR;
}

void TearPeer(Peer* p) {
    if (!p->sources.empty()) alDeleteSources((ALsizei)p->sources.size(), p->sources.data());
    if (!p->buffers.empty()) alDeleteBuffers((ALsizei)p->buffers.size(), p->buffers.data());
    peer::Close(&p->loopback);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2.0;
}

// One second of audio in calls of `call` frames; the thread CPU it took.
template <typename Render>
double OneSecond(size_t call, std::vector<int16_t>& out, Render render) {
    double t0 = ThreadCpuSeconds();
    for (size_t done = 0; done < kOutputRate; done += call) {
        size_t n = kOutputRate - done < call ? kOutputRate - done : call;
        render(out.data() + 2 * done, n);
    }
    return ThreadCpuSeconds() - t0;
}

// The floor under any mixer of these voices: each output frame of each voice
// reads one frame of its samples in order (no resampling at all), converts
// it and adds it at the voice's gains into planar float mixes with fused
// multiply-adds, eight frames at a time; the mixes are saturated into the
// 16-bit output once. Our render's cost over this one's is what the mixer's
// bookkeeping, resampling and interleaving add.
struct FloorVoice {
    std::vector<uint8_t> content;
    size_t frames, at;
    int bits, channels;
    float gl, gr;
};

#define FLOOR_TARGET __attribute__((target("avx2,fma")))

// Eight frames of a voice from p as left and right values (8-bit samples are
// left uncentred: the floor is a lower bound).
template <int Bits, int Channels>
FLOOR_TARGET inline void FloorLoad(const uint8_t* p, __m256* a, __m256* b) {
    if constexpr (Channels == 1) {
        __m256i x = Bits == 16 ? _mm256_cvtepi16_epi32(_mm_loadu_si128((const __m128i*)p))
                               : _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)p));
        *a = *b = _mm256_cvtepi32_ps(x);
    } else if constexpr (Bits == 16) {
        __m256i x = _mm256_loadu_si256((const __m256i*)p);  // L R pairs
        *a = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(x, 16), 16));
        *b = _mm256_cvtepi32_ps(_mm256_srai_epi32(x, 16));
    } else {
        __m256i x = _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i*)p));
        *a = _mm256_cvtepi32_ps(_mm256_and_si256(x, _mm256_set1_epi32(0xFF)));
        *b = _mm256_cvtepi32_ps(_mm256_srli_epi32(x, 8));
    }
}

// Adds n frames of a voice (n a multiple of 8) from its frame at on, going
// back to its first frame at its end, into l and r.
template <int Bits, int Channels>
FLOOR_TARGET void FloorVoiceAdd(FloorVoice& v, float* __restrict l, float* __restrict r, size_t n) {
    constexpr size_t kStride = Channels * Bits / 8;
    const uint8_t* data = v.content.data();
    const size_t frames = v.frames / 8 * 8;
    const __m256 gl = _mm256_set1_ps(v.gl), gr = _mm256_set1_ps(v.gr);
    size_t at = v.at;
    for (size_t j = 0; j < n;) {
        if (at >= frames) at = 0;
        size_t run = std::min(n - j, frames - at);
        const uint8_t* p = data + at * kStride;
        for (size_t k = 0; k < run; k += 8, p += 8 * kStride) {
            __m256 a, b;
            FloorLoad<Bits, Channels>(p, &a, &b);
            _mm256_storeu_ps(l + j + k, _mm256_fmadd_ps(a, gl, _mm256_loadu_ps(l + j + k)));
            _mm256_storeu_ps(r + j + k, _mm256_fmadd_ps(b, gr, _mm256_loadu_ps(r + j + k)));
        }
        j += run;
        at += run;
    }
    v.at = at;
}

// One call of n frames: every voice's multiple of eight frames, the few left
// one by one, then the saturation into the interleaved output.
FLOOR_TARGET void FloorRender(std::vector<FloorVoice>& voices, float* l, float* r, int16_t* out, size_t n) {
    const size_t whole = n / 8 * 8;
    std::memset(l, 0, n * sizeof(float));
    std::memset(r, 0, n * sizeof(float));
    for (FloorVoice& v : voices) {
        if (v.bits == 16)
            v.channels == 1 ? FloorVoiceAdd<16, 1>(v, l, r, whole) : FloorVoiceAdd<16, 2>(v, l, r, whole);
        else
            v.channels == 1 ? FloorVoiceAdd<8, 1>(v, l, r, whole) : FloorVoiceAdd<8, 2>(v, l, r, whole);
        for (size_t j = whole; j < n; j++, v.at++) {
            if (v.at >= v.frames / 8 * 8) v.at = 0;
            const uint8_t* p = v.content.data() + v.at * (size_t)(v.channels * v.bits / 8);
            float a = v.bits == 16 ? (float)((const int16_t*)p)[0] : (float)p[0];
            float b = v.channels == 1 ? a : (v.bits == 16 ? (float)((const int16_t*)p)[1] : (float)p[1]);
            l[j] = std::fma(a, v.gl, l[j]);
            r[j] = std::fma(b, v.gr, r[j]);
        }
    }
    const __m256 lo = _mm256_set1_ps(-32768.0f), hi = _mm256_set1_ps(32767.0f);
    for (size_t j = 0; j < whole; j += 8) {
        __m256i a = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(l + j), lo), hi));
        __m256i b = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(r + j), lo), hi));
        // Per 128 bits the unpacks and the pack leave frames in order.
        __m256i lr = _mm256_packs_epi32(_mm256_unpacklo_epi32(a, b), _mm256_unpackhi_epi32(a, b));
        _mm256_storeu_si256((__m256i*)(out + 2 * j), lr);
    }
    for (size_t j = whole; j < n; j++) {
        out[2 * j] = (int16_t)std::lrint(std::fmax(-32768.0f, std::fmin(32767.0f, l[j])));
        out[2 * j + 1] = (int16_t)std::lrint(std::fmax(-32768.0f, std::fmin(32767.0f, r[j])));
    }
}

std::vector<FloorVoice> BuildFloor(const std::vector<int>& voices) {
    std::vector<FloorVoice> floor;
    for (int n : voices) {
        const rig::Voice& v = rig::kVoices[n];
        FloorVoice f;
        f.content = rig::Content(v, n);
        f.frames = f.content.size() / (size_t)(v.channels * v.bits / 8);
        f.at = 0;
        f.bits = v.bits;
        f.channels = v.channels;
        f.gl = f.gr = std::pow(10.0f, (float)v.volume / 2000.0f);
        floor.push_back(std::move(f));
    }
    return floor;
}

double RmsDbfs(const std::vector<int16_t>& out) {
    double sum = 0;
    for (int16_t s : out) sum += (double)s * s;
    return 10.0 * std::log10(sum / (double)out.size() / (32768.0 * 32768.0) + 1e-30);
}

double ClippedPercent(const std::vector<int16_t>& out) {
    size_t c = 0;
    for (int16_t s : out) c += (s == 32767 || s == -32768);
    return 100.0 * (double)c / (double)out.size();
}

// Each voice alone, ours against OpenAL Soft's render of it alone, over 2.2 s
// (past the voices' 1.7 s loop seams) in 1024-frame calls, per output
// channel. The two place and pan by different laws, so levels differ; the
// waveform must not. OpenAL also steps through a 48 kHz voice in fixed point
// (48000/44100 truncated to its fraction bits), so its copy drifts by a few
// samples a second against ours. The fit is therefore made per block of 256
// frames (the drift within one stays near 0.015 frames): the gain and the
// fractional delay (two neighbouring taps, an integer lag of up to 4 frames
// either way) that bring OpenAL's block nearest ours. The difference is the
// residuals' energy against ours, in dB. The first 1024 frames are left out
// (OpenAL ramps a source's gain in as it starts). Both outputs are rounded to
// 16 bits, which alone differs by about a third of an LSB: on a quiet
// channel that rounding is the difference (a voice at -71 dBFS cannot come
// within -38 dB). As the gain is fitted anyway, each voice plays at full
// volume here (its pan and 3D placement kept), and a channel still below
// -50 dBFS in ours (a hard pan's far side) is left out; a voice with no
// channel left fails.
constexpr double kPerVoiceLimitDb = -38.0;

// The least squared residual of x against a y[i] + b y[i + 1] over n values.
double TwoTapResidual(const double* x, const double* y, size_t n) {
    double s00 = 0, s01 = 0, s11 = 0, r0 = 0, r1 = 0, xx = 0;
    for (size_t i = 0; i < n; i++) {
        s00 += y[i] * y[i], s01 += y[i] * y[i + 1], s11 += y[i + 1] * y[i + 1];
        r0 += x[i] * y[i], r1 += x[i] * y[i + 1], xx += x[i] * x[i];
    }
    double det = s00 * s11 - s01 * s01;
    if (det <= 1e-9 * (s00 * s11 + 1e-30)) {  // y (nearly) silent or degenerate: gain only
        double g = s00 > 0 ? r0 / s00 : 0;
        return xx - g * r0;
    }
    double a = (r0 * s11 - r1 * s01) / det, b = (r1 * s00 - r0 * s01) / det;
    return std::max(0.0, xx - a * r0 - b * r1);
}

bool CheckEachVoice(const std::vector<int>& voices) {
    const size_t frames = kOutputRate * 22 / 10, call = 1024, block = 256, skip = 1024, maxLag = 4;
    std::printf(
        "each voice alone against OpenAL's render of it alone: %.1f s, per 256-frame block the gain and\n"
        "delay that fit best, the worse channel's difference (limit %.0f dB):\n",
        (double)frames / kOutputRate, kPerVoiceLimitDb);
    bool ok = true;
    for (int n : voices) {
        rig::Rig ours;
        Peer peer;
        // Ours reads with linear interpolation here, as OpenAL's does: the
        // check is of placement and levels, not of the resamplers.
        const char* chosen = std::getenv("TONE_RESAMPLER");
        std::string saved = chosen ? chosen : "";
        setenv("TONE_RESAMPLER", "linear", 1);
        bool built = rig::Build(&ours);
        if (chosen)
            setenv("TONE_RESAMPLER", saved.c_str(), 1);
        else
            unsetenv("TONE_RESAMPLER");
        for (int k = 0; built && k < 26; k++)
            if (k != n) ours.buffers[k]->Stop();
        const rig::Voice& v = rig::kVoices[n];
        if (built && !v.threeD) ours.buffers[n]->SetVolume(0);
        built = built && BuildPeer(&peer, {n}, "Linear");
        if (built && !v.threeD) alSourcef(peer.sources[0], AL_GAIN, 1.0f);
        std::vector<int16_t> a(2 * frames), b(2 * frames);
        for (size_t done = 0; built && done < frames; done += call) {
            size_t m = std::min(call, frames - done);
            AudioMixer_Render(a.data() + 2 * done, m);
            alcRenderSamplesSOFT(peer.loopback.device, b.data() + 2 * done, (ALCsizei)m);
        }
        TearPeer(&peer);
        rig::Tear(&ours);
        std::printf("  voice %2d (%5u Hz, %s, %2d-bit%s): ", n, (unsigned)v.rate, v.channels == 1 ? "mono  " : "stereo",
                    (int)v.bits, v.threeD ? ", 3D" : "    ");
        if (!built) {
            std::printf("could not be set up\n");
            ok = false;
            continue;
        }
        double worst = -1e9, level[2];
        for (int c = 0; c < 2; c++) {
            std::vector<double> x(frames), y(frames);
            for (size_t i = 0; i < frames; i++) x[i] = a[2 * i + c], y[i] = b[2 * i + c];
            double energy = 0, residual = 0;
            for (size_t at = skip; at + block + maxLag + 1 <= frames; at += block) {
                double best = 1e300;
                for (size_t lag = 0; lag <= 2 * maxLag; lag++)  // y from at - maxLag to at + maxLag
                    best = std::min(best, TwoTapResidual(&x[at], &y[at + lag - maxLag], block));
                for (size_t i = at; i < at + block; i++) energy += x[i] * x[i];
                residual += best;
            }
            level[c] = 10.0 * std::log10(energy / (double)(frames - skip) / (32768.0 * 32768.0) + 1e-30);
            if (level[c] < -50.0) continue;
            worst = std::max(worst, 10.0 * std::log10(std::max(residual, 1e-30) / energy));
        }
        bool pass = worst > -1e9 && worst < kPerVoiceLimitDb;
        ok &= pass;
        if (worst > -1e9)
            std::printf("%6.1f dB", worst);
        else
            std::printf("silent in ours");
        std::printf("  (ours L %6.1f, R %6.1f dBFS)  %s\n", level[0], level[1], pass ? "ok" : "FAILS");
    }
    std::printf("each voice %s OpenAL's within %.0f dB\n", ok ? "matches" : "does NOT match", kPerVoiceLimitDb);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<size_t> sizes;
    int seconds = 5;
    std::vector<int> voices;
    bool check = true;
    const char* peerResampler = "linear";
    for (int i = 1; i < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--no-check") {
            check = false;
            i--;
        } else if (i + 1 >= argc) {
            std::fprintf(stderr, "bench_mixer_vs_openal: %s needs a value\n", argv[i]);
            return 2;
        } else if (a == "--frames") {
            sizes.push_back((size_t)std::strtoul(argv[i + 1], nullptr, 10));
        } else if (a == "--openal-resampler") {
            peerResampler = argv[i + 1];
        } else if (a == "--seconds") {
            seconds = std::atoi(argv[i + 1]);
        } else if (a == "--voices") {
            for (char* s = argv[i + 1]; *s;) {
                long n = std::strtol(s, &s, 10);
                if (n < 0 || n >= 26) {
                    std::fprintf(stderr, "bench_mixer_vs_openal: voices are 0..25\n");
                    return 2;
                }
                voices.push_back((int)n);
                if (*s == ',') s++;
            }
        } else {
            std::fprintf(stderr,
                         "usage: bench_mixer_vs_openal [--frames N]... [--seconds S] [--voices I,J,...]\n"
                         "                             [--openal-resampler NAME] [--no-check]\n");
            return 2;
        }
    }
    if (sizes.empty()) sizes = {44, 1024, 44100};
    for (size_t s : sizes)
        if (s == 0) return std::fprintf(stderr, "bench_mixer_vs_openal: --frames must be positive\n"), 2;
    if (seconds < 1) seconds = 1;
    if (voices.empty())
        for (int n = 0; n < 26; n++) voices.push_back(n);

    std::string config;
    if (!peer::UseSettings(peerResampler, &config)) return std::perror("bench_mixer_vs_openal: settings"), 1;

    rig::Rig ours;
    Peer peer;
    bool ok = rig::Build(&ours);
    // The rig plays every voice; keep only those asked for.
    for (int n = 0; ok && n < 26; n++) {
        bool keep = false;
        for (int k : voices) keep |= (k == n);
        if (!keep) ours.buffers[n]->Stop();
    }
    ok = ok && BuildPeer(&peer, voices, nullptr);
    if (!ok) {
        std::fprintf(stderr, "bench_mixer_vs_openal: could not set up %s\n",
                     ours.ds ? "OpenAL's loopback device" : "the device");
        TearPeer(&peer);
        rig::Tear(&ours);
        std::remove(config.c_str());
        return 1;
    }

    std::vector<int16_t> a(kOutputRate * 2), b(kOutputRate * 2), c(kOutputRate * 2);
    std::vector<FloorVoice> floor = BuildFloor(voices);
    std::vector<float> floorL(kOutputRate), floorR(kOutputRate);
    const bool floorRuns = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    std::printf("%zu voices; ours resampling by %s, OpenAL by %s\n", voices.size(),
                Resampler_Name(Resampler_FromEnvironment()), peer::DefaultResamplerName());
    std::printf("%d rounds of one second of audio per side and size, taking turns; median CPU ms per second\n",
                seconds);
    std::printf("%8s %10s %10s %10s %12s %12s %10s %10s\n", "frames", "ours_ms", "openal_ms", "floor_ms", "ours_xrt",
                "openal_xrt", "ours/oal", "ours/floor");
    for (size_t call : sizes) {
        std::vector<double> oursRounds, peerRounds, floorRounds;
        for (int r = 0; r < seconds; r++) {
            auto renderOurs = [](int16_t* o, size_t n) { AudioMixer_Render(o, n); };
            auto renderPeer = [&](int16_t* o, size_t n) { alcRenderSamplesSOFT(peer.loopback.device, o, (ALCsizei)n); };
            auto renderFloor = [&](int16_t* o, size_t n) {
                if (floorRuns) FloorRender(floor, floorL.data(), floorR.data(), o, n);
            };
            if (r % 2 == 0) {
                oursRounds.push_back(OneSecond(call, a, renderOurs));
                peerRounds.push_back(OneSecond(call, b, renderPeer));
                floorRounds.push_back(OneSecond(call, c, renderFloor));
            } else {
                floorRounds.push_back(OneSecond(call, c, renderFloor));
                peerRounds.push_back(OneSecond(call, b, renderPeer));
                oursRounds.push_back(OneSecond(call, a, renderOurs));
            }
        }
        const double ta = Median(oursRounds), tb = Median(peerRounds), tc = Median(floorRounds);
        std::printf("%8zu %10.3f %10.3f %10.3f %12.0f %12.0f %10.2f %10.2f\n", call, ta * 1e3, tb * 1e3, tc * 1e3,
                    1.0 / ta, 1.0 / tb, ta / tb, floorRuns ? ta / tc : 0.0);
    }
    if (!floorRuns) std::printf("(no floor: the processor lacks AVX2 or FMA)\n");
    // Both mixes are heard at much the same level, and neither clips much.
    std::printf("last second: RMS ours %.1f dBFS, OpenAL %.1f dBFS; clipped samples ours %.2f%%, OpenAL %.2f%%\n",
                RmsDbfs(a), RmsDbfs(b), ClippedPercent(a), ClippedPercent(b));
    TearPeer(&peer);
    rig::Tear(&ours);
    bool matches = !check || CheckEachVoice(voices);
    std::remove(config.c_str());
    return matches ? 0 : 1;
}
