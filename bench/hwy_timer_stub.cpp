// Preloaded into bench_adpcm_vs_libavcodec under callgrind only: libavcodec
// pulls in libhwy, whose start-up measures its timer with rdtscp, an
// instruction valgrind cannot run. This stands in for that one measurement
// with a fixed resolution; nothing of the decoding uses the timer.
#include <cstdint>

namespace hwy::platform {
__attribute__((visibility("default"))) uint64_t TimerResolution() { return 20; }
}  // namespace hwy::platform
