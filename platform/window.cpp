// The window layer's interface within a process: classes, windows, the
// message loop, timers and accelerators. What concerns another process's
// window goes through the socket protocol (window_wire.cpp).
#include "platform/window.h"

#include "platform/user_folder.h"
#include "platform/window_state.h"
#include "platform/window_wire.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// The object behind an HACCEL. CreateAcceleratorTableA refuses more than 64 entries, so count
// never exceeds the array, and TranslateAcceleratorA casts the handle back to this type.
struct AccelTable {
    int count;
    ACCEL entries[64];
};

// Answers 0 to sent messages GetMessageA returned that nobody dispatched, so
// no sender waits for ever. The answers are given with the lock released, as
// every answer takes it.
void AnswerUndispatched(Queue* q) EXCLUDES(g_windowLock) {
    // Copies are kept so the in-hand slots can be freed under the lock while the answers, which
    // free each item's data, run from this array after the lock is released.
    SentItem undispatched[kInHand];
    int count = 0;
    {
        MutexHold hold(g_windowLock);
        for (int i = 0; i < kInHand; i++) {
            // An item marked dispatching belongs to a DispatchMessageA still running, possibly one
            // whose window procedure has entered this loop again, and that call answers it itself.
            if (!q->inHandUsed[i] || q->inHand[i].dispatching) continue;
            q->inHandUsed[i] = false;
            undispatched[count++] = q->inHand[i];
        }
    }
    for (int i = 0; i < count; i++) Wnd_Answer(&undispatched[i], 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// The interface

const char* Window_Folder() { return User_RuntimeFolder(); }

const char* Window_Unreachable() { return User_RuntimeFolder()[0] ? "" : User_RuntimeFolderError(); }

// A class name can be registered once: a second registration returns 0, as does a missing name or
// procedure. The atom is 0xC000 plus the table slot, so slot 3 gives 0xC003.
ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) return 0;
    MutexHold hold(g_windowLock);
    for (int i = 0; i < kMaxClasses; i++)
        if (g_classes[i].used && strcmp(g_classes[i].name, wc->lpszClassName) == 0) return 0;
    for (int i = 0; i < kMaxClasses; i++) {
        if (g_classes[i].used) continue;
        g_classes[i].used = true;
        Wnd_CopyName(g_classes[i].name, wc->lpszClassName);
        g_classes[i].proc = wc->lpfnWndProc;
        return (ATOM)(0xC000 + i);
    }
    return 0;
}

// Position, size, parent, menu, instance and the last parameter are accepted and ignored. The
// window joins the calling thread's queue, which is made on first use, so only that thread's
// GetMessageA delivers what is posted or sent to it from elsewhere.
HWND CreateWindowExA(DWORD exStyle, const char* className, const char* title, DWORD style, int, int, int, int, HWND,
                     HMENU, HINSTANCE, void*) {
    HWND hwnd = nullptr;
    WNDPROC proc = nullptr;
    {
        MutexHold hold(g_windowLock);
        Wire_Start();
        const WindowClass* cls = nullptr;
        for (int i = 0; i < kMaxClasses && className; i++)
            if (g_classes[i].used && strcmp(g_classes[i].name, className) == 0) cls = &g_classes[i];
        Queue* q = Wnd_QueueOfThisThread();
        // Fails with null when the class is unknown or no name was given, or when the thread's
        // queue cannot be made (a pipe failure, or every queue slot taken).
        if (!cls || !q) return nullptr;
        // Slot 0 is never handed out, and Wnd_FindLocal rejects it, so at most kMaxWindows - 1
        // (63) windows exist at once.
        for (int i = 1; i < kMaxWindows; i++) {
            Window& w = g_windows[i];
            if (w.used) continue;
            // Resetting the whole record keeps nothing from the slot's previous window.
            w = Window{};
            w.used = true;
            // With the 9 slot bits the header describes, pid 1000 and slot 5 give 1000 * 512 + 5 =
            // 512005, and any process can read the owner's pid back from the value.
            w.handle = ((uint32_t)Wnd_Pid() << kSlotBits) | (uint32_t)i;
            w.proc = cls->proc;
            w.style = style;
            w.exStyle = exStyle;
            Wnd_CopyName(w.className, className);
            Wnd_CopyName(w.title, title);
            w.queue = q;
            hwnd = Window_FromValue(w.handle);
            proc = w.proc;
            break;
        }
    }
    // WM_CREATE runs after the lock is released, as the procedure may call functions here that
    // take it. A result of -1 destroys the window, which sends WM_DESTROY, and the call returns
    // null.
    if (hwnd && proc(hwnd, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    return hwnd;
}

// WM_DESTROY runs while the window still exists. The window is looked up again afterwards because
// the procedure may already have destroyed it, and 1 is returned then too. Its timers go with it,
// but posted messages stay queued: Wnd_CallProc finds no procedure for them and returns 0.
BOOL DestroyWindow(HWND hwnd) {
    WNDPROC proc = Wnd_ProcOf(hwnd);
    if (!proc) return 0;
    proc(hwnd, WM_DESTROY, 0, 0);
    MutexHold hold(g_windowLock);
    Window* w = Wnd_FindLocal(hwnd);
    if (!w) return 1;
    for (WindowTimer& t : g_timers)
        if (t.used && t.hwnd == hwnd) t.used = false;
    w->used = false;
    return 1;
}

// WM_CLOSE is the only message with a default action here.
LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_CLOSE) DestroyWindow(hwnd);
    return 0;
}

// Any cmd other than SW_HIDE shows the window. The result is the visibility before the call.
BOOL ShowWindow(HWND hwnd, int cmd) {
    MutexHold hold(g_windowLock);
    Window* w = Wnd_FindLocal(hwnd);
    if (!w) return 0;
    BOOL was = (w->style & WS_VISIBLE) != 0;
    if (cmd == SW_HIDE)
        w->style &= ~WS_VISIBLE;
    else
        w->style |= WS_VISIBLE;
    return was;
}

// Nothing is painted: the result only says whether hwnd is a window.
BOOL UpdateWindow(HWND hwnd) { return IsWindow(hwnd); }

LONG GetWindowLongA(HWND hwnd, int index) {
    MutexHold hold(g_windowLock);
    Window* w = Wnd_FindLocal(hwnd);
    if (!w) return 0;
    return (LONG)(index == GWL_STYLE ? w->style : index == GWL_EXSTYLE ? w->exStyle : 0);
}

LONG SetWindowLongA(HWND hwnd, int index, LONG value) {
    MutexHold hold(g_windowLock);
    Window* w = Wnd_FindLocal(hwnd);
    if (!w) return 0;
    // An index other than the two styles changes nothing and returns 0, as does a style that was 0
    // before.
    DWORD* field = index == GWL_STYLE ? &w->style : index == GWL_EXSTYLE ? &w->exStyle : nullptr;
    if (!field) return 0;
    LONG old = (LONG)*field;
    *field = (DWORD)value;
    return old;
}

BOOL SetWindowTextA(HWND hwnd, const char* text) {
    MutexHold hold(g_windowLock);
    Window* w = Wnd_FindLocal(hwnd);
    if (!w) return 0;
    Wnd_CopyName(w->title, text);
    return 1;
}

BOOL IsWindow(HWND hwnd) {
    // The owner's pid is read from the handle, so only a foreign handle costs a round trip to its
    // process.
    uint32_t h = Window_HandleValue(hwnd);
    if (h == 0) return 0;
    if (Wnd_HandlePid(h) == Wnd_Pid()) {
        MutexHold hold(g_windowLock);
        return Wnd_FindLocal(hwnd) != nullptr;
    }
    return Wire_IsWindow(hwnd);
}

BOOL IsWindowVisible(HWND hwnd) {
    uint32_t h = Window_HandleValue(hwnd);
    if (h == 0) return 0;
    if (Wnd_HandlePid(h) == Wnd_Pid()) {
        MutexHold hold(g_windowLock);
        Window* w = Wnd_FindLocal(hwnd);
        return w && (w->style & WS_VISIBLE);
    }
    return Wire_IsVisible(hwnd);
}

int GetWindowTextA(HWND hwnd, char* text, int maxCount) {
    if (!text || maxCount <= 0) return 0;
    // Clearing the buffer first leaves an empty string on every early return. Locally snprintf
    // truncates: title "Hello" with maxCount 4 gives "Hel" and 3.
    text[0] = 0;
    uint32_t h = Window_HandleValue(hwnd);
    if (h == 0) return 0;
    if (Wnd_HandlePid(h) == Wnd_Pid()) {
        MutexHold hold(g_windowLock);
        Window* w = Wnd_FindLocal(hwnd);
        if (!w) return 0;
        snprintf(text, (size_t)maxCount, "%s", w->title);
        return (int)strlen(text);
    }
    Wire_GetText(hwnd, text, (uint32_t)maxCount);
    return (int)strlen(text);
}

// The lock covers only the local search; it is released before Wire_Find reaches other processes.
HWND FindWindowA(const char* className, const char* title) {
    {
        MutexHold hold(g_windowLock);
        if (HWND own = Wnd_FindLocalByName(className, title)) return own;
    }
    return Wire_Find(className, title);
}

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    uint32_t h = Window_HandleValue(hwnd);
    if (h == 0) return 0;
    if (Wnd_HandlePid(h) != Wnd_Pid()) return Wire_Send(hwnd, msg, wParam, lParam);
    Queue* target;
    Queue* self;
    {
        MutexHold hold(g_windowLock);
        Window* w = Wnd_FindLocal(hwnd);
        if (!w) return 0;
        target = w->queue;
        self = Wnd_QueueOfThisThread();
        // Refused with 0, indistinguishable from a procedure's 0, when the calling thread has no
        // queue or the target's ring already holds kSentRing items.
        if (target != self && (!self || target->sentCount == kSentRing)) return 0;
    }
    // On the window's own thread the procedure is called directly, with nothing queued.
    if (target == self) {
        MSG m = {hwnd, msg, wParam, lParam, 0, {0, 0}, 0};
        return Wnd_CallProc(m, lParam);
    }
    // Another thread of this process owns the window: queue it there and wait,
    // running what is sent to this thread meanwhile.
    LocalReply reply = {0, false, self};
    {
        MutexHold hold(g_windowLock);
        SentItem* item = &target->sent[(target->sentHead + target->sentCount) % kSentRing];
        memset(item, 0, sizeof *item);
        item->msg = MSG{hwnd, msg, wParam, lParam, (DWORD)Wnd_NowMs(), {0, 0}, 0};
        // conn -1 marks a sender in this process: Wnd_SentLParam then passes lParam unchanged, so
        // a WM_COPYDATA pointer stays valid within the process.
        item->conn = -1;
        item->local = &reply;
        target->sentCount++;
        Wnd_Wake(target);
    }
    for (;;) {
        // The 100 ms limit makes the loop recheck whether the target window still exists even when
        // no wake byte arrives.
        pollfd fd = {self->wake[0], POLLIN, 0};
        if (poll(&fd, 1, 100) > 0) Wnd_Drain(self);
        for (;;) {
            SentItem item;
            {
                MutexHold hold(g_windowLock);
                // The flag is cleared before the reply is checked: an answer arriving after the
                // check finds it clear, writes a wake byte, and the next poll returns.
                Wnd_Consume(self);
                if (reply.done) return reply.result;
                if (!Wnd_TakeSent(self, &item)) break;
            }
            // Messages sent to this thread run while it waits, outside the lock, so two threads
            // sending to each other both make progress.
            Wnd_RunSent(&item);
        }
        MutexHold hold(g_windowLock);
        if (reply.done) return reply.result;
        // The target thread's window went away with the message unanswered.
        if (!Wnd_FindLocal(hwnd) && target->sentCount == 0) {
            bool inHand = false;
            for (int i = 0; i < kInHand; i++)
                if (target->inHandUsed[i] && target->inHand[i].local == &reply) inHand = true;
            if (!inHand) return 0;
        }
    }
}

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    uint32_t h = Window_HandleValue(hwnd);
    // Wnd_PointerMessage covers WM_COPYDATA, which the header says can only be sent.
    if (h == 0 || Wnd_PointerMessage(msg)) return 0;
    if (Wnd_HandlePid(h) != Wnd_Pid()) return Wire_Post(hwnd, msg, wParam, lParam);
    MutexHold hold(g_windowLock);
    Window* w = Wnd_FindLocal(hwnd);
    // A queue holding kMaxPostedMessages (10000) messages refuses with 0.
    return w ? Wnd_PostLocked(w, msg, wParam, lParam) : 0;
}

// Quit is a flag, not a posted message: GetMessageA delivers it only once the posted queue is
// empty, and a second call before that replaces the exit code.
void PostQuitMessage(int exitCode) {
    MutexHold hold(g_windowLock);
    Queue* q = Wnd_QueueOfThisThread();
    if (!q) return;
    q->quit = true;
    q->quitCode = exitCode;
    Wnd_Wake(q);
}

BOOL GetMessageA(MSG* out, HWND, UINT, UINT) {
    Queue* q;
    {
        MutexHold hold(g_windowLock);
        q = Wnd_QueueOfThisThread();
        if (!q) return 0;
    }
    for (;;) {
        int wait = -1;
        // Sent messages returned by earlier calls but never dispatched are answered 0 here, before
        // anything new is taken.
        AnswerUndispatched(q);
        {
            MutexHold hold(g_windowLock);
            Wnd_Consume(q);
            // Sent messages first, then posted ones, then quit, then timers.
            if (q->sentCount) {
                int slot = -1;
                // When all kInHand slots are busy in nested loops, sent messages stay queued and
                // posted ones are delivered instead.
                for (int i = 0; i < kInHand && slot < 0; i++)
                    if (!q->inHandUsed[i]) slot = i;
                if (slot >= 0) {
                    SentItem& item = q->inHand[slot];
                    Wnd_TakeSent(q, &item);
                    q->inHandUsed[slot] = true;
                    item.dispatching = false;
                    // The token skips 0, since DispatchMessageA treats lPrivate 0 as a posted
                    // message.
                    if (++q->nextToken == 0) q->nextToken = 1;
                    item.msg.lPrivate = q->nextToken;
                    *out = item.msg;
                    // For a WM_COPYDATA from another process this points at the copy record inside
                    // the in-hand slot, valid until the item is answered.
                    out->lParam = Wnd_SentLParam(&item);
                    return 1;
                }
            }
            if (q->postCount) {
                *out = q->posted[q->postHead];
                q->postHead = (q->postHead + 1) % kMaxPostedMessages;
                q->postCount--;
                // A WM_QUIT posted with PostMessageA also ends the loop, like PostQuitMessage.
                return out->message == WM_QUIT ? 0 : 1;
            }
            if (q->quit) {
                q->quit = false;
                *out = MSG{nullptr, WM_QUIT, (WPARAM)q->quitCode, 0, (DWORD)Wnd_NowMs(), {0, 0}, 0};
                return 0;
            }
            uint64_t now = Wnd_NowMs();
            for (WindowTimer& t : g_timers) {
                if (!t.used || t.queue != q) continue;
                if (t.due <= now) {
                    // The next due time counts from now, so missed periods fold into one: period
                    // 100, due 1000, now 1250 gives a single WM_TIMER and next due 1350.
                    t.due = now + t.period;
                    *out = MSG{t.hwnd, WM_TIMER, t.id, 0, (DWORD)now, {0, 0}, 0};
                    return 1;
                }
                // wait ends up as the ms until the earliest timer; with no timers it stays -1 and
                // poll blocks until a wake byte.
                int left = (int)(t.due - now);
                if (wait < 0 || left < wait) wait = left;
            }
        }
        pollfd fd = {q->wake[0], POLLIN, 0};
        if (poll(&fd, 1, wait) > 0) Wnd_Drain(q);
    }
}

BOOL TranslateMessage(const MSG*) { return 0; }

DWORD GetQueueStatus(UINT flags) {
    MutexHold hold(g_windowLock);
    // No queue is created here; a thread without one reports 0.
    Queue* q = t_queue;
    if (!q) return 0;
    DWORD kinds = 0;
    if (q->sentCount) kinds |= QS_SENDMESSAGE;
    if (q->postCount || q->quit) kinds |= QS_POSTMESSAGE;
    uint64_t now = Wnd_NowMs();
    for (const WindowTimer& t : g_timers)
        if (t.used && t.queue == q && t.due <= now) kinds |= QS_TIMER;
    kinds &= flags;
    // Kinds appear in both words: flags QS_TIMER with a due timer give 0x00100010.
    return kinds << 16 | kinds;
}

LRESULT DispatchMessageA(const MSG* msg) {
    if (!msg) return 0;
    // Posted and timer messages carry lPrivate 0 and go straight to the procedure. A token no
    // longer in hand, already answered, gives 0.
    if (!msg->lPrivate) return Wnd_CallProc(*msg, msg->lParam);
    Queue* q;
    SentItem* item = nullptr;
    {
        MutexHold hold(g_windowLock);
        q = t_queue;
        for (int i = 0; q && i < kInHand && !item; i++)
            if (q->inHandUsed[i] && q->inHand[i].msg.lPrivate == msg->lPrivate) item = &q->inHand[i];
        if (!item) return 0;
        item->dispatching = true;
    }
    // item stays valid without the lock: dispatching keeps AnswerUndispatched off it and the slot
    // stays used until released below.
    LRESULT result = Wnd_CallProc(item->msg, Wnd_SentLParam(item));
    Wnd_Answer(item, result);
    MutexHold hold(g_windowLock);
    q->inHandUsed[item - q->inHand] = false;
    return result;
}

HACCEL CreateAcceleratorTableA(const ACCEL* entries, int count) {
    if (!entries || count <= 0 || count > 64) return nullptr;
    AccelTable* t = new AccelTable();
    t->count = count;
    memcpy(t->entries, entries, sizeof(ACCEL) * (size_t)count);
    return t;
}

int TranslateAcceleratorA(HWND hwnd, HACCEL table, MSG* msg) {
    const AccelTable* t = (const AccelTable*)table;
    if (!t || !msg) return 0;
    for (int i = 0; i < t->count; i++) {
        const ACCEL& a = t->entries[i];
        bool virtKey = a.fVirt & FVIRTKEY;
        bool alt = a.fVirt & FALT;
        // Character accelerators match the character messages; with Alt held
        // the system sends WM_SYSCHAR.
        UINT want = virtKey ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSCHAR : WM_CHAR);
        if (msg->message != want || msg->wParam != a.key) continue;
        // cmd 40001 (0x9C41) gives wParam 0x19C41. The command runs synchronously through
        // SendMessageA before this returns.
        SendMessageA(hwnd, WM_COMMAND, (WPARAM)(0x10000 | a.cmd), 0);
        return 1;
    }
    return 0;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, void*) {
    MutexHold hold(g_windowLock);
    Window* w = Wnd_FindLocal(hwnd);
    if (!w) return 0;
    // Periods under 10 ms are raised to 10, so 5 gives 10.
    if (elapse < 10) elapse = 10;
    WindowTimer* slot = nullptr;
    // A timer with the same window and id is replaced, restarting its period.
    for (WindowTimer& t : g_timers)
        if (t.used && t.hwnd == hwnd && t.id == id) slot = &t;
    for (int i = 0; i < kMaxTimers && !slot; i++)
        if (!g_timers[i].used) slot = &g_timers[i];
    if (!slot) return 0;
    *slot = WindowTimer{true, hwnd, id, elapse, Wnd_NowMs() + elapse, w->queue};
    Wnd_Wake(w->queue);
    return id ? id : 1;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    MutexHold hold(g_windowLock);
    for (WindowTimer& t : g_timers)
        if (t.used && t.hwnd == hwnd && t.id == id) {
            t.used = false;
            return 1;
        }
    return 0;
}

// No drawing context exists: the record is zeroed and null returned.
void* BeginPaint(HWND, PAINTSTRUCT* ps) {
    if (ps) *ps = PAINTSTRUCT{nullptr, 0};
    return nullptr;
}

BOOL EndPaint(HWND, const PAINTSTRUCT*) { return 1; }
