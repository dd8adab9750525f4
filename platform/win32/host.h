// The system's own time calls, for the platform modules that carry the same
// names (the clock and the timer are ours: virtual time runs under them). A
// file that includes the system's headers cannot also declare ours, so these
// are reached through their own file.
#pragma once

#include "platform/win_types.h"

DWORD Win32_TimeGetTime();
DWORD Win32_GetTickCount();
void Win32_Sleep(DWORD ms);

typedef void (*Win32_TimerFn)(UINT id, UINT msg, DWORD_PTR user, DWORD_PTR dw1, DWORD_PTR dw2);
// winmm's timeSetEvent; a kill waits for a callback in progress
// (TIME_KILL_SYNCHRONOUS).
UINT Win32_TimeSetEvent(UINT delayMs, UINT resolutionMs, Win32_TimerFn callback, DWORD_PTR user, UINT flags);
MMRESULT Win32_TimeKillEvent(UINT id);
MMRESULT Win32_TimeBeginPeriod(UINT periodMs);
MMRESULT Win32_TimeEndPeriod(UINT periodMs);

// True while the process is ending (ntdll's RtlDllShutdownInProgress): a
// DLL's exit handlers then run after the system has ended every other thread.
bool Win32_ProcessEnding();
