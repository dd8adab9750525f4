// The MPEG audio kind on a 3-minute 128 kbit/s piece (made here with sox and
// lame on first use): a whole-file read through the source in one-second
// pieces as the BGM refill reads, against the bare decoder on the same bytes;
// and the stall of a loop wrap to 60 s in (a move, then one refill's first
// 6000 bytes), against what a restart from the file's first frame costs.
// Items are seconds of audio. And the cost of an open.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoders/mpeg_audio.h"
#include "platform/clock.h"
#include "sources/sound_source.h"
#include "tools/common/tool_files.h"

namespace {

constexpr double kSeconds = 180.0;
constexpr uint32_t kSecondBytes = 176400;

// The piece encoded with lame's OPTIONS into PATH on first use; "" when the
// encoders are missing.
std::string Encoded(const char* path, const char* options) {
    FILE* f = fopen(path, "rb");
    if (f) {
        fclose(f);
        return path;
    }
    std::string cmd = std::string(
                          "sox -n -r 44100 -c 2 /tmp/tone_bench_mpeg.wav synth 180 sine 100-9000 pinknoise "
                          "gain -n -9 && lame -S ") +
                      options + " /tmp/tone_bench_mpeg.wav " + path + " && rm -f /tmp/tone_bench_mpeg.wav";
    return std::system(cmd.c_str()) == 0 ? path : "";
}

const std::string& Piece() {
    static std::string path = Encoded("/tmp/tone_bench_mpeg_180s.mp3", "-b 128");
    return path;
}

// Variable rate without the Xing frame: no frame count to take the length from.
const std::string& VbrPiece() {
    static std::string path = Encoded("/tmp/tone_bench_mpeg_180s_vbr_noxing.mp3", "-V 2 -t");
    return path;
}

std::vector<uint8_t> Bytes(const std::string& path) {
    std::vector<uint8_t> data;
    if (!ReadWholeFile(path, &data)) data.clear();
    return data;
}

bool OpenPiece(SoundSource* s) {
    *s = SoundSource{};
    return !Piece().empty() && s->Open(Piece().c_str());
}

void BM_MpegSourceWholePiece(benchmark::State& state) {
    Clock_UseVirtual(0);  // small reads pause 2 ms in real time
    SoundSource s;
    if (!OpenPiece(&s)) return state.SkipWithError("no piece (sox, lame)");
    std::vector<uint8_t> buf(kSecondBytes);
    for (auto _ : state) {
        s.Seek(0);
        s.Read(buf.data(), kWavHeaderBytes);
        uint32_t got;
        do got = s.Read(buf.data(), kSecondBytes);
        while (got == kSecondBytes);
        benchmark::DoNotOptimize(buf.data());
    }
    s.Close();
    state.SetItemsProcessed((int64_t)(state.iterations() * kSeconds));
}

void BM_MpegBareDecoderWholePiece(benchmark::State& state) {
    std::vector<uint8_t> file = Bytes(Piece());
    if (file.empty()) return state.SkipWithError("no piece (sox, lame)");
    // Past lame's Xing frame, as the source starts.
    static MpegDecoder d;
    d.Init();
    MpegStreamInfo info;
    d.ReadStreamInfo(file.data(), (int32_t)file.size(), &info);
    int32_t first = info.skipSize;
    std::vector<uint8_t> pcm(4608);
    for (auto _ : state) {
        d.StartDecoding(file.data() + first, (int32_t)file.size() - first);
        int32_t offset = first;
        MpegFrameRequest r{};
        for (;;) {
            r.input = file.data() + offset;
            r.inputSize = (int32_t)file.size() - offset;
            r.output = pcm.data();
            if (!d.DecodeFrame(&r)) break;
            offset += r.inputSize;
        }
        benchmark::DoNotOptimize(pcm.data());
    }
    state.SetItemsProcessed((int64_t)(state.iterations() * kSeconds));
}

// An open (0: constant rate with the Info frame, 1: variable rate without a
// Xing frame): the whole file read into memory, the first frame probed and the
// frame table built by a walk over the headers.
void BM_MpegOpen(benchmark::State& state) {
    const std::string& path = state.range(0) ? VbrPiece() : Piece();
    SoundSource s = {};
    if (path.empty() || !s.Open(path.c_str())) return state.SkipWithError("no piece (sox, lame)");
    s.Close();
    for (auto _ : state) {
        s.Open(path.c_str());
        benchmark::DoNotOptimize(s.StreamEnd());
        s.Close();
    }
}

// A loop wrap: the refill moves back to the loop start and reads on.
void BM_MpegLoopWrapTo60s(benchmark::State& state) {
    Clock_UseVirtual(0);
    SoundSource s;
    if (!OpenPiece(&s)) return state.SkipWithError("no piece (sox, lame)");
    std::vector<uint8_t> buf(6000);
    uint32_t loopStart = kWavHeaderBytes + 60 * kSecondBytes;
    int32_t turn = 0;
    for (auto _ : state) {
        s.Seek(loopStart + (uint32_t)(turn++ & 1) * 4);  // a move every time
        s.Read(buf.data(), (uint32_t)buf.size());
        benchmark::DoNotOptimize(buf.data());
    }
    s.Close();
}

// What the wrap costs when a move decodes every frame from the first: the
// 60 s of frames before the loop start.
void BM_MpegRestartFromTheFirstFrameTo60s(benchmark::State& state) {
    std::vector<uint8_t> file = Bytes(Piece());
    if (file.empty()) return state.SkipWithError("no piece (sox, lame)");
    static MpegDecoder d;
    d.Init();
    std::vector<uint8_t> pcm(4608);
    uint32_t target = 60 * kSecondBytes;
    for (auto _ : state) {
        d.StartDecoding(file.data(), (int32_t)file.size());
        int32_t offset = 0;
        uint32_t reached = 0;
        MpegFrameRequest r{};
        while (reached <= target) {
            r.input = file.data() + offset;
            r.inputSize = (int32_t)file.size() - offset;
            r.output = pcm.data();
            if (!d.DecodeFrame(&r)) break;
            offset += r.inputSize;
            reached += (uint32_t)r.outputSize;
        }
        benchmark::DoNotOptimize(pcm.data());
    }
}

}  // namespace

BENCHMARK(BM_MpegSourceWholePiece)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegBareDecoderWholePiece)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MpegLoopWrapTo60s)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MpegRestartFromTheFirstFrameTo60s)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
