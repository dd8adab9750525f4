// The buffer object: interfaces and references, cursors, status, Lock and
// Unlock through a staging copy, Play, Stop, Restore, volume and pan.
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "platform/audio/device_probe.h"
#include "platform/audio/device_state.h"
#include "common/shared_samples.h"

using Hold = MutexHold;

// A buffer whose device was released fails every call but AddRef and Release.
static HRESULT Usable(const DsBufferState* b) REQUIRES(g_dsMutex) {
    if (!b->used) return DSERR_INVALIDCALL;
    if (b->dead) return DSERR_NODRIVER;
    return DS_OK;
}

HRESULT Ds_QueryInterface(DsBufferState* b, REFIID iid, void** out) {
    if (!out) return DSERR_INVALIDPARAM;
    *out = nullptr;
    Hold hold(g_dsMutex);
    HRESULT hr = Usable(b);
    if (FAILED(hr)) return hr;
    bool has3d = (b->flags & DSBCAPS_CTRL3D) != 0;
    if (IsEqualGUID(iid, IID_IDirectSoundBuffer) || (!b->primary && IsEqualGUID(iid, IID_IDirectSoundBuffer8)))
        *out = &b->buffer;
    else if (!b->primary && has3d && IsEqualGUID(iid, IID_IDirectSound3DBuffer))
        *out = &b->buffer3d;
    else if (b->primary && has3d && IsEqualGUID(iid, IID_IDirectSound3DListener))
        *out = &b->listener;
    else
        return DSERR_NOINTERFACE;
    b->refs++;
    return DS_OK;
}

ULONG Ds_AddRef(DsBufferState* b) {
    Hold hold(g_dsMutex);
    if (!b->used) return 0;
    return ++b->refs;
}

ULONG Ds_Release(DsBufferState* b) {
    Hold hold(g_dsMutex);
    if (!b->used || b->refs == 0) return 0;
    ULONG left = --b->refs;
    if (left == 0) Ds_FreeBuffer(b);
    return left;
}

HRESULT IDirectSoundBuffer::QueryInterface(REFIID iid, void** out) { return Ds_QueryInterface(state, iid, out); }
ULONG IDirectSoundBuffer::AddRef() { return Ds_AddRef(state); }
ULONG IDirectSoundBuffer::Release() { return Ds_Release(state); }

DWORD Ds_StatusOf(DsBufferState* b) {
    Ds_Sync(b);
    DWORD s = 0;
    if (b->playing) {
        s |= DSBSTATUS_PLAYING;
        if (b->looping) s |= DSBSTATUS_LOOPING;
        if (b->flags & DSBCAPS_LOCDEFER) s |= b->holdsVoice ? DSBSTATUS_LOCHARDWARE : DSBSTATUS_LOCSOFTWARE;
    }
    if (b->lost) s |= DSBSTATUS_BUFFERLOST;
    if (b->terminated) s |= DSBSTATUS_TERMINATED;
    return s;
}

void Ds_StopBuffer(DsBufferState* b, bool terminated) {
    const bool rendered = b->playing && !b->primary;
    const uint32_t seen = b->changes;
    Ds_SetPlaying(b, false);
    // A deferred buffer's voice is placed per Play; a hardware buffer keeps its own.
    if (b->flags & DSBCAPS_LOCDEFER) Ds_DropVoice(b);
    if (terminated) b->terminated = true;
    if (!rendered) return;
    // A render in progress may play it on past the cursor last reported:
    // where that render leaves it is where a later Play goes on from.
    Ds_WaitForRender();
    uint64_t w = g_played[b - g_buffers].load(std::memory_order_acquire);
    if (Played_Saw(w, seen)) b->frame = Played_Frame(w);
}

HRESULT IDirectSoundBuffer::GetStatus(DWORD* status) {
    if (!status) return DSERR_INVALIDPARAM;
    *status = 0;
    Hold hold(g_dsMutex);
    HRESULT hr = Usable(state);
    if (FAILED(hr)) return hr;
    if (state->sys) {
        uint32_t system = 0;
        hr = state->sys->getStatus(state->sysBuffer, &system);
        *status = system;
        return hr;
    }
    *status = Ds_StatusOf(state);
    return DS_OK;
}

// The write cursor runs 10 ms ahead of the play cursor while playing: the
// span the mixer may already have read. A render in progress reads further,
// so the cursors are those it reports.
static void Cursors(DsBufferState* b, DWORD* play, DWORD* write) REQUIRES(g_dsMutex) {
    if (b->playing) Ds_WaitForRender();
    Ds_Sync(b);
    DWORD align = Ds_BlockAlign(b);
    DWORD frame = b->frame;
    *play = frame * align;
    *write = *play;
    if (b->playing && b->frames > 0) {
        DWORD lead = b->format.nSamplesPerSec / 100;
        *write = (DWORD)((frame + (uint64_t)lead) % b->frames) * align;
    }
}

HRESULT IDirectSoundBuffer::GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) {
    if (playCursor) *playCursor = 0;
    if (writeCursor) *writeCursor = 0;
    Hold hold(g_dsMutex);
    HRESULT hr = Usable(state);
    if (FAILED(hr)) return hr;
    if (state->sys) {
        uint32_t play = 0, write = 0;
        hr = state->sys->getCurrentPosition(state->sysBuffer, &play, &write);
        if (playCursor) *playCursor = play;
        if (writeCursor) *writeCursor = write;
        return hr;
    }
    if (state->primary) return DS_OK;
    DWORD play, write;
    Cursors(state, &play, &write);
    if (playCursor) *playCursor = play;
    if (writeCursor) *writeCursor = write;
    return DS_OK;
}

HRESULT IDirectSoundBuffer::SetCurrentPosition(DWORD position) {
    Hold hold(g_dsMutex);
    HRESULT hr = Usable(state);
    if (FAILED(hr)) return hr;
    if (state->primary) return DSERR_INVALIDCALL;
    if (position >= state->bytes) return DSERR_INVALIDPARAM;
    if (state->sys) return state->sys->setCurrentPosition(state->sysBuffer, position);
    DWORD frame = position / Ds_BlockAlign(state);
    if (frame >= state->frames) frame = 0;  // inside a trailing partial frame
    // An end the render reported comes before this move: the move must not
    // hide it from the next call (a Play would take the buffer for playing).
    Ds_Sync(state);
    state->frame = frame;
    state->moves++;
    state->changes++;
    Ds_Post(state);
    return DS_OK;
}

HRESULT IDirectSoundBuffer::GetFormat(WAVEFORMATEX* format, DWORD sizeAllocated, DWORD* sizeWritten) {
    Hold hold(g_dsMutex);
    HRESULT hr = Usable(state);
    if (FAILED(hr)) return hr;
    if (!format) {
        if (!sizeWritten) return DSERR_INVALIDPARAM;
        *sizeWritten = sizeof(WAVEFORMATEX);
        return DS_OK;
    }
    DWORD n = sizeAllocated < sizeof(WAVEFORMATEX) ? sizeAllocated : (DWORD)sizeof(WAVEFORMATEX);
    std::memcpy(format, &state->format, n);
    if (sizeWritten) *sizeWritten = n;
    return DS_OK;
}

HRESULT IDirectSoundBuffer::SetFormat(const WAVEFORMATEX* format) {
    Hold hold(g_dsMutex);
    HRESULT hr = Usable(state);
    if (FAILED(hr)) return hr;
    if (!state->primary) return DSERR_INVALIDCALL;
    if (g_devices[state->device].level < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
    hr = Ds_CheckPcmFormat(format);
    if (FAILED(hr)) return hr;
    if (state->sys) {
        hr = state->sys->setFormat(state->sysBuffer, format);
        if (FAILED(hr)) return hr;
    }
    state->format = *format;
    state->format.cbSize = 0;
    return DS_OK;
}

HRESULT IDirectSoundBuffer::GetVolume(LONG* volume) {
    if (!volume) return DSERR_INVALIDPARAM;
    Hold hold(g_dsMutex);
    HRESULT hr = Usable(state);
    if (FAILED(hr)) return hr;
    if (!(state->flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    *volume = state->volume;
    return DS_OK;
}

HRESULT IDirectSoundBuffer::SetVolume(LONG volume) {
    Hold hold(g_dsMutex);
    HRESULT hr = Usable(state);
    if (FAILED(hr)) return hr;
    if (!(state->flags & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    if (state->sys) {
        hr = state->sys->setVolume(state->sysBuffer, volume);
        if (FAILED(hr)) return hr;
    }
    state->volume = volume;
    Ds_Post(state);
    return DS_OK;
}

HRESULT IDirectSoundBuffer::GetPan(LONG* pan) {
    if (!pan) return DSERR_INVALIDPARAM;
    Hold hold(g_dsMutex);
    HRESULT hr = Usable(state);
    if (FAILED(hr)) return hr;
    if (!(state->flags & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
    *pan = state->pan;
    return DS_OK;
}

HRESULT IDirectSoundBuffer::SetPan(LONG pan) {
    Hold hold(g_dsMutex);
    HRESULT hr = Usable(state);
    if (FAILED(hr)) return hr;
    if (!(state->flags & DSBCAPS_CTRLPAN)) return DSERR_CONTROLUNAVAIL;
    if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
    if (state->sys) {
        hr = state->sys->setPan(state->sysBuffer, pan);
        if (FAILED(hr)) return hr;
    }
    state->pan = pan;
    Ds_Post(state);
    return DS_OK;
}

HRESULT IDirectSoundBuffer::Lock(DWORD offset, DWORD bytes, void** ptr1, DWORD* bytes1, void** ptr2, DWORD* bytes2,
                                 DWORD flags) {
    if (ptr1) *ptr1 = nullptr;
    if (bytes1) *bytes1 = 0;
    if (ptr2) *ptr2 = nullptr;
    if (bytes2) *bytes2 = 0;
    if (!ptr1 || !bytes1) return DSERR_INVALIDPARAM;
    Hold hold(g_dsMutex);
    DsBufferState* b = state;
    HRESULT hr = Usable(b);
    if (FAILED(hr)) return hr;
    if (b->primary) return DSERR_PRIOLEVELNEEDED;  // the primary's memory is the device's own
    if (b->sys) {
        // The system's memory, written in place.
        uint32_t n1 = 0, n2 = 0;
        hr = b->sys->lock(b->sysBuffer, offset, bytes, ptr1, &n1, ptr2, ptr2 ? &n2 : nullptr, flags);
        *bytes1 = n1;
        if (bytes2) *bytes2 = n2;
        return hr;
    }
    if (b->lost) return DSERR_BUFFERLOST;
    if (b->locked) return DSERR_INVALIDCALL;  // one region locked at a time
    if (Ds_TakeFailure(DS_FAIL_LOCK)) return DSERR_GENERIC;
    if (flags & DSBLOCK_FROMWRITECURSOR) {
        DWORD play;
        Cursors(b, &play, &offset);
    }
    if (flags & DSBLOCK_ENTIREBUFFER) bytes = b->bytes;
    if (offset >= b->bytes || bytes == 0 || bytes > b->bytes) return DSERR_INVALIDPARAM;

    DWORD first = bytes < b->bytes - offset ? bytes : b->bytes - offset;
    DWORD second = ptr2 ? bytes - first : 0;  // without ptr2 the wrapped part is not locked
    uint8_t* staging = (uint8_t*)std::malloc((size_t)first + second);
    if (!staging) return DSERR_OUTOFMEMORY;
    // The caller sees the buffer's current bytes: what it does not write keeps
    // them. Only client calls write samples, so reading needs no render lock.
    std::memcpy(staging, b->data + offset, first);
    if (second) std::memcpy(staging + first, b->data, second);
    b->staging = staging;
    b->locked = true;
    b->lockOffset = offset;
    b->lockBytes1 = first;
    b->lockBytes2 = second;
    *ptr1 = staging;
    *bytes1 = first;
    if (second) *ptr2 = staging + first;
    if (bytes2) *bytes2 = second;
    return DS_OK;
}

// Copies a locked region's first bytes1 and bytes2 back into the buffer.
static void WriteBack(DsBufferState* b, DWORD bytes1, DWORD bytes2) REQUIRES(g_dsMutex) {
    // The first part lies inside the buffer, and the wrapped part ends before
    // the first begins.
    assert(b->lockOffset < b->bytes && bytes1 <= b->bytes - b->lockOffset && bytes2 <= b->lockOffset);
    std::memcpy(b->data + b->lockOffset, b->staging, bytes1);
    if (bytes2 > 0) std::memcpy(b->data, b->staging + b->lockBytes1, bytes2);
}

HRESULT IDirectSoundBuffer::Unlock(void* ptr1, DWORD bytes1, void* ptr2, DWORD bytes2) {
    Hold hold(g_dsMutex);
    DsBufferState* b = state;
    HRESULT hr = Usable(b);
    if (FAILED(hr)) return hr;
    if (b->sys) return b->sys->unlock(b->sysBuffer, ptr1, bytes1, ptr2, bytes2);
    if (!b->locked) return DSERR_INVALIDCALL;
    if (ptr1 != b->staging || bytes1 > b->lockBytes1) return DSERR_INVALIDPARAM;
    if (bytes2 > 0 && (ptr2 != b->staging + b->lockBytes1 || bytes2 > b->lockBytes2)) return DSERR_INVALIDPARAM;
    // Shared samples are never written: the buffer takes a private copy of
    // them first, and gives the shared ones back once no render reads them.
    if (b->shared) {
        uint8_t* own = (uint8_t*)std::malloc(b->bytes);
        if (!own) return DSERR_OUTOFMEMORY;
        std::memcpy(own, b->data, b->bytes);
        b->data = own;
        Ds_Post(b);
        Ds_WaitForRender();
        SharedSamples_Release(b->shared);
        b->shared = nullptr;
    }
    // A playing buffer is written while the render reads it, as a sound
    // card's memory is: the caller writes where the cursor is not (behind the
    // play cursor, from the write cursor on). A stopped one is written once
    // a render that began before its stop has finished with it.
    Ds_Sync(b);
    if (!b->playing) Ds_WaitForRender();
    WriteBack(b, bytes1, bytes2);
    if (b->playing) {
        b->writtenPlaying += bytes1 + bytes2;
        g_playingWrites.fetch_add(1, std::memory_order_release);
    }
    std::free(b->staging);
    b->staging = nullptr;
    b->locked = false;
    return DS_OK;
}

HRESULT IDirectSoundBuffer::Play(DWORD reserved, DWORD priority, DWORD flags) {
    Hold hold(g_dsMutex);
    DsBufferState* b = state;
    HRESULT hr = Usable(b);
    if (FAILED(hr)) return hr;
    if (reserved != 0) return DSERR_INVALIDPARAM;
    if (b->lost) return DSERR_BUFFERLOST;
    if (b->sys) {
        hr = b->sys->play(b->sysBuffer, priority, flags);
        if (FAILED(hr)) return hr;
        b->looping = (flags & DSBPLAY_LOOPING) != 0;
        b->playFlags = flags;
        return DS_OK;
    }
    if (b->primary) {
        if (!(flags & DSBPLAY_LOOPING)) return DSERR_INVALIDPARAM;
        b->playing = true;
        b->looping = true;
        b->playFlags = flags;
        return DS_OK;
    }
    const DWORD voiceFlags = DSBPLAY_LOCHARDWARE | DSBPLAY_LOCSOFTWARE | DSBPLAY_TERMINATEBY_TIME |
                             DSBPLAY_TERMINATEBY_DISTANCE | DSBPLAY_TERMINATEBY_PRIORITY;
    bool deferred = (b->flags & DSBCAPS_LOCDEFER) != 0;
    // Placement and voice management belong to deferred buffers only.
    if (!deferred && (priority != 0 || (flags & voiceFlags))) return DSERR_INVALIDPARAM;
    if ((flags & DSBPLAY_LOCHARDWARE) && (flags & DSBPLAY_LOCSOFTWARE)) return DSERR_INVALIDPARAM;
    if ((flags & DSBPLAY_LOCSOFTWARE) && (flags & voiceFlags & ~DSBPLAY_LOCSOFTWARE)) return DSERR_INVALIDPARAM;
    Ds_Sync(b);
    if (deferred && !b->playing && !Ds_PlaceDeferred(b, flags)) return DSERR_ALLOCATED;
    b->looping = (flags & DSBPLAY_LOOPING) != 0;
    b->playFlags = flags;
    b->terminated = false;
    // Counted on a playing buffer too: the render may be ending it now, and
    // its report of that end must not undo this call.
    b->plays++;
    b->changes++;
    Ds_SetPlaying(b, true);
    return DS_OK;
}

HRESULT IDirectSoundBuffer::Stop() {
    Hold hold(g_dsMutex);
    HRESULT hr = Usable(state);
    if (FAILED(hr)) return hr;
    if (state->sys) return state->sys->stop(state->sysBuffer);
    Ds_Sync(state);
    Ds_StopBuffer(state, false);
    return DS_OK;
}

HRESULT IDirectSoundBuffer::Restore() {
    Hold hold(g_dsMutex);
    HRESULT hr = Usable(state);
    if (FAILED(hr)) return hr;
    if (state->sys) return state->sys->restore(state->sysBuffer);
    state->lost = false;
    return DS_OK;
}
