// Which lock guards which data, written on the data and checked by clang's
// -Wthread-safety (scripts/thread_safety). Other compilers ignore the marks.
#pragma once

#include <mutex>

#if defined(__clang__)
#define TONE_TS(x) __attribute__((x))
#else
#define TONE_TS(x)
#endif

#define CAPABILITY(name) TONE_TS(capability(name))
#define SCOPED_CAPABILITY TONE_TS(scoped_lockable)
#define GUARDED_BY(lock) TONE_TS(guarded_by(lock))
#define PT_GUARDED_BY(lock) TONE_TS(pt_guarded_by(lock))
#define REQUIRES(...) TONE_TS(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) TONE_TS(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TONE_TS(release_capability(__VA_ARGS__))
#define EXCLUDES(...) TONE_TS(locks_excluded(__VA_ARGS__))
#define ACQUIRED_AFTER(...) TONE_TS(acquired_after(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS TONE_TS(no_thread_safety_analysis)

// A plain mutex the analysis knows.
class CAPABILITY("mutex") Mutex {
public:
    void Lock() ACQUIRE() NO_THREAD_SAFETY_ANALYSIS { m_.lock(); }
    void Unlock() RELEASE() NO_THREAD_SAFETY_ANALYSIS { m_.unlock(); }

private:
    std::mutex m_;
};

// Holds a Mutex for a scope.
class SCOPED_CAPABILITY MutexHold {
public:
    explicit MutexHold(Mutex& m) ACQUIRE(m) : m_(m) { m_.Lock(); }
    ~MutexHold() RELEASE() { m_.Unlock(); }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

private:
    Mutex& m_;
};
