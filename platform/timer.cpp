#include "platform/timer.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#ifdef _WIN32
#include "platform/win32/host.h"
#endif

namespace {

constexpr int kMaxTimers = 16;

struct Timer {
    bool live = false;
    bool isVirtual = false;
    UINT id = 0;
    UINT period = 0;
    UINT flags = 0;
    LPTIMECALLBACK callback = nullptr;
    DWORD_PTR user = 0;
    DWORD due = 0;  // virtual mode: the next tick count at which it fires
    bool stop = false;
    bool reaping = false;  // its thread is being joined; the slot is not free yet
    std::thread thread;    // real mode
    std::condition_variable wake;
    UINT hostId = 0;  // real mode on Windows: the system's multimedia timer
};

std::mutex s_mutex;
Timer s_timers[kMaxTimers];
UINT s_nextId = 1;
int s_openPeriods = 0;
std::atomic<bool> s_stalled{false};

Timer* FindLocked(UINT id) {
    for (Timer& t : s_timers)
        if (t.live && t.id == id) return &t;
    return nullptr;
}

#ifndef _WIN32
// The thread keeps to its own id: once the slot holds another timer, it ends.
void RunRealTimer(Timer* t, UINT myId) {
    using clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> hold(s_mutex);
    auto next = clock::now() + std::chrono::milliseconds(t->period);
    auto ended = [t, myId] { return t->stop || t->id != myId; };
    for (;;) {
        t->wake.wait_until(hold, next, ended);
        if (ended()) return;
        LPTIMECALLBACK callback = t->callback;
        UINT id = t->id;
        DWORD_PTR user = t->user;
        bool periodic = (t->flags & TIME_PERIODIC) != 0;
        hold.unlock();
        if (!s_stalled.load(std::memory_order_relaxed)) callback(id, 0, user, 0, 0);
        hold.lock();
        if (ended()) return;
        if (!periodic) {
            t->live = false;
            t->thread.detach();
            return;
        }
        next += std::chrono::milliseconds(t->period);
        // A late thread does not try to catch up with the ticks it missed.
        auto now = clock::now();
        if (next < now) next = now;
    }
}

#else
// The system's timer thread calls here; user is the slot. A timer killed
// meanwhile (or its slot reused) is not called.
void HostTimerFired(UINT, UINT, DWORD_PTR slot, DWORD_PTR, DWORD_PTR) {
    Timer* t = &s_timers[slot];
    LPTIMECALLBACK callback;
    UINT id;
    DWORD_PTR user;
    {
        std::lock_guard<std::mutex> hold(s_mutex);
        if (!t->live || t->isVirtual) return;
        callback = t->callback;
        id = t->id;
        user = t->user;
        // A one-shot timer is spent: the system frees its own, the slot is ours.
        if (!(t->flags & TIME_PERIODIC)) t->live = false;
    }
    if (!s_stalled.load(std::memory_order_relaxed)) callback(id, 0, user, 0, 0);
}
#endif

}  // namespace

// Timers still running when the process ends are killed first, so that no
// callback runs on state that is being destroyed. Registered at run time, this
// runs before any static object is destroyed.
static void KillAllAtExit() {
    for (int i = 0; i < kMaxTimers; i++) {
        UINT id = 0;
        {
            std::lock_guard<std::mutex> hold(s_mutex);
            if (s_timers[i].live) id = s_timers[i].id;
        }
        if (id) timeKillEvent(id);
    }
}

MMRESULT timeSetEvent(UINT delayMs, UINT resolutionMs, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags) {
    (void)resolutionMs;
    if (!callback || delayMs == 0) return 0;
    static const bool killAtExit = std::atexit(KillAllAtExit) == 0;
    (void)killAtExit;
    std::lock_guard<std::mutex> hold(s_mutex);
    for (Timer& t : s_timers) {
        if (t.live || t.reaping) continue;
        t.live = true;
        t.id = s_nextId++;
        if (s_nextId == 0) s_nextId = 1;
        t.period = delayMs;
        t.flags = flags;
        t.callback = callback;
        t.user = user;
        t.stop = false;
        t.isVirtual = Clock_IsVirtual();
        if (t.isVirtual) {
            t.due = GetTickCount() + delayMs;
        } else {
#ifdef _WIN32
            t.hostId = Win32_TimeSetEvent(delayMs, resolutionMs, HostTimerFired, (DWORD_PTR)(&t - s_timers),
                                          flags & TIME_PERIODIC);
            if (!t.hostId) {
                t.live = false;
                return 0;
            }
#else
            t.thread = std::thread(RunRealTimer, &t, t.id);
#endif
        }
        return t.id;
    }
    return 0;
}

MMRESULT timeKillEvent(UINT id) {
    std::thread toJoin;
    Timer* killed;
#ifdef _WIN32
    UINT hostId = 0;
#endif
    {
        std::lock_guard<std::mutex> hold(s_mutex);
        Timer* t = FindLocked(id);
        if (!t) return MMSYSERR_INVALPARAM;
        killed = t;
        t->live = false;
        t->stop = true;
#ifdef _WIN32
        hostId = t->hostId;
        t->hostId = 0;
        // The slot waits for the system's kill, which waits for a callback in
        // progress (unless this is that callback's own thread).
        if (hostId) t->reaping = true;
#endif
        t->wake.notify_all();
        if (t->thread.joinable() && t->thread.get_id() == std::this_thread::get_id()) {
            t->thread.detach();  // killed from its own callback: it ends on return
        } else if (t->thread.joinable()) {
            toJoin = std::move(t->thread);
            t->reaping = true;
        }
    }
#ifdef _WIN32
    if (hostId) {
        Win32_TimeKillEvent(hostId);
        std::lock_guard<std::mutex> hold(s_mutex);
        killed->reaping = false;
    }
#endif
    if (toJoin.joinable()) {
        toJoin.join();  // waits for a callback in progress
        std::lock_guard<std::mutex> hold(s_mutex);
        killed->reaping = false;
    }
    return TIMERR_NOERROR;
}

MMRESULT timeBeginPeriod(UINT periodMs) {
    if (periodMs == 0) return TIMERR_NOCANDO;
#ifdef _WIN32
    // The system's resolution too, in real time; virtual time needs none.
    if (!Clock_IsVirtual() && Win32_TimeBeginPeriod(periodMs) != TIMERR_NOERROR) return TIMERR_NOCANDO;
#endif
    std::lock_guard<std::mutex> hold(s_mutex);
    s_openPeriods++;
    return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT periodMs) {
    if (periodMs == 0) return TIMERR_NOCANDO;
    std::lock_guard<std::mutex> hold(s_mutex);
    if (s_openPeriods == 0) return TIMERR_NOCANDO;
#ifdef _WIN32
    if (!Clock_IsVirtual()) Win32_TimeEndPeriod(periodMs);
#endif
    s_openPeriods--;
    return TIMERR_NOERROR;
}

void Timer_FireDue(DWORD now) {
    // One lock per timer fired (and one to find there is none left), not one
    // per slot: this runs every virtual millisecond. A callback may kill or
    // set timers, so the scan goes on under the lock after each.
    for (int i = 0; i < kMaxTimers; i++) {
        LPTIMECALLBACK callback = nullptr;
        UINT id = 0;
        DWORD_PTR user = 0;
        {
            std::lock_guard<std::mutex> hold(s_mutex);
            while (i < kMaxTimers &&
                   (!s_timers[i].live || !s_timers[i].isVirtual || (int32_t)(now - s_timers[i].due) < 0))
                i++;
            if (i == kMaxTimers) return;
            Timer& t = s_timers[i];
            callback = t.callback;
            id = t.id;
            user = t.user;
            if (t.flags & TIME_PERIODIC)
                t.due += t.period;
            else
                t.live = false;
        }
        if (!s_stalled.load(std::memory_order_relaxed)) callback(id, 0, user, 0, 0);
    }
}

int Timer_OpenPeriods() {
    std::lock_guard<std::mutex> hold(s_mutex);
    return s_openPeriods;
}

int Timer_LiveCount() {
    std::lock_guard<std::mutex> hold(s_mutex);
    int n = 0;
    for (const Timer& t : s_timers) n += t.live ? 1 : 0;
    return n;
}

void Timer_SetStalled(bool stalled) { s_stalled.store(stalled, std::memory_order_relaxed); }
