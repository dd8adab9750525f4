// The engine's process-wide state: one engine per process.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/sound_channel.h"
#include "platform/lock.h"

constexpr int kBgmSlots = 2;
constexpr int kEffectChannels = 24;
constexpr int kEffectChannelsAddressable = 12;  // IStopSE and ISetSEVolume reach only these

// Who may touch what. Threads: any number of client threads (every export)
// and the timer thread (the tick).
//
// Locks, always taken in this order, never the reverse:
//   lifeLock   -> bgmLock -> effectLock
// The command ring's producer lock (command_queue.cpp) is a leaf: nothing is
// taken while it is held. The locks live as long as the library, so a thread
// waiting on one never waits on a deleted lock.
//
// An export that works on channels enters through an EngineCall: IRelease
// refuses new calls, waits until no call is inside, kills the timer (which
// waits for a running tick) and only then tears the channels down. So IInit
// and IRelease bind and release the channels under lifeLock alone.
//
// GUARDED_BY and REQUIRES (common/thread_safety.h) state these rules where
// clang's analysis can check them (scripts/thread_safety): the BGM operations
// (engine/bgm.h) require bgmLock, the effect, listener and cache operations
// (engine/effects.h, engine/effect_cache.h) effectLock.
struct EngineState {
    // Written by IInit and IRelease under lifeLock; read by every export
    // through EngineCall.
    std::atomic<int32_t> initialised;
    CRITICAL_SECTION lifeLock;  // serialises IInit and IRelease
    HWND window GUARDED_BY(lifeLock);
    int32_t timerId GUARDED_BY(lifeLock) = -1;  // -1 when none
    CRITICAL_SECTION bgmLock;                   // re-entrant; also held by a client between IEnter and ILeave
    CRITICAL_SECTION effectLock;
    // Bound and released under lifeLock while no call is inside and no tick
    // runs; its listener is set under effectLock.
    SoundChannel deviceChannel;
    SoundChannel bgm[kBgmSlots] GUARDED_BY(bgmLock);
    SoundChannel effects[kEffectChannels] GUARDED_BY(effectLock);  // with the effect cache
    // Plain words written by client threads and read by the tick.
    std::atomic<int32_t> bgmLevel;  // written under bgmLock (ISetBGMVol), read anywhere
    std::atomic<int32_t> effectLevel;
    std::atomic<int32_t> bgmPlacement;
    std::atomic<int32_t> effectPlacement;
    std::atomic<int32_t> quality3d;
    float listenerPosition[3] GUARDED_BY(effectLock);
    float listenerFront[3] GUARDED_BY(effectLock);
};

extern EngineState g_engine;

inline bool Engine_Running() { return g_engine.initialised.load(std::memory_order_acquire) != 0; }
inline bool Engine_ValidSlot(int32_t slot) { return slot == 0 || slot == 1; }

// One export's stay inside the running engine. Admitted only while the engine
// runs; IRelease waits until every admitted call has left.
class EngineCall {
public:
    EngineCall();
    ~EngineCall();
    EngineCall(const EngineCall&) = delete;
    EngineCall& operator=(const EngineCall&) = delete;
    explicit operator bool() const { return admitted_; }

private:
    bool admitted_;
};
