/*
 * Thin wrappers that pass straight to the system's winmm and kernel time calls. Win32_TimeSetEvent
 * always adds TIME_KILL_SYNCHRONOUS to the caller's flags.
 */
#include "platform/win32/host.h"

#include <windows.h>
#include <mmsystem.h>

DWORD Win32_TimeGetTime() { return timeGetTime(); }

DWORD Win32_GetTickCount() { return GetTickCount(); }

void Win32_Sleep(DWORD ms) { Sleep(ms); }

UINT Win32_TimeSetEvent(UINT delayMs, UINT resolutionMs, Win32_TimerFn callback, DWORD_PTR user, UINT flags) {
    return timeSetEvent(delayMs, resolutionMs, (LPTIMECALLBACK)callback, user, flags | TIME_KILL_SYNCHRONOUS);
}

MMRESULT Win32_TimeKillEvent(UINT id) { return timeKillEvent(id); }

MMRESULT Win32_TimeBeginPeriod(UINT periodMs) { return timeBeginPeriod(periodMs); }

MMRESULT Win32_TimeEndPeriod(UINT periodMs) { return timeEndPeriod(periodMs); }

bool Win32_ProcessEnding() {
    typedef BOOLEAN(WINAPI * ShutdownFn)();
    // Looked up once, on first call; if ntdll lacks the export the pointer is null and the result
    // is false.
    static const ShutdownFn shutdown = reinterpret_cast<ShutdownFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress")));
    return shutdown && shutdown();
}
