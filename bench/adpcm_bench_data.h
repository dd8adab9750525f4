// The MS ADPCM data the decode benchmarks share: the data chunk (and fmt) of
// the WAV named by TONE_BENCH_ADPCM (bench_adpcm_vs_ffmpeg.sh makes one with
// sox), else one minute of stereo 44.1 kHz from our own encoder.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/codec/msadpcm.h"

inline std::vector<uint8_t> AdpcmBench_LoadData(ADPCMWAVEFORMAT* fmt) {
    std::vector<uint8_t> data;
    const char* path = getenv("TONE_BENCH_ADPCM");
    if (path) {
        FILE* f = fopen(path, "rb");
        if (f) {
            std::vector<uint8_t> image;
            uint8_t chunk[65536];
            size_t n;
            while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) image.insert(image.end(), chunk, chunk + n);
            fclose(f);
            for (size_t at = 12; at + 8 <= image.size();) {
                uint32_t len;
                memcpy(&len, image.data() + at + 4, 4);
                len = (uint32_t)std::min<size_t>(len, image.size() - at - 8);
                if (!memcmp(image.data() + at, "fmt ", 4)) memcpy(fmt, image.data() + at + 8, std::min<size_t>(len, sizeof *fmt));
                if (!memcmp(image.data() + at, "data", 4)) data.assign(image.begin() + at + 8, image.begin() + at + 8 + len);
                at += 8 + len + (len & 1);
            }
            if (!data.empty()) return data;
        }
        fprintf(stderr, "cannot use %s, encoding test audio\n", path);
    }
    MsAdpcm_Format(fmt, 44100, 2);
    const int frames = 44100 * 60;
    std::vector<int16_t> pcm(2 * (size_t)frames);
    for (int i = 0; i < frames; i++) {
        double t = i / 44100.0;
        pcm[2 * i] = (int16_t)(8000 * sin(2 * M_PI * 220 * t) * exp(-3 * fmod(t, 0.5)) + 3000 * sin(2 * M_PI * 1500 * t));
        pcm[2 * i + 1] = (int16_t)(7000 * sin(2 * M_PI * 330 * t) + 2000 * sin(2 * M_PI * 4400 * t));
    }
    int spb = fmt->wSamplesPerBlock;
    for (int f = 0; f < frames; f += spb) {
        data.resize(data.size() + fmt->wfx.nBlockAlign);
        MsAdpcm_EncodeBlock(pcm.data() + 2 * f, std::min(spb, frames - f), 2, fmt->wfx.nBlockAlign,
                            data.data() + data.size() - fmt->wfx.nBlockAlign);
    }
    return data;
}
