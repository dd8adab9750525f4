// One playback unit: a secondary buffer with its level, fade and 3D state,
// and the source that feeds it. The engine has 27 for its whole life: the
// device channel (device, primary buffer, listener), two BGM slots and 24
// effect channels.
#pragma once

#include <cstdint>

#include "platform/audio/dsound.h"
#include "platform/win_types.h"
#include "sources/sound_source.h"

constexpr int32_t kLevelFull = 0;
constexpr int32_t kLevelSilent = 10000;
constexpr int32_t kFadeMs = 1000;        // IFadeOut, IPlayFade and IPlayFadeB
constexpr int32_t kFadeLimitMs = 60000;  // IFadeOutEx's longest fade
// A BGM slot streams through a looping buffer of three thirds, each one
// second of its format (nAvgBytesPerSec bytes); a start fills the first two.
constexpr uint32_t kBgmThirds = 3;
constexpr uint32_t kBgmThirdsFilledAtStart = 2;
// Refills waiting to be written whole; more are finished at once.
constexpr uint32_t kBgmPendingFills = 4;

// The placement flag of a new buffer by an ISetMem mode: 2 hardware, 1
// software, any other value the given default.
DWORD PlacementFlag(int32_t mode, DWORD otherwise);

// Level (0 full .. 10000 silent) to buffer volume in hundredths of a decibel:
// the attenuation follows the cube of the level, computed in single precision.
LONG LevelToVolume(int32_t level);

enum FadeStepResult { kFadeGoOn, kFadeStopped };

// A start that fails says why on the debugger output, one line naming the
// file: "tonecore: cannot play NAME: REASON". Results stay as they are.
void Channel_ReportFailedStart(const char* name, const char* reason);
// Tools and tests: called with each failed start's sound name (as the caller
// gave it) and reason, on the thread that tried it (the caller's, or the
// tick's for a queued start), so that nothing need read the line. Null: none.
typedef void (*Channel_FailureObserverFn)(const char* name, const char* reason);
void Channel_SetFailureObserver(Channel_FailureObserverFn observer);
// The same for a sound whose buffer could not be made: its format (the
// 44-byte header) named, and whether the engine plays such a format at all.
void Channel_ReportNoBuffer(const char* name, const WavHeader& header);

struct SoundChannel {
    // A BGM slot's music; effect channels play from the effect cache.
    SoundSource source;
    float position[3];
    float velocity[3];
    float scale;
    int32_t soft3d;
    int32_t streaming;
    int32_t started;
    int32_t loop;
    int32_t loopEnd;
    int32_t loopStart;
    int32_t endOffset;
    int32_t level;
    int32_t stopAtFadeEnd;
    int32_t fadeTarget;
    uint32_t fadeLastTick;
    int32_t fadeRemaining;
    // The third whose entry by the play cursor asks for the next refill.
    int32_t armed[kBgmThirds];
    WAVEFORMATEX format;
    uint32_t lastPlayCursor;
    // A non-looping stream whose data has all been written plays on until the
    // cursor has passed its last byte: the bytes still to play, and a flag.
    int32_t draining;
    int32_t drainLeft;
    // Where each third's audio came from, for positions: the buffer offset
    // and source position of the refill that wrote it, and the loop then.
    struct ThirdOrigin {
        uint32_t offset;
        uint32_t from;
        uint32_t loopFrom;
        uint32_t end;
        int32_t loop;
    } thirdOrigin[kBgmThirds];
    // Refills are written a piece per tick, in order, ahead of the cursor: one
    // refill (two seconds at a start) decoded in a single tick would hold the
    // tick up. Each is the region it covers, the bytes written so far, and
    // the source position it began reading at.
    struct PendingFill {
        uint32_t offset;
        uint32_t bytes;
        uint32_t done;
        uint32_t from;
    } fills[kBgmPendingFills];
    uint32_t fillCount;
    IDirectSound8* device;
    int32_t deviceBorrowed;
    IDirectSoundBuffer* primary;
    int32_t primaryBorrowed;
    IDirectSoundBuffer8* buffer;
    IDirectSound3DBuffer8* buffer3d;
    IDirectSound3DListener8* listener;

    int32_t Bind(HWND window, IDirectSound8* sharedDevice, IDirectSoundBuffer* sharedPrimary);
    void SetCooperativeLevel(HWND window);
    int32_t Busy();
    int32_t Stop();
    void Release();
    int32_t ApplyLevel(int32_t level, int32_t force);
    int32_t SetLevel(int32_t level);
    int32_t StartFade(int32_t target, int32_t ms);
    void CancelFade();
    int32_t FadeOut();
    // Fades out over ms (1 ms to a minute), then stops.
    int32_t FadeOutOver(int32_t ms);
    FadeStepResult FadeStep();
    // Sets format from a sound's header: PCM, mono or stereo, the header's
    // rate, block align and bits.
    void FormatFromHeader(const WavHeader& header);
    // Creates a secondary buffer and keeps its buffer-8 interface in buffer;
    // 0 when either step fails (buffer stays null).
    // samples: the buffer plays them in place instead of bytes of its own.
    int32_t CreateBuffer(const DSBUFFERDESC& desc, SharedSamples* samples = nullptr);
    bool Bound() const { return device && primary && buffer; }
};
