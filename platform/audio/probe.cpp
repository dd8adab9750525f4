// What tests see of the device, and the failures and losses they can force.
#include "platform/audio/device_probe.h"
#include "platform/audio/device_state.h"

using Hold = MutexHold;

// The live device made last.
static int CurrentDevice() REQUIRES(g_dsMutex) {
    // Stays -1 when no slot is used, which callers test for. Among used slots the highest serial
    // wins: with slots 0 and 3 used at serials 5 and 9, the result is 3.
    int best = -1;
    for (int i = 0; i < kMaxDevices; i++)
        if (g_devices[i].used && (best < 0 || g_devices[i].serial > g_devices[best].serial)) best = i;
    return best;
}

// The current device's buffers in creation order; returns how many.
static int Listed(DsBufferState** list) REQUIRES(g_dsMutex) {
    int device = CurrentDevice();
    int n = 0;
    // With no device nothing is written to the list and the count is 0.
    if (device < 0) return 0;
    for (DsBufferState& b : g_buffers) {
        if (!b.used || b.dead || b.device != device) continue;
        // An insertion sort by serial: each buffer is slotted in by moving later ones right, so
        // the list comes out in creation order whatever their order in g_buffers. Serials met as
        // 7, 2, 5 end as 2, 5, 7.
        int at = n++;
        while (at > 0 && list[at - 1]->serial > b.serial) {
            list[at] = list[at - 1];
            at--;
        }
        list[at] = &b;
    }
    return n;
}

static void Fill(DsBufferState* b, DsBufferInfo* info) REQUIRES(g_dsMutex) {
    info->status = Ds_StatusOf(b);  // first: it takes in the render's report
    info->primary = b->primary;
    info->flags = b->flags;
    info->bytes = b->bytes;
    info->format = b->format;
    info->algorithm = b->algorithm;
    info->playFlags = b->playFlags;
    // The cursor is in bytes: frame 100 of a buffer whose block align is 4 gives 400. A primary
    // buffer always reports 0.
    info->playCursor = b->primary ? 0 : b->frame * Ds_BlockAlign(b);
    info->volume = b->volume;
    info->pan = b->pan;
    info->params3d = b->params3d;
    info->refs = b->refs;
    info->samples = b->data;
    info->writtenPlaying = b->writtenPlaying;
}

int DsInspect_BufferCount() {
    Hold hold(g_dsMutex);
    // Sized for every buffer, as Listed can fill one slot for each.
    DsBufferState* list[kMaxBuffers];
    return Listed(list);
}

bool DsInspect_Buffer(int index, DsBufferInfo* info) {
    Hold hold(g_dsMutex);
    DsBufferState* list[kMaxBuffers];
    int n = Listed(list);
    // The index counts only the live buffers of the newest device, in creation order, so the same
    // index can name another buffer once one is made or dies.
    if (!info || index < 0 || index >= n) return false;
    Fill(list[index], info);
    return true;
}

bool DsInspect_Of(IDirectSoundBuffer* buffer, DsBufferInfo* info) {
    Hold hold(g_dsMutex);
    // Unlike the listing, this fills a buffer that is dead or belongs to an older device, as long
    // as its slot is used.
    if (!buffer || !info || !buffer->state || !buffer->state->used) return false;
    Fill(buffer->state, info);
    return true;
}

bool DsInspect_Listener(DS3DLISTENER* params) {
    Hold hold(g_dsMutex);
    int device = CurrentDevice();
    if (!params || device < 0) return false;
    const DsDeviceState& d = g_devices[device];
    // Needs a primary buffer on the device, made with DSBCAPS_CTRL3D.
    if (d.primary < 0 || !(g_buffers[d.primary].flags & DSBCAPS_CTRL3D)) return false;
    *params = d.listener;
    return true;
}

int DsInspect_DeviceCount() {
    Hold hold(g_dsMutex);
    int n = 0;
    for (const DsDeviceState& d : g_devices) n += d.used;
    return n;
}

int DsInspect_VoicesInUse() {
    Hold hold(g_dsMutex);
    return Ds_VoicesInUse();
}

void DsTest_FailNext(DsFailPoint point) {
    Hold hold(g_dsMutex);
    // The flag stays set until something consumes it or DsTest_Reset clears it.
    g_failNext[point] = true;
}

// A lost buffer stops, as DirectSound's do; Restore brings back its memory
// (contents kept here) and the caller plays it again.
void DsTest_LoseBuffer(IDirectSoundBuffer* buffer) {
    Hold hold(g_dsMutex);
    // An unused or dead buffer is left as it is.
    if (!buffer || !buffer->state || !buffer->state->used || buffer->state->dead) return;
    buffer->state->lost = true;
    Ds_Sync(buffer->state);
    Ds_StopBuffer(buffer->state, false);
}

void DsTest_SetHardwareVoices(int voices) {
    Hold hold(g_dsMutex);
    // A negative count is taken as 0.
    g_hardwareVoices = voices < 0 ? 0 : voices;
}

void DsTest_Reset() {
    Hold hold(g_dsMutex);
    // Clears every fail point, but leaves devices and buffers alone.
    for (bool& f : g_failNext) f = false;
    Ds_ClearCreatedRecord();
    g_hardwareVoices = kDefaultHardwareVoices;
}
