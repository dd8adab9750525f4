// The capture of rendered frames that tests read. It has a lock of its own,
// which the render takes only while a test captures.
#include <atomic>
#include <vector>

#include "platform/audio/audio_output.h"
#include "platform/audio/device_state.h"

static Mutex s_captureLock;
static std::atomic<bool> s_capturing{false};
static std::vector<int16_t> s_captured GUARDED_BY(s_captureLock);

void Capture_Append(const int16_t* frames, size_t count) {
    if (!s_capturing.load(std::memory_order_relaxed)) return;
    MutexHold hold(s_captureLock);
    if (s_capturing.load(std::memory_order_relaxed)) s_captured.insert(s_captured.end(), frames, frames + 2 * count);
}

void AudioOutput_StartCapture() {
    MutexHold hold(s_captureLock);
    s_captured.clear();
    s_capturing = true;
}

const int16_t* AudioOutput_Captured(size_t* frames) {
    MutexHold hold(s_captureLock);
    if (frames) *frames = s_captured.size() / 2;
    return s_captured.data();
}

void AudioOutput_StopCapture() {
    MutexHold hold(s_captureLock);
    s_capturing = false;
}
