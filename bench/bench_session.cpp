// A whole game session on the virtual clock, in two weights:
//   light: two BGM slots cross-fading every 6 s between a PCM WAV piece and a
//     block ADPCM piece (started through the queue, so the tick opens and
//     fills them), 24 effects kept sounding (plain, hardware 3D and software
//     3D, a new one every 30 ms), and the listener moving every 100 ms;
//   heavy: the same with an Ogg Vorbis and an MP3 piece cross-fading (the
//     compressed kinds decode in the tick), and 12 of the 24 effect channels
//     held by looping hardware 3D effects, each moved every 100 ms.
// Everything runs on the calling thread, so its CPU time is the session's
// whole cost. Reports, for each:
//   x_realtime          seconds of audio rendered per second of CPU
//   cpu_ms_per_audio_s  CPU milliseconds per second of audio
//   step_us_p50, _p99, _p99_9, _max
//                       thread CPU of one virtual millisecond (the output
//                       render of 44 frames plus the 10 ms tick when one is
//                       due, so the tick's worst case, a music start, shows
//                       in the tail), over every step of the run
//   peak_rss_mb         the process's peak resident memory
// CPU time, not wall time: on a shared machine a wall-time maximum measures
// preemption. The whole-session figures come from runs without per-step
// probes (each probe is a system call); the percentiles from one more run
// with them. The block ADPCM piece is made with tools/toneenc from the same
// build, the Ogg Vorbis and MP3 pieces with oggenc and lame, in a scratch
// folder removed when the program ends.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "include/tonecore.h"
#include "platform/audio/audio_output.h"
#include "platform/clock.h"
#include "common/riff_wav.h"

namespace {

constexpr int kSessionSeconds = 30;

bool WriteWav(const std::string& path, const std::vector<int16_t>& pcm, int channels) {
    WavHeader h = WavHeader_Make((uint16_t)channels, 44100, 16, (uint32_t)(pcm.size() * 2));
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(&h, 1, sizeof h, f) == sizeof h && fwrite(pcm.data(), 2, pcm.size(), f) == pcm.size();
    return (fclose(f) == 0) && ok;
}

// Chords with a little noise: enough that the ADPCM encoder meets real work.
std::vector<int16_t> Music(double seconds, double root) {
    size_t frames = (size_t)(seconds * 44100);
    std::vector<int16_t> pcm(2 * frames);
    uint32_t x = 1;
    for (size_t i = 0; i < frames; i++) {
        double t = i / 44100.0;
        x = x * 1664525u + 1013904223u;
        double v = 0;
        for (double ratio : {1.0, 1.25, 1.5, 2.0}) v += std::sin(2 * M_PI * root * ratio * t);
        v = 5000 * v * std::exp(-2 * std::fmod(t, 0.5)) + ((int32_t)(x >> 16) - 32768) / 64.0;
        pcm[2 * i] = (int16_t)v;
        pcm[2 * i + 1] = (int16_t)(0.8 * v);
    }
    return pcm;
}

std::vector<int16_t> Effect(double seconds, double freq, int channels) {
    size_t frames = (size_t)(seconds * 44100);
    std::vector<int16_t> pcm(channels * frames);
    for (size_t i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++)
            pcm[channels * i + c] =
                (int16_t)(12000 * std::exp(-3.0 * i / 44100) * std::sin(2 * M_PI * freq * i / 44100));
    return pcm;
}

std::string g_scratch;  // the scratch folder, once made

void RemoveScratch() {
    if (g_scratch.empty()) return;
    std::error_code ec;
    std::filesystem::current_path("/", ec);
    std::filesystem::remove_all(g_scratch, ec);
    if (ec) fprintf(stderr, "bench_session: cannot remove %s: %s\n", g_scratch.c_str(), ec.message().c_str());
    g_scratch.clear();
}

// Makes the session's sounds in a scratch folder and enters it. Returns an
// error text, empty when ready.
std::string PrepareSounds() {
    static bool ready;
    static std::string error;
    if (ready || !error.empty()) return error;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return error = "cannot find the build folder";
    self[n] = 0;
    std::string toneenc = std::filesystem::path(self).parent_path().parent_path() / "tools" / "toneenc";
    char tmpl[] = "/tmp/tone_bench_session_XXXXXX";
    if (!mkdtemp(tmpl)) return error = "cannot make a scratch folder";
    g_scratch = tmpl;
    std::filesystem::current_path(g_scratch);
    std::filesystem::create_directories("bgm");
    std::filesystem::create_directories("se");
    if (!WriteWav("bgm/a.wav", Music(20, 220), 2) || !WriteWav("bgm/b_src.wav", Music(20, 196), 2))
        return error = "cannot write the music";
    if (system((toneenc + " block bgm/b_src.wav bgm/b.dec").c_str()) != 0)
        return error = toneenc + " could not make the block ADPCM piece (build the toneenc target)";
    for (int e = 0; e < 8; e++)
        if (!WriteWav("se/e" + std::to_string(e) + ".wav", Effect(0.6 + 0.15 * e, 300 + 110 * e, e % 3 ? 1 : 2),
                      e % 3 ? 1 : 2))
            return error = "cannot write the effects";
    ready = true;
    return error;
}

// The heavy session's sounds besides the light one's: the compressed pieces
// and the looping effects. Returns an error text, empty when ready.
std::string PrepareHeavySounds() {
    static bool ready;
    static std::string error;
    if (ready || !error.empty()) return error;
    if (std::string light = PrepareSounds(); !light.empty()) return error = light;
    if (!WriteWav("bgm/c_src.wav", Music(20, 262), 2) || !WriteWav("bgm/d_src.wav", Music(20, 175), 2))
        return error = "cannot write the music";
    if (system("oggenc -Q -q 4 -o bgm/c.ogg bgm/c_src.wav") != 0)
        return error = "oggenc could not make the Ogg Vorbis piece (install vorbis-tools)";
    if (system("lame --quiet -b 128 bgm/d_src.wav bgm/d.mp3") != 0)
        return error = "lame could not make the MP3 piece (install lame)";
    for (int e = 0; e < 4; e++)
        if (!WriteWav("se/loop" + std::to_string(e) + ".wav", Effect(1.0 + 0.3 * e, 150 + 70 * e, 1), 1))
            return error = "cannot write the looping effects";
    ready = true;
    return error;
}

double ThreadCpuSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

constexpr int kLoops = 12;  // looping 3D effects of the heavy session

// Where looping effect i stands at ms: each circles the origin at its own radius and speed.
void LoopPosition(int i, int ms, float* p) {
    float angle = ms / (700.0f + 90.0f * i) + i;
    p[0] = (60.0f + 25.0f * i) * std::cos(angle);
    p[1] = 0.0f;
    p[2] = (60.0f + 25.0f * i) * std::sin(angle);
}

// One session. With `steps`, records each virtual millisecond's thread CPU
// in microseconds.
void RunSession(bool heavy, bool* sounding, std::vector<float>* steps) {
    Clock_UseVirtual(100000);
    AudioOutput_Open("null");
    IInit(reinterpret_cast<void*>(0x7001));
    ISetMem(0, 0);
    ISetSEVol(1000);
    const char* music[2] = {heavy ? "bgm\\c.ogg" : "bgm\\a.wav", heavy ? "bgm\\d.mp3" : "bgm\\b.dec"};
    IPlay(0, music[0], 0, 0, -1, 1);
    int loops[kLoops];
    int loopsStarted = 0;
    for (int i = 0; heavy && i < kLoops; i++) {
        float p[3];
        LoopPosition(i, 0, p);
        std::string name = "se\\loop" + std::to_string(i % 4) + ".wav";
        loops[i] = IPlaySEB(name.c_str(), &p[0], &p[1], &p[2], TONE_EFFECT_HARDWARE_3D, 1, 1.0f);
        loopsStarted += loops[i] >= 0;
    }
    int effect = 0;
    for (int ms = 0; ms < kSessionSeconds * 1000; ms++) {
        if (ms % 100 == 0) {
            float x = 300.0f * std::sin(ms / 4000.0f), z = 200.0f * std::cos(ms / 4000.0f);
            ISetListen(1.0f, x, 0, z, std::cos(ms / 3000.0f), 0, std::sin(ms / 3000.0f), 0, 1, 0);
            for (int i = 0; heavy && i < kLoops; i++) {
                float p[3];
                LoopPosition(i, ms, p);
                ISetSEPos(loops[i], &p[0], &p[1], &p[2], nullptr, nullptr, nullptr);
            }
        }
        if (ms % 6000 == 0 && ms > 0) {
            int to = (ms / 6000) % 2;  // slot 1 takes the second piece, slot 0 the first
            IFadeOutEx(1 - to, 2000);
            IPlayFadeEx(to, music[to], 0, 0, -1, 1, 2000);
        }
        if (ms % 30 == 0) {
            std::string name = "se\\e" + std::to_string(effect % 8) + ".wav";
            float p[3] = {100.0f * (effect % 7) - 300.0f, 0.0f, 150.0f * (effect % 5) - 300.0f};
            int kind = effect % 3;  // plain, hardware 3D, software 3D
            if (kind == 0)
                IPlaySE(name.c_str(), nullptr, nullptr, nullptr, 0, 0, 0.8f);
            else
                IPlaySE(name.c_str(), &p[0], &p[1], &p[2], kind, 0, 1.0f);
            effect++;
        }
        if (!steps) {
            Clock_Advance(1);
            continue;
        }
        double start = ThreadCpuSeconds();
        Clock_Advance(1);
        steps->push_back((float)(1e6 * (ThreadCpuSeconds() - start)));
    }
    // The session must really have sounded: music on slot 0 (the first
    // piece since 24 s), every effect channel busy, and in the heavy one
    // every looping effect started.
    float at[3] = {0, 0, 0};
    *sounding =
        IGetPos(0) > 0 && IPlaySEB("se\\e0.wav", at, at, at, 1, 0, 1.0f) == -1 && (!heavy || loopsStarted == kLoops);
    IRelease();
    AudioOutput_Close();
}

double Percentile(const std::vector<float>& sorted, double p) {
    size_t i = (size_t)std::ceil(p / 100 * sorted.size());
    return sorted[std::min(sorted.size() - 1, i > 0 ? i - 1 : 0)];
}

void BM_Session(benchmark::State& state, bool heavy) {
    std::string error = heavy ? PrepareHeavySounds() : PrepareSounds();
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    double cpu = 0;
    bool sounding = false;
    for (auto _ : state) {
        double before = ThreadCpuSeconds();
        RunSession(heavy, &sounding, nullptr);
        cpu += ThreadCpuSeconds() - before;
        if (!sounding) break;
    }
    std::vector<float> steps;
    if (sounding) RunSession(heavy, &sounding, &steps);
    if (!sounding) {
        state.SkipWithError(
            "the session did not sound: no music, a looping effect not started or free effect channels");
        return;
    }
    std::sort(steps.begin(), steps.end());
    double audio = (double)kSessionSeconds * state.iterations();
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    state.counters["x_realtime"] = audio / cpu;
    state.counters["cpu_ms_per_audio_s"] = 1000 * cpu / audio;
    state.counters["step_us_p50"] = Percentile(steps, 50);
    state.counters["step_us_p99"] = Percentile(steps, 99);
    state.counters["step_us_p99_9"] = Percentile(steps, 99.9);
    state.counters["step_us_max"] = steps.back();
    state.counters["peak_rss_mb"] = usage.ru_maxrss / 1024.0;
}

}  // namespace

BENCHMARK_CAPTURE(BM_Session, light, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_Session, heavy, true)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RemoveScratch();
    return 0;
}
