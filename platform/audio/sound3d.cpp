// The 3D interfaces: a 3D buffer's parameters and the listener of the
// primary buffer, each set at once or deferred until CommitDeferredSettings.
#include <cmath>

#include "platform/audio/device_state.h"

using Hold = MutexHold;

// A vector counts as finite only when all three of its components are.
static bool Finite(const D3DVECTOR& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

static HRESULT Check3DBuffer(const DS3DBUFFER* p) {
    if (!p || p->dwSize != sizeof(DS3DBUFFER)) return DSERR_INVALIDPARAM;
    if (!Finite(p->vPosition) || !Finite(p->vVelocity) || !Finite(p->vConeOrientation)) return DSERR_INVALIDPARAM;
    if (p->dwInsideConeAngle > 360 || p->dwOutsideConeAngle > 360) return DSERR_INVALIDPARAM;
    // Outside DSBVOLUME_MIN..DSBVOLUME_MAX is refused.
    if (p->lConeOutsideVolume < DSBVOLUME_MIN || p->lConeOutsideVolume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    if (!(p->flMinDistance >= 0.0f) || !(p->flMaxDistance >= 0.0f)) return DSERR_INVALIDPARAM;  // NaN too
    // Positive infinity passes the comparisons above, so it is refused here.
    if (!std::isfinite(p->flMinDistance) || !std::isfinite(p->flMaxDistance)) return DSERR_INVALIDPARAM;
    if (p->dwMode > DS3DMODE_DISABLE) return DSERR_INVALIDPARAM;
    return DS_OK;
}

static HRESULT CheckListener(const DS3DLISTENER* p) {
    if (!p || p->dwSize != sizeof(DS3DLISTENER)) return DSERR_INVALIDPARAM;
    if (!Finite(p->vPosition) || !Finite(p->vVelocity) || !Finite(p->vOrientFront) || !Finite(p->vOrientTop))
        return DSERR_INVALIDPARAM;
    // Written as a negated comparison so that NaN fails too. The factor must be strictly above 0,
    // while rolloff and Doppler may be 0 through 10, inclusive.
    if (!(p->flDistanceFactor > 0.0f) || !std::isfinite(p->flDistanceFactor)) return DSERR_INVALIDPARAM;
    if (!(p->flRolloffFactor >= 0.0f && p->flRolloffFactor <= 10.0f)) return DSERR_INVALIDPARAM;
    if (!(p->flDopplerFactor >= 0.0f && p->flDopplerFactor <= 10.0f)) return DSERR_INVALIDPARAM;
    return DS_OK;
}

// On the system's DirectSound, the system is told what is in force: a
// deferred setting reaches it at the commit, so that it never holds one that
// ours has dropped.
static HRESULT Forward3D(DsBufferState* b, DWORD apply) REQUIRES(g_dsMutex) {
    // With no system buffer or no 3D interface from the system there is nothing to forward, and
    // the call succeeds.
    if (!b->sys || !b->sys3d) return DS_OK;
    return b->sys->set3DBuffer(b->sys3d, &b->params3d, apply);
}

static HRESULT ForwardListener(DsBufferState* b, DWORD apply) REQUIRES(g_dsMutex) {
    if (!b->sys || !b->sys3d) return DS_OK;
    return b->sys->setListener(b->sys3d, &g_devices[b->device].listener, apply);
}

static HRESULT Usable3D(const DsBufferState* b) REQUIRES(g_dsMutex) {
    // A slot that is no longer in use gives DSERR_INVALIDCALL, a dead buffer DSERR_NODRIVER.
    if (!b->used) return DSERR_INVALIDCALL;
    if (b->dead) return DSERR_NODRIVER;
    return DS_OK;
}

HRESULT IDirectSound3DBuffer::QueryInterface(REFIID iid, void** out) { return Ds_QueryInterface(state, iid, out); }
ULONG IDirectSound3DBuffer::AddRef() { return Ds_AddRef(state); }
ULONG IDirectSound3DBuffer::Release() { return Ds_Release(state); }

HRESULT IDirectSound3DBuffer::GetAllParameters(DS3DBUFFER* params) {
    // A larger dwSize is accepted, but only sizeof(DS3DBUFFER) bytes are written.
    if (!params || params->dwSize < sizeof(DS3DBUFFER)) return DSERR_INVALIDPARAM;
    Hold hold(g_dsMutex);
    HRESULT hr = Usable3D(state);
    if (FAILED(hr)) return hr;
    *params = state->params3d;
    return DS_OK;
}

HRESULT IDirectSound3DBuffer::SetAllParameters(const DS3DBUFFER* params, DWORD apply) {
    // Arguments are checked before the lock is taken, so a bad record or mode returns with nothing
    // changed.
    HRESULT hr = Check3DBuffer(params);
    if (FAILED(hr)) return hr;
    if (apply != DS3D_IMMEDIATE && apply != DS3D_DEFERRED) return DSERR_INVALIDPARAM;
    Hold hold(g_dsMutex);
    hr = Usable3D(state);
    if (FAILED(hr)) return hr;
    if (apply == DS3D_DEFERRED) {
        // A whole deferred record replaces any deferred vectors set earlier.
        state->deferred3d = *params;
        state->hasDeferred3d = true;
    } else {
        state->params3d = *params;
        state->hasDeferred3d = false;  // a whole record set now supersedes what waited
        Ds_Post(state);
        // The result is the system's answer; ours is already in force even if the forward fails.
        return Forward3D(state, DS3D_IMMEDIATE);
    }
    return DS_OK;
}

// One vector of the 3D record, now or at the next commit.
static HRESULT SetVector(DsBufferState* b, D3DVECTOR DS3DBUFFER::*field, D3DVECTOR v, DWORD apply) EXCLUDES(g_dsMutex) {
    if (!Finite(v)) return DSERR_INVALIDPARAM;
    if (apply != DS3D_IMMEDIATE && apply != DS3D_DEFERRED) return DSERR_INVALIDPARAM;
    Hold hold(g_dsMutex);
    HRESULT hr = Usable3D(b);
    if (FAILED(hr)) return hr;
    if (apply == DS3D_DEFERRED) {
        // The first deferred vector starts from the record now in force, so a commit after a
        // deferred position alone keeps the current velocity.
        if (!b->hasDeferred3d) b->deferred3d = b->params3d;
        b->deferred3d.*field = v;
        b->hasDeferred3d = true;
    } else {
        b->params3d.*field = v;
        if (b->hasDeferred3d) b->deferred3d.*field = v;  // a later commit must not undo it
        Ds_Post(b);
        return Forward3D(b, DS3D_IMMEDIATE);
    }
    return DS_OK;
}

HRESULT IDirectSound3DBuffer::SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
    // The field is passed as a member pointer, so one path serves position and velocity.
    return SetVector(state, &DS3DBUFFER::vPosition, D3DVECTOR{x, y, z}, apply);
}

HRESULT IDirectSound3DBuffer::SetVelocity(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
    return SetVector(state, &DS3DBUFFER::vVelocity, D3DVECTOR{x, y, z}, apply);
}

HRESULT IDirectSound3DListener::QueryInterface(REFIID iid, void** out) { return Ds_QueryInterface(state, iid, out); }
ULONG IDirectSound3DListener::AddRef() { return Ds_AddRef(state); }
ULONG IDirectSound3DListener::Release() { return Ds_Release(state); }

HRESULT IDirectSound3DListener::GetAllParameters(DS3DLISTENER* params) {
    if (!params || params->dwSize < sizeof(DS3DLISTENER)) return DSERR_INVALIDPARAM;
    Hold hold(g_dsMutex);
    HRESULT hr = Usable3D(state);
    if (FAILED(hr)) return hr;
    *params = g_devices[state->device].listener;
    return DS_OK;
}

HRESULT IDirectSound3DListener::SetAllParameters(const DS3DLISTENER* params, DWORD apply) {
    HRESULT hr = CheckListener(params);
    if (FAILED(hr)) return hr;
    if (apply != DS3D_IMMEDIATE && apply != DS3D_DEFERRED) return DSERR_INVALIDPARAM;
    Hold hold(g_dsMutex);
    hr = Usable3D(state);
    if (FAILED(hr)) return hr;
    DsDeviceState& d = g_devices[state->device];
    if (apply == DS3D_DEFERRED) {
        // Replaces any earlier deferred listener and waits for CommitDeferredSettings.
        d.deferredListener = *params;
        d.hasDeferredListener = true;
    } else {
        d.listener = *params;
        d.hasDeferredListener = false;
        Ds_PostDevice(state->device);
        return ForwardListener(state, DS3D_IMMEDIATE);
    }
    return DS_OK;
}

// Applies every deferred setting of the device: the listener's and each 3D buffer's.
HRESULT IDirectSound3DListener::CommitDeferredSettings() {
    Hold hold(g_dsMutex);
    HRESULT hr = Usable3D(state);
    if (FAILED(hr)) return hr;
    DsDeviceState& d = g_devices[state->device];
    // The system takes them deferred too, and applies them all at its commit.
    if (d.hasDeferredListener) {
        d.listener = d.deferredListener;
        d.hasDeferredListener = false;
        Ds_PostDevice(state->device);
        // The system's answer for the listener becomes the first candidate for the result.
        hr = ForwardListener(state, DS3D_DEFERRED);
    }
    for (DsBufferState& b : g_buffers) {
        // Only live buffers of this listener's device that have a deferred record are applied;
        // other devices keep theirs.
        if (!b.used || b.dead || b.device != state->device || !b.hasDeferred3d) continue;
        b.params3d = b.deferred3d;
        b.hasDeferred3d = false;
        Ds_Post(&b);
        HRESULT forwarded = Forward3D(&b, DS3D_DEFERRED);
        // The first failure is kept, but every remaining buffer is still applied and forwarded.
        if (SUCCEEDED(hr)) hr = forwarded;
    }
    if (state->sys && state->sys3d) {
        // Sent after all deferred settings are forwarded, so the system applies them together.
        HRESULT committed = state->sys->commitDeferred(state->sys3d);
        if (SUCCEEDED(hr)) hr = committed;
    }
    return hr;
}
