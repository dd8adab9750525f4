// The socket protocol between processes: the first window a process creates
// opens "<pid>.sock" in the user's window folder, and a service thread
// answers on it; other processes connect to ask about, send and post to its
// windows. A request is one WireRequest and its data; an answer is one
// WireReply and its text.
#include "platform/window_wire.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr int kMaxConnections = 64;
// One process may hold this many connections; a connection that has not
// made a request this long after it was accepted is closed.
constexpr int kConnectionsPerPeer = 8;
constexpr uint64_t kFirstRequestMs = 2000;
constexpr uint32_t kWireMagic = 0x4E495754;  // "TWIN"

enum WireType : uint32_t {
    kWireSend = 1,
    kWirePost = 2,
    kWireIsWindow = 3,
    kWireIsVisible = 4,
    kWireGetText = 5,
    kWireFind = 6,
    kWireReply = 7,
};
// Flags of a find: which of the two names were given.
constexpr uint32_t kFlagFindClass = 1, kFlagFindTitle = 2;

struct WireRequest {
    uint32_t magic;
    uint32_t type;
    uint32_t hwnd;
    uint32_t msg;
    uint64_t wParam;
    int64_t lParam;
    uint64_t dwData;
    uint32_t dataLen;
    uint32_t flags;
};
static_assert(sizeof(WireRequest) == 48);

struct WireReply {
    uint32_t magic;
    uint32_t type;
    int64_t result;
    uint32_t dataLen;
    uint32_t pad;
};
static_assert(sizeof(WireReply) == 24);

// A connection from another process. The frame being read (req, got,
// inData, data) is the service thread's alone; the rest is under the lock,
// as a window's thread answers on the connection.
struct Conn {
    int fd GUARDED_BY(g_windowLock);
    uint32_t gen GUARDED_BY(g_windowLock);
    WireRequest req;
    size_t got;  // bytes of req, then of data
    bool inData;
    uint8_t* data;
    bool pending GUARDED_BY(g_windowLock);  // a sent message is waiting for its window's thread
    // kAnswering while a window's thread writes an answer without the lock;
    // kCloseOwed when the service thread meant to close the connection
    // meanwhile, which the window's thread then does.
    std::atomic<int> answer;
    bool watched GUARDED_BY(g_windowLock);       // in the service thread's epoll set
    int pid GUARDED_BY(g_windowLock);            // the peer's process
    bool requested GUARDED_BY(g_windowLock);     // it has made a request
    uint64_t activeMs GUARDED_BY(g_windowLock);  // accepted, or its last request
};

Conn s_conns[kMaxConnections];
// Connections that have not asked anything yet: while there are none, the
// service thread has no deadline to keep and looks at none.
std::atomic<int> s_silent{0};
bool s_serviceStarted GUARDED_BY(g_windowLock) = false;
// Set under the lock before the service thread starts, then only read.
int s_listenFd = -1;
int s_epollFd = -1;
char s_socketPath[sizeof(sockaddr_un::sun_path)];
enum AnswerState { kNoAnswer = 0, kAnswering = 1, kCloseOwed = 2 };

// The epoll datum of the listening socket; a connection's is its descriptor
// and slot, so an event of a slot since reused is recognised.
constexpr uint64_t kListenEvent = ~(uint64_t)0;

// Connections this thread opened to other processes' service threads.
struct PeerConn {
    int pid;
    int fd;
};
thread_local PeerConn t_peers[8];
thread_local int t_peerNext = 0;

bool SendAll(int fd, const void* p, size_t n) {
    const uint8_t* b = (const uint8_t*)p;
    while (n > 0) {
        ssize_t w = send(fd, b, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        b += w;
        n -= (size_t)w;
    }
    return true;
}

bool RecvAll(int fd, void* p, size_t n) {
    uint8_t* b = (uint8_t*)p;
    while (n > 0) {
        ssize_t r = recv(fd, b, n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        b += r;
        n -= (size_t)r;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The window folder and the service thread

bool SocketPath(int pid, sockaddr_un* addr) {
    const char* folder = Window_Folder();
    if (!folder[0]) return false;
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    char path[128];
    int n = snprintf(path, sizeof path, "%s/%d.sock", folder, pid);
    if (n < 0 || (size_t)n >= sizeof addr->sun_path) return false;
    memcpy(addr->sun_path, path, (size_t)n + 1);
    return true;
}

// A connection is watched level-triggered, and only while no answer is
// owed on it: a peer waits for its answer before it asks again, so a
// well-behaved one costs no epoll_ctl per message. One that sends ahead, or
// hangs up, while its answer is owed is taken out of the set until then, so
// the service thread does not spin on it.
void Watch(Conn* c, int index, bool on) REQUIRES(g_windowLock) {
    if (c->fd < 0 || c->watched == on) return;
    epoll_event e = {};
    e.events = EPOLLIN;
    e.data.u64 = (uint64_t)(uint32_t)c->fd << 32 | (uint32_t)index;
    if (epoll_ctl(s_epollFd, on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, c->fd, &e) == 0) c->watched = on;
}

// Only the service thread closes connections, or a window's thread the one
// whose answer it was writing: the descriptor is never reused under a writer.
void CloseConnLocked(Conn* c) REQUIRES(g_windowLock) {
    int answering = kAnswering;
    if (c->fd >= 0 && c->answer.compare_exchange_strong(answering, kCloseOwed)) {
        Watch(c, (int)(c - s_conns), false);
        return;
    }
    // Taken out of the set first: a forked child may still hold the socket.
    if (c->fd >= 0) Watch(c, (int)(c - s_conns), false);
    if (c->fd >= 0 && !c->requested) s_silent--;
    if (c->fd >= 0) close(c->fd);
    free(c->data);
    c->fd = -1;
    c->data = nullptr;
    c->got = 0;
    c->inData = false;
    c->pending = false;
    c->gen++;
}

void CloseConn(Conn* c) EXCLUDES(g_windowLock) {
    MutexHold hold(g_windowLock);
    CloseConnLocked(c);
}

bool ReplyOn(int fd, int64_t result, const void* data, uint32_t len) {
    WireReply r = {kWireMagic, kWireReply, result, len, 0};
    // Non-blocking: a peer that does not read its answers loses its connection
    // rather than stalling the service thread.
    uint8_t buf[sizeof r + kWindowTextChars];
    if (len > kWindowTextChars) return false;
    memcpy(buf, &r, sizeof r);
    if (len) memcpy(buf + sizeof r, data, len);
    ssize_t w = send(fd, buf, sizeof r + len, MSG_NOSIGNAL | MSG_DONTWAIT);
    return w == (ssize_t)(sizeof r + len);
}

// Returns false when the connection must close. *wake: a queue whose wake-up
// is owed once the lock is released.
bool HandleFrame(int index, Queue** wake) REQUIRES(g_windowLock) {
    Conn* c = &s_conns[index];
    const WireRequest& req = c->req;
    HWND hwnd = Window_FromValue(req.hwnd);
    switch (req.type) {
        case kWireIsWindow: return ReplyOn(c->fd, Wnd_FindLocal(hwnd) != nullptr, nullptr, 0);
        case kWireIsVisible: {
            Window* w = Wnd_FindLocal(hwnd);
            return ReplyOn(c->fd, w && (w->style & WS_VISIBLE), nullptr, 0);
        }
        case kWireGetText: {
            Window* w = Wnd_FindLocal(hwnd);
            if (!w) return ReplyOn(c->fd, 0, nullptr, 0);
            uint32_t len = (uint32_t)strlen(w->title);
            return ReplyOn(c->fd, len, w->title, len);
        }
        case kWireFind: {
            // data: class NUL title NUL
            const char* cls = (const char*)c->data;
            const char* end = cls ? cls + req.dataLen : nullptr;
            const char* clsEnd = cls ? (const char*)memchr(cls, 0, req.dataLen) : nullptr;
            if (!clsEnd || !memchr(clsEnd + 1, 0, (size_t)(end - clsEnd - 1))) return false;
            HWND found = Wnd_FindLocalByName(req.flags & kFlagFindClass ? cls : nullptr,
                                             req.flags & kFlagFindTitle ? clsEnd + 1 : nullptr);
            return ReplyOn(c->fd, Window_HandleValue(found), nullptr, 0);
        }
        case kWirePost: {
            Window* w = Wnd_FindLocal(hwnd);
            return ReplyOn(c->fd,
                           w && !Wnd_PointerMessage(req.msg) ? Wnd_PostLocked(w, req.msg, req.wParam, req.lParam) : 0,
                           nullptr, 0);
        }
        case kWireSend: {
            Window* w = Wnd_FindLocal(hwnd);
            Queue* q = w ? w->queue : nullptr;
            if (!q || q->sentCount == kSentRing) return ReplyOn(c->fd, 0, nullptr, 0);
            SentItem* item = &q->sent[(q->sentHead + q->sentCount) % kSentRing];
            memset(item, 0, sizeof *item);
            item->msg.hwnd = hwnd;
            item->msg.message = req.msg;
            item->msg.wParam = (WPARAM)req.wParam;
            item->msg.lParam = (LPARAM)req.lParam;
            item->msg.time = (DWORD)Wnd_NowMs();
            item->flags = req.flags;
            item->copy.dwData = (ULONG_PTR)req.dwData;
            item->copy.cbData = req.dataLen;
            item->data = c->data;
            c->data = nullptr;
            item->conn = index;
            item->connGen = c->gen;
            q->sentCount++;
            c->pending = true;
            if (Wnd_WakeLater(q)) *wake = q;
            return true;
        }
        default: return false;
    }
}

// Reads what is there of the connection's current frame and handles it once
// whole. One frame per readiness: what remains is reported again, so no read
// is spent on finding the socket empty.
void ServiceRead(int index, int fd) EXCLUDES(g_windowLock) {
    Conn* c = &s_conns[index];
    for (;;) {
        {
            // Only this thread closes connections, and not while pending.
            MutexHold hold(g_windowLock);
            if (c->fd != fd) return;  // an event of a connection closed since
            if (c->pending) {
                Watch(c, index, false);
                return;
            }
        }
        uint8_t* dst;
        size_t want;
        if (!c->inData) {
            dst = (uint8_t*)&c->req + c->got;
            want = sizeof c->req - c->got;
        } else {
            dst = c->data + c->got;
            want = c->req.dataLen - c->got;
        }
        ssize_t r = want ? recv(fd, dst, want, MSG_DONTWAIT) : 0;
        if (want && r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (want && r <= 0) {
            CloseConn(c);
            return;
        }
        c->got += (size_t)r;
        if (!c->inData && c->got == sizeof c->req) {
            const WireRequest& req = c->req;
            uint32_t limit = req.type == kWireSend   ? kMaxCopyData
                             : req.type == kWireFind ? 2 * kWindowTextChars + 2
                                                     : 0;
            if (req.magic != kWireMagic || req.dataLen > limit || (req.type == kWireFind && req.dataLen < 2)) {
                CloseConn(c);
                return;
            }
            c->inData = true;
            c->got = 0;
            if (req.dataLen) {
                c->data = (uint8_t*)malloc(req.dataLen);
                if (!c->data) {
                    CloseConn(c);
                    return;
                }
            }
        }
        if (c->inData && c->got == c->req.dataLen) {
            bool keep;
            Queue* wake = nullptr;
            {
                MutexHold hold(g_windowLock);
                if (!c->requested) s_silent--;
                c->requested = true;
                c->activeMs = Wnd_NowMs();
                keep = HandleFrame(index, &wake);
                free(c->data);
                c->data = nullptr;
                c->inData = false;
                c->got = 0;
            }
            if (wake) Wnd_WakeNow(wake);
            if (!keep) CloseConn(c);
            return;
        }
        // A frame's data follows its header at once: read it straight away.
        if ((size_t)r < want) return;
    }
}

bool PeerIsOwner(int fd, int* pid) {
    ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    *pid = cred.pid;
    return cred.uid == geteuid();
}

// The connection that waited longest since it last asked anything, among
// those of pid (or all for 0), not one whose answer is being made; -1 when
// there is none.
int LongestIdle(int pid) REQUIRES(g_windowLock) {
    int found = -1;
    for (int i = 0; i < kMaxConnections; i++) {
        const Conn& c = s_conns[i];
        if (c.fd < 0 || c.pending || c.answer != kNoAnswer || (pid && c.pid != pid)) continue;
        if (found < 0 || c.activeMs < s_conns[found].activeMs) found = i;
    }
    return found;
}

// The service thread only. A process's connections are bounded, and a full
// table makes room by closing the one idle longest: a peer of the layer that
// finds its cached connection closed opens a new one, so no process of the
// user can shut the others out.
void Admit(int fd, int pid) REQUIRES(g_windowLock) {
    int own = 0;
    for (const Conn& c : s_conns) own += c.fd >= 0 && c.pid == pid;
    int slot = -1;
    if (own >= kConnectionsPerPeer) {
        slot = LongestIdle(pid);
    } else {
        for (int i = 0; i < kMaxConnections && slot < 0; i++)
            if (s_conns[i].fd < 0) slot = i;
        if (slot < 0) slot = LongestIdle(0);
    }
    if (slot < 0) {
        close(fd);
        return;
    }
    if (s_conns[slot].fd >= 0) CloseConnLocked(&s_conns[slot]);
    Conn& c = s_conns[slot];
    c.fd = fd;
    c.pid = pid;
    c.requested = false;
    c.watched = false;
    c.activeMs = Wnd_NowMs();
    s_silent++;
    Watch(&c, slot, true);
    if (!c.watched) CloseConnLocked(&c);
}

// Closes connections that never asked anything; the time until the next one
// is due, or -1.
int DropSilent() REQUIRES(g_windowLock) {
    uint64_t now = Wnd_NowMs();
    int wait = -1;
    for (Conn& c : s_conns) {
        if (c.fd < 0 || c.requested || c.pending) continue;
        if (now >= c.activeMs + kFirstRequestMs) {
            CloseConnLocked(&c);
            continue;
        }
        int left = (int)(c.activeMs + kFirstRequestMs - now);
        if (wait < 0 || left < wait) wait = left;
    }
    return wait;
}

void ServiceLoop() EXCLUDES(g_windowLock) {
    epoll_event events[16];
    for (;;) {
        int wait = -1;
        if (s_silent > 0) {
            MutexHold hold(g_windowLock);
            wait = DropSilent();
        }
        int n = epoll_wait(s_epollFd, events, 16, wait);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int k = 0; k < n; k++) {
            uint64_t datum = events[k].data.u64;
            if (datum == kListenEvent) {
                int fd = accept4(s_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) continue;
                MutexHold hold(g_windowLock);
                int pid = 0;
                // Another user's process: refused.
                if (!PeerIsOwner(fd, &pid))
                    close(fd);
                else
                    Admit(fd, pid);
                continue;
            }
            int index = (int)(uint32_t)datum;
            if (index >= 0 && index < kMaxConnections) ServiceRead(index, (int)(datum >> 32));
        }
    }
}

void RemoveSocketFile() {
    if (s_socketPath[0]) unlink(s_socketPath);
}

// Sockets of this user's processes that were killed (a signal skips the
// removal at exit): a pid that no longer exists. The folder is the user's
// alone, so nobody else's file is taken.
void RemoveDeadSockets(const char* folder) {
    DIR* dir = opendir(folder);
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
        char* end;
        long pid = strtol(e->d_name, &end, 10);
        if (pid <= 0 || pid == Wnd_Pid() || strcmp(end, ".sock") != 0) continue;
        if (kill((pid_t)pid, 0) == 0 || errno != ESRCH) continue;
        char path[sizeof(sockaddr_un::sun_path)];
        int n = snprintf(path, sizeof path, "%s/%s", folder, e->d_name);
        if (n > 0 && (size_t)n < sizeof path) unlink(path);
    }
    closedir(dir);
}

// ---------------------------------------------------------------------------
// Talking to other processes

void ForgetPeer(int fd) {
    for (PeerConn& p : t_peers)
        if (p.pid && p.fd == fd) {
            close(fd);
            p.fd = -1;
            p.pid = 0;
        }
}

int ConnectPeer(int pid) {
    for (PeerConn& p : t_peers)
        if (p.pid == pid && p.fd >= 0) return p.fd;
    sockaddr_un addr;
    if (!SocketPath(pid, &addr)) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, (sockaddr*)&addr, sizeof addr) != 0) {
        close(fd);
        // Nothing listens there and the process is gone: a leftover file.
        if (errno == ECONNREFUSED && kill(pid, 0) != 0 && errno == ESRCH) unlink(addr.sun_path);
        return -1;
    }
    PeerConn& slot = t_peers[t_peerNext];
    t_peerNext = (t_peerNext + 1) % 8;
    if (slot.fd >= 0 && slot.pid) close(slot.fd);
    slot.pid = pid;
    slot.fd = fd;
    return fd;
}

// Waits for the reply on fd, running the messages sent to this thread's own
// windows meanwhile. Returns false when the peer went away.
bool AwaitReply(int fd, WireReply* reply, char* text, uint32_t textSize) EXCLUDES(g_windowLock) {
    Queue* q = t_queue;
    for (;;) {
        // Also what was sent before the wait began, and taken from the pipe
        // with another wake-up.
        while (q) {
            SentItem item;
            {
                MutexHold hold(g_windowLock);
                Wnd_Consume(q);
                if (!Wnd_TakeSent(q, &item)) break;
            }
            Wnd_RunSent(&item);
        }
        // Posted messages stay queued: GetMessageA looks at the queue before
        // it waits, so taking their wake-up here loses nothing.
        pollfd fds[2] = {{fd, POLLIN, 0}, {q ? q->wake[0] : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[1].revents) Wnd_Drain(q);
        if (fds[0].revents) break;
    }
    if (!RecvAll(fd, reply, sizeof *reply) || reply->magic != kWireMagic || reply->type != kWireReply ||
        reply->dataLen > kWindowTextChars)
        return false;
    char buf[kWindowTextChars];
    if (reply->dataLen && !RecvAll(fd, buf, reply->dataLen)) return false;
    if (text && textSize) {
        uint32_t n = reply->dataLen < textSize - 1 ? reply->dataLen : textSize - 1;
        memcpy(text, buf, n);
        text[n] = 0;
    }
    return true;
}

// One request to the process owning pid; false when it cannot be reached.
bool AskPeer(int pid, WireRequest req, const void* data, WireReply* reply, char* text = nullptr, uint32_t textSize = 0)
    EXCLUDES(g_windowLock) {
    req.magic = kWireMagic;
    for (int attempt = 0; attempt < 2; attempt++) {
        int fd = ConnectPeer(pid);
        if (fd < 0) return false;
        bool sent = SendAll(fd, &req, sizeof req) && (!req.dataLen || SendAll(fd, data, req.dataLen));
        if (!sent) {
            // A cached connection to a process that has restarted: try afresh.
            ForgetPeer(fd);
            continue;
        }
        if (AwaitReply(fd, reply, text, textSize)) return true;
        ForgetPeer(fd);
        return false;
    }
    return false;
}

int64_t AskWindow(HWND hwnd, uint32_t type, char* text = nullptr, uint32_t textSize = 0) EXCLUDES(g_windowLock) {
    WireRequest req = {};
    req.type = type;
    req.hwnd = Window_HandleValue(hwnd);
    WireReply reply;
    if (!AskPeer(Wnd_HandlePid(req.hwnd), req, nullptr, &reply, text, textSize)) return 0;
    return reply.result;
}

WireRequest MessageRequest(uint32_t type, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WireRequest req = {};
    req.type = type;
    req.hwnd = Window_HandleValue(hwnd);
    req.msg = msg;
    req.wParam = wParam;
    req.lParam = lParam;
    return req;
}

}  // namespace

void Wire_Start() {
    if (s_serviceStarted) return;
    s_serviceStarted = true;
    for (Conn& c : s_conns) c.fd = -1;
    sockaddr_un addr;
    if (!SocketPath(Wnd_Pid(), &addr)) return;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    unlink(addr.sun_path);  // a dead process with our pid left it
    RemoveDeadSockets(Window_Folder());
    int epollFd = -1;
    epoll_event listenEvent = {};
    listenEvent.events = EPOLLIN;
    listenEvent.data.u64 = kListenEvent;
    if (bind(fd, (sockaddr*)&addr, sizeof addr) != 0 || listen(fd, 64) != 0 ||
        (epollFd = epoll_create1(EPOLL_CLOEXEC)) < 0 || epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &listenEvent) != 0) {
        if (epollFd >= 0) close(epollFd);
        close(fd);
        unlink(addr.sun_path);
        return;
    }
    s_listenFd = fd;
    s_epollFd = epollFd;
    memcpy(s_socketPath, addr.sun_path, sizeof s_socketPath);
    static bool cleanupRegistered = false;
    if (!cleanupRegistered) atexit(RemoveSocketFile);
    cleanupRegistered = true;
    std::thread(ServiceLoop).detach();
}

bool Wire_IsWindow(HWND hwnd) { return AskWindow(hwnd, kWireIsWindow) != 0; }

bool Wire_IsVisible(HWND hwnd) { return AskWindow(hwnd, kWireIsVisible) != 0; }

void Wire_GetText(HWND hwnd, char* text, uint32_t textSize) { AskWindow(hwnd, kWireGetText, text, textSize); }

HWND Wire_Find(const char* className, const char* title) {
    const char* folder = Window_Folder();
    if (!folder[0]) return nullptr;
    char data[2 * kWindowTextChars + 2];
    int clsLen = snprintf(data, kWindowTextChars, "%s", className ? className : "");
    int titleLen = snprintf(data + clsLen + 1, kWindowTextChars, "%s", title ? title : "");
    WireRequest req = {};
    req.type = kWireFind;
    req.flags = (className ? kFlagFindClass : 0) | (title ? kFlagFindTitle : 0);
    req.dataLen = (uint32_t)(clsLen + titleLen + 2);
    DIR* dir = opendir(folder);
    if (!dir) return nullptr;
    HWND found = nullptr;
    while (!found) {
        dirent* e = readdir(dir);
        if (!e) break;
        char* end;
        long pid = strtol(e->d_name, &end, 10);
        if (pid <= 0 || pid == Wnd_Pid() || strcmp(end, ".sock") != 0) continue;
        WireReply reply;
        if (AskPeer((int)pid, req, data, &reply) && reply.result) {
            uint32_t h = (uint32_t)reply.result;
            // Only a handle of the process that answered counts.
            if (Wnd_HandlePid(h) == pid) found = Window_FromValue(h);
        }
    }
    closedir(dir);
    return found;
}

LRESULT Wire_Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WireRequest req = MessageRequest(kWireSend, hwnd, msg, wParam, lParam);
    const void* data = nullptr;
    if (msg == WM_COPYDATA) {
        // The record's bytes travel with the message; the receiver gets a
        // record of its own pointing at them.
        req.lParam = 0;
        if (const COPYDATASTRUCT* cds = (const COPYDATASTRUCT*)lParam) {
            req.flags = kFlagCopyRecord;
            req.dwData = cds->dwData;
            if (cds->lpData) {
                if (cds->cbData > kMaxCopyData) return 0;
                req.flags |= kFlagCopyData;
                req.dataLen = cds->cbData;
                data = cds->lpData;
            }
        }
    }
    WireReply reply;
    return AskPeer(Wnd_HandlePid(req.hwnd), req, data, &reply) ? (LRESULT)reply.result : 0;
}

BOOL Wire_Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    WireRequest req = MessageRequest(kWirePost, hwnd, msg, wParam, lParam);
    WireReply reply;
    return AskPeer(Wnd_HandlePid(req.hwnd), req, nullptr, &reply) ? (BOOL)reply.result : 0;
}

void Wire_AnswerSent(int conn, uint32_t connGen, LRESULT result) {
    Conn* c = &s_conns[conn];
    int fd;
    {
        MutexHold hold(g_windowLock);
        if (c->fd < 0 || c->gen != connGen || !c->pending) return;
        fd = c->fd;
        // The peer's next request (or its hang-up) is the service thread's
        // from now on: it comes as soon as the answer is read, often before
        // this thread is back from writing it.
        c->pending = false;
        c->answer = kAnswering;
        Watch(c, conn, true);
    }
    // Written without the lock; the connection is not closed under it.
    if (!ReplyOn(fd, result, nullptr, 0)) shutdown(fd, SHUT_RDWR);
    int answering = kAnswering;
    if (c->answer.compare_exchange_strong(answering, kNoAnswer)) return;
    MutexHold hold(g_windowLock);
    c->answer = kNoAnswer;
    CloseConnLocked(c);
}

void Wire_ForgetAfterFork() {
    for (Conn& c : s_conns) {
        if (c.fd >= 0) close(c.fd);
        free(c.data);
        c.fd = -1;
        c.data = nullptr;
        c.got = 0;
        c.inData = false;
        c.pending = c.requested = c.watched = false;
        c.answer = kNoAnswer;
    }
    s_silent = 0;
    for (PeerConn& p : t_peers) {
        if (p.fd >= 0 && p.pid) close(p.fd);
        p = PeerConn{0, -1};
    }
    if (s_listenFd >= 0) close(s_listenFd);
    s_listenFd = -1;
    if (s_epollFd >= 0) close(s_epollFd);
    s_epollFd = -1;
    s_socketPath[0] = 0;
    s_serviceStarted = false;
}
