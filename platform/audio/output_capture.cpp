// The capture of rendered frames that tests read, guarded by the render's
// lock, which the render holds when it appends.
#include <vector>

#include "platform/audio/audio_output.h"
#include "platform/audio/device_state.h"

static bool s_capturing GUARDED_BY(g_mixLock) = false;
static std::vector<int16_t> s_captured GUARDED_BY(g_mixLock);

void Capture_Append(const int16_t* frames, size_t count) {
    if (s_capturing) s_captured.insert(s_captured.end(), frames, frames + 2 * count);
}

void AudioOutput_StartCapture() {
    MixHold hold(g_mixLock);
    s_captured.clear();
    s_capturing = true;
}

const int16_t* AudioOutput_Captured(size_t* frames) {
    MixHold hold(g_mixLock);
    if (frames) *frames = s_captured.size() / 2;
    return s_captured.data();
}

void AudioOutput_StopCapture() {
    MixHold hold(g_mixLock);
    s_capturing = false;
}
