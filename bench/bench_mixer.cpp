// The mixer's cost: one second of 44100 Hz stereo output from the 26 playing
// voices of bench/device_rig.h, rendered in calls of 44 frames (the virtual
// clock's 1 ms step), 1024 frames (a sound card's callback) and 44100 frames
// (one call), so per-call work shows beside the per-frame work. Reported as
// CPU time per rendered second and as a multiple of real time. The side-by-
// side comparison with another mixer is bench_mixer_vs_openal.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/device_rig.h"

namespace {

void BM_Render26Voices(benchmark::State& state) {
    rig::Rig rig;
    if (!rig::Build(&rig)) {
        state.SkipWithError("could not set up the device");
        rig::Tear(&rig);
        return;
    }
    const size_t call = (size_t)state.range(0);
    std::vector<int16_t> out(kOutputRate * 2);
    for (auto _ : state) {
        for (size_t done = 0; done < kOutputRate; done += call) {
            size_t n = kOutputRate - done < call ? kOutputRate - done : call;
            AudioMixer_Render(out.data() + 2 * done, n);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    size_t clipped = 0;
    for (int16_t s : out) clipped += (s == 32767 || s == -32768);
    state.counters["x_realtime"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["clipped_pct"] = 100.0 * (double)clipped / (double)out.size();
    rig::Tear(&rig);
}
BENCHMARK(BM_Render26Voices)
    ->ArgName("frames_per_call")
    ->Arg(44)
    ->Arg(1024)
    ->Arg(44100)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
