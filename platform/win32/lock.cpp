// The system's critical sections are used as they are; the owner and the
// depth a test asks for are the section's own fields (a section never entered
// has no owner).
#include "platform/lock.h"

#include <windows.h>

int CriticalSection_HeldByCaller(const CRITICAL_SECTION* cs) {
    HANDLE me = (HANDLE)(ULONG_PTR)GetCurrentThreadId();
    return cs->OwningThread == me ? (int)cs->RecursionCount : 0;
}
