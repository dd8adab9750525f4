// The software audio device's records, shared by the device, buffer, 3D,
// voice, mixer and inspection files. Not for use outside platform/audio/.
//
// Every record lives in a fixed table. Interface objects are embedded in their
// record, so a pointer handed to the client stays valid for as long as the
// record is referenced.
//
// Two locks, always taken in this order:
//  - g_dsMutex, the interface lock: every client call and test hook holds it
//    for the whole call; it guards the records' bookkeeping.
//  - g_mixLock, the render's lock: the render holds it (and only it) for one
//    call; client calls take it briefly, inside g_dsMutex, to read or write the
//    fields the render shares (play state, cursors, levels, 3D settings). They
//    never allocate or free under it, and step aside while a render waits, so
//    the render queues behind at most one such short section. The one longer
//    section is Unlock's copy into a buffer that is playing.
// Fields marked with neither are set when the record is made and stay fixed
// while the render can see it (a buffer leaves the playing set, under both
// locks, before its samples are freed).
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include "platform/audio/dsound.h"
#include "platform/audio/resampler.h"
#include "platform/thread_safety.h"

// The render's lock; see above. It inherits priority, so a client preempted
// inside its short section runs at the render's priority until it leaves it.
class CAPABILITY("mutex") MixLock {
public:
    MixLock();
    void LockForRender() ACQUIRE();
    void Lock() ACQUIRE();
    void Unlock() RELEASE();
    // Client sections entered so far (read under the lock). While it stands
    // still, nothing the render reads from the records has changed.
    uint64_t ClientSections() const { return clientSections_; }

private:
    pthread_mutex_t mutex_;
    std::atomic<int> renderWaiting_{0};
    uint64_t clientSections_ = 0;  // moved by Lock, under the lock
};

class SCOPED_CAPABILITY MixHold {
public:
    explicit MixHold(MixLock& m) ACQUIRE(m) : m_(m) { m_.Lock(); }
    ~MixHold() RELEASE() { m_.Unlock(); }
    MixHold(const MixHold&) = delete;
    MixHold& operator=(const MixHold&) = delete;

private:
    MixLock& m_;
};

class SCOPED_CAPABILITY RenderHold {
public:
    explicit RenderHold(MixLock& m) ACQUIRE(m) : m_(m) { m_.LockForRender(); }
    ~RenderHold() RELEASE() { m_.Unlock(); }
    RenderHold(const RenderHold&) = delete;
    RenderHold& operator=(const RenderHold&) = delete;

private:
    MixLock& m_;
};

extern Mutex g_dsMutex;
extern MixLock g_mixLock;

constexpr int kMaxDevices = 4;
constexpr int kMaxBuffers = 256;
constexpr int kDefaultHardwareVoices = 64;
constexpr DWORD kMinFrequency = 100;
constexpr DWORD kMaxFrequency = 200000;

struct DsBufferState {
    bool used GUARDED_BY(g_dsMutex);  // slot holds a buffer
    bool dead GUARDED_BY(g_dsMutex);  // its device was released: every call fails
    bool primary GUARDED_BY(g_dsMutex);
    int device;  // index in g_devices
    uint64_t serial GUARDED_BY(g_dsMutex);  // creation order
    ULONG refs GUARDED_BY(g_dsMutex);
    DWORD flags;
    DWORD bytes GUARDED_BY(g_dsMutex);
    WAVEFORMATEX format;  // a primary's changes by SetFormat; the render reads only secondaries'
    GUID algorithm GUARDED_BY(g_dsMutex);
    uint8_t* data;  // secondary only; its bytes: see Unlock
    // Non-null: data are these shared samples' bytes, read-only; the first
    // Unlock swaps in a private copy (under both locks).
    SharedSamples* shared GUARDED_BY(g_dsMutex);
    DWORD frames;   // whole frames in data

    bool playing GUARDED_BY(g_mixLock);  // a secondary plays exactly while it is in the playing set
    bool looping GUARDED_BY(g_mixLock);
    bool lost GUARDED_BY(g_dsMutex);
    bool terminated GUARDED_BY(g_dsMutex);
    bool holdsVoice GUARDED_BY(g_mixLock);  // a hardware voice is placed on it
    DWORD playFlags GUARDED_BY(g_dsMutex);
    // Play position: a frame and a remainder in 1/44100 of a frame, so a
    // buffer at any whole rate moves by exactly rate × seconds frames.
    DWORD frame GUARDED_BY(g_mixLock);
    DWORD sub GUARDED_BY(g_mixLock);

    LONG volume GUARDED_BY(g_mixLock);
    LONG pan GUARDED_BY(g_mixLock);
    DS3DBUFFER params3d GUARDED_BY(g_mixLock);    // in force
    // The render's own: the gains applied at the end of its last call, the
    // levels they move towards, and the output frames left to get there.
    bool gainsSet GUARDED_BY(g_mixLock);  // false until the first render after a start
    float gainL GUARDED_BY(g_mixLock);
    float gainR GUARDED_BY(g_mixLock);
    float targetL GUARDED_BY(g_mixLock);
    float targetR GUARDED_BY(g_mixLock);
    uint32_t rampLeft GUARDED_BY(g_mixLock);
    DS3DBUFFER deferred3d GUARDED_BY(g_dsMutex);  // waiting for CommitDeferredSettings
    bool hasDeferred3d GUARDED_BY(g_dsMutex);

    // Lock hands out a staging copy; Unlock writes it back.
    uint8_t* staging GUARDED_BY(g_dsMutex);
    bool locked GUARDED_BY(g_dsMutex);
    DWORD lockOffset GUARDED_BY(g_dsMutex);
    DWORD lockBytes1 GUARDED_BY(g_dsMutex);
    DWORD lockBytes2 GUARDED_BY(g_dsMutex);

    IDirectSoundBuffer buffer;
    IDirectSound3DBuffer buffer3d;
    IDirectSound3DListener listener;
};

struct DsDeviceState {
    bool used GUARDED_BY(g_dsMutex);
    uint64_t serial GUARDED_BY(g_dsMutex);
    ULONG refs GUARDED_BY(g_dsMutex);
    HWND window GUARDED_BY(g_dsMutex);
    DWORD level GUARDED_BY(g_dsMutex);  // cooperative level, 0 before the first call
    int primary GUARDED_BY(g_mixLock);  // index in g_buffers, or -1
    DS3DLISTENER listener GUARDED_BY(g_mixLock);  // in force
    DS3DLISTENER deferredListener GUARDED_BY(g_dsMutex);
    bool hasDeferredListener GUARDED_BY(g_dsMutex);
    Resampler resampler;  // TONE_RESAMPLER when the device was made
    IDirectSound8 device;
};

extern DsDeviceState g_devices[kMaxDevices];
extern DsBufferState g_buffers[kMaxBuffers];
extern int g_hardwareVoices GUARDED_BY(g_dsMutex);

// The playing set: one bit per slot of g_buffers, so the render visits the
// playing secondaries in slot order without scanning every record.
extern uint64_t g_playingSlots[kMaxBuffers / 64] GUARDED_BY(g_mixLock);
// Starts or stops a secondary, keeping the playing set in step.
void Ds_SetPlaying(DsBufferState* b, bool playing) REQUIRES(g_mixLock);

// Forced failures (DsTest_FailNext), each consumed by its next call.
extern bool g_failNext[5] GUARDED_BY(g_dsMutex);
bool Ds_TakeFailure(int point) REQUIRES(g_dsMutex);
void Ds_ClearCreatedRecord() REQUIRES(g_dsMutex);

// Default 3D records, as a fresh buffer or listener has them.
DS3DBUFFER Ds_Default3DBuffer();
DS3DLISTENER Ds_DefaultListener();

// The one reference count of a buffer's record, behind all its interfaces.
HRESULT Ds_QueryInterface(DsBufferState* b, REFIID iid, void** out) EXCLUDES(g_dsMutex);
ULONG Ds_AddRef(DsBufferState* b) EXCLUDES(g_dsMutex);
ULONG Ds_Release(DsBufferState* b) EXCLUDES(g_dsMutex);

// A buffer's record gives out every reference when its count reaches zero; a
// device's release leaves its buffers as dead records. Samples are freed
// outside the render's lock.
void Ds_FreeBuffer(DsBufferState* b) REQUIRES(g_dsMutex) EXCLUDES(g_mixLock);
// Hardware voices: the count in use, and placing or freeing one on a buffer.
int Ds_VoicesInUse() REQUIRES(g_dsMutex, g_mixLock);
void Ds_DropVoice(DsBufferState* b) REQUIRES(g_mixLock);
// Places a deferred buffer at Play; false when it must be refused.
bool Ds_PlaceDeferred(DsBufferState* b, DWORD playFlags) REQUIRES(g_dsMutex, g_mixLock);
// Stops a buffer and frees its voice (terminated marks voice stealing).
void Ds_StopBuffer(DsBufferState* b, bool terminated) REQUIRES(g_dsMutex, g_mixLock);
DWORD Ds_StatusOf(const DsBufferState* b) REQUIRES(g_dsMutex, g_mixLock);
DWORD Ds_BlockAlign(const DsBufferState* b);

// A valid PCM format for a buffer: 8 or 16 bits, 1 or 2 channels, a block
// align that matches, a rate in range. DS_OK or the error to return.
HRESULT Ds_CheckPcmFormat(const WAVEFORMATEX* format);

// The capture of rendered frames (tests); called by the render.
void Capture_Append(const int16_t* frames, size_t count) REQUIRES(g_mixLock);

// Opens the default output unless one is open for the clock's current mode
// (virtual or real). Called by device creation, outside both locks.
bool AudioOutput_EnsureOpen() EXCLUDES(g_dsMutex, g_mixLock);
