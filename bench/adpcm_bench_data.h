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
#include "tools/common/tool_files.h"

inline std::vector<uint8_t> AdpcmBench_LoadData(ADPCMWAVEFORMAT* fmt) {
    std::vector<uint8_t> data;
    const char* path = getenv("TONE_BENCH_ADPCM");
    if (path) {
        std::vector<uint8_t> image;
        PcmWave wave;
        if (ReadWholeFile(path, &image) && ParseWave(image, &wave).empty() && !wave.data.empty()) {
            memcpy(fmt, wave.fmt.data(), std::min(wave.fmt.size(), sizeof *fmt));
            return wave.data;
        }
        fprintf(stderr, "cannot use %s, encoding test audio\n", path);
    }
    MsAdpcm_Format(fmt, 44100, 2);
    const int frames = 44100 * 60;
    std::vector<int16_t> pcm(2 * (size_t)frames);
    for (int i = 0; i < frames; i++) {
        double t = i / 44100.0;
        pcm[2 * i] =
            (int16_t)(8000 * sin(2 * M_PI * 220 * t) * exp(-3 * fmod(t, 0.5)) + 3000 * sin(2 * M_PI * 1500 * t));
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
