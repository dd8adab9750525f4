// MS ADPCM decoding through the codec manager, as the block kinds call it:
// 20480 compressed bytes (ten 2048-byte stereo blocks) per conversion.
// Input: see adpcm_bench_data.h.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "adpcm_bench_data.h"
#include "platform/codec/acm.h"

// Loads the data once, outside the timed loop; each iteration then decodes all of it, opening and
// closing a fresh stream per piece, so stream setup is timed too.
static void BM_AdpcmDecode(benchmark::State& state) {
    ADPCMWAVEFORMAT fmt;
    std::vector<uint8_t> data = AdpcmBench_LoadData(&fmt);
    const WAVEFORMATEX& src = fmt.wfx;
    // 16-bit PCM with the source's channels and rate: stereo at 44100 Hz gives 4-byte frames and
    // 176400 bytes a second.
    WAVEFORMATEX dst = {WAVE_FORMAT_PCM,
                        src.nChannels,
                        src.nSamplesPerSec,
                        src.nSamplesPerSec * 2 * src.nChannels,
                        (WORD)(2 * src.nChannels),
                        16,
                        0};
    // Rounds 20480 down to whole blocks: 2048-byte blocks give ten, so 20480 bytes.
    const size_t piece = (20480 / src.nBlockAlign) * src.nBlockAlign;
    // Room for a full piece's decoded frames: blocks times samples per block times frame bytes.
    std::vector<uint8_t> out(piece / src.nBlockAlign * MsAdpcm_SamplesPerBlock(src.nBlockAlign, src.nChannels) *
                             dst.nBlockAlign);
    size_t samples = 0;
    for (auto _ : state) {
        for (size_t at = 0; at < data.size(); at += piece) {
            HACMSTREAM s;
            if (acmStreamOpen(&s, nullptr, &src, &dst, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME)) {
                state.SkipWithError("codec refused the format");
                return;
            }
            ACMSTREAMHEADER h = {};
            h.cbStruct = kAcmStreamHeaderBytes;
            h.pbSrc = data.data() + at;
            // The last piece may hold fewer blocks.
            h.cbSrcLength = (DWORD)std::min(piece, data.size() - at);
            h.pbDst = out.data();
            h.cbDstLength = (DWORD)out.size();
            acmStreamPrepareHeader(s, &h, 0);
            acmStreamConvert(s, &h, 0);
            acmStreamUnprepareHeader(s, &h, 0);
            acmStreamClose(s, 0);
            // Counts 16-bit values over all channels; the counter below divides by channels and
            // rate to get seconds of audio.
            samples += h.cbDstLengthUsed / 2;
            benchmark::DoNotOptimize(out.data());
        }
    }
    // Rated on compressed input bytes.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
    state.counters["audio_s_per_s"] =
        benchmark::Counter((double)samples / src.nChannels / src.nSamplesPerSec, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AdpcmDecode)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
