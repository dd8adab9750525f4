// The engine's life cycle and status exports.
#include <atomic>
#include <cstring>

#include "engine/command_queue.h"
#include "engine/effects.h"
#include "engine/engine_state.h"
#include "common/image_memory.h"
#include "common/tracked_alloc.h"
#include "decoders/mpeg_audio.h"
#include "decoders/vorbis_decoders.h"
#include "include/tonecore.h"
#include "platform/clock.h"
#include "platform/timer.h"

EngineState g_engine;

namespace {

constexpr UINT kTickMs = 10;
constexpr UINT kTickResolutionMs = 5;

// Exports admitted and not yet returned.
std::atomic<int32_t> s_inside{0};

// The locks are made with the library and never deleted: a thread that still
// waits on one when IRelease runs must find it there.
struct LocksOfTheLibrary {
    LocksOfTheLibrary() {
        InitializeCriticalSection(&g_engine.lifeLock);
        InitializeCriticalSection(&g_engine.bgmLock);
        InitializeCriticalSection(&g_engine.effectLock);
    }
} s_locks;

// Channels are built with the library and destroyed with it; at unload a
// slot still streaming gives back its source's buffers and open file.
struct ChannelsAtUnload {
    ~ChannelsAtUnload() {
        for (SoundChannel& c : g_engine.bgm) c.source.Close();
    }
} s_channelsAtUnload;

// Ends the calling thread's IEnter holds, however many.
void EndCallersBgmHolds() NO_THREAD_SAFETY_ANALYSIS {
    for (int held = CriticalSection_HeldByCaller(&g_engine.bgmLock); held > 0; held--)
        LeaveCriticalSection(&g_engine.bgmLock);
}

// The window, for an admitted call: IInit sets it before it admits calls and
// IRelease clears it only once no call is inside, so no lock is needed.
HWND AdmittedWindow() NO_THREAD_SAFETY_ANALYSIS { return g_engine.window; }

// Waits until every admitted export has returned.
void WaitForCallsInside() {
    for (int32_t n = s_inside.load(); n != 0; n = s_inside.load()) s_inside.wait(n);
}

}  // namespace

// Sequentially consistent on both sides: either IRelease sees this call
// counted and waits for it, or the call sees the engine stopped.
EngineCall::EngineCall() {
    s_inside.fetch_add(1);
    admitted_ = g_engine.initialised.load() != 0;
    if (!admitted_ && s_inside.fetch_sub(1) == 1) s_inside.notify_all();
}

EngineCall::~EngineCall() {
    if (admitted_ && s_inside.fetch_sub(1) == 1) s_inside.notify_all();
}

extern "C" {

int32_t IInit(void* window) {
    EnterCriticalSection(&g_engine.lifeLock);
    int32_t result = 0;
    if (!Engine_Running()) {
        Tracked_Reset();
        EnterCriticalSection(&g_engine.effectLock);
        EffectCache_Forget();
        // The new device's listener is at its defaults: so is the engine's
        // copy, as at the first start.
        std::memset(g_engine.listenerPosition, 0, sizeof g_engine.listenerPosition);
        std::memset(g_engine.listenerFront, 0, sizeof g_engine.listenerFront);
        LeaveCriticalSection(&g_engine.effectLock);
        if (!g_engine.window) {
            g_engine.window = (HWND)window;
            if (g_engine.deviceChannel.Bind((HWND)window, nullptr, nullptr)) {
                Queue_Reset();
                timeBeginPeriod(1);

                SoundChannel& dc = g_engine.deviceChannel;
                for (SoundChannel& c : g_engine.bgm) c.Bind((HWND)window, dc.device, dc.primary);
                for (SoundChannel& c : g_engine.effects) c.Bind((HWND)window, dc.device, dc.primary);

                // What music starts share is made here, once, rather than
                // in the tick of the first start in each slot: the pages of
                // the file images and the MPEG audio tables.
                ImageMemory_Reserve(kBgmSlots, kImageReservedBytes);
                MpegAudio_BuildTables();

                MMRESULT id = timeSetEvent(kTickMs, kTickResolutionMs, Tick_TimerCallback, 0, TIME_PERIODIC);
                // A timer that cannot be made goes unnoticed: the engine runs
                // without a tick.
                g_engine.timerId = id ? (int32_t)id : -1;
                g_engine.initialised.store(1);
                result = 1;
            }
        }
    }
    LeaveCriticalSection(&g_engine.lifeLock);
    return result;
}

int32_t IRelease(void) {
    EnterCriticalSection(&g_engine.lifeLock);
    if (!Engine_Running()) {
        LeaveCriticalSection(&g_engine.lifeLock);
        return 0;
    }
    // From here no export is admitted.
    g_engine.initialised.store(0);

    // A caller still inside IEnter would hold the BGM lock against calls and a
    // tick that wait for it while we wait for them: its holds end here.
    EndCallersBgmHolds();

    WaitForCallsInside();
    // timeKillEvent returns only once no tick is running, so nothing is inside
    // a channel from here on.
    if (g_engine.timerId != -1) timeKillEvent((UINT)g_engine.timerId);
    g_engine.timerId = -1;

    for (SoundChannel& c : g_engine.bgm) c.Release();
    for (SoundChannel& c : g_engine.effects) c.Release();
    g_engine.deviceChannel.Release();
    g_engine.window = nullptr;
    timeEndPeriod(1);
    EnterCriticalSection(&g_engine.effectLock);
    EffectCache_Free();
    LeaveCriticalSection(&g_engine.effectLock);
    // The slots' sources are closed: the kept music images and decoders go too.
    ImageMemory_FreeKept();
    VorbisDecoders_FreeKept();
    LeaveCriticalSection(&g_engine.lifeLock);
    return 1;
}

int32_t IReInit(void) {
    // Only a running engine has a device.
    EngineCall call;
    if (call) g_engine.deviceChannel.SetCooperativeLevel(AdmittedWindow());
    return 0;
}

int32_t IReset(void) { return Engine_Running() ? 1 : 0; }

uint32_t ITimeGetTime(void) { return Engine_Running() ? timeGetTime() : 0; }

int32_t ISetPlayer(void) { return 1; }

// The hold IEnter takes lasts until ILeave, across calls: beyond what the
// analysis follows.
int32_t IEnter(void) NO_THREAD_SAFETY_ANALYSIS {
    EngineCall call;
    if (!call) return 0;
    EnterCriticalSection(&g_engine.bgmLock);
    return 1;
}

int32_t ILeave(void) NO_THREAD_SAFETY_ANALYSIS {
    // Leaving a lock this thread does not hold would break it for everyone.
    if (CriticalSection_HeldByCaller(&g_engine.bgmLock) == 0) return 0;
    // A hold ends even when the engine has stopped meanwhile: the tick and
    // IRelease may be waiting for it.
    LeaveCriticalSection(&g_engine.bgmLock);
    return Engine_Running() ? 1 : 0;
}

int32_t ISetMem(int32_t bgmMode, int32_t effectMode) {
    g_engine.bgmPlacement.store(bgmMode % 10, std::memory_order_relaxed);
    g_engine.effectPlacement.store(effectMode % 10, std::memory_order_relaxed);
    g_engine.quality3d.store(effectMode / 10, std::memory_order_relaxed);
    return 1;
}

}  // extern "C"
