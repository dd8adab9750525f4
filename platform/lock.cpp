/*
 * Builds the system's critical sections on a heap-allocated recursive mutex. Each one also records
 * an owner thread id and a depth, so CriticalSection_HeldByCaller can tell how many times the
 * calling thread has entered it. Enter sets the owner after locking, and Leave clears it once the
 * depth drops to zero, before unlocking.
 */
#include "platform/lock.h"

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
    cs->mutex = new std::recursive_mutex;
    cs->owner.store(std::thread::id(), std::memory_order_relaxed);
    cs->depth = 0;
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) {
    delete cs->mutex;
    cs->mutex = nullptr;
}

void EnterCriticalSection(CRITICAL_SECTION* cs) NO_THREAD_SAFETY_ANALYSIS {
    cs->mutex->lock();
    cs->owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    cs->depth++;
}

void LeaveCriticalSection(CRITICAL_SECTION* cs) NO_THREAD_SAFETY_ANALYSIS {
    // The owner is cleared before the unlock, so this store can never overwrite the id of a thread
    // that takes the mutex next.
    if (--cs->depth == 0) cs->owner.store(std::thread::id(), std::memory_order_relaxed);
    cs->mutex->unlock();
}

int CriticalSection_HeldByCaller(const CRITICAL_SECTION* cs) {
    // A section that was deleted or never initialized has a null mutex and counts as held 0 times.
    if (!cs->mutex) return 0;
    // Only the owner writes depth, so the owner may read it.
    return cs->owner.load(std::memory_order_relaxed) == std::this_thread::get_id() ? cs->depth : 0;
}
