/*
 * Answers the tick count, millisecond time and sleep either from host time or from a virtual
 * counter that only Clock_Advance moves. In virtual mode both clocks read that counter, Sleep
 * returns at once, and each advanced millisecond renders sound, if a renderer is set, before
 * firing the timers that are due.
 */
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/timer.h"
#ifdef _WIN32
#include "platform/win32/host.h"
#endif

static std::atomic<bool> s_virtual{false};
static std::atomic<DWORD> s_virtualNow{0};
static std::atomic<Clock_RenderFn> s_render{nullptr};

#ifdef _WIN32
// Real time is the system's: the tick count and the multimedia clock.
static DWORD RealTickCount() { return Win32_GetTickCount(); }
static DWORD RealMilliseconds() { return Win32_TimeGetTime(); }
static void RealSleep(DWORD ms) { Win32_Sleep(ms); }
#else
static DWORD RealMilliseconds() {
    using namespace std::chrono;
    return (DWORD)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
static DWORD RealTickCount() { return RealMilliseconds(); }
static void RealSleep(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
#endif

DWORD GetTickCount() {
    return s_virtual.load(std::memory_order_acquire) ? s_virtualNow.load(std::memory_order_acquire) : RealTickCount();
}

DWORD timeGetTime() {
    return s_virtual.load(std::memory_order_acquire) ? s_virtualNow.load(std::memory_order_acquire)
                                                     : RealMilliseconds();
}

void Sleep(DWORD ms) {
    if (s_virtual.load(std::memory_order_acquire)) return;
    RealSleep(ms);
}

void Clock_UseVirtual(DWORD startMs) {
    // The start time is stored before the switch, with release order, so a reader that sees
    // virtual mode also sees the new time.
    s_virtualNow.store(startMs, std::memory_order_release);
    s_virtual.store(true, std::memory_order_release);
}

void Clock_UseReal() { s_virtual.store(false, std::memory_order_release); }

bool Clock_IsVirtual() { return s_virtual.load(std::memory_order_acquire); }

void Clock_Advance(DWORD ms) {
    if (!Clock_IsVirtual()) return;
    // Steps one millisecond at a time, so timers due within the span fire at their own times:
    // advancing 3 from 100 renders and fires at 101, 102 and 103.
    for (DWORD i = 0; i < ms; i++) {
        DWORD now = s_virtualNow.load(std::memory_order_relaxed) + 1;
        s_virtualNow.store(now, std::memory_order_release);
        // The sound of the millisecond that passed is rendered before the
        // timers run, so a tick reads cursors that include it.
        if (Clock_RenderFn render = s_render.load(std::memory_order_acquire)) render(now);
        Timer_FireDue(now);
    }
}

void Clock_SetRenderer(Clock_RenderFn render) { s_render.store(render, std::memory_order_release); }
