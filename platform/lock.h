// Critical sections: re-entrant for their owning thread.
#pragma once

#ifdef _WIN32
// The system's own critical sections. Their four calls are declared here as
// the system declares them: the header that holds them also declares Sleep,
// which is the clock's own operation in this build.
#include "platform/win_types.h"

#include <apisetcconv.h>
#include <minwinbase.h>

#include "common/thread_safety.h"

extern "C" {
WINBASEAPI VOID WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
WINBASEAPI VOID WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
WINBASEAPI VOID WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
WINBASEAPI VOID WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
}
#else
#include <atomic>
#include <mutex>
#include <thread>

#include "common/thread_safety.h"

// A capability for clang's thread-safety analysis, so that data can name the
// section that guards it. The analysis does not model re-entry: code that
// enters a section it may already hold says so where it does.
struct CAPABILITY("mutex") CRITICAL_SECTION {
    std::recursive_mutex* mutex = nullptr;
    std::atomic<std::thread::id> owner{};
    int depth = 0;  // written only by the owner
};

void InitializeCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs) ACQUIRE(cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs) RELEASE(cs);
#endif

// How many times the calling thread holds cs (0 when another thread or none does).
int CriticalSection_HeldByCaller(const CRITICAL_SECTION* cs);
