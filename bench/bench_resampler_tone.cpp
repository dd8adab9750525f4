// Renders a pure tone from a buffer at another rate through the device's
// mixer, for bench/resampler_quality.py to measure: a 16-bit mono buffer at
// RATE holding HZ (default 1000) at half of full scale, played once from its
// start, 1.5 s of 44100 Hz stereo output written to stdout as raw 16-bit
// little-endian frames. The resampler is the device's: TONE_RESAMPLER.
//
// Usage: bench_resampler_tone RATE [HZ] > tone.raw
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/audio/audio_output.h"
#include "platform/audio/dsound.h"
#include "platform/clock.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_resampler_tone RATE [HZ] > tone.raw\n");
        return 2;
    }
    DWORD rate = (DWORD)std::strtoul(argv[1], nullptr, 10);
    double hz = argc > 2 ? std::strtod(argv[2], nullptr) : 1000.0;
    if (rate < 100 || rate > 200000 || !(hz > 0.0 && hz < rate / 2.0)) {
        std::fprintf(stderr, "bench_resampler_tone: rate 100..200000 and a tone below half of it\n");
        return 2;
    }
    Clock_UseVirtual(0);
    IDirectSound8* ds = nullptr;
    if (!AudioOutput_Open("null") || DirectSoundCreate8(nullptr, &ds, nullptr) != DS_OK) return 1;
    ds->SetCooperativeLevel(reinterpret_cast<HWND>(1), DSSCL_EXCLUSIVE);
    DWORD frames = rate * 2;
    WAVEFORMATEX f{WAVE_FORMAT_PCM, 1, rate, rate * 2, 2, 16, 0};
    DSBUFFERDESC d{36, 0, frames * 2, 0, &f, GUID_NULL};
    IDirectSoundBuffer* b = nullptr;
    if (ds->CreateSoundBuffer(&d, &b, nullptr) != DS_OK) return 1;
    void *p1, *p2;
    DWORD n1, n2;
    if (b->Lock(0, frames * 2, &p1, &n1, &p2, &n2, 0) != DS_OK) return 1;
    int16_t* s = static_cast<int16_t*>(p1);
    for (DWORD i = 0; i < frames; i++) s[i] = (int16_t)std::lround(16384.0 * std::sin(2.0 * M_PI * hz * i / rate));
    b->Unlock(p1, n1, p2, n2);
    b->Play(0, 0, 0);

    std::vector<int16_t> out(kOutputRate * 3);  // 1.5 s
    AudioMixer_Render(out.data(), out.size() / 2);
    std::fwrite(out.data(), sizeof(int16_t), out.size(), stdout);
    b->Release();
    ds->Release();
    AudioOutput_Close();
    return 0;
}
