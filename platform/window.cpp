#include "platform/window.h"

#include "platform/user_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

// ---------------------------------------------------------------------------
// Records

namespace {

constexpr int kMaxClasses = 32;
constexpr int kMaxTimers = 64;
constexpr int kMaxQueues = 32;
constexpr int kSentRing = 128;
constexpr int kInHand = 8;
constexpr int kMaxConnections = 64;
// One process may hold this many connections; a connection that has not
// made a request this long after it was accepted is closed.
constexpr int kConnectionsPerPeer = 8;
constexpr uint64_t kFirstRequestMs = 2000;
constexpr int kSlotBits = 9;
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
// Flags of a request: a WM_COPYDATA's record and its data pointer were
// present at the sender; for a find, which of the two names were given.
constexpr uint32_t kFlagCopyRecord = 1, kFlagCopyData = 2;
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

struct Queue;

// A result a thread of this process waits for.
struct LocalReply {
    LRESULT result;
    bool done;
    Queue* waiter;
};

// A message sent to a window of this process, waiting for its thread.
struct SentItem {
    MSG msg;
    uint8_t* data;  // WM_COPYDATA bytes from another process (owned)
    COPYDATASTRUCT copy;
    uint32_t flags;
    int conn;  // connection to answer on, or -1
    uint32_t connGen;
    LocalReply* local;
    bool dispatching;
};

struct Queue {
    bool used;
    std::thread::id thread;
    int wake[2];
    MSG* posted;  // ring of kMaxPostedMessages
    int postHead, postCount;
    SentItem sent[kSentRing];
    int sentHead, sentCount;
    SentItem inHand[kInHand];  // returned by GetMessageA, not yet answered
    bool inHandUsed[kInHand];
    DWORD nextToken;
    bool quit;
    int quitCode;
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

struct Conn {
    int fd;
    uint32_t gen;
    WireRequest req;
    size_t got;  // bytes of req, then of data
    bool inData;
    uint8_t* data;
    bool pending;  // a sent message is waiting for its window's thread
    int pid;       // the peer's process
    bool requested;  // it has made a request
    uint64_t activeMs;  // accepted, or its last request
};

struct AccelTable {
    int count;
    ACCEL entries[64];
};

std::mutex s_mutex;
WindowClass s_classes[kMaxClasses];
Window s_windows[kMaxWindows];
WindowTimer s_timers[kMaxTimers];
Queue* s_queues[kMaxQueues];
Conn s_conns[kMaxConnections];
int s_listenFd = -1;
int s_serviceWake[2] = {-1, -1};
char s_socketPath[sizeof(sockaddr_un::sun_path)];
thread_local Queue* t_queue = nullptr;

// Connections this thread opened to other processes' service threads.
struct PeerConn {
    int pid;
    int fd;
};
thread_local PeerConn t_peers[8];
thread_local int t_peerNext = 0;

uint64_t NowMs() {
    using namespace std::chrono;
    return (uint64_t)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void Wake(int fd) {
    char b = 1;
    ssize_t r = write(fd, &b, 1);
    (void)r;  // a full pipe already wakes the reader
}

void Drain(int fd) {
    char buf[64];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}

void CopyName(char* dst, const char* src) {
    snprintf(dst, kWindowTextChars, "%s", src ? src : "");
}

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

int HandlePid(uint32_t handle) { return (int)(handle >> kSlotBits); }

// Caller holds s_mutex.
Window* FindLocal(HWND hwnd) {
    uint32_t h = Window_HandleValue(hwnd);
    if (h == 0 || HandlePid(h) != getpid()) return nullptr;
    int slot = (int)(h & ((1u << kSlotBits) - 1));
    if (slot <= 0 || slot >= kMaxWindows) return nullptr;
    Window* w = &s_windows[slot];
    return w->used && w->handle == h ? w : nullptr;
}

// Caller holds s_mutex.
Queue* QueueOfThisThread() {
    if (t_queue) return t_queue;
    for (int i = 0; i < kMaxQueues; i++) {
        if (s_queues[i]) continue;
        Queue* q = new Queue();
        if (pipe2(q->wake, O_NONBLOCK | O_CLOEXEC) != 0) {
            delete q;
            return nullptr;
        }
        q->posted = new MSG[kMaxPostedMessages];
        q->used = true;
        q->thread = std::this_thread::get_id();
        s_queues[i] = q;
        t_queue = q;
        return q;
    }
    return nullptr;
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

// Only the service thread closes connections; the lock keeps a reply of the
// window's thread from writing to a descriptor being reused.
void CloseConnLocked(Conn* c) {
    if (c->fd >= 0) close(c->fd);
    free(c->data);
    c->fd = -1;
    c->data = nullptr;
    c->got = 0;
    c->inData = false;
    c->pending = false;
    c->gen++;
}

void CloseConn(Conn* c) {
    std::lock_guard<std::mutex> lock(s_mutex);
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

HWND FindLocalByName(const char* cls, const char* title) {
    for (int i = 1; i < kMaxWindows; i++) {
        const Window& w = s_windows[i];
        if (!w.used) continue;
        if (cls && strcmp(w.className, cls) != 0) continue;
        if (title && strcmp(w.title, title) != 0) continue;
        return Window_FromValue(w.handle);
    }
    return nullptr;
}

BOOL PostLocked(Window* w, UINT msg, WPARAM wParam, LPARAM lParam);

// A message whose lParam points at the sender's memory is only ever sent: a
// posted one would reach the procedure with a number taken for a pointer.
bool PointerMessage(UINT msg) { return msg == WM_COPYDATA; }

// Runs with s_mutex held. Returns false when the connection must close.
bool HandleFrame(int index) {
    Conn* c = &s_conns[index];
    const WireRequest& req = c->req;
    HWND hwnd = Window_FromValue(req.hwnd);
    switch (req.type) {
        case kWireIsWindow:
            return ReplyOn(c->fd, FindLocal(hwnd) != nullptr, nullptr, 0);
        case kWireIsVisible: {
            Window* w = FindLocal(hwnd);
            return ReplyOn(c->fd, w && (w->style & WS_VISIBLE), nullptr, 0);
        }
        case kWireGetText: {
            Window* w = FindLocal(hwnd);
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
            HWND found = FindLocalByName(req.flags & kFlagFindClass ? cls : nullptr,
                                         req.flags & kFlagFindTitle ? clsEnd + 1 : nullptr);
            return ReplyOn(c->fd, Window_HandleValue(found), nullptr, 0);
        }
        case kWirePost: {
            Window* w = FindLocal(hwnd);
            return ReplyOn(c->fd,
                           w && !PointerMessage(req.msg) ? PostLocked(w, req.msg, req.wParam, req.lParam) : 0,
                           nullptr, 0);
        }
        case kWireSend: {
            Window* w = FindLocal(hwnd);
            Queue* q = w ? w->queue : nullptr;
            if (!q || q->sentCount == kSentRing) return ReplyOn(c->fd, 0, nullptr, 0);
            SentItem* item = &q->sent[(q->sentHead + q->sentCount) % kSentRing];
            memset(item, 0, sizeof *item);
            item->msg.hwnd = hwnd;
            item->msg.message = req.msg;
            item->msg.wParam = (WPARAM)req.wParam;
            item->msg.lParam = (LPARAM)req.lParam;
            item->msg.time = (DWORD)NowMs();
            item->flags = req.flags;
            item->copy.dwData = (ULONG_PTR)req.dwData;
            item->copy.cbData = req.dataLen;
            item->data = c->data;
            c->data = nullptr;
            item->conn = index;
            item->connGen = c->gen;
            q->sentCount++;
            c->pending = true;
            Wake(q->wake[1]);
            return true;
        }
        default:
            return false;
    }
}

// Reads what is there of the connection's current frame; handles complete
// frames until the connection would block or waits on a sent message.
void ServiceRead(int index) {
    Conn* c = &s_conns[index];
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            if (c->pending) return;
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
        ssize_t r = want ? recv(c->fd, dst, want, MSG_DONTWAIT) : 0;
        if (want && r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (want && r <= 0) {
            CloseConn(c);
            return;
        }
        c->got += (size_t)r;
        if (!c->inData && c->got == sizeof c->req) {
            const WireRequest& req = c->req;
            uint32_t limit = req.type == kWireSend ? kMaxCopyData
                             : req.type == kWireFind ? 2 * kWindowTextChars + 2
                                                     : 0;
            if (req.magic != kWireMagic || req.dataLen > limit ||
                (req.type == kWireFind && req.dataLen < 2)) {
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
            {
                std::lock_guard<std::mutex> lock(s_mutex);
                c->requested = true;
                c->activeMs = NowMs();
                keep = HandleFrame(index);
                free(c->data);
                c->data = nullptr;
                c->inData = false;
                c->got = 0;
            }
            if (!keep) {
                CloseConn(c);
                return;
            }
        }
    }
}

bool PeerIsOwner(int fd, int* pid) {
    ucred cred;
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    *pid = cred.pid;
    return cred.uid == geteuid();
}

// Caller holds s_mutex. The connection that waited longest since it last
// asked anything, among those of pid (or all for 0), not one whose answer is
// being made; -1 when there is none.
int LongestIdle(int pid) {
    int found = -1;
    for (int i = 0; i < kMaxConnections; i++) {
        const Conn& c = s_conns[i];
        if (c.fd < 0 || c.pending || (pid && c.pid != pid)) continue;
        if (found < 0 || c.activeMs < s_conns[found].activeMs) found = i;
    }
    return found;
}

// Caller holds s_mutex; the service thread only. A process's connections
// are bounded, and a full table makes room by closing the one idle longest:
// a peer of the layer that finds its cached connection closed opens a new
// one, so no process of the user can shut the others out.
void Admit(int fd, int pid) {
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
    c.activeMs = NowMs();
}

// Caller holds s_mutex. Closes connections that never asked anything; the
// time until the next one is due, or -1.
int DropSilent() {
    uint64_t now = NowMs();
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

void ServiceLoop() {
    pollfd fds[2 + kMaxConnections];
    int owner[2 + kMaxConnections];
    for (;;) {
        int n = 0;
        fds[n] = {s_serviceWake[0], POLLIN, 0};
        owner[n++] = -1;
        fds[n] = {s_listenFd, POLLIN, 0};
        owner[n++] = -1;
        int wait;
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            wait = DropSilent();
            for (int i = 0; i < kMaxConnections; i++) {
                if (s_conns[i].fd < 0 || s_conns[i].pending) continue;
                fds[n] = {s_conns[i].fd, POLLIN, 0};
                owner[n++] = i;
            }
        }
        if (poll(fds, (nfds_t)n, wait) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) Drain(s_serviceWake[0]);
        if (fds[1].revents & POLLIN) {
            int fd = accept4(s_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                std::lock_guard<std::mutex> lock(s_mutex);
                int pid = 0;
                // Another user's process: refused.
                if (!PeerIsOwner(fd, &pid))
                    close(fd);
                else
                    Admit(fd, pid);
            }
        }
        for (int k = 2; k < n; k++) {
            if (!fds[k].revents) continue;
            Conn* c = &s_conns[owner[k]];
            // Only this thread closes connections, and not while pending.
            if (c->fd != fds[k].fd) continue;
            ServiceRead(owner[k]);
        }
    }
}

void RemoveSocketFile() {
    if (s_socketPath[0]) unlink(s_socketPath);
}

bool s_serviceStarted = false;

// A forked child owns none of its parent's windows and has no service thread:
// it starts afresh, with connections of its own.
void ForkPrepare() { s_mutex.lock(); }
void ForkParent() { s_mutex.unlock(); }
void ForkChild() {
    s_mutex.unlock();  // locked by this thread in ForkPrepare
    for (Window& w : s_windows) w.used = false;
    for (WindowTimer& t : s_timers) t.used = false;
    for (Conn& c : s_conns) {
        if (c.fd >= 0) close(c.fd);
        free(c.data);
        c = Conn{};
        c.fd = -1;
    }
    for (PeerConn& p : t_peers) {
        if (p.fd >= 0 && p.pid) close(p.fd);
        p = PeerConn{0, -1};
    }
    if (s_listenFd >= 0) close(s_listenFd);
    s_listenFd = -1;
    s_socketPath[0] = 0;
    s_serviceStarted = false;
    t_queue = nullptr;
    for (Queue*& q : s_queues) q = nullptr;  // the parent's threads are not here
}

struct ForkHandlers {
    ForkHandlers() { pthread_atfork(ForkPrepare, ForkParent, ForkChild); }
} s_forkHandlers;

// Sockets of this user's processes that were killed (a signal skips the
// removal at exit): a pid that no longer exists. The folder is the user's
// alone, so nobody else's file is taken.
void RemoveDeadSockets(const char* folder) {
    DIR* dir = opendir(folder);
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
        char* end;
        long pid = strtol(e->d_name, &end, 10);
        if (pid <= 0 || pid == getpid() || strcmp(end, ".sock") != 0) continue;
        if (kill((pid_t)pid, 0) == 0 || errno != ESRCH) continue;
        char path[sizeof(sockaddr_un::sun_path)];
        int n = snprintf(path, sizeof path, "%s/%s", folder, e->d_name);
        if (n > 0 && (size_t)n < sizeof path) unlink(path);
    }
    closedir(dir);
}

// Caller holds s_mutex.
void StartService() {
    if (s_serviceStarted) return;
    s_serviceStarted = true;
    for (Conn& c : s_conns) c.fd = -1;
    sockaddr_un addr;
    if (!SocketPath(getpid(), &addr)) return;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    unlink(addr.sun_path);  // a dead process with our pid left it
    RemoveDeadSockets(Window_Folder());
    if (bind(fd, (sockaddr*)&addr, sizeof addr) != 0 || listen(fd, 64) != 0 ||
        pipe2(s_serviceWake, O_NONBLOCK | O_CLOEXEC) != 0) {
        close(fd);
        return;
    }
    s_listenFd = fd;
    memcpy(s_socketPath, addr.sun_path, sizeof s_socketPath);
    static bool cleanupRegistered = false;
    if (!cleanupRegistered) atexit(RemoveSocketFile);
    cleanupRegistered = true;
    std::thread(ServiceLoop).detach();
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

void RunSent(SentItem* item);

// Waits for the reply on fd, running the messages sent to this thread's own
// windows meanwhile. Returns false when the peer went away.
bool AwaitReply(int fd, WireReply* reply, char* text, uint32_t textSize) {
    Queue* q;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        q = t_queue;
    }
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {q ? q->wake[0] : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[1].revents) {
            Drain(q->wake[0]);
            for (;;) {
                SentItem item;
                {
                    std::lock_guard<std::mutex> lock(s_mutex);
                    if (q->sentCount == 0) break;
                    item = q->sent[q->sentHead];
                    q->sentHead = (q->sentHead + 1) % kSentRing;
                    q->sentCount--;
                }
                RunSent(&item);
            }
            // Posted messages stay queued: GetMessageA looks at the queue
            // before it waits, so draining the wake-up loses nothing.
        }
        if (fds[0].revents) break;
    }
    if (!RecvAll(fd, reply, sizeof *reply) || reply->magic != kWireMagic ||
        reply->type != kWireReply || reply->dataLen > kWindowTextChars)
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
bool AskPeer(int pid, WireRequest req, const void* data, WireReply* reply, char* text = nullptr,
             uint32_t textSize = 0) {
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

int64_t AskWindow(HWND hwnd, uint32_t type, char* text = nullptr, uint32_t textSize = 0) {
    WireRequest req = {};
    req.type = type;
    req.hwnd = Window_HandleValue(hwnd);
    WireReply reply;
    if (!AskPeer(HandlePid(req.hwnd), req, nullptr, &reply, text, textSize)) return 0;
    return reply.result;
}

// ---------------------------------------------------------------------------
// Queues and dispatch

BOOL PostLocked(Window* w, UINT msg, WPARAM wParam, LPARAM lParam) {
    Queue* q = w->queue;
    if (!q || q->postCount == kMaxPostedMessages) return 0;
    MSG& m = q->posted[(q->postHead + q->postCount) % kMaxPostedMessages];
    m = MSG{Window_FromValue(w->handle), msg, wParam, lParam, (DWORD)NowMs(), {0, 0}, 0};
    q->postCount++;
    Wake(q->wake[1]);
    return 1;
}

void Answer(SentItem* item, LRESULT result) {
    if (item->local) {
        std::lock_guard<std::mutex> lock(s_mutex);
        item->local->result = result;
        item->local->done = true;
        Wake(item->local->waiter->wake[1]);
    } else if (item->conn >= 0) {
        std::lock_guard<std::mutex> lock(s_mutex);
        Conn* c = &s_conns[item->conn];
        if (c->fd >= 0 && c->gen == item->connGen) {
            if (!ReplyOn(c->fd, result, nullptr, 0)) shutdown(c->fd, SHUT_RDWR);
            c->pending = false;
            Wake(s_serviceWake[1]);
        }
    }
    free(item->data);
    item->data = nullptr;
}

WNDPROC ProcOf(HWND hwnd) {
    std::lock_guard<std::mutex> lock(s_mutex);
    Window* w = FindLocal(hwnd);
    return w ? w->proc : nullptr;
}

LRESULT CallProc(const MSG& m, LPARAM lParam) {
    WNDPROC proc = ProcOf(m.hwnd);
    return proc ? proc(m.hwnd, m.message, m.wParam, lParam) : 0;
}

LPARAM SentLParam(SentItem* item) {
    if (item->conn < 0 || item->msg.message != WM_COPYDATA) return item->msg.lParam;
    if (!(item->flags & kFlagCopyRecord)) return 0;
    item->copy.lpData = item->flags & kFlagCopyData ? item->data : nullptr;
    return (LPARAM)&item->copy;
}

void RunSent(SentItem* item) { Answer(item, CallProc(item->msg, SentLParam(item))); }

// Answers 0 to sent messages GetMessageA returned that nobody dispatched, so
// no sender waits for ever.
void AnswerUndispatched(Queue* q) {
    for (int i = 0; i < kInHand; i++) {
        if (!q->inHandUsed[i] || q->inHand[i].dispatching) continue;
        q->inHandUsed[i] = false;
        Answer(&q->inHand[i], 0);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// The interface

const char* Window_Folder() { return User_RuntimeFolder(); }

ATOM RegisterClassExA(const WNDCLASSEXA* wc) {
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) return 0;
    std::lock_guard<std::mutex> lock(s_mutex);
    for (int i = 0; i < kMaxClasses; i++)
        if (s_classes[i].used && strcmp(s_classes[i].name, wc->lpszClassName) == 0) return 0;
    for (int i = 0; i < kMaxClasses; i++) {
        if (s_classes[i].used) continue;
        s_classes[i].used = true;
        CopyName(s_classes[i].name, wc->lpszClassName);
        s_classes[i].proc = wc->lpfnWndProc;
        return (ATOM)(0xC000 + i);
    }
    return 0;
}

HWND CreateWindowExA(DWORD exStyle, const char* className, const char* title, DWORD style, int,
                     int, int, int, HWND, HMENU, HINSTANCE, void*) {
    HWND hwnd = nullptr;
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        StartService();
        const WindowClass* cls = nullptr;
        for (int i = 0; i < kMaxClasses && className; i++)
            if (s_classes[i].used && strcmp(s_classes[i].name, className) == 0) cls = &s_classes[i];
        Queue* q = QueueOfThisThread();
        if (!cls || !q) return nullptr;
        for (int i = 1; i < kMaxWindows; i++) {
            Window& w = s_windows[i];
            if (w.used) continue;
            w = Window{};
            w.used = true;
            w.handle = ((uint32_t)getpid() << kSlotBits) | (uint32_t)i;
            w.proc = cls->proc;
            w.style = style;
            w.exStyle = exStyle;
            CopyName(w.className, className);
            CopyName(w.title, title);
            w.queue = q;
            hwnd = Window_FromValue(w.handle);
            proc = w.proc;
            break;
        }
    }
    if (hwnd && proc(hwnd, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
    WNDPROC proc = ProcOf(hwnd);
    if (!proc) return 0;
    proc(hwnd, WM_DESTROY, 0, 0);
    std::lock_guard<std::mutex> lock(s_mutex);
    Window* w = FindLocal(hwnd);
    if (!w) return 1;
    for (WindowTimer& t : s_timers)
        if (t.used && t.hwnd == hwnd) t.used = false;
    w->used = false;
    return 1;
}

LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_CLOSE) DestroyWindow(hwnd);
    return 0;
}

BOOL ShowWindow(HWND hwnd, int cmd) {
    std::lock_guard<std::mutex> lock(s_mutex);
    Window* w = FindLocal(hwnd);
    if (!w) return 0;
    BOOL was = (w->style & WS_VISIBLE) != 0;
    if (cmd == SW_HIDE)
        w->style &= ~WS_VISIBLE;
    else
        w->style |= WS_VISIBLE;
    return was;
}

BOOL UpdateWindow(HWND hwnd) { return IsWindow(hwnd); }

LONG GetWindowLongA(HWND hwnd, int index) {
    std::lock_guard<std::mutex> lock(s_mutex);
    Window* w = FindLocal(hwnd);
    if (!w) return 0;
    return (LONG)(index == GWL_STYLE ? w->style : index == GWL_EXSTYLE ? w->exStyle : 0);
}

LONG SetWindowLongA(HWND hwnd, int index, LONG value) {
    std::lock_guard<std::mutex> lock(s_mutex);
    Window* w = FindLocal(hwnd);
    if (!w) return 0;
    DWORD* field = index == GWL_STYLE ? &w->style : index == GWL_EXSTYLE ? &w->exStyle : nullptr;
    if (!field) return 0;
    LONG old = (LONG)*field;
    *field = (DWORD)value;
    return old;
}

BOOL SetWindowTextA(HWND hwnd, const char* text) {
    std::lock_guard<std::mutex> lock(s_mutex);
    Window* w = FindLocal(hwnd);
    if (!w) return 0;
    CopyName(w->title, text);
    return 1;
}

BOOL IsWindow(HWND hwnd) {
    uint32_t h = Window_HandleValue(hwnd);
    if (h == 0) return 0;
    if (HandlePid(h) == getpid()) {
        std::lock_guard<std::mutex> lock(s_mutex);
        return FindLocal(hwnd) != nullptr;
    }
    return AskWindow(hwnd, kWireIsWindow) != 0;
}

BOOL IsWindowVisible(HWND hwnd) {
    uint32_t h = Window_HandleValue(hwnd);
    if (h == 0) return 0;
    if (HandlePid(h) == getpid()) {
        std::lock_guard<std::mutex> lock(s_mutex);
        Window* w = FindLocal(hwnd);
        return w && (w->style & WS_VISIBLE);
    }
    return AskWindow(hwnd, kWireIsVisible) != 0;
}

int GetWindowTextA(HWND hwnd, char* text, int maxCount) {
    if (!text || maxCount <= 0) return 0;
    text[0] = 0;
    uint32_t h = Window_HandleValue(hwnd);
    if (h == 0) return 0;
    if (HandlePid(h) == getpid()) {
        std::lock_guard<std::mutex> lock(s_mutex);
        Window* w = FindLocal(hwnd);
        if (!w) return 0;
        snprintf(text, (size_t)maxCount, "%s", w->title);
        return (int)strlen(text);
    }
    AskWindow(hwnd, kWireGetText, text, (uint32_t)maxCount);
    return (int)strlen(text);
}

HWND FindWindowA(const char* className, const char* title) {
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (HWND own = FindLocalByName(className, title)) return own;
    }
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
        if (pid <= 0 || pid == getpid() || strcmp(end, ".sock") != 0) continue;
        WireReply reply;
        if (AskPeer((int)pid, req, data, &reply) && reply.result) {
            uint32_t h = (uint32_t)reply.result;
            // Only a handle of the process that answered counts.
            if (HandlePid(h) == pid) found = Window_FromValue(h);
        }
    }
    closedir(dir);
    return found;
}

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    uint32_t h = Window_HandleValue(hwnd);
    if (h == 0) return 0;
    if (HandlePid(h) != getpid()) {
        WireRequest req = {};
        req.type = kWireSend;
        req.hwnd = h;
        req.msg = msg;
        req.wParam = wParam;
        req.lParam = lParam;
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
        return AskPeer(HandlePid(h), req, data, &reply) ? (LRESULT)reply.result : 0;
    }
    Queue* target;
    Queue* self;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        Window* w = FindLocal(hwnd);
        if (!w) return 0;
        target = w->queue;
        self = QueueOfThisThread();
        if (target != self && (!self || target->sentCount == kSentRing)) return 0;
    }
    if (target == self) {
        MSG m = {hwnd, msg, wParam, lParam, 0, {0, 0}, 0};
        return CallProc(m, lParam);
    }
    // Another thread of this process owns the window: queue it there and wait,
    // running what is sent to this thread meanwhile.
    LocalReply reply = {0, false, self};
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        SentItem* item = &target->sent[(target->sentHead + target->sentCount) % kSentRing];
        memset(item, 0, sizeof *item);
        item->msg = MSG{hwnd, msg, wParam, lParam, (DWORD)NowMs(), {0, 0}, 0};
        item->conn = -1;
        item->local = &reply;
        target->sentCount++;
        Wake(target->wake[1]);
    }
    for (;;) {
        pollfd fd = {self->wake[0], POLLIN, 0};
        poll(&fd, 1, 100);
        Drain(self->wake[0]);
        for (;;) {
            SentItem item;
            {
                std::lock_guard<std::mutex> lock(s_mutex);
                if (reply.done) return reply.result;
                if (self->sentCount == 0) break;
                item = self->sent[self->sentHead];
                self->sentHead = (self->sentHead + 1) % kSentRing;
                self->sentCount--;
            }
            RunSent(&item);
        }
        std::lock_guard<std::mutex> lock(s_mutex);
        if (reply.done) return reply.result;
        // The target thread's window went away with the message unanswered.
        if (!FindLocal(hwnd) && target->sentCount == 0) {
            bool inHand = false;
            for (int i = 0; i < kInHand; i++)
                if (target->inHandUsed[i] && target->inHand[i].local == &reply) inHand = true;
            if (!inHand) return 0;
        }
    }
}

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    uint32_t h = Window_HandleValue(hwnd);
    if (h == 0 || PointerMessage(msg)) return 0;
    if (HandlePid(h) != getpid()) {
        WireRequest req = {};
        req.type = kWirePost;
        req.hwnd = h;
        req.msg = msg;
        req.wParam = wParam;
        req.lParam = lParam;
        WireReply reply;
        return AskPeer(HandlePid(h), req, nullptr, &reply) ? (BOOL)reply.result : 0;
    }
    std::lock_guard<std::mutex> lock(s_mutex);
    Window* w = FindLocal(hwnd);
    return w ? PostLocked(w, msg, wParam, lParam) : 0;
}

void PostQuitMessage(int exitCode) {
    std::lock_guard<std::mutex> lock(s_mutex);
    Queue* q = QueueOfThisThread();
    if (!q) return;
    q->quit = true;
    q->quitCode = exitCode;
    Wake(q->wake[1]);
}

BOOL GetMessageA(MSG* out, HWND, UINT, UINT) {
    Queue* q;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        q = QueueOfThisThread();
        if (!q) return 0;
    }
    for (;;) {
        int wait = -1;
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            Drain(q->wake[0]);
            AnswerUndispatched(q);
            // Sent messages first, then posted ones, then quit, then timers.
            if (q->sentCount) {
                int slot = -1;
                for (int i = 0; i < kInHand && slot < 0; i++)
                    if (!q->inHandUsed[i]) slot = i;
                if (slot >= 0) {
                    SentItem& item = q->inHand[slot];
                    item = q->sent[q->sentHead];
                    q->sentHead = (q->sentHead + 1) % kSentRing;
                    q->sentCount--;
                    q->inHandUsed[slot] = true;
                    item.dispatching = false;
                    if (++q->nextToken == 0) q->nextToken = 1;
                    item.msg.lPrivate = q->nextToken;
                    *out = item.msg;
                    out->lParam = SentLParam(&item);
                    return 1;
                }
            }
            if (q->postCount) {
                *out = q->posted[q->postHead];
                q->postHead = (q->postHead + 1) % kMaxPostedMessages;
                q->postCount--;
                return out->message == WM_QUIT ? 0 : 1;
            }
            if (q->quit) {
                q->quit = false;
                *out = MSG{nullptr, WM_QUIT, (WPARAM)q->quitCode, 0, (DWORD)NowMs(), {0, 0}, 0};
                return 0;
            }
            uint64_t now = NowMs();
            for (WindowTimer& t : s_timers) {
                if (!t.used || t.queue != q) continue;
                if (t.due <= now) {
                    t.due = now + t.period;
                    *out = MSG{t.hwnd, WM_TIMER, t.id, 0, (DWORD)now, {0, 0}, 0};
                    return 1;
                }
                int left = (int)(t.due - now);
                if (wait < 0 || left < wait) wait = left;
            }
        }
        pollfd fd = {q->wake[0], POLLIN, 0};
        poll(&fd, 1, wait);
    }
}

BOOL TranslateMessage(const MSG*) { return 0; }

LRESULT DispatchMessageA(const MSG* msg) {
    if (!msg) return 0;
    if (!msg->lPrivate) return CallProc(*msg, msg->lParam);
    Queue* q;
    SentItem* item = nullptr;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        q = t_queue;
        for (int i = 0; q && i < kInHand && !item; i++)
            if (q->inHandUsed[i] && q->inHand[i].msg.lPrivate == msg->lPrivate) item = &q->inHand[i];
        if (!item) return 0;
        item->dispatching = true;
    }
    LRESULT result = CallProc(item->msg, SentLParam(item));
    Answer(item, result);
    std::lock_guard<std::mutex> lock(s_mutex);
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
        SendMessageA(hwnd, WM_COMMAND, (WPARAM)(0x10000 | a.cmd), 0);
        return 1;
    }
    return 0;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, void*) {
    std::lock_guard<std::mutex> lock(s_mutex);
    Window* w = FindLocal(hwnd);
    if (!w) return 0;
    if (elapse < 10) elapse = 10;
    WindowTimer* slot = nullptr;
    for (WindowTimer& t : s_timers)
        if (t.used && t.hwnd == hwnd && t.id == id) slot = &t;
    for (int i = 0; i < kMaxTimers && !slot; i++)
        if (!s_timers[i].used) slot = &s_timers[i];
    if (!slot) return 0;
    *slot = WindowTimer{true, hwnd, id, elapse, NowMs() + elapse, w->queue};
    Wake(w->queue->wake[1]);
    return id ? id : 1;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    std::lock_guard<std::mutex> lock(s_mutex);
    for (WindowTimer& t : s_timers)
        if (t.used && t.hwnd == hwnd && t.id == id) {
            t.used = false;
            return 1;
        }
    return 0;
}

void* BeginPaint(HWND, PAINTSTRUCT* ps) {
    if (ps) *ps = PAINTSTRUCT{nullptr, 0};
    return nullptr;
}

BOOL EndPaint(HWND, const PAINTSTRUCT*) { return 1; }
