// The device object: creation, cooperative level, buffer creation with the
// description checks DirectSound makes, and reference counting.
#include <cassert>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/audio/device_probe.h"
#include "platform/audio/device_state.h"
#include "common/shared_samples.h"

Mutex g_dsMutex;
Mutex g_renderLock;
DsDeviceState g_devices[kMaxDevices];
DsBufferState g_buffers[kMaxBuffers];
int g_hardwareVoices = kDefaultHardwareVoices;
Mailbox<DeviceMail> g_deviceMail[kMaxDevices];
Mailbox<VoiceMail> g_voiceMail[kMaxBuffers];
std::atomic<uint64_t> g_played[kMaxBuffers];
std::atomic<uint64_t> g_playingSlots[kMaxBuffers / 64];
std::atomic<uint64_t> g_renderEpoch;
std::atomic<uint64_t> g_playingWrites;
bool g_failNext[5];

static uint64_t s_serial GUARDED_BY(g_dsMutex) = 0;

using Hold = MutexHold;

void Ds_Post(DsBufferState* b) {
    if (b->primary) {
        if (!b->dead) Ds_PostDevice(b->device);
        return;
    }
    VoiceMail m;
    m.data = b->data;
    m.frames = b->frames;
    m.format = b->format;
    m.flags = b->flags;
    m.device = b->device;
    m.playing = b->playing;
    m.looping = b->looping;
    m.starts = b->starts;
    m.plays = b->plays;
    m.moves = b->moves;
    m.changes = b->changes;
    m.frame = b->frame;
    m.volume = b->volume;
    m.pan = b->pan;
    m.params3d = b->params3d;
    g_voiceMail[b - g_buffers].Post(m);
}

void Ds_PostDevice(int device) {
    const DsDeviceState& d = g_devices[device];
    DeviceMail m;
    m.primary = d.used ? d.primary : -1;
    const DsBufferState* p = m.primary < 0 ? nullptr : &g_buffers[m.primary];
    m.primaryFlags = p ? p->flags : 0;
    m.primaryVolume = p ? p->volume : 0;
    m.primaryPan = p ? p->pan : 0;
    m.listener = d.listener;
    m.resampler = d.resampler;
    g_deviceMail[device].Post(m);
}

void Ds_Sync(DsBufferState* b) {
    if (b->primary || !b->playing) return;
    uint64_t w = g_played[b - g_buffers].load(std::memory_order_acquire);
    // A report from before the client's latest start, stop or move says
    // nothing about the buffer as the client now has it.
    if (!Played_Saw(w, b->changes)) return;
    b->frame = Played_Frame(w);
    // The render reports a cursor inside the buffer the client has.
    assert(b->frames == 0 ? b->frame == 0 : b->frame < b->frames);
    if (Played_Ended(w)) Ds_StopBuffer(b, false);
}

// A render takes tens of microseconds: a few yields mostly cover it. Then
// the client sleeps, so that one running at a higher real-time priority than
// the render, on the render's processor, lets it finish.
void Ds_WaitForRender() {
    uint64_t epoch = g_renderEpoch.load();
    if (!(epoch & 1)) return;
    for (int turn = 0; g_renderEpoch.load() == epoch; turn++) {
        if (turn < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

void Ds_SetPlaying(DsBufferState* b, bool playing) {
    if (b->primary) {  // the device's own mix: nothing for the render to play
        b->playing = playing;
        return;
    }
    if (playing != b->playing) {
        b->changes++;
        if (playing) b->starts++;
    }
    b->playing = playing;
    int slot = (int)(b - g_buffers);
    uint64_t bit = (uint64_t)1 << (slot % 64);
    // The render finds the settings posted before the bit that sends it there.
    Ds_Post(b);
    if (playing)
        g_playingSlots[slot / 64].fetch_or(bit);
    else
        g_playingSlots[slot / 64].fetch_and(~bit);
}

bool Ds_TakeFailure(int point) {
    if (!g_failNext[point]) return false;
    g_failNext[point] = false;
    return true;
}

DS3DBUFFER Ds_Default3DBuffer() {
    DS3DBUFFER p{};
    p.dwSize = sizeof(DS3DBUFFER);
    p.dwInsideConeAngle = DS3D_DEFAULTCONEANGLE;
    p.dwOutsideConeAngle = DS3D_DEFAULTCONEANGLE;
    p.vConeOrientation = {0.0f, 0.0f, 1.0f};
    p.flMinDistance = 1.0f;
    p.flMaxDistance = 1000000000.0f;
    p.dwMode = DS3DMODE_NORMAL;
    return p;
}

DS3DLISTENER Ds_DefaultListener() {
    DS3DLISTENER p{};
    p.dwSize = sizeof(DS3DLISTENER);
    p.vOrientFront = {0.0f, 0.0f, 1.0f};
    p.vOrientTop = {0.0f, 1.0f, 0.0f};
    p.flDistanceFactor = 1.0f;
    p.flRolloffFactor = 1.0f;
    p.flDopplerFactor = 1.0f;
    return p;
}

HRESULT Ds_CheckPcmFormat(const WAVEFORMATEX* f) {
    if (!f) return DSERR_INVALIDPARAM;
    if (f->wFormatTag != WAVE_FORMAT_PCM) return DSERR_BADFORMAT;
    if (f->nChannels != 1 && f->nChannels != 2) return DSERR_BADFORMAT;
    if (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) return DSERR_BADFORMAT;
    if (f->nBlockAlign != f->nChannels * f->wBitsPerSample / 8) return DSERR_INVALIDPARAM;
    if (f->nSamplesPerSec < kMinFrequency || f->nSamplesPerSec > kMaxFrequency) return DSERR_INVALIDPARAM;
    return DS_OK;
}

DWORD Ds_BlockAlign(const DsBufferState* b) { return b->format.nBlockAlign ? b->format.nBlockAlign : 1; }

// Gives up a buffer's samples: its own are freed, shared ones lose a reference.
static void FreeSamples(DsBufferState* b) REQUIRES(g_dsMutex) {
    if (b->shared)
        SharedSamples_Release(b->shared);
    else
        std::free(b->data);
    b->shared = nullptr;
    b->data = nullptr;
}

void Ds_ReleaseSystem(DsBufferState* b) {
    if (!b->sys) return;
    if (b->sys3d) b->sys->release(b->sys3d);
    if (b->sysBuffer) b->sys->release(b->sysBuffer);
    b->sys3d = nullptr;
    b->sysBuffer = nullptr;
}

void Ds_FreeBuffer(DsBufferState* b) {
    Ds_ReleaseSystem(b);
    Ds_SetPlaying(b, false);
    Ds_DropVoice(b);
    if (b->primary && !b->dead) {
        g_devices[b->device].primary = -1;
        Ds_PostDevice(b->device);
    }
    Ds_WaitForRender();
    FreeSamples(b);
    std::free(b->staging);
    b->used = false;
    b->staging = nullptr;
}

// Frees a device: its buffers stay as dead records until their own release,
// so pointers the client still holds never dangle.
static void FreeDevice(DsDeviceState* d) REQUIRES(g_dsMutex) {
    int index = (int)(d - g_devices);
    for (DsBufferState& b : g_buffers) {
        if (!b.used || b.dead || b.device != index) continue;
        Ds_SetPlaying(&b, false);
        Ds_DropVoice(&b);
    }
    d->used = false;
    Ds_PostDevice(index);
    Ds_WaitForRender();
    for (DsBufferState& b : g_buffers) {
        if (!b.used || b.dead || b.device != index) continue;
        FreeSamples(&b);
        // The system's buffers go before its device.
        Ds_ReleaseSystem(&b);
        // A staging copy the client may still be writing into stays until
        // the buffer's own release.
        b.dead = true;
    }
    if (d->sys) d->sys->release(d->sysDevice);
    d->sysDevice = nullptr;
}

HRESULT DirectSoundCreate8(const GUID* device, IDirectSound8** out, void* outer) {
    if (!out) return DSERR_INVALIDPARAM;
    *out = nullptr;
    if (outer) return DSERR_INVALIDPARAM;  // no aggregation
    if (device && !IsEqualGUID(*device, GUID_NULL)) return DSERR_NODRIVER;
    {
        Hold hold(g_dsMutex);
        if (Ds_TakeFailure(DS_FAIL_CREATE_DEVICE)) return DSERR_NODRIVER;
    }
    // The output is opened outside the device mutex: its sink may render.
    if (!AudioOutput_EnsureOpen()) return DSERR_NODRIVER;
    // On the system's DirectSound, the system's device answers beneath ours.
    const SystemDsOps* sys = AudioOutput_System();
    void* sysDevice = nullptr;
    if (sys) {
        HRESULT hr = sys->createDevice(&sysDevice);
        if (FAILED(hr)) return hr;
    }
    // Outside the locks too: the filters take milliseconds to work out once.
    Resampler resampler = Resampler_FromEnvironment();
    if (resampler != kResampleLinear) Resampler_Prepare();

    Hold hold(g_dsMutex);
    for (DsDeviceState& d : g_devices) {
        if (d.used) continue;
        d = DsDeviceState{};
        d.used = true;
        d.serial = ++s_serial;
        d.refs = 1;
        d.primary = -1;
        d.listener = Ds_DefaultListener();
        d.deferredListener = d.listener;
        d.resampler = resampler;
        d.device.state = &d;
        d.sys = sys;
        d.sysDevice = sysDevice;
        Ds_PostDevice((int)(&d - g_devices));
        *out = &d.device;
        return DS_OK;
    }
    if (sys) sys->release(sysDevice);
    return DSERR_OUTOFMEMORY;
}

ULONG IDirectSound8::AddRef() {
    Hold hold(g_dsMutex);
    if (!state->used) return 0;
    return ++state->refs;
}

ULONG IDirectSound8::Release() {
    Hold hold(g_dsMutex);
    if (!state->used) return 0;
    ULONG left = --state->refs;
    if (left == 0) FreeDevice(state);
    return left;
}

static HWND s_lastWindow GUARDED_BY(g_dsMutex) = nullptr;
static DWORD s_lastLevel GUARDED_BY(g_dsMutex) = 0;

HRESULT IDirectSound8::SetCooperativeLevel(HWND window, DWORD level) {
    Hold hold(g_dsMutex);
    if (!state->used) return DSERR_INVALIDCALL;
    if (Ds_TakeFailure(DS_FAIL_COOPERATIVE_LEVEL)) return DSERR_GENERIC;
    if (!window || level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
    if (state->sys) {
        HRESULT hr = state->sys->setCooperativeLevel(state->sysDevice, window, level);
        if (FAILED(hr)) return hr;
    }
    state->window = window;
    state->level = level;
    s_lastWindow = window;
    s_lastLevel = level;
    return DS_OK;
}

HWND DsInspect_CooperativeWindow() {
    Hold hold(g_dsMutex);
    return s_lastWindow;
}

DWORD DsInspect_CooperativeLevel() {
    Hold hold(g_dsMutex);
    return s_lastLevel;
}

static bool KnownAlgorithm(const GUID& g) {
    return IsEqualGUID(g, DS3DALG_DEFAULT) || IsEqualGUID(g, DS3DALG_NO_VIRTUALIZATION) ||
           IsEqualGUID(g, DS3DALG_HRTF_FULL) || IsEqualGUID(g, DS3DALG_HRTF_LIGHT);
}

// The record's size as the system's 32-bit code sets it (36, or 20 for the
// older record without a 3D algorithm) or as this build lays it out.
constexpr DWORD kDescSize32 = 36;
constexpr DWORD kDescSizeOld32 = 20;
constexpr DWORD kDescSizeOld = offsetof(DSBUFFERDESC, guid3DAlgorithm);

static bool DescSizeKnown(DWORD size) {
    return size == kDescSize32 || size == kDescSizeOld32 || size == sizeof(DSBUFFERDESC) || size == kDescSizeOld;
}

static bool HasAlgorithm(const DSBUFFERDESC* desc) { return desc->dwSize >= kDescSize32; }

static DsBufferState* NewRecord(int device, DWORD flags) REQUIRES(g_dsMutex) {
    for (DsBufferState& b : g_buffers) {
        if (b.used) continue;
        // The counts go on from the slot's last buffer, so that the render
        // and its reports are never taken for this one's; the move puts the
        // render at its first frame.
        uint32_t starts = b.starts, plays = b.plays, moves = b.moves + 1, changes = b.changes + 1;
        b = DsBufferState{};
        b.starts = starts;
        b.plays = plays;
        b.moves = moves;
        b.changes = changes;
        b.used = true;
        b.device = device;
        b.serial = ++s_serial;
        b.refs = 1;
        b.flags = flags;
        b.params3d = Ds_Default3DBuffer();
        b.deferred3d = b.params3d;
        b.buffer.state = &b;
        b.buffer3d.state = &b;
        b.listener.state = &b;
        b.sys = g_devices[device].sys;
        return &b;
    }
    return nullptr;
}

// The primary buffer: one per device; asking again hands out another
// reference to the same object.
static HRESULT CreatePrimary(DsDeviceState* d, const DSBUFFERDESC* desc, IDirectSoundBuffer** out) REQUIRES(g_dsMutex) {
    if (desc->dwBufferBytes != 0 || desc->lpwfxFormat) return DSERR_INVALIDPARAM;
    if (Ds_TakeFailure(DS_FAIL_PRIMARY_BUFFER)) return DSERR_GENERIC;
    int primary = d->primary;
    if (primary >= 0) {
        DsBufferState* p = &g_buffers[primary];
        p->refs++;
        *out = &p->buffer;
        return DS_OK;
    }
    void* sysBuffer = nullptr;
    void* sys3d = nullptr;
    if (d->sys) {
        HRESULT hr = d->sys->createBuffer(d->sysDevice, desc->dwFlags, 0, nullptr, nullptr, &sysBuffer, &sys3d);
        if (FAILED(hr)) return hr;
    }
    DsBufferState* b = NewRecord((int)(d - g_devices), desc->dwFlags);
    if (!b) {
        if (sys3d) d->sys->release(sys3d);
        if (sysBuffer) d->sys->release(sysBuffer);
        return DSERR_OUTOFMEMORY;
    }
    b->sysBuffer = sysBuffer;
    b->sys3d = sys3d;
    b->primary = true;
    // What the device shows before SetFormat; the mix itself is always
    // 44100 Hz stereo 16-bit.
    b->format = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 22050, 44100, 2, 8, 0};
    d->primary = (int)(b - g_buffers);
    Ds_PostDevice(b->device);
    *out = &b->buffer;
    return DS_OK;
}

// Keeps every secondary buffer's flags, for tests reading what a start made.
constexpr int kCreatedRecord = 65536;
static DWORD s_createdFlags[kCreatedRecord] GUARDED_BY(g_dsMutex);
static int s_createdCount GUARDED_BY(g_dsMutex) = 0;

// The fields a secondary's record takes from its description.
static void DescribeSecondary(DsBufferState* b, const DSBUFFERDESC* desc) REQUIRES(g_dsMutex) {
    b->bytes = desc->dwBufferBytes;
    b->format = *desc->lpwfxFormat;
    b->format.cbSize = 0;
    b->format.nAvgBytesPerSec = b->format.nSamplesPerSec * b->format.nBlockAlign;
    if (HasAlgorithm(desc)) b->algorithm = desc->guid3DAlgorithm;
    b->frames = b->bytes / b->format.nBlockAlign;
}

// On the system's DirectSound: the system's buffer, which places itself and
// holds its own samples (shared ones are copied in, the system cannot play
// ours in place).
static HRESULT CreateSystemSecondary(DsDeviceState* d, const DSBUFFERDESC* desc, SharedSamples* samples,
                                     IDirectSoundBuffer** out) REQUIRES(g_dsMutex) {
    const SystemDsOps* sys = d->sys;
    void* buffer = nullptr;
    void* object3d = nullptr;
    const GUID* algorithm = HasAlgorithm(desc) ? &desc->guid3DAlgorithm : nullptr;
    HRESULT hr = sys->createBuffer(d->sysDevice, desc->dwFlags, desc->dwBufferBytes, desc->lpwfxFormat, algorithm,
                                   &buffer, &object3d);
    if (FAILED(hr)) return hr;
    if (samples) {
        void* p1 = nullptr;
        void* p2 = nullptr;
        uint32_t n1 = 0, n2 = 0;
        hr = sys->lock(buffer, 0, desc->dwBufferBytes, &p1, &n1, &p2, &n2, 0);
        if (SUCCEEDED(hr)) {
            std::memcpy(p1, SharedSamples_Data(samples), n1);
            if (p2) std::memcpy(p2, SharedSamples_Data(samples) + n1, n2);
            hr = sys->unlock(buffer, p1, n1, p2, n2);
        }
    }
    DsBufferState* b = SUCCEEDED(hr) ? NewRecord((int)(d - g_devices), desc->dwFlags) : nullptr;
    if (!b) {
        if (object3d) sys->release(object3d);
        sys->release(buffer);
        return FAILED(hr) ? hr : DSERR_OUTOFMEMORY;
    }
    b->sysBuffer = buffer;
    b->sys3d = object3d;
    DescribeSecondary(b, desc);
    if (s_createdCount < kCreatedRecord) s_createdFlags[s_createdCount] = desc->dwFlags;
    s_createdCount++;
    *out = &b->buffer;
    return DS_OK;
}

// A secondary buffer with samples of its own (silence), or playing shared
// samples in place.
static HRESULT CreateSecondary(DsDeviceState* d, const DSBUFFERDESC* desc, SharedSamples* samples,
                               IDirectSoundBuffer** out) REQUIRES(g_dsMutex) {
    DWORD flags = desc->dwFlags;
    if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX) return DSERR_INVALIDPARAM;
    HRESULT hr = Ds_CheckPcmFormat(desc->lpwfxFormat);
    if (FAILED(hr)) return hr;
    DWORD placements = flags & (DSBCAPS_LOCHARDWARE | DSBCAPS_LOCSOFTWARE | DSBCAPS_LOCDEFER);
    if (placements & (placements - 1)) return DSERR_INVALIDPARAM;  // at most one placement
    if (flags & DSBCAPS_CTRL3D) {
        if (desc->lpwfxFormat->nChannels != 1) return DSERR_INVALIDPARAM;
        if (flags & DSBCAPS_CTRLPAN) return DSERR_INVALIDPARAM;
        if (HasAlgorithm(desc) && !KnownAlgorithm(desc->guid3DAlgorithm)) return DSERR_INVALIDPARAM;
    }
    if (Ds_TakeFailure(DS_FAIL_SECONDARY_BUFFER)) return DSERR_OUTOFMEMORY;
    if (d->sys) return CreateSystemSecondary(d, desc, samples, out);
    if ((flags & DSBCAPS_LOCHARDWARE) && Ds_VoicesInUse() >= g_hardwareVoices) return DSERR_ALLOCATED;

    // Only read, never written, while shared: see Unlock.
    uint8_t* data =
        samples ? const_cast<uint8_t*>(SharedSamples_Data(samples)) : (uint8_t*)std::calloc(desc->dwBufferBytes, 1);
    if (!data) return DSERR_OUTOFMEMORY;
    DsBufferState* b = NewRecord((int)(d - g_devices), flags);
    if (!b) {
        if (!samples) std::free(data);
        return DSERR_OUTOFMEMORY;
    }
    if (samples) SharedSamples_Retain(samples);
    b->shared = samples;
    DescribeSecondary(b, desc);
    b->data = data;
    b->holdsVoice = (flags & DSBCAPS_LOCHARDWARE) != 0;
    Ds_Post(b);
    if (s_createdCount < kCreatedRecord) s_createdFlags[s_createdCount] = flags;
    s_createdCount++;
    *out = &b->buffer;
    return DS_OK;
}

HRESULT IDirectSound8::CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** out, void* outer) {
    if (!out) return DSERR_INVALIDPARAM;
    *out = nullptr;
    if (!desc || outer) return DSERR_INVALIDPARAM;
    if (!DescSizeKnown(desc->dwSize)) return DSERR_INVALIDPARAM;
    Hold hold(g_dsMutex);
    if (!state->used) return DSERR_INVALIDCALL;
    if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) return CreatePrimary(state, desc, out);
    return CreateSecondary(state, desc, nullptr, out);
}

HRESULT IDirectSound8::CreateSoundBufferOver(const DSBUFFERDESC* desc, SharedSamples* samples,
                                             IDirectSoundBuffer** out) {
    if (!out) return DSERR_INVALIDPARAM;
    *out = nullptr;
    if (!desc || !samples || !DescSizeKnown(desc->dwSize)) return DSERR_INVALIDPARAM;
    if ((desc->dwFlags & DSBCAPS_PRIMARYBUFFER) || desc->dwBufferBytes > SharedSamples_Bytes(samples))
        return DSERR_INVALIDPARAM;
    Hold hold(g_dsMutex);
    if (!state->used) return DSERR_INVALIDCALL;
    return CreateSecondary(state, desc, samples, out);
}

int DsInspect_CreatedCount() {
    Hold hold(g_dsMutex);
    return s_createdCount;
}

DWORD DsInspect_CreatedFlags(int index) {
    Hold hold(g_dsMutex);
    if (index < 0 || index >= s_createdCount || index >= kCreatedRecord) return 0;
    return s_createdFlags[index];
}

void Ds_ClearCreatedRecord() { s_createdCount = 0; }
