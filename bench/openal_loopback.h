// OpenAL Soft as the benchmarks' peer: a settings file of its own (the
// resampler named, no dithering, no HRTF; ours has neither) and its loopback
// device rendering 44100 Hz stereo 16-bit with no output limiter, so that its
// output compares with ours sample for sample.
#pragma once

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "platform/audio/audio_output.h"

namespace peer {

// Writes the settings file, resampler = `resampler` (point, linear, cubic,
// bsinc12, bsinc24), and points ALSOFT_CONF at it; OpenAL reads it when the
// first device opens. The path, for removing it after.
inline bool UseSettings(const char* resampler, std::string* path) {
    char name[] = "/tmp/bench_alsoftXXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return false;
    std::string text = std::string("[general]\nresampler = ") + resampler + "\ndither = false\nhrtf = false\n";
    bool written = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    if (!written) {
        std::remove(name);
        return false;
    }
    setenv("ALSOFT_CONF", name, 1);
    *path = name;
    return true;
}

struct Loopback {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
};

// The loopback device and its context, made current.
inline bool Open(Loopback* l) {
    l->device = alcLoopbackOpenDeviceSOFT(nullptr);
    if (!l->device) return false;
    ALCint attrs[] = {ALC_FORMAT_CHANNELS_SOFT,
                      ALC_STEREO_SOFT,
                      ALC_FORMAT_TYPE_SOFT,
                      ALC_SHORT_SOFT,
                      ALC_FREQUENCY,
                      (ALCint)kOutputRate,
                      ALC_HRTF_SOFT,
                      ALC_FALSE,
                      ALC_OUTPUT_LIMITER_SOFT,
                      ALC_FALSE,
                      0};
    l->context = alcCreateContext(l->device, attrs);
    return l->context && alcMakeContextCurrent(l->context);
}

inline void Close(Loopback* l) {
    alcMakeContextCurrent(nullptr);
    if (l->context) alcDestroyContext(l->context);
    if (l->device) alcCloseDevice(l->device);
    l->context = nullptr;
    l->device = nullptr;
}

// The name OpenAL gives its default resampler (the settings file's).
inline const char* DefaultResamplerName() {
    return alGetStringiSOFT(AL_RESAMPLER_NAME_SOFT, alGetInteger(AL_DEFAULT_RESAMPLER_SOFT));
}

// The index of the resampler OpenAL names `name`, or -1.
inline ALint ResamplerNamed(const char* name) {
    ALint count = alGetInteger(AL_NUM_RESAMPLERS_SOFT);
    for (ALint i = 0; i < count; i++)
        if (std::strcmp(alGetStringiSOFT(AL_RESAMPLER_NAME_SOFT, i), name) == 0) return i;
    return -1;
}

}  // namespace peer
