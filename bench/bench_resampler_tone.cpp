// Renders a pure tone or a sweep from a buffer at another rate, for
// bench/resampler_quality.py to measure: a 16-bit buffer at RATE holding HZ
// (default 1000) or a linear sweep from F0 to F1 over two seconds, at half of
// full scale, played once from its start, 44100 Hz stereo written to stdout
// as raw 16-bit little-endian frames (1.5 s for a tone, 2 s for a sweep).
// Through the device's mixer (its resampler is TONE_RESAMPLER's), or with
// --openal NAME through OpenAL Soft's loopback device, its resampler set by
// `resampler = NAME` in its settings file (point, linear, cubic, bsinc12,
// bsinc24): the buffer in stereo with both channels alike, played straight to
// the output's channels, so both sides give the same gain for the same tone.
//
// Usage: bench_resampler_tone RATE [HZ | F0:F1] [--openal NAME] > out.raw
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/openal_loopback.h"
#include "platform/audio/audio_output.h"
#include "platform/audio/dsound.h"
#include "platform/clock.h"

namespace {

constexpr double kSweepSeconds = 2.0;

// The buffer's samples: the tone for two seconds, or the sweep.
std::vector<int16_t> Samples(DWORD rate, double hz, double f0, double f1) {
    std::vector<int16_t> s(rate * 2);
    for (size_t i = 0; i < s.size(); i++) {
        double t = (double)i / rate;
        double phase = hz > 0.0 ? hz * t : f0 * t + (f1 - f0) * t * t / (2.0 * kSweepSeconds);
        s[i] = (int16_t)std::lround(16384.0 * std::sin(2.0 * M_PI * phase));
    }
    return s;
}

bool RenderOurs(DWORD rate, const std::vector<int16_t>& s, std::vector<int16_t>* out) {
    Clock_UseVirtual(0);
    IDirectSound8* ds = nullptr;
    if (!AudioOutput_Open("null") || DirectSoundCreate8(nullptr, &ds, nullptr) != DS_OK) return false;
    ds->SetCooperativeLevel(reinterpret_cast<HWND>(1), DSSCL_EXCLUSIVE);
    DWORD bytes = (DWORD)(s.size() * 2);
    WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, rate, rate * 2, 2, 16, 0};
    DSBUFFERDESC d{36, 0, bytes, 0, &f, GUID_NULL};
    IDirectSoundBuffer* b = nullptr;
    if (ds->CreateSoundBuffer(&d, &b, nullptr) != DS_OK) return false;
    void *p1, *p2;
    DWORD n1, n2;
    if (b->Lock(0, bytes, &p1, &n1, &p2, &n2, 0) != DS_OK) return false;
    std::memcpy(p1, s.data(), bytes);
    b->Unlock(p1, n1, p2, n2);
    b->Play(0, 0, 0);
    AudioMixer_Render(out->data(), out->size() / 2);
    b->Release();
    ds->Release();
    AudioOutput_Close();
    return true;
}

bool RenderOpenal(const char* resampler, DWORD rate, const std::vector<int16_t>& s, std::vector<int16_t>* out) {
    std::string settings;
    if (!peer::UseSettings(resampler, &settings)) return false;
    peer::Loopback loopback;
    bool open = peer::Open(&loopback);
    std::remove(settings.c_str());
    if (!open) {
        peer::Close(&loopback);
        return false;
    }
    // The settings file took: its resampler is the default one.
    std::fprintf(stderr, "bench_resampler_tone: OpenAL Soft resampler '%s'\n", peer::DefaultResamplerName());
    std::vector<int16_t> stereo(2 * s.size());
    for (size_t i = 0; i < s.size(); i++) stereo[2 * i] = stereo[2 * i + 1] = s[i];
    ALuint buffer, source;
    alGenBuffers(1, &buffer);
    alBufferData(buffer, AL_FORMAT_STEREO16, stereo.data(), (ALsizei)(stereo.size() * 2), (ALsizei)rate);
    alGenSources(1, &source);
    alSourcei(source, AL_BUFFER, (ALint)buffer);
    alSourcei(source, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
    alSourcePlay(source);
    for (size_t done = 0; done < out->size() / 2; done += 1024) {
        size_t n = out->size() / 2 - done < 1024 ? out->size() / 2 - done : 1024;
        alcRenderSamplesSOFT(loopback.device, out->data() + 2 * done, (ALCsizei)n);
    }
    bool ok = alGetError() == AL_NO_ERROR;
    alDeleteSources(1, &source);
    alDeleteBuffers(1, &buffer);
    peer::Close(&loopback);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const char* openal = nullptr;
    std::vector<const char*> args;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--openal") == 0 && i + 1 < argc)
            openal = argv[++i];
        else
            args.push_back(argv[i]);
    }
    if (args.empty() || args.size() > 2) {
        std::fprintf(stderr, "usage: bench_resampler_tone RATE [HZ | F0:F1] [--openal NAME] > out.raw\n");
        return 2;
    }
    DWORD rate = (DWORD)std::strtoul(args[0], nullptr, 10);
    double hz = 1000.0, f0 = 0.0, f1 = 0.0;
    if (args.size() > 1) {
        char* end = nullptr;
        double a = std::strtod(args[1], &end);
        if (*end == ':')
            f0 = a, f1 = std::strtod(end + 1, nullptr), hz = 0.0;
        else
            hz = a;
    }
    bool sweep = hz == 0.0;
    if (rate < 100 || rate > 200000 || (!sweep && !(hz > 0.0 && hz < rate / 2.0)) ||
        (sweep && !(f0 > 0.0 && f1 > f0 && f1 <= rate / 2.0))) {
        std::fprintf(stderr, "bench_resampler_tone: rate 100..200000 and a tone or sweep below half of it\n");
        return 2;
    }
    std::vector<int16_t> s = Samples(rate, hz, f0, f1);
    std::vector<int16_t> out(sweep ? kOutputRate * 4 : kOutputRate * 3);  // 2 s or 1.5 s
    if (!(openal ? RenderOpenal(openal, rate, s, &out) : RenderOurs(rate, s, &out))) {
        std::fprintf(stderr, "bench_resampler_tone: could not render\n");
        return 1;
    }
    std::fwrite(out.data(), sizeof(int16_t), out.size(), stdout);
    return 0;
}
