// The mixer's cost: one second of 44100 Hz stereo output from the 26 playing
// voices of bench/device_rig.h. Reported as CPU time per rendered second and as a
// multiple of real time.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/device_rig.h"

namespace {

void BM_RenderOneSecond26Voices(benchmark::State& state) {
    rig::Rig rig;
    if (!rig::Build(&rig)) {
        state.SkipWithError("could not set up the device");
        rig::Tear(&rig);
        return;
    }
    std::vector<int16_t> out(kOutputRate * 2);
    for (auto _ : state) {
        AudioMixer_Render(out.data(), kOutputRate);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["x_realtime"] =
        benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    rig::Tear(&rig);
}
BENCHMARK(BM_RenderOneSecond26Voices)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
