// Hardware voices: a buffer made with DSBCAPS_LOCHARDWARE holds one for its
// life; a deferred buffer takes one when it plays, and with
// DSBPLAY_TERMINATEBY_TIME may take the voice of the playing buffer that is
// nearest its end. Buffers with no placement flag play in software, so the
// voices stay for those that ask for them.
#include <bit>
#include <cassert>

#include "platform/audio/device_state.h"

// A deferred buffer's voice is free again once the render reports its end.
int Ds_VoicesInUse() {
    int n = 0;
    for (DsBufferState& b : g_buffers) {
        if (!b.used || b.dead || !b.holdsVoice) continue;
        Ds_Sync(&b);
        if (b.holdsVoice) n++;
    }
    return n;
}

void Ds_DropVoice(DsBufferState* b) { b->holdsVoice = false; }

// Frames left to play over the rate, compared without division. A looping
// buffer has no end and is never chosen.
static bool EndsSooner(const DsBufferState* a, const DsBufferState* b) REQUIRES(g_dsMutex) {
    uint64_t leftA = a->frames - a->frame;
    uint64_t leftB = b->frames - b->frame;
    uint64_t ta = leftA * b->format.nSamplesPerSec;
    uint64_t tb = leftB * a->format.nSamplesPerSec;
    if (ta != tb) return ta < tb;
    return a->serial < b->serial;
}

// Only playing buffers can be chosen, so only the playing set is visited.
static DsBufferState* NearestEnd(const DsBufferState* except) REQUIRES(g_dsMutex) {
    DsBufferState* best = nullptr;
    for (int w = 0; w < kMaxBuffers / 64; w++)
        for (uint64_t bits = g_playingSlots[w].load(); bits; bits &= bits - 1) {
            DsBufferState& b = g_buffers[w * 64 + std::countr_zero(bits)];
            if (&b == except || !b.used || b.dead) continue;
            Ds_Sync(&b);  // its cursor, and whether it still plays
            if (!b.playing || !b.holdsVoice || b.looping) continue;
            if (!(b.flags & DSBCAPS_LOCDEFER)) continue;
            if (!best || EndsSooner(&b, best)) best = &b;
        }
    return best;
}

bool Ds_PlaceDeferred(DsBufferState* b, DWORD flags) {
    b->holdsVoice = false;
    if (flags & DSBPLAY_LOCSOFTWARE) return true;
    if (Ds_VoicesInUse() < g_hardwareVoices) {
        b->holdsVoice = true;
        return true;
    }
    if (flags & DSBPLAY_TERMINATEBY_TIME) {
        if (DsBufferState* victim = NearestEnd(b)) {
            Ds_StopBuffer(victim, true);
            // The stolen voice is free before it is taken: no more voices
            // play than the device has.
            assert(!victim->holdsVoice);
            b->holdsVoice = true;
            return true;
        }
    }
    // No voice to be had: software, unless the caller insisted on hardware.
    return !(flags & DSBPLAY_LOCHARDWARE);
}
