// The window layer's tables within a process, each thread's queue, and the
// delivery of sent messages to their window's thread.
#include "platform/window_state.h"

#include "platform/window_wire.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

Mutex g_windowLock;
WindowClass g_classes[kMaxClasses];
Window g_windows[kMaxWindows];
WindowTimer g_timers[kMaxTimers];
Queue* g_queues[kMaxQueues];
thread_local Queue* t_queue = nullptr;
// Set again in a forked child.
static int s_pid = getpid();

int Wnd_Pid() { return s_pid; }

uint64_t Wnd_NowMs() {
    using namespace std::chrono;
    return (uint64_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A byte may come after the thread looked at its queue for the wake-up it
// announces: the thread then wakes once for nothing, and no wake-up is lost.
bool Wnd_WakeLater(Queue* q) {
    if (q->signalled) return false;
    q->signalled = true;
    return true;
}

void Wnd_WakeNow(Queue* q) {
    char b = 1;
    ssize_t r = write(q->wake[1], &b, 1);
    (void)r;  // a full pipe already wakes the reader
}

void Wnd_Wake(Queue* q) {
    if (Wnd_WakeLater(q)) Wnd_WakeNow(q);
}

void Wnd_Consume(Queue* q) { q->signalled = false; }

void Wnd_Drain(Queue* q) {
    char buf[64];
    ssize_t r = read(q->wake[0], buf, sizeof buf);
    (void)r;  // what is there was announced; one read takes it all
}

void Wnd_CopyName(char* dst, const char* src) { snprintf(dst, kWindowTextChars, "%s", src ? src : ""); }

Window* Wnd_FindLocal(HWND hwnd) {
    uint32_t h = Window_HandleValue(hwnd);
    if (h == 0 || Wnd_HandlePid(h) != s_pid) return nullptr;
    int slot = (int)(h & ((1u << kSlotBits) - 1));
    if (slot <= 0 || slot >= kMaxWindows) return nullptr;
    Window* w = &g_windows[slot];
    return w->used && w->handle == h ? w : nullptr;
}

HWND Wnd_FindLocalByName(const char* cls, const char* title) {
    for (int i = 1; i < kMaxWindows; i++) {
        const Window& w = g_windows[i];
        if (!w.used) continue;
        if (cls && strcmp(w.className, cls) != 0) continue;
        if (title && strcmp(w.title, title) != 0) continue;
        return Window_FromValue(w.handle);
    }
    return nullptr;
}

Queue* Wnd_QueueOfThisThread() {
    if (t_queue) return t_queue;
    for (int i = 0; i < kMaxQueues; i++) {
        if (g_queues[i]) continue;
        Queue* q = new Queue();
        if (pipe2(q->wake, O_NONBLOCK | O_CLOEXEC) != 0) {
            delete q;
            return nullptr;
        }
        q->posted = new MSG[kMaxPostedMessages];
        q->used = true;
        q->thread = std::this_thread::get_id();
        g_queues[i] = q;
        t_queue = q;
        return q;
    }
    return nullptr;
}

BOOL Wnd_PostLocked(Window* w, UINT msg, WPARAM wParam, LPARAM lParam) {
    Queue* q = w->queue;
    if (!q || q->postCount == kMaxPostedMessages) return 0;
    MSG& m = q->posted[(q->postHead + q->postCount) % kMaxPostedMessages];
    m = MSG{Window_FromValue(w->handle), msg, wParam, lParam, (DWORD)Wnd_NowMs(), {0, 0}, 0};
    q->postCount++;
    Wnd_Wake(q);
    return 1;
}

bool Wnd_TakeSent(Queue* q, SentItem* out) {
    if (q->sentCount == 0) return false;
    *out = q->sent[q->sentHead];
    q->sentHead = (q->sentHead + 1) % kSentRing;
    q->sentCount--;
    return true;
}

void Wnd_Answer(SentItem* item, LRESULT result) {
    if (item->local) {
        MutexHold hold(g_windowLock);
        item->local->result = result;
        item->local->done = true;
        Wnd_Wake(item->local->waiter);
    } else if (item->conn >= 0) {
        Wire_AnswerSent(item->conn, item->connGen, result);
    }
    free(item->data);
    item->data = nullptr;
}

WNDPROC Wnd_ProcOf(HWND hwnd) {
    MutexHold hold(g_windowLock);
    Window* w = Wnd_FindLocal(hwnd);
    return w ? w->proc : nullptr;
}

LRESULT Wnd_CallProc(const MSG& m, LPARAM lParam) {
    WNDPROC proc = Wnd_ProcOf(m.hwnd);
    return proc ? proc(m.hwnd, m.message, m.wParam, lParam) : 0;
}

LPARAM Wnd_SentLParam(SentItem* item) {
    if (item->conn < 0 || item->msg.message != WM_COPYDATA) return item->msg.lParam;
    if (!(item->flags & kFlagCopyRecord)) return 0;
    item->copy.lpData = item->flags & kFlagCopyData ? item->data : nullptr;
    return (LPARAM)&item->copy;
}

void Wnd_RunSent(SentItem* item) { Wnd_Answer(item, Wnd_CallProc(item->msg, Wnd_SentLParam(item))); }

// A forked child owns none of its parent's windows and has no service thread:
// it starts afresh, with connections of its own. The child has one thread, so
// the lock it inherits held is released once its tables are reset.
static void ForkPrepare() ACQUIRE(g_windowLock) { g_windowLock.Lock(); }
static void ForkParent() RELEASE(g_windowLock) { g_windowLock.Unlock(); }
static void ForkChild() RELEASE(g_windowLock) {
    s_pid = getpid();
    for (Window& w : g_windows) w.used = false;
    for (WindowTimer& t : g_timers) t.used = false;
    Wire_ForgetAfterFork();
    t_queue = nullptr;
    for (Queue*& q : g_queues) q = nullptr;  // the parent's threads are not here
    g_windowLock.Unlock();
}

namespace {
struct ForkHandlers {
    ForkHandlers() { pthread_atfork(ForkPrepare, ForkParent, ForkChild); }
} s_forkHandlers;
}  // namespace
