/*
 * Implements one DirectSound output slot and its levels, fades and start-failure reports. Bind
 * either creates its own device, exclusive cooperative level, 3D primary buffer and listener, or
 * borrows a device and primary from another channel; Release gives back only what the slot owns.
 * Levels are clamped to the range between kLevelFull and kLevelSilent and mapped onto DirectSound
 * attenuation by a cubic curve. A fade is started by StartFade, FadeOut or FadeOutOver and then
 * advanced by repeated FadeStep calls, which move the level in proportion to the ticks elapsed and
 * may stop the channel at the end.
 */
#include "engine/sound_channel.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/audio/audio_output.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "common/riff_wav.h"

// kLevelFull is the lower bound and kLevelSilent the upper, so LevelToVolume never sees a level
// outside that range.
static int32_t ClampLevel(int32_t level) {
    if (level < kLevelFull) return kLevelFull;
    if (level > kLevelSilent) return kLevelSilent;
    return level;
}

// Atomic so one thread can install an observer while another reports; the release store pairs with
// the acquire load in Channel_ReportFailedStart.
static std::atomic<Channel_FailureObserverFn> s_failureObserver{nullptr};

void Channel_SetFailureObserver(Channel_FailureObserverFn observer) {
    s_failureObserver.store(observer, std::memory_order_release);
}

// The observer, if any, hears the failure first; the debugger text is always written, with the
// name cut to 255 characters so the message fits the buffer.
void Channel_ReportFailedStart(const char* name, const char* reason) {
    if (Channel_FailureObserverFn observe = s_failureObserver.load(std::memory_order_acquire))
        observe(name ? name : "(null)", reason);
    char text[512];
    std::snprintf(text, sizeof text, "tonecore: cannot play %.255s: %s\n", name ? name : "(null)", reason);
    OutputDebugStringA(text);
}

// Separates a format WavHeader_IsPlayable accepts but the device could not buffer from a format it
// rejects outright.
void Channel_ReportNoBuffer(const char* name, const WavHeader& h) {
    char format[96];
    WavHeader_Describe(h, format, sizeof format);
    char reason[160];
    std::snprintf(reason, sizeof reason, "%s (%s)",
                  WavHeader_IsPlayable(h) ? "no sound buffer for its format" : "unsupported format", format);
    Channel_ReportFailedStart(name, reason);
}

// Mode 2 asks for a hardware buffer, mode 1 for a software one; any other mode leaves the caller's
// default.
DWORD PlacementFlag(int32_t mode, DWORD otherwise) {
    if (mode == 2) return DSBCAPS_LOCHARDWARE;
    if (mode == 1) return DSBCAPS_LOCSOFTWARE;
    return otherwise;
}

// The level is scaled by 10000, cubed and negated: a level of 5000 gives 0.5, then 0.125, then a
// volume of -1250 hundredths of a decibel.
LONG LevelToVolume(int32_t level) {
    float x = (float)ClampLevel(level) / 10000.0f;
    float y = x * x * x * 10000.0f;
    return (LONG)-y;
}

// Release comes first, so rebinding a channel drops whatever it held before. A borrowed device
// gets no cooperative level here, and a borrowed primary returns early, so only the owning channel
// sets the format, the listener and primary playback.
int32_t SoundChannel::Bind(HWND window, IDirectSound8* sharedDevice, IDirectSoundBuffer* sharedPrimary) {
    Release();

    if (sharedDevice) {
        device = sharedDevice;
        deviceBorrowed = 1;
    } else {
        if (FAILED(DirectSoundCreate8(nullptr, &device, nullptr))) {
            device = nullptr;
            return 0;
        }
        if (FAILED(device->SetCooperativeLevel(window, DSSCL_EXCLUSIVE))) {
            device->Release();
            device = nullptr;
            return 0;
        }
    }

    if (sharedPrimary) {
        primary = sharedPrimary;
        primaryBorrowed = 1;
        return 1;
    }

    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
    // The device is released here only when this channel created it.
    if (FAILED(device->CreateSoundBuffer(&desc, &primary, nullptr))) {
        primary = nullptr;
        if (!deviceBorrowed) device->Release();
        device = nullptr;
        deviceBorrowed = 0;
        return 0;
    }

    WAVEFORMATEX pcm = {WAVE_FORMAT_PCM,
                        kOutputChannels,
                        kOutputRate,
                        kOutputBytesPerSec,
                        (WORD)kOutputFrameBytes,
                        kOutputBitsPerSample,
                        0};
    // The primary is asked for the engine's fixed output format.
    primary->SetFormat(&pcm);
    WAVEFORMATEX readBack;
    primary->GetFormat(&readBack, sizeof readBack, nullptr);

    void* found = nullptr;
    // The listener starts at the origin, facing down the negative y axis with its top along z;
    // DS3D_IMMEDIATE applies the settings without a deferred commit.
    if (SUCCEEDED(primary->QueryInterface(IID_IDirectSound3DListener, &found)) && found) {
        listener = (IDirectSound3DListener8*)found;
        DS3DLISTENER params = {};
        params.dwSize = sizeof params;
        listener->GetAllParameters(&params);
        params.vPosition = {0.0f, 0.0f, 0.0f};
        params.vVelocity = {0.0f, 0.0f, 0.0f};
        params.vOrientFront = {0.0f, -1.0f, 0.0f};
        params.vOrientTop = {0.0f, 0.0f, 1.0f};
        params.flRolloffFactor = 0.2f;
        params.flDopplerFactor = 1.0f;
        listener->SetAllParameters(&params, DS3D_IMMEDIATE);
    }

    primary->Restore();
    // The primary plays looping from the start.
    primary->Play(0, 0, DSBPLAY_LOOPING);
    return 1;
}

void SoundChannel::SetCooperativeLevel(HWND window) {
    if (device) device->SetCooperativeLevel(window, DSSCL_EXCLUSIVE);
}

// Besides answering, Busy restores a lost buffer. A streaming channel counts as busy whatever the
// status says; a channel never started, or whose buffer was terminated, counts as idle.
int32_t SoundChannel::Busy() {
    if (!buffer) return 0;
    DWORD status = 0;
    buffer->GetStatus(&status);
    if (status & DSBSTATUS_BUFFERLOST) buffer->Restore();
    if (streaming) return 1;
    if (!started) return 0;
    if (status & DSBSTATUS_TERMINATED) return 0;
    return (status & (DSBSTATUS_PLAYING | DSBSTATUS_LOOPING)) ? 1 : 0;
}

// Returns 0 when there is nothing to stop; the source is closed only while streaming.
int32_t SoundChannel::Stop() {
    if (!Bound() || !Busy()) return 0;
    buffer->Stop();
    if (streaming) source.Close();
    streaming = 0;
    started = 0;
    return 1;
}

// The listener, queried from the primary, goes first; Stop runs while the buffer still exists.
// Borrowed pointers are cleared before the owned releases below, so a shared device or primary is
// never released by a borrower.
void SoundChannel::Release() {
    if (listener) {
        listener->Release();
        listener = nullptr;
    }
    Stop();
    source.Close();
    if (primaryBorrowed) {
        primary = nullptr;
        primaryBorrowed = 0;
    }
    if (buffer) {
        buffer->Release();
        buffer = nullptr;
    }
    if (buffer3d) {
        buffer3d->Release();
        buffer3d = nullptr;
    }
    if (primary) {
        primary->Stop();
        primary->Release();
        primary = nullptr;
    }
    if (deviceBorrowed) {
        device = nullptr;
        deviceBorrowed = 0;
    }
    if (device) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", (int)device->Release());
        OutputDebugStringA(text);
        device = nullptr;
    }
}

// With force set the volume is applied even while idle; otherwise only to a busy channel.
int32_t SoundChannel::ApplyLevel(int32_t newLevel, int32_t force) {
    if (!Bound()) return 0;
    if (!force && !Busy()) return 0;
    buffer->SetVolume(LevelToVolume(newLevel));
    return 1;
}

// The level is remembered even while idle and reaches the buffer only while busy.
int32_t SoundChannel::SetLevel(int32_t newLevel) {
    level = newLevel;
    if (Busy()) ApplyLevel(newLevel, 0);
    return 1;
}

// With ms 0 the target applies at once and fadeRemaining stays 0, which FadeStep treats as no
// fade.
int32_t SoundChannel::StartFade(int32_t target, int32_t ms) {
    stopAtFadeEnd = 0;
    fadeTarget = target;
    fadeRemaining = ms;
    fadeLastTick = GetTickCount();
    if (ms == 0) {
        level = target;
        if (Busy()) ApplyLevel(target, 0);
    }
    return 1;
}

void SoundChannel::CancelFade() {
    fadeTarget = level;
    stopAtFadeEnd = 0;
    fadeRemaining = 0;
}

int32_t SoundChannel::FadeOut() {
    fadeTarget = kLevelSilent;
    fadeRemaining = kFadeMs;
    fadeLastTick = GetTickCount();
    stopAtFadeEnd = 1;
    return 1;
}

// The 1 ms floor keeps a zero length from taking StartFade's immediate path, where stopAtFadeEnd
// would never be acted on.
int32_t SoundChannel::FadeOutOver(int32_t ms) {
    if (ms < 1) ms = 1;
    if (ms > kFadeLimitMs) ms = kFadeLimitMs;
    StartFade(kLevelSilent, ms);
    stopAtFadeEnd = 1;
    return 1;
}

// For level 0, target 10000, 1000 ms remaining and 100 ms elapsed: step 10000 * 100 / 1000 = 1000,
// so the level becomes 1000 and 900 ms remain.
FadeStepResult SoundChannel::FadeStep() {
    if (fadeRemaining == 0) return kFadeGoOn;
    uint32_t now = GetTickCount();
    int32_t elapsed = (int32_t)(now - fadeLastTick);
    // 64 bits: levels and times are whatever the caller gave, so the 32-bit
    // differences and products may not fit; where they do, the results are
    // those of 32-bit arithmetic.
    int64_t left = (int64_t)fadeRemaining - elapsed;
    fadeLastTick = now;
    if (left <= 0) {
        fadeRemaining = 0;
        if (stopAtFadeEnd) {
            Stop();
            return kFadeStopped;
        }
        SetLevel(fadeTarget);
        return kFadeGoOn;
    }
    int64_t step = ((int64_t)fadeTarget - level) * elapsed / fadeRemaining;
    int64_t newLevel = (int64_t)level + step;
    // The level moves towards the target and never past it.
    int64_t low = fadeTarget < level ? fadeTarget : level;
    int64_t high = fadeTarget < level ? level : fadeTarget;
    if (newLevel < low) newLevel = low;
    if (newLevel > high) newLevel = high;
    // A negative elapsed time, from a tick difference above INT32_MAX, can push left past the
    // 32-bit range.
    fadeRemaining = left > INT32_MAX ? INT32_MAX : (int32_t)left;
    SetLevel((int32_t)newLevel);
    return kFadeGoOn;
}

// Any channel count above one becomes stereo; the byte rate follows from the frame size, so 4-byte
// frames at 44100 Hz give 176400.
void SoundChannel::FormatFromHeader(const WavHeader& header) {
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = header.channels > 1 ? 2 : 1;
    format.nSamplesPerSec = header.samplesPerSec;
    format.nBlockAlign = header.blockAlign;
    format.wBitsPerSample = header.bitsPerSample;
    format.nAvgBytesPerSec = header.blockAlign * header.samplesPerSec;
    format.cbSize = 0;
}

// The first interface is dropped after the query for the version-8 one, so buffer holds the only
// reference and is null on any failure.
int32_t SoundChannel::CreateBuffer(const DSBUFFERDESC& desc, SharedSamples* samples) {
    IDirectSoundBuffer* first = nullptr;
    void* b8 = nullptr;
    HRESULT hr = samples ? device->CreateSoundBufferOver(&desc, samples, &first)
                         : device->CreateSoundBuffer(&desc, &first, nullptr);
    if (SUCCEEDED(hr) && first) {
        first->QueryInterface(IID_IDirectSoundBuffer8, &b8);
        first->Release();
    }
    buffer = (IDirectSoundBuffer8*)b8;
    return b8 ? 1 : 0;
}
