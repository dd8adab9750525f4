// Starting compressed music at a position: a 3-minute Ogg Vorbis piece
// (oggenc -q 4) and the same music as a 128 kbit/s MP3 (lame), made with sox
// on first use in /tmp/tone_bench_start/ and kept there.
//
//   BM_StartCold/<kind>/<seconds>   a fresh source: open, move to the
//                                   position, read what a BGM start writes
//                                   at once (an eighth of a second)
//   BM_StartWarm/<kind>/<seconds>   a source that has played its first
//                                   second moves there (a loop wrap to a
//                                   start not yet decoded)
//   BM_StartSession/<pieces>        the engine on the virtual clock starting
//                                   both pieces at positions through the
//                                   queue, as a game does; step_us_max is the
//                                   longest virtual millisecond (render plus
//                                   the tick that opened and filled a slot),
//                                   step_us_max_after_8s the same once the
//                                   process has made its first four starts
//                                   (the first one of a kind in a slot builds
//                                   its decoder and takes fresh memory)
//
// Every figure is thread CPU time, not wall time: on a shared machine a wall
// maximum measures preemption. Times are per start, in milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "include/tonecore.h"
#include "platform/audio/audio_output.h"
#include "platform/clock.h"
#include "sources/sound_source.h"

namespace {

constexpr char kFolder[] = "/tmp/tone_bench_start";
constexpr uint32_t kSecondBytes = 176400;
constexpr uint32_t kStartBytes = 22050;  // what a BGM start writes at once
const char* const kNames[2] = {"bgm\\piece.ogg", "bgm\\piece.mp3"};

double ThreadCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Makes the pieces once and enters their folder; empty when ready.
std::string PreparePieces() {
    static std::string error;
    static bool ready;
    if (ready || !error.empty()) return error;
    std::error_code ec;
    std::filesystem::create_directories(std::string(kFolder) + "/bgm", ec);
    std::filesystem::current_path(kFolder, ec);
    if (ec) return error = "cannot enter " + std::string(kFolder);
    if (!std::filesystem::exists("bgm/piece.ogg") || !std::filesystem::exists("bgm/piece.mp3")) {
        // Plucked chords over a tone and a little noise, 44.1 kHz stereo.
        const char* cmd =
            "sox -n -r 44100 -b 16 -c 2 music.wav synth 180 pluck C3 pluck E4 pluck G4 sine 1500 "
            "remix 1,4 2,3 gain -6 2>/dev/null && oggenc -Q -q 4 -o bgm/piece.ogg music.wav && "
            "lame -S -b 128 music.wav bgm/piece.mp3 && rm -f music.wav";
        if (std::system(cmd) != 0) return error = "cannot make the pieces (sox, oggenc, lame)";
    }
    ready = true;
    return error;
}

// Times the move to the position and the first piece's read: from a fresh
// source (open included) when cold, else from a source that has played its
// first second and nothing past it (a loop wrap to a part not decoded yet).
void Start(benchmark::State& state, bool warm) {
    if (std::string e = PreparePieces(); !e.empty()) return state.SkipWithError(e.c_str());
    Clock_UseVirtual(0);  // archive-sized reads pause in real time
    const char* name = kNames[state.range(0)];
    const uint32_t at = kWavHeaderBytes + (uint32_t)state.range(1) * kSecondBytes;
    std::vector<uint8_t> buf(kSecondBytes);
    double worst = 0, total = 0;
    for (auto _ : state) {
        SoundSource s{};
        double t0 = ThreadCpuSeconds();
        if (!s.Open(name)) return state.SkipWithError("cannot open the piece");
        if (warm) {
            s.Seek(kWavHeaderBytes);
            s.Read(buf.data(), kSecondBytes);
            t0 = ThreadCpuSeconds();
        }
        s.Seek(at);
        uint32_t got = s.Read(buf.data(), kStartBytes);
        double t = ThreadCpuSeconds() - t0;
        s.Close();
        if (got != kStartBytes) return state.SkipWithError("short read");
        state.SetIterationTime(t);
        worst = std::max(worst, t);
        total += t;
    }
    state.counters["cpu_ms_mean"] = 1000 * total / state.iterations();
    state.counters["cpu_ms_max"] = 1000 * worst;
}

// A game session of 40 virtual seconds: every 2 s a slot starts a piece at
// another position (looping back to a third of the way in), the other slot
// keeps playing. Records each virtual millisecond's thread CPU.
void BM_StartSession(benchmark::State& state) {
    if (std::string e = PreparePieces(); !e.empty()) return state.SkipWithError(e.c_str());
    const int32_t seconds[] = {60, 150, 5, 120, 95, 170, 30, 140, 75, 10};
    float worst = 0, worstLater = 0;
    int worstAt = 0, started = 0;
    for (auto _ : state) {
        std::vector<float> steps;
        Clock_UseVirtual(100000);
        AudioOutput_Open("null");
        IInit(reinterpret_cast<void*>(0x7001));
        started = 0;
        for (int ms = 0; ms < 40000; ms++) {
            if (ms % 2000 == 0) {
                int k = ms / 2000;
                int32_t from = seconds[k % 10] * 44100;
                const char* name = state.range(0) < 2 ? kNames[state.range(0)] : kNames[(k / 2) % 2];
                IPlay(k % 2, name, from, from / 3, -1, 1);
            }
            double t0 = ThreadCpuSeconds();
            Clock_Advance(1);
            steps.push_back((float)(1e6 * (ThreadCpuSeconds() - t0)));
            if (ms % 2000 == 1999) started += IGetPos(0) > 0 || IGetPos(1) > 0;
        }
        IRelease();
        AudioOutput_Close();
        worstLater = std::max(worstLater, *std::max_element(steps.begin() + 8000, steps.end()));
        auto top = std::max_element(steps.begin(), steps.end());
        if (*top > worst) worst = *top, worstAt = (int)(top - steps.begin());
    }
    if (started == 0) return state.SkipWithError("no music played");
    state.counters["step_us_max"] = worst;
    state.counters["worst_at_ms"] = worstAt;
    state.counters["step_us_max_after_8s"] = worstLater;
}

}  // namespace

// Kinds: 0 Ogg Vorbis, 1 MPEG audio.
BENCHMARK_CAPTURE(Start, cold, false)
    ->Name("BM_StartCold")
    ->ArgNames({"kind", "s"})
    ->ArgsProduct({{0, 1}, {60, 150}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(Start, warm, true)
    ->Name("BM_StartWarm")
    ->ArgNames({"kind", "s"})
    ->ArgsProduct({{0, 1}, {60, 150}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
// Pieces: 0 Ogg Vorbis only, 1 MPEG audio only, 2 both in turn.
BENCHMARK(BM_StartSession)->ArgName("pieces")->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
