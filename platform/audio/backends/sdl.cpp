// The system's sound device through SDL2. SDL's audio thread pulls the mix
// through its callback; SDL converts to whatever the device takes. Works with
// SDL's dummy and disk drivers when there is no sound card.
#include <SDL.h>
#include <alsa/asoundlib.h>

#include <pthread.h>
#include <sched.h>

#include <cstdio>

#include "platform/audio/audio_output.h"
#include "platform/audio/backends/backend.h"

static SDL_AudioDeviceID s_device = 0;

// The device buffer is short (1024 frames): on a busy machine a thread at
// normal priority misses it now and then, heard as a dropout. So SDL's audio
// thread asks for real-time scheduling on its first pull (the lowest
// round-robin priority, below the sound server's own threads); refused, for
// want of the privilege, it plays on as it was.
static void RaisePriority() {
    static thread_local bool asked = false;
    if (asked) return;
    asked = true;
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    pthread_setschedparam(pthread_self(), SCHED_RR, &param);
}

static void SDLCALL Pull(void*, Uint8* stream, int len) {
    RaisePriority();
    AudioMixer_Render(reinterpret_cast<int16_t*>(stream), (size_t)len / kOutputFrameBytes);
}

static bool SdlOpenDevice(char* why, size_t whySize) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::snprintf(why, whySize, "%s", SDL_GetError());
        return false;
    }
    SDL_AudioSpec want{};
    want.freq = (int)kOutputRate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = Pull;
    SDL_AudioSpec have{};
    s_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (s_device == 0) {
        std::snprintf(why, whySize, "%s", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    SDL_PauseAudioDevice(s_device, 0);
    return true;
}

// The sound library prints a dozen lines of its own when it finds no card;
// the reason SDL reports is what the user gets, in one line.
static void Quiet(const char*, int, const char*, int, const char*, ...) {}

static bool SdlOpen(const char*, char* why, size_t whySize) {
    snd_lib_error_set_handler(Quiet);
    bool opened = SdlOpenDevice(why, whySize);
    snd_lib_error_set_handler(nullptr);
    return opened;
}

static void SdlWrite(const int16_t*, size_t) {}

static void SdlClose() {
    if (s_device) SDL_CloseAudioDevice(s_device);  // waits for a callback in progress
    s_device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

const AudioBackend kSdlBackend = {"sdl", false, false, SdlOpen, SdlWrite, SdlClose, nullptr};
