// Sound effects on the 24 effect channels, the 3D listener, and the effect
// exports.
#include "engine/effects.h"

#include <cmath>
#include <cstring>

#include "engine/command_queue.h"
#include "engine/effect_cache.h"
#include "engine/engine_state.h"
#include "include/tonecore.h"
#include "platform/clock.h"
#include "platform/codec/acm.h"
#include "sources/sound_source.h"

namespace {

// Hardware 3D buffers get these two distances in Place3DBuffer, and kMaxDistance is also where
// software 3D reaches silence: with the software formula, a scaled distance of 800 gives
// kLevelSilent.
constexpr float kMinDistance = 50.0f;
constexpr float kMaxDistance = 800.0f;
// Software 3D: the level falls by kLevelPerUnit for every kDistanceStep of
// scaled distance short of kMaxDistance; the pan is the signed square of the
// direction's sine, shaped by kPanShape and scaled by kPanScale.
constexpr float kDistanceStep = 11.0f;
constexpr float kLevelPerUnit = 100.0f;
constexpr float kPanShape = 1.6f;
constexpr float kPanScale = 1500.0f;

// A missing coordinate counts as the origin: kind 2 and ISetSEPos may come
// without a position.
void ReadPosition(SoundChannel& channel, const float* x, const float* y, const float* z) {
    channel.position[0] = x ? *x : 0.0f;
    channel.position[1] = y ? *y : 0.0f;
    channel.position[2] = z ? *z : 0.0f;
}

// Without an x velocity the effect stands still.
void ReadVelocity(SoundChannel& channel, const float* vx, const float* vy, const float* vz) {
    channel.velocity[0] = vx ? *vx : 0.0f;
    channel.velocity[1] = vx && vy ? *vy : 0.0f;
    channel.velocity[2] = vx && vz ? *vz : 0.0f;
}

// Where the hardware 3D buffer goes: the listener plus the scaled offset.
D3DVECTOR ScaledFromListener(const float position[3], float scale) REQUIRES(g_engine.effectLock) {
    // Only the offset from the listener is scaled. With the listener at (100,0,0), an effect at
    // (200,0,0) and scale 0.5, the buffer goes to (150,0,0); scale 1 keeps the given place.
    const float* l = g_engine.listenerPosition;
    return {l[0] + (position[0] - l[0]) * scale, l[1] + (position[1] - l[1]) * scale,
            l[2] + (position[2] - l[2]) * scale};
}

void Place3DBuffer(SoundChannel& channel) REQUIRES(g_engine.effectLock) {
    DS3DBUFFER params = {};
    params.dwSize = sizeof params;
    // The buffer's current parameters are read first, so fields not set below keep their values
    // when everything is written back.
    channel.buffer3d->GetAllParameters(&params);
    params.vPosition = ScaledFromListener(channel.position, channel.scale);
    params.vVelocity = {channel.velocity[0], channel.velocity[1], channel.velocity[2]};
    // Cone angles of 360 cover every direction, so the cone never reduces the level.
    params.dwInsideConeAngle = 360;
    params.dwOutsideConeAngle = 360;
    params.flMinDistance = kMinDistance;
    params.flMaxDistance = kMaxDistance;
    params.dwMode = DS3DMODE_NORMAL;
    channel.buffer3d->SetAllParameters(&params, DS3D_IMMEDIATE);
}

// Levels and pans computed from a game's floats: whatever the input (huge,
// infinite, NaN), the integer handed on is in range. NaN falls to the bound.
int32_t ClampToInt(float v, float low, float high, float nan) {
    // v != v holds only for NaN. A NaN compares false against both bounds, so without this line it
    // would reach the cast unclamped.
    if (v != v) v = nan;
    if (v < low) v = low;
    if (v > high) v = high;
    return (int32_t)v;
}

// Level from the scaled distance, pan from the unscaled direction.
void Software3DUpdate(SoundChannel& channel) REQUIRES(g_engine.effectLock) {
    // Only channels started as software 3D are recomputed. Effect_Refresh3D calls this for every
    // channel with a buffer.
    if (!channel.soft3d) return;
    const float* l = g_engine.listenerPosition;
    const float* f = g_engine.listenerFront;
    float dx = channel.position[0] - l[0];
    float dy = channel.position[1] - l[1];
    float dz = channel.position[2] - l[2];
    float dist = std::sqrt(dx * dx + dy * dy + dz * dz);
    // q is the number of kDistanceStep steps the scaled distance lies inside kMaxDistance. At
    // scaled distance 250, q = 550 / 11 = 50, so the level is kLevelSilent - 5000. Beyond 800, q
    // is negative and the clamp holds the level at kLevelSilent.
    float q = (kMaxDistance - dist * channel.scale) / kDistanceStep;
    // Bearings are taken in the x-y plane from the +y axis, so height never moves the pan. s * |s|
    // keeps the side and squares the size: at 30 degrees s = 0.5 and the pan is 0.25 * 1.6 * 1500
    // = 600; at 90 degrees it is 2400.
    float delta = std::atan2(dx, dy) - std::atan2(f[0], f[1]);
    float s = std::sin(delta);
    float e = s * std::fabs(s) * kPanShape;
    channel.ApplyLevel(ClampToInt(kLevelSilent - q * kLevelPerUnit, kLevelFull, kLevelSilent, kLevelSilent), 1);
    if (channel.buffer) channel.buffer->SetPan(ClampToInt(e * kPanScale, DSBPAN_LEFT, DSBPAN_RIGHT, 0.0f));
}

// The 3D interface came from QueryInterface on the buffer and holds its own reference, so each
// interface is released separately.
void ForgetBuffers(SoundChannel& channel) {
    if (channel.buffer) {
        channel.buffer->Release();
        channel.buffer = nullptr;
    }
    if (channel.buffer3d) {
        channel.buffer3d->Release();
        channel.buffer3d = nullptr;
    }
}

int32_t StartEffect(SoundChannel& channel, const char* name, int32_t loop, const float* px, const float* py,
                    const float* pz, int32_t kind, float scale) REQUIRES(g_engine.effectLock) {
    // A 0 return makes Effect_PlayNow report the effect as refused and leave the channel free.
    if (!channel.device || !channel.primary) return 0;
    const char* why = nullptr;
    // A miss can replace another cache slot. Buffers still playing that slot's samples keep them
    // alive through their shared reference.
    int32_t slot = EffectCache_Lookup(name, &why);
    if (slot < 0) {
        Channel_ReportFailedStart(name, why);
        return 0;
    }
    const EffectCacheSlot& cached = EffectCache_Slot(slot);
    SharedSamples* samples = cached.samples;
    uint32_t size = cached.header.dataLength;

    channel.FormatFromHeader(cached.header);

    // Hardware 3D needs a position as well as the kind. Without x, the effect gets a plain buffer
    // with volume and pan control.
    const bool hardware3d = px && kind == TONE_EFFECT_HARDWARE_3D;
    const int32_t placement = g_engine.effectPlacement.load(std::memory_order_relaxed);
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof desc;
    DWORD placeFlag = PlacementFlag(placement, DSBCAPS_LOCDEFER);
    if (hardware3d) {
        desc.dwFlags = placeFlag | DSBCAPS_CTRL3D | DSBCAPS_MUTE3DATMAXDISTANCE;
        desc.guid3DAlgorithm =
            g_engine.quality3d.load(std::memory_order_relaxed) != 0 ? DS3DALG_HRTF_FULL : DS3DALG_HRTF_LIGHT;
    } else {
        desc.dwFlags = placeFlag | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN;
    }
    DWORD playFlags = (placement == 0 ? DSBPLAY_TERMINATEBY_TIME : 0) | (loop ? DSBPLAY_LOOPING : 0);

    // A 3D buffer takes mono, so stereo uses the cache's first-channel copy and the format is
    // halved to match. For example, 16-bit stereo at 176400 bytes per second with block 4 becomes
    // 88200 and 2, and size becomes the copy's dataLength / 2.
    const bool fold = hardware3d && channel.format.nChannels == 2;
    if (fold) {
        channel.format.nChannels = 1;
        channel.format.nAvgBytesPerSec >>= 1;
        channel.format.nBlockAlign = (WORD)((int16_t)channel.format.nBlockAlign / 2);
        size >>= 1;
        // EffectCache_Mono returns null when out of memory; the check below then reports no
        // buffer.
        samples = EffectCache_Mono(slot);
    }
    desc.dwBufferBytes = size;
    desc.lpwfxFormat = &channel.format;

    // A channel that still holds a buffer from an earlier effect has it stopped and released
    // before the new buffer is made.
    if (channel.buffer) {
        channel.buffer->Stop();
        channel.started = 0;
        ForgetBuffers(channel);
    }
    // The buffer plays the cached samples in place: nothing is copied.
    if (!samples || !channel.CreateBuffer(desc, samples)) {
        Channel_ReportNoBuffer(name, cached.header);
        return 0;
    }
    // If QueryInterface fails, buffer3d stays null and the branch that places a 3D buffer is
    // skipped.
    if (hardware3d) {
        void* b3 = nullptr;
        if (SUCCEEDED(channel.buffer->QueryInterface(IID_IDirectSound3DBuffer8, &b3)))
            channel.buffer3d = (IDirectSound3DBuffer8*)b3;
    }
    // Clearing soft3d keeps a channel reused from a software 3D effect from being moved by later
    // listener refreshes.
    channel.soft3d = 0;
    channel.scale = scale;

    if (channel.buffer3d) {
        // A null vx zeroes all three velocity components.
        ReadVelocity(channel, nullptr, nullptr, nullptr);  // an effect starts at rest
        ReadPosition(channel, px, py, pz);
        Place3DBuffer(channel);
    } else if (kind == TONE_EFFECT_SOFTWARE_3D) {
        ReadPosition(channel, px, py, pz);
        channel.soft3d = 1;
        Software3DUpdate(channel);
    } else if (!px) {
        float effectLevel = (float)g_engine.effectLevel.load(std::memory_order_relaxed);
        // The engine's effect level is moved toward 10000 by scale. With effectLevel 8000 and
        // scale 0.5, 10000 - 2000 * 0.5 = 9000; scale 1 gives 8000, and a NaN result gives 10000.
        channel.ApplyLevel(ClampToInt(10000.0f - (10000.0f - effectLevel) * scale, 0.0f, 10000.0f, 10000.0f), 1);
    }
    // Restore brings back buffer memory the device may have lost before Play is asked for.
    channel.buffer->Restore();
    channel.buffer->Play(0, 0, playFlags);
    channel.started = 1;
    // streaming 0 marks a buffer that holds the whole effect, with nothing to refill.
    channel.streaming = 0;
    return 1;
}

}  // namespace

int32_t Effect_PlayNow(const char* name, const float* x, const float* y, const float* z, int32_t kind, int32_t loop,
                       float scale) {
    if (Acm_AdpcmCodecMissing() || !Engine_Running()) return -1;
    EnterCriticalSection(&g_engine.effectLock);
    int32_t chosen = -1;
    // The first free channel in index order is taken. When all are busy, nothing is loaded and -1
    // is returned.
    for (int32_t i = 0; i < kEffectChannels; i++) {
        if (!g_engine.effects[i].Busy()) {
            chosen = i;
            break;
        }
    }
    // An effect that could not be started (not loaded, no buffer) is reported
    // as refused: its channel stays free and belongs to nobody.
    if (chosen >= 0 && !StartEffect(g_engine.effects[chosen], name, loop, x, y, z, kind, scale)) chosen = -1;
    LeaveCriticalSection(&g_engine.effectLock);
    return chosen;
}

// Without a listener, the stored position and front stay as they were, so software 3D keeps using
// the old ones.
int32_t Effect_SetListener(float rolloff, const float position[3], const float front[3], const float top[3]) {
    IDirectSound3DListener8* listener = g_engine.deviceChannel.listener;
    if (!listener) return 1;
    DS3DLISTENER params = {};
    params.dwSize = sizeof params;
    listener->GetAllParameters(&params);
    params.vPosition = {position[0], position[1], position[2]};
    params.vVelocity = {0.0f, 0.0f, 0.0f};
    if (front[0] == 0.0f && front[1] == 0.0f && front[2] == 0.0f)
        params.vOrientFront = {0.0f, -1.0f, 0.0f};
    else
        params.vOrientFront = {front[0], front[1], front[2]};
    // A zero front is replaced by (0,-1,0), and a zero top z by -1, before anything is written.
    params.vOrientTop = {top[0], top[1], top[2] == 0.0f ? -1.0f : top[2]};
    params.flRolloffFactor = rolloff;
    params.flDopplerFactor = 1.0f;
    listener->SetAllParameters(&params, DS3D_IMMEDIATE);
    std::memcpy(g_engine.listenerPosition, position, sizeof g_engine.listenerPosition);
    // The substituted front is stored, not the caller's, so the pan in Software3DUpdate matches
    // the direction the hardware listener faces.
    g_engine.listenerFront[0] = params.vOrientFront.x;
    g_engine.listenerFront[1] = params.vOrientFront.y;
    g_engine.listenerFront[2] = params.vOrientFront.z;
    return 1;
}

int32_t Effect_Refresh3D(SoundChannel& channel) {
    if (!channel.buffer) return 0;
    if (channel.buffer3d) Place3DBuffer(channel);
    Software3DUpdate(channel);
    return 1;
}

extern "C" {

// The effect is only queued; the tick picks the channel later, so -1 is returned whether or not
// Queue_Push succeeded. Looping effects get timestamp 0 and never expire, while one-shots the tick
// reaches after more than 1000 ms are dropped.
int32_t IPlaySE(const char* name, const float* x, const float* y, const float* z, int32_t kind, int32_t loop,
                float scale) {
    EngineCall call;
    if (Acm_AdpcmCodecMissing() || !call || !name) return -1;
    CommandRecord r = {};
    if (!Command_SetName(r, name)) return -1;
    r.command = QueuedPlaySE;
    r.kind = kind;
    r.loop = loop;
    // The position is copied only for a nonzero kind with x given. RunPlaySE passes a position on
    // only for a nonzero kind.
    if (kind != 0 && x) {
        r.position[0] = *x;
        r.position[1] = y ? *y : 0.0f;
        r.position[2] = z ? *z : 0.0f;
    }
    r.scale = scale;
    r.timestamp = loop ? 0 : GetTickCount();
    Queue_Push(r);
    return -1;
}

// The effect starts at once on the caller's thread, and the channel chosen, or -1, is returned.
int32_t IPlaySEB(const char* name, const float* x, const float* y, const float* z, int32_t kind, int32_t loop,
                 float scale) {
    EngineCall call;
    if (!call || !name) return -1;
    return Effect_PlayNow(name, x, y, z, kind, loop, scale);
}

int32_t IStopSE(int32_t channel) {
    EngineCall call;
    if (!call || channel < 0 || channel >= kEffectChannelsAddressable) return 0;
    EnterCriticalSection(&g_engine.effectLock);
    g_engine.effects[channel].Stop();
    LeaveCriticalSection(&g_engine.effectLock);
    return 1;
}

int32_t IStopAllSE(void) {
    EngineCall call;
    if (!call) return 0;
    EnterCriticalSection(&g_engine.effectLock);
    for (SoundChannel& c : g_engine.effects)
        if (c.Busy()) c.Stop();
    LeaveCriticalSection(&g_engine.effectLock);
    return 0;
}

int32_t ISetSEVol(int32_t level) {
    if (!Engine_Running()) return 0;
    // Only effects started later read this level. Channels already playing keep theirs.
    g_engine.effectLevel.store(level, std::memory_order_relaxed);
    return 1;
}

int32_t ISetSEVolume(int32_t channel, int32_t level) {
    EngineCall call;
    if (!call || channel < 0 || channel >= kEffectChannelsAddressable) return 0;
    EnterCriticalSection(&g_engine.effectLock);
    g_engine.effects[channel].CancelFade();
    g_engine.effects[channel].SetLevel(level);
    LeaveCriticalSection(&g_engine.effectLock);
    return 1;
}

int32_t ISetSEPos(int32_t channel, const float* x, const float* y, const float* z, const float* vx, const float* vy,
                  const float* vz) {
    if (channel < 0 || channel >= kEffectChannels) return 0;
    // Works without the engine: before IInit there is no lock to take, and no
    // buffer to move either.
    EngineCall call;
    if (!call) return 1;
    EnterCriticalSection(&g_engine.effectLock);
    SoundChannel& c = g_engine.effects[channel];
    // Hardware 3D channels take both position and velocity, software 3D channels take only the
    // position, and other channels are left alone while the call still returns 1.
    if (c.buffer3d) {
        ReadVelocity(c, vx, vy, vz);
        ReadPosition(c, x, y, z);
        Place3DBuffer(c);
    } else if (c.soft3d) {
        ReadPosition(c, x, y, z);
        Software3DUpdate(c);
    }
    LeaveCriticalSection(&g_engine.effectLock);
    return 1;
}

int32_t ISetListen(float rolloff, float px, float py, float pz, float fx, float fy, float fz, float tx, float ty,
                   float tz) {
    EngineCall call;
    if (!call) return 0;
    CommandRecord r = {};
    r.command = QueuedSetListen;
    r.rolloff = rolloff;
    r.position[0] = px, r.position[1] = py, r.position[2] = pz;
    r.front[0] = fx, r.front[1] = fy, r.front[2] = fz;
    r.top[0] = tx, r.top[1] = ty, r.top[2] = tz;
    // The stamp lets Tick drop a listener move it reaches more than 1000 ms after the call.
    r.timestamp = GetTickCount();
    Queue_Push(r);
    return 0;
}

}  // extern "C"
