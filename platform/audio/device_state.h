// The software audio device's records, shared by the device, buffer, 3D,
// voice, mixer and inspection files. Not for use outside platform/audio/.
//
// Every record lives in a fixed table. Interface objects are embedded in their
// record, so a pointer handed to the client stays valid for as long as the
// record is referenced.
//
// Two sides, and no lock that both take, so the render never waits on a game
// call:
//  - Clients: every client call and test hook holds g_dsMutex for the whole
//    call. It guards the records: their bookkeeping and the client's view of
//    each buffer (playing, cursor, levels, 3D settings).
//  - The render (mixer.cpp) holds g_renderLock, which no client takes, for one
//    call. It owns what it plays from: its copy of each buffer's settings and
//    the exact play position.
// Clients hand their settings over by posting them whole to a Mailbox: the
// render takes the latest complete post, never a half-written one, and
// neither side waits. The render hands back each buffer's cursor, and whether
// it ended, in one atomic word per buffer (g_played). The playing set, one
// atomic bit per buffer, tells the render which mailboxes to look at.
// A client that frees or rewrites samples the render may be reading waits
// until no render that could still read them is in progress
// (Ds_WaitForRender), and so does one that stops a playing buffer or reads
// its cursors, so that no cursor it sees is behind what a render has played:
// the game may wait on the render, never the other way.
// Lock order: g_dsMutex, then the capture's lock (output_capture.cpp); the
// render takes only g_renderLock, then the capture's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include "platform/audio/dsound.h"
#include "platform/audio/resampler.h"
#include "platform/audio/system_dsound.h"
#include "common/thread_safety.h"

extern Mutex g_dsMutex;
extern Mutex g_renderLock;

// The latest complete value from one writer (a client) to one reader (the
// render), neither of them waiting: three copies, one the writer fills, one
// the reader reads, one between them; a post and a take swap copies with the
// one between.
template <typename T>
class Mailbox {
public:
    void Post(const T& value) REQUIRES(g_dsMutex) {
        copy_[back_] = value;
        back_ = (uint8_t)(middle_.exchange((uint8_t)(back_ | kFresh)) & kIndex);
    }
    // True when a post newer than Latest() was taken.
    bool Take() REQUIRES(g_renderLock) {
        if (!(middle_.load() & kFresh)) return false;
        front_ = (uint8_t)(middle_.exchange(front_) & kIndex);
        return true;
    }
    const T& Latest() const REQUIRES(g_renderLock) { return copy_[front_]; }

private:
    static constexpr uint8_t kIndex = 3, kFresh = 4;
    T copy_[3] = {};
    std::atomic<uint8_t> middle_{1};
    uint8_t back_ GUARDED_BY(g_dsMutex) = 0;
    uint8_t front_ GUARDED_BY(g_renderLock) = 2;
};

constexpr int kMaxDevices = 4;
constexpr int kMaxBuffers = 256;
constexpr int kDefaultHardwareVoices = 64;
constexpr DWORD kMinFrequency = 100;
constexpr DWORD kMaxFrequency = 200000;

// What the render plays a secondary buffer from: the client's latest word.
struct VoiceMail {
    // Fixed while the buffer lives, but for data, which changes once when
    // shared samples become the buffer's own.
    const uint8_t* data;
    DWORD frames;
    WAVEFORMATEX format;
    DWORD flags;
    int device;
    bool playing;
    bool looping;
    // Counts of the client's starts (a new one is heard at its level at
    // once), of its Play calls (a new one plays again a buffer that the
    // render ended before it took the call), of its SetCurrentPosition calls
    // (a new one puts the render at `frame`), and of every start, stop, play
    // and move, which the render reports back as seen in g_played.
    uint32_t starts;
    uint32_t plays;
    uint32_t moves;
    uint32_t changes;
    DWORD frame;
    LONG volume;
    LONG pan;
    DS3DBUFFER params3d;  // in force
};

// What the render mixes a device with.
struct DeviceMail {
    int primary;  // index in g_buffers, or -1
    DWORD primaryFlags;
    LONG primaryVolume;
    LONG primaryPan;
    DS3DLISTENER listener;  // in force
    Resampler resampler;
};

// The render's report on a secondary buffer: its cursor, the count of the
// client's changes it had seen, and whether a one-shot play ended.
inline uint64_t Played_Word(DWORD frame, uint32_t changes, bool ended) {
    return (uint64_t)frame | (uint64_t)(changes & 0x7FFFFFFFu) << 32 | (uint64_t)ended << 63;
}
inline DWORD Played_Frame(uint64_t w) { return (DWORD)w; }
// Whether the report was made after the render had seen the client's
// changes up to `changes` (counted as the word holds them, in 31 bits).
inline bool Played_Saw(uint64_t w, uint32_t changes) {
    return ((uint32_t)(w >> 32) & 0x7FFFFFFFu) == (changes & 0x7FFFFFFFu);
}
inline bool Played_Ended(uint64_t w) { return (w >> 63) != 0; }

struct DsBufferState {
    bool used GUARDED_BY(g_dsMutex);  // slot holds a buffer
    bool dead GUARDED_BY(g_dsMutex);  // its device was released: every call fails
    bool primary GUARDED_BY(g_dsMutex);
    int device GUARDED_BY(g_dsMutex);       // index in g_devices
    uint64_t serial GUARDED_BY(g_dsMutex);  // creation order
    ULONG refs GUARDED_BY(g_dsMutex);
    DWORD flags GUARDED_BY(g_dsMutex);
    DWORD bytes GUARDED_BY(g_dsMutex);
    WAVEFORMATEX format GUARDED_BY(g_dsMutex);
    GUID algorithm GUARDED_BY(g_dsMutex);
    uint8_t* data GUARDED_BY(g_dsMutex);  // secondary only; its bytes: see Unlock
    // Non-null: data are these shared samples' bytes, read-only; the first
    // Unlock swaps in a private copy.
    SharedSamples* shared GUARDED_BY(g_dsMutex);
    DWORD frames GUARDED_BY(g_dsMutex);  // whole frames in data

    // The client's view. A secondary plays exactly while it is in the playing
    // set; one that the render reports ended leaves it at the next Ds_Sync.
    bool playing GUARDED_BY(g_dsMutex);
    bool looping GUARDED_BY(g_dsMutex);
    bool lost GUARDED_BY(g_dsMutex);
    bool terminated GUARDED_BY(g_dsMutex);
    bool holdsVoice GUARDED_BY(g_dsMutex);  // a hardware voice is placed on it
    DWORD playFlags GUARDED_BY(g_dsMutex);
    DWORD frame GUARDED_BY(g_dsMutex);      // the play cursor as last set or reported
    uint32_t starts GUARDED_BY(g_dsMutex);  // see VoiceMail
    uint32_t plays GUARDED_BY(g_dsMutex);
    uint32_t moves GUARDED_BY(g_dsMutex);
    uint32_t changes GUARDED_BY(g_dsMutex);

    LONG volume GUARDED_BY(g_dsMutex);
    LONG pan GUARDED_BY(g_dsMutex);
    DS3DBUFFER params3d GUARDED_BY(g_dsMutex);    // in force
    DS3DBUFFER deferred3d GUARDED_BY(g_dsMutex);  // waiting for CommitDeferredSettings
    bool hasDeferred3d GUARDED_BY(g_dsMutex);

    // Lock hands out a staging copy; Unlock writes it back.
    uint8_t* staging GUARDED_BY(g_dsMutex);
    bool locked GUARDED_BY(g_dsMutex);
    DWORD lockOffset GUARDED_BY(g_dsMutex);
    DWORD lockBytes1 GUARDED_BY(g_dsMutex);
    DWORD lockBytes2 GUARDED_BY(g_dsMutex);
    DWORD writtenPlaying GUARDED_BY(g_dsMutex);  // bytes written back while it played (tests)

    // On the system's DirectSound (see system_dsound.h): the system's buffer
    // and its 3D buffer or listener, which every call that reaches the sound
    // card is handed on to; null on the software device. Released with the
    // record, or when its device goes.
    const SystemDsOps* sys GUARDED_BY(g_dsMutex);
    void* sysBuffer GUARDED_BY(g_dsMutex);
    void* sys3d GUARDED_BY(g_dsMutex);

    IDirectSoundBuffer buffer;
    IDirectSound3DBuffer buffer3d;
    IDirectSound3DListener listener;
};

struct DsDeviceState {
    bool used GUARDED_BY(g_dsMutex);
    uint64_t serial GUARDED_BY(g_dsMutex);
    ULONG refs GUARDED_BY(g_dsMutex);
    HWND window GUARDED_BY(g_dsMutex);
    DWORD level GUARDED_BY(g_dsMutex);            // cooperative level, 0 before the first call
    int primary GUARDED_BY(g_dsMutex);            // index in g_buffers, or -1
    DS3DLISTENER listener GUARDED_BY(g_dsMutex);  // in force
    DS3DLISTENER deferredListener GUARDED_BY(g_dsMutex);
    bool hasDeferredListener GUARDED_BY(g_dsMutex);
    Resampler resampler GUARDED_BY(g_dsMutex);     // TONE_RESAMPLER when the device was made
    const SystemDsOps* sys GUARDED_BY(g_dsMutex);  // the system's device plays, or null
    void* sysDevice GUARDED_BY(g_dsMutex);
    IDirectSound8 device;
};

extern DsDeviceState g_devices[kMaxDevices];
extern DsBufferState g_buffers[kMaxBuffers];
extern int g_hardwareVoices GUARDED_BY(g_dsMutex);

// Between the two sides (see above), by slot of g_devices and g_buffers.
extern Mailbox<DeviceMail> g_deviceMail[kMaxDevices];
extern Mailbox<VoiceMail> g_voiceMail[kMaxBuffers];
extern std::atomic<uint64_t> g_played[kMaxBuffers];  // Played_Word
// The playing set: one bit per slot of g_buffers, written by clients, so the
// render visits the playing secondaries in slot order without scanning every
// record.
extern std::atomic<uint64_t> g_playingSlots[kMaxBuffers / 64];
// Odd while a render is in progress; moved by the render at its start and end.
extern std::atomic<uint64_t> g_renderEpoch;
// Moved by every write into a playing buffer's samples, after the bytes; read
// by the render at its start, so what a client wrote ahead of the cursor
// before a render began is what that render reads.
extern std::atomic<uint64_t> g_playingWrites;

// Hands a buffer's settings (or a primary's, its device's) to the render.
void Ds_Post(DsBufferState* b) REQUIRES(g_dsMutex);
void Ds_PostDevice(int device) REQUIRES(g_dsMutex);
// Takes in what the render reports of a playing secondary: its cursor, and
// its end, which stops it (and frees a deferred buffer's voice).
void Ds_Sync(DsBufferState* b) REQUIRES(g_dsMutex);
// Returns once no render that began before this call is still in progress.
void Ds_WaitForRender();
// Starts or stops a secondary, keeping the playing set in step.
void Ds_SetPlaying(DsBufferState* b, bool playing) REQUIRES(g_dsMutex);

// Forced failures (DsTest_FailNext), each consumed by its next call.
extern bool g_failNext[5] GUARDED_BY(g_dsMutex);
bool Ds_TakeFailure(int point) REQUIRES(g_dsMutex);
void Ds_ClearCreatedRecord() REQUIRES(g_dsMutex);

// Gives a record's system objects back (nothing on the software device).
void Ds_ReleaseSystem(DsBufferState* b) REQUIRES(g_dsMutex);

// Default 3D records, as a fresh buffer or listener has them.
DS3DBUFFER Ds_Default3DBuffer();
DS3DLISTENER Ds_DefaultListener();

// The one reference count of a buffer's record, behind all its interfaces.
HRESULT Ds_QueryInterface(DsBufferState* b, REFIID iid, void** out) EXCLUDES(g_dsMutex);
ULONG Ds_AddRef(DsBufferState* b) EXCLUDES(g_dsMutex);
ULONG Ds_Release(DsBufferState* b) EXCLUDES(g_dsMutex);

// A buffer's record gives out every reference when its count reaches zero; a
// device's release leaves its buffers as dead records. Samples are freed
// once no render can be reading them.
void Ds_FreeBuffer(DsBufferState* b) REQUIRES(g_dsMutex);
// Hardware voices: the count in use, and placing or freeing one on a buffer.
int Ds_VoicesInUse() REQUIRES(g_dsMutex);
void Ds_DropVoice(DsBufferState* b) REQUIRES(g_dsMutex);
// Places a deferred buffer at Play; false when it must be refused.
bool Ds_PlaceDeferred(DsBufferState* b, DWORD playFlags) REQUIRES(g_dsMutex);
// Stops a buffer and frees its voice (terminated marks voice stealing); the
// cursor is where the render leaves it, which may mean waiting for a render
// in progress.
void Ds_StopBuffer(DsBufferState* b, bool terminated) REQUIRES(g_dsMutex);
DWORD Ds_StatusOf(DsBufferState* b) REQUIRES(g_dsMutex);
DWORD Ds_BlockAlign(const DsBufferState* b) REQUIRES(g_dsMutex);

// A valid PCM format for a buffer: 8 or 16 bits, 1 or 2 channels, a block
// align that matches, a rate in range. DS_OK or the error to return.
HRESULT Ds_CheckPcmFormat(const WAVEFORMATEX* format);

// The capture of rendered frames (tests); called by the render.
void Capture_Append(const int16_t* frames, size_t count) REQUIRES(g_renderLock);

// Opens the default output unless one is open for the clock's current mode
// (virtual or real). Called by device creation, outside the device lock.
bool AudioOutput_EnsureOpen() EXCLUDES(g_dsMutex);
