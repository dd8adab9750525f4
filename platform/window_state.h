// The window layer's records within a process: classes, windows, timers and
// each thread's message queue, and the messages sent to a window waiting for
// its thread. Shared by the interface (window.cpp) and the socket protocol
// between processes (window_wire.cpp); not for use outside them.
//
// One lock, g_windowLock, guards every table here and the protocol's
// connection table: the service thread that answers other processes finds
// windows and queues sent messages under it. Window procedures always run
// with it released, so a procedure may call any window function.
#pragma once

#include "common/thread_safety.h"
#include "platform/window.h"

#include <cstdint>
#include <thread>

extern Mutex g_windowLock;

constexpr int kMaxClasses = 32;
constexpr int kMaxTimers = 64;
constexpr int kMaxQueues = 32;
constexpr int kSentRing = 128;
constexpr int kInHand = 8;
// A handle is pid << kSlotBits | slot.
constexpr int kSlotBits = 9;

struct Queue;

// A result a thread of this process waits for.
struct LocalReply {
    LRESULT result GUARDED_BY(g_windowLock);
    bool done GUARDED_BY(g_windowLock);
    Queue* waiter;
};

// A message sent to a window of this process, waiting for its thread.
struct SentItem {
    MSG msg;
    uint8_t* data;  // WM_COPYDATA bytes from another process (owned)
    COPYDATASTRUCT copy;
    uint32_t flags;  // the wire's kFlagCopy* for a message from another process
    int conn;        // connection to answer on, or -1
    uint32_t connGen;
    LocalReply* local;
    bool dispatching;
};

// A thread's messages. The wake pipe and the thread are set at creation and
// never change; everything else is under the lock.
struct Queue {
    bool used;
    std::thread::id thread;
    int wake[2];
    // A wake-up is on its way: later ones write nothing, so one write and one
    // read announce however many messages came meanwhile.
    bool signalled GUARDED_BY(g_windowLock);
    MSG* posted GUARDED_BY(g_windowLock);  // ring of kMaxPostedMessages
    int postHead GUARDED_BY(g_windowLock), postCount GUARDED_BY(g_windowLock);
    SentItem sent[kSentRing] GUARDED_BY(g_windowLock);
    int sentHead GUARDED_BY(g_windowLock), sentCount GUARDED_BY(g_windowLock);
    // Returned by GetMessageA, not yet answered. A slot marked dispatching
    // belongs to the thread running its procedure until it is answered.
    SentItem inHand[kInHand] GUARDED_BY(g_windowLock);
    bool inHandUsed[kInHand] GUARDED_BY(g_windowLock);
    DWORD nextToken GUARDED_BY(g_windowLock);
    bool quit GUARDED_BY(g_windowLock);
    int quitCode GUARDED_BY(g_windowLock);
};

struct WindowClass {
    bool used;
    char name[kWindowTextChars];
    WNDPROC proc;
};

struct Window {
    bool used;
    uint32_t handle;
    WNDPROC proc;
    DWORD style, exStyle;
    char className[kWindowTextChars];
    char title[kWindowTextChars];
    Queue* queue;
};

struct WindowTimer {
    bool used;
    HWND hwnd;
    UINT_PTR id;
    UINT period;
    uint64_t due;
    Queue* queue;
};

extern WindowClass g_classes[kMaxClasses] GUARDED_BY(g_windowLock);
extern Window g_windows[kMaxWindows] GUARDED_BY(g_windowLock);
extern WindowTimer g_timers[kMaxTimers] GUARDED_BY(g_windowLock);
extern Queue* g_queues[kMaxQueues] GUARDED_BY(g_windowLock);
// This thread's queue once it has one; only this thread sets it.
extern thread_local Queue* t_queue;

uint64_t Wnd_NowMs();
// Wakes q's thread, which polls its wake pipe. WakeLater only marks the
// wake-up and returns whether its byte is owed; the caller writes it with
// WakeNow once the lock is released (so the woken thread does not find the
// lock still held).
void Wnd_Wake(Queue* q) REQUIRES(g_windowLock);
bool Wnd_WakeLater(Queue* q) REQUIRES(g_windowLock);
void Wnd_WakeNow(Queue* q);
// A queue's thread calls Consume in the same hold of the lock in which it
// then looks at its queue, and Drain after its poll found the pipe readable.
void Wnd_Consume(Queue* q) REQUIRES(g_windowLock);
void Wnd_Drain(Queue* q) EXCLUDES(g_windowLock);
void Wnd_CopyName(char* dst, const char* src);
inline int Wnd_HandlePid(uint32_t handle) { return (int)(handle >> kSlotBits); }
// This process's id, kept: every message asks whose window it is for.
int Wnd_Pid();

// This process's window, or null (another process's or gone).
Window* Wnd_FindLocal(HWND hwnd) REQUIRES(g_windowLock);
HWND Wnd_FindLocalByName(const char* cls, const char* title) REQUIRES(g_windowLock);
// The calling thread's queue, made on first use; null when all are taken.
Queue* Wnd_QueueOfThisThread() REQUIRES(g_windowLock);
BOOL Wnd_PostLocked(Window* w, UINT msg, WPARAM wParam, LPARAM lParam) REQUIRES(g_windowLock);
// A message whose lParam points at the sender's memory is only ever sent: a
// posted one would reach the procedure with a number taken for a pointer.
inline bool Wnd_PointerMessage(UINT msg) { return msg == WM_COPYDATA; }

// A window's procedure (null when the window is gone).
WNDPROC Wnd_ProcOf(HWND hwnd) EXCLUDES(g_windowLock);
// Runs a window's procedure on a message (0 when the window is gone).
LRESULT Wnd_CallProc(const MSG& m, LPARAM lParam) EXCLUDES(g_windowLock);
// The lParam a sent message reaches its procedure with: for a WM_COPYDATA
// from another process, a record of this process pointing at its bytes.
LPARAM Wnd_SentLParam(SentItem* item);
// Gives the sender its result and frees what the message carried.
void Wnd_Answer(SentItem* item, LRESULT result) EXCLUDES(g_windowLock);
void Wnd_RunSent(SentItem* item) EXCLUDES(g_windowLock);
// Takes the oldest message sent to q's windows; false when there is none.
bool Wnd_TakeSent(Queue* q, SentItem* out) REQUIRES(g_windowLock);
