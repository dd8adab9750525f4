// The window layer: within a process, across real processes, and against
// peers that misbehave or belong to another user.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/window.h"
#include "process_util.h"

namespace {

constexpr UINT kAdd = WM_USER + 1;     // returns wParam + lParam
constexpr UINT kShow = WM_USER + 2;    // shows (wParam 1) or hides the window
constexpr UINT kQuit = WM_USER + 3;    // ends the loop
constexpr UINT kDie = WM_USER + 4;     // the process ends inside the procedure
constexpr UINT kPosted = WM_USER + 5;  // counts posted messages
constexpr UINT kGetPosted = WM_USER + 6;

int s_posted = 0;
std::vector<UINT> s_seen;

LRESULT CALLBACK_Peer(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    s_seen.push_back(msg);
    switch (msg) {
        case kAdd: return (LRESULT)(wParam + lParam);
        case kShow: ShowWindow(hwnd, wParam ? SW_SHOW : SW_HIDE); return 1;
        case kQuit: PostQuitMessage((int)wParam); return 1;
        case kDie: _exit(3);
        case kPosted: s_posted++; return 0;
        case kGetPosted: return s_posted;
        case WM_COPYDATA: {
            const COPYDATASTRUCT* cds = (const COPYDATASTRUCT*)lParam;
            if (!cds) return -1;
            if (!cds->lpData) return -2;
            // A checksum the sender can compute too.
            uint32_t sum = (uint32_t)cds->dwData;
            for (DWORD i = 0; i < cds->cbData; i++) sum = sum * 31 + ((const uint8_t*)cds->lpData)[i];
            return (LRESULT)(sum & 0x7FFFFFFF);
        }
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

HWND MakeWindow(const char* cls, const char* title) {
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = CALLBACK_Peer;
    wc.lpszClassName = cls;
    RegisterClassExA(&wc);
    return CreateWindowExA(0, cls, title, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

int RunLoop() {
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0)) DispatchMessageA(&msg);
    return (int)msg.wParam;
}

// A peer process with one hidden window of class PEER, running its loop.
const Role kPeer("peer", [](const std::string& title) {
    if (!MakeWindow("PEER", title.c_str())) return 90;
    return RunLoop();
});
pid_t StartPeer(const char* title = "Peer") { return StartRole("peer", title); }

HWND FindPeer(const char* title = "Peer") {
    HWND found = nullptr;
    WaitFor([&] { return (found = FindWindowA("PEER", title)) != nullptr; });
    return found;
}

uint32_t Checksum(const std::vector<uint8_t>& data, uint32_t seed) {
    uint32_t sum = seed;
    for (uint8_t b : data) sum = sum * 31 + b;
    return sum & 0x7FFFFFFF;
}

}  // namespace

TEST(Window, WithinOneThread) {
    UsePrivateRuntimeDir();
    HWND a = MakeWindow("LOCAL", "First");
    HWND b = CreateWindowExA(0, "LOCAL", "Second", WS_VISIBLE, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(CreateWindowExA(0, "NOCLASS", "x", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(FindWindowA("LOCAL", "Second"), b);
    EXPECT_EQ(FindWindowA(nullptr, "First"), a);
    EXPECT_EQ(FindWindowA("LOCAL", "Third"), nullptr);
    EXPECT_FALSE(IsWindowVisible(a));
    EXPECT_TRUE(IsWindowVisible(b));
    SetWindowLongA(b, GWL_STYLE, GetWindowLongA(b, GWL_STYLE) & ~(LONG)WS_VISIBLE);
    EXPECT_FALSE(IsWindowVisible(b));

    // A sent message runs at once; posted ones wait for the loop, in order,
    // and a quit ends it with its code after them.
    EXPECT_EQ(SendMessageA(a, kAdd, 40, 2), 42);
    s_seen.clear();
    ASSERT_TRUE(PostMessageA(a, kPosted, 0, 0));
    ASSERT_TRUE(PostMessageA(b, kAdd, 0, 0));
    PostMessageA(a, kQuit, 7, 0);
    EXPECT_EQ(RunLoop(), 7);
    EXPECT_EQ(s_seen, (std::vector<UINT>{kPosted, kAdd, kQuit}));

    char title[8];
    SetWindowTextA(a, "A much longer title");
    EXPECT_EQ(GetWindowTextA(a, title, sizeof title), 7);
    EXPECT_STREQ(title, "A much ");

    EXPECT_TRUE(DestroyWindow(a));
    EXPECT_FALSE(IsWindow(a));
    EXPECT_EQ(SendMessageA(a, kAdd, 1, 1), 0);
    EXPECT_FALSE(PostMessageA(a, kAdd, 1, 1));
    EXPECT_TRUE(IsWindow(b));
    DestroyWindow(b);
}

TEST(Window, TimersKeepTheLoopTurning) {
    UsePrivateRuntimeDir();
    HWND w = MakeWindow("TIMED", "t");
    ASSERT_EQ(SetTimer(w, 10, 20, nullptr), 10u);
    MSG msg;
    int timers = 0;
    while (timers < 3 && GetMessageA(&msg, nullptr, 0, 0)) {
        if (msg.message == WM_TIMER) {
            EXPECT_EQ(msg.hwnd, w);
            EXPECT_EQ(msg.wParam, 10u);
            timers++;
        }
    }
    EXPECT_EQ(timers, 3);
    EXPECT_TRUE(KillTimer(w, 10));
    EXPECT_FALSE(KillTimer(w, 10));
}

TEST(Window, PostedQueueIsBounded) {
    UsePrivateRuntimeDir();
    HWND w = MakeWindow("FULL", "f");
    int accepted = 0;
    for (int i = 0; i < kMaxPostedMessages + 5; i++) accepted += PostMessageA(w, kPosted, 0, 0);
    EXPECT_EQ(accepted, kMaxPostedMessages);
    // The thread's queue is left empty for the next case.
    MSG msg;
    for (int i = 0; i < accepted; i++) GetMessageA(&msg, nullptr, 0, 0);
    DestroyWindow(w);
}

// A sent message that GetMessageA returned and nobody dispatched is answered 0
// by the thread's next GetMessageA, so its sender does not wait for ever.
TEST(Window, AnUndispatchedSentMessageIsAnsweredZero) {
    UsePrivateRuntimeDir();
    HWND w = MakeWindow("UNDISPATCHED", "u");
    std::atomic<LRESULT> result{-1};
    std::thread sender([&] { result = SendMessageA(w, kAdd, 40, 2); });
    MSG msg;
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, kAdd);
    EXPECT_NE(msg.lPrivate, 0u);
    ASSERT_TRUE(PostMessageA(w, kPosted, 0, 0));
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, kPosted);
    sender.join();
    EXPECT_EQ(result.load(), 0);
    DestroyWindow(w);
}

TEST(Window, AcrossProcesses) {
    UsePrivateRuntimeDir();
    pid_t peer = StartPeer();
    HWND h = FindPeer();
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(IsWindow(h));
    EXPECT_FALSE(IsWindowVisible(h));
    char title[64];
    EXPECT_EQ(GetWindowTextA(h, title, sizeof title), 4);
    EXPECT_STREQ(title, "Peer");

    EXPECT_EQ(SendMessageA(h, kAdd, 1000, -1), 999);
    EXPECT_EQ(SendMessageA(h, kShow, 1, 0), 1);
    EXPECT_TRUE(IsWindowVisible(h));

    // WM_COPYDATA carries its bytes; a null record or data pointer arrives
    // as null.
    std::vector<uint8_t> data(3000);
    for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 7 + 1);
    COPYDATASTRUCT cds = {5, (DWORD)data.size(), data.data()};
    EXPECT_EQ(SendMessageA(h, WM_COPYDATA, 0, (LPARAM)&cds), (LRESULT)Checksum(data, 5));
    EXPECT_EQ(SendMessageA(h, WM_COPYDATA, 0, 0), -1);
    COPYDATASTRUCT none = {0, 10, nullptr};
    EXPECT_EQ(SendMessageA(h, WM_COPYDATA, 0, (LPARAM)&none), -2);

    // Posted messages arrive before a later sent one is answered? Not
    // promised; but all of them arrive.
    for (int i = 0; i < 50; i++) ASSERT_TRUE(PostMessageA(h, kPosted, 0, 0));
    EXPECT_TRUE(WaitFor([&] { return SendMessageA(h, kGetPosted, 0, 0) == 50; }));

    EXPECT_EQ(SendMessageA(h, kQuit, 9, 0), 1);
    EXPECT_EQ(WaitChild(peer), 9);
    // The process is gone: its window is no longer a window.
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(SendMessageA(h, kAdd, 1, 1), 0);
    EXPECT_EQ(FindWindowA("PEER", "Peer"), nullptr);
}

TEST(Window, SendToAProcessThatDiesReturnsZero) {
    UsePrivateRuntimeDir();
    pid_t peer = StartPeer();
    HWND h = FindPeer();
    ASSERT_NE(h, nullptr);
    // It dies inside the procedure, with the message unanswered.
    EXPECT_EQ(SendMessageA(h, kDie, 0, 0), 0);
    EXPECT_EQ(WaitChild(peer), 3);

    // Killed outright while idle.
    pid_t second = StartPeer("Second");
    HWND h2 = FindPeer("Second");
    ASSERT_NE(h2, nullptr);
    kill(second, SIGKILL);
    WaitChild(second);
    EXPECT_FALSE(IsWindow(h2));
    EXPECT_EQ(SendMessageA(h2, kAdd, 1, 2), 0);
}

namespace {

// A peer that, while handling kAdd, asks the window MINE to add.
const Role kAskingPeer("asking peer", [](const std::string&) {
    WNDCLASSEXA wc = {};
    wc.lpfnWndProc = [](HWND hwnd, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
        if (msg == kAdd) {
            HWND other = FindWindowA("MINE", "Mine");
            return SendMessageA(other, kAdd, w, l) + 1;
        }
        if (msg == kQuit) PostQuitMessage(0);
        return DefWindowProcA(hwnd, msg, w, l);
    };
    wc.lpszClassName = "PEER";
    RegisterClassExA(&wc);
    CreateWindowExA(0, "PEER", "Peer", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    return RunLoop();
});

}  // namespace

TEST(Window, ProcessesAnswerEachOtherWhileWaiting) {
    // The peer, while handling our message, asks about our window: a sender
    // that waits still answers, so neither blocks.
    UsePrivateRuntimeDir();
    HWND mine = MakeWindow("MINE", "Mine");
    ASSERT_NE(mine, nullptr);
    pid_t peer = StartRole("asking peer", "");
    HWND h = FindPeer();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(SendMessageA(h, kAdd, 20, 3), 24);
    SendMessageA(h, kQuit, 0, 0);
    EXPECT_EQ(WaitChild(peer), 0);
}

namespace {

int RawConnect(const std::string& socketPath) {
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, (sockaddr*)&addr, sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int RawConnect(pid_t pid) { return RawConnect(std::string(Window_Folder()) + "/" + std::to_string(pid) + ".sock"); }

// A process that opens 20 connections to the process pid and holds them.
const Role kHog("hog", [](const std::string& pid) {
    for (int i = 0; i < 20; i++) RawConnect(std::stoi(pid));
    pause();
    return 0;
});

// A process that asks the window of the given handle value to add 2 and 3.
const Role kAsker("asker", [](const std::string& handle) {
    return SendMessageA(Window_FromValue((uint32_t)std::stoul(handle)), kAdd, 2, 3) == 5 ? 0 : 1;
});

}  // namespace

TEST(Window, BadPeersCannotHurtTheOwner) {
    UsePrivateRuntimeDir();
    pid_t peer = StartPeer();
    HWND h = FindPeer();
    ASSERT_NE(h, nullptr);

    // Frames as the layer writes them: magic, type, hwnd, msg, wParam,
    // lParam, dwData, data length, flags.
    auto frame = [&](uint32_t magic, uint32_t type, uint32_t dataLen) {
        std::vector<uint8_t> f(48, 0);
        uint32_t hv = Window_HandleValue(h);
        memcpy(&f[0], &magic, 4);
        memcpy(&f[4], &type, 4);
        memcpy(&f[8], &hv, 4);
        uint32_t msg = kAdd;
        memcpy(&f[12], &msg, 4);
        memcpy(&f[40], &dataLen, 4);
        return f;
    };
    const uint32_t magic = 0x4E495754;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool flood;
    };
    std::vector<uint8_t> half = frame(magic, 1, 0);
    half.resize(20);
    std::vector<uint8_t> partialData = frame(magic, 1, 100);
    partialData.resize(48 + 30);
    // A second request before the first's answer was read: the owner must
    // neither spin on the waiting bytes nor write to a closed connection.
    std::vector<uint8_t> ahead = frame(magic, 1, 0);
    ahead.insert(ahead.end(), ahead.begin(), ahead.end());
    std::vector<uint8_t> noise(4096);
    for (size_t i = 0; i < noise.size(); i++) noise[i] = (uint8_t)(i * 131 + 17);
    Case cases[] = {
        {"garbage", noise, false},
        {"bad magic", frame(0x12345678, 1, 0), false},
        {"unknown type", frame(magic, 99, 0), false},
        {"too long a block", frame(magic, 1, kMaxCopyData + 1), false},
        {"half a header, then gone", half, false},
        {"half the data, then gone", partialData, false},
        {"two requests at once, then gone", ahead, false},
        {"requests ahead of their answers", ahead, true},
        {"queries never read", frame(magic, 3, 0), true},
    };
    for (const Case& c : cases) {
        int fd = RawConnect(peer);
        ASSERT_GE(fd, 0) << c.what;
        int times = c.flood ? 200000 : 1;
        for (int i = 0; i < times; i++)
            if (send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) break;
        close(fd);
        // The owner still answers, correctly.
        EXPECT_EQ(SendMessageA(h, kAdd, 2, 3), 5) << c.what;
        EXPECT_TRUE(IsWindow(h)) << c.what;
    }
    SendMessageA(h, kQuit, 0, 0);
    EXPECT_EQ(WaitChild(peer), 0);
}

TEST(Window, NoProcessCanTakeEveryConnection) {
    UsePrivateRuntimeDir();
    pid_t peer = StartPeer();
    HWND h = FindPeer();
    ASSERT_NE(h, nullptr);
    // Connections that never ask anything. This process keeps no more than
    // its share of them open, and those are closed after a while.
    std::vector<int> mine;
    for (int i = 0; i < 80; i++) {
        int fd = RawConnect(peer);
        if (fd >= 0) mine.push_back(fd);
    }
    auto stillOpen = [&] {
        int n = 0;
        for (int fd : mine) {
            pollfd p = {fd, POLLIN, 0};
            char b;
            n += !(poll(&p, 1, 0) > 0 && recv(fd, &b, 1, MSG_DONTWAIT) == 0);
        }
        return n;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LE(stillOpen(), 8);
    EXPECT_TRUE(WaitFor([&] { return stillOpen() == 0; }, 5000));
    for (int fd : mine) close(fd);

    // Processes that each take more than their share and hold it: another
    // process, and this one, are still answered.
    std::vector<pid_t> hogs;
    for (int k = 0; k < 10; k++) hogs.push_back(StartRole("hog", std::to_string(peer)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pid_t asker = StartRole("asker", std::to_string(Window_HandleValue(h)));
    EXPECT_EQ(WaitChild(asker), 0);
    EXPECT_EQ(SendMessageA(h, kAdd, 40, 2), 42);
    for (pid_t p : hogs) {
        kill(p, SIGKILL);
        WaitChild(p);
    }
    SendMessageA(h, kQuit, 0, 0);
    EXPECT_EQ(WaitChild(peer), 0);
}

namespace {

// The next process to open a window after the process pid was killed: its
// socket must be gone and the socket of the process that started this one
// still there.
const Role kNext("next", [](const std::string& killed) {
    std::string folder = Window_Folder();
    std::string stale = folder + "/" + killed + ".sock";
    std::string alive = folder + "/" + std::to_string(getppid()) + ".sock";
    if (!MakeWindow("NEXT", "n")) return 2;
    return access(stale.c_str(), F_OK) != 0 && access(alive.c_str(), F_OK) == 0 ? 0 : 1;
});

}  // namespace

TEST(Window, AStartRemovesTheSocketsOfKilledProcesses) {
    UsePrivateRuntimeDir();
    MakeWindow("ALIVE", "a");  // this process's own socket stays
    pid_t killed = StartPeer();
    ASSERT_NE(FindPeer(), nullptr);
    kill(killed, SIGKILL);
    WaitChild(killed);
    std::string folder = Window_Folder();
    std::string stale = folder + "/" + std::to_string(killed) + ".sock";
    std::string mine = folder + "/" + std::to_string(getpid()) + ".sock";
    ASSERT_TRUE(access(stale.c_str(), F_OK) == 0) << "the killed peer left no socket";
    ASSERT_TRUE(access(mine.c_str(), F_OK) == 0);
    // The next process to open a window clears it away.
    EXPECT_EQ(WaitChild(StartRole("next", std::to_string(killed))), 0);
}

TEST(Window, PostedCopyDataIsRefused) {
    UsePrivateRuntimeDir();
    HWND local = MakeWindow("LOCALCOPY", "l");
    COPYDATASTRUCT cds = {1, 4, (void*)"abc"};
    EXPECT_FALSE(PostMessageA(local, WM_COPYDATA, 0, (LPARAM)&cds));

    pid_t peer = StartPeer();
    HWND h = FindPeer();
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(PostMessageA(h, WM_COPYDATA, 0, (LPARAM)&cds));
    // A post frame written by hand, its lParam a number no process can read
    // through: the peer's procedure would take it for its record.
    int fd = RawConnect(peer);
    ASSERT_GE(fd, 0);
    uint8_t f[48] = {};
    uint32_t magic = 0x4E495754, type = 2, hv = Window_HandleValue(h), msg = WM_COPYDATA;
    int64_t bogus = 0x41414141;
    memcpy(f, &magic, 4);
    memcpy(f + 4, &type, 4);
    memcpy(f + 8, &hv, 4);
    memcpy(f + 12, &msg, 4);
    memcpy(f + 24, &bogus, 8);
    ASSERT_EQ(send(fd, f, sizeof f, MSG_NOSIGNAL), (ssize_t)sizeof f);
    uint8_t reply[24];
    ASSERT_EQ(recv(fd, reply, sizeof reply, MSG_WAITALL), (ssize_t)sizeof reply);
    int64_t result;
    memcpy(&result, reply + 8, 8);
    EXPECT_EQ(result, 0);
    close(fd);
    // The peer is alive and still answers; a sent WM_COPYDATA still arrives.
    EXPECT_EQ(SendMessageA(h, kAdd, 2, 3), 5);
    EXPECT_EQ(SendMessageA(h, WM_COPYDATA, 0, 0), -1);
    SendMessageA(h, kQuit, 0, 0);
    EXPECT_EQ(WaitChild(peer), 0);
}

namespace {

// Asks, as this user ("owner HANDLE SOCKET") or as nobody ("other HANDLE
// SOCKET"), whether HANDLE is a window: 1 when answered yes, 2 when refused,
// 3 when answered otherwise. The socket is named: a process of this program
// would refuse the folder the test opened to everyone.
const Role kAsk("ask", [](const std::string& arg) {
    char who[8] = "", socketPath[200] = "";
    uint32_t hv = 0;
    if (sscanf(arg.c_str(), "%7s %u %199s", who, &hv, socketPath) != 3) return 97;
    if (strcmp(who, "other") == 0 && setuid(65534) != 0) return 99;
    int fd = RawConnect(socketPath);
    if (fd < 0) return 98;
    // An IsWindow query.
    uint8_t f[48] = {};
    uint32_t magic = 0x4E495754, type = 3;
    memcpy(f, &magic, 4);
    memcpy(f + 4, &type, 4);
    memcpy(f + 8, &hv, 4);
    if (send(fd, f, sizeof f, MSG_NOSIGNAL) != (ssize_t)sizeof f) return 2;
    uint8_t reply[24];
    ssize_t r = recv(fd, reply, sizeof reply, MSG_WAITALL);
    if (r != (ssize_t)sizeof reply) return 2;  // refused
    int64_t result;
    memcpy(&result, reply + 8, 8);
    return result == 1 ? 1 : 3;
});

}  // namespace

TEST(Window, OnlyTheOwnerCanConnect) {
    const std::string& runtime = UsePrivateRuntimeDir();
    HWND mine = MakeWindow("MINE", "Mine");
    ASSERT_NE(mine, nullptr);
    struct stat st;
    ASSERT_EQ(stat(Window_Folder(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    if (geteuid() != 0) GTEST_SKIP() << "another user's process needs root to make";

    // Open the folder and socket to everyone, so that only the credential
    // check stands between another user and the window.
    std::string sock = std::string(Window_Folder()) + "/" + std::to_string(getpid()) + ".sock";
    chmod(runtime.c_str(), 0755);
    chmod(Window_Folder(), 0755);
    chmod(sock.c_str(), 0777);
    auto ask = [&](bool asOther) {
        return StartRole("ask",
                         (asOther ? "other " : "owner ") + std::to_string(Window_HandleValue(mine)) + " " + sock);
    };
    // Our own user is answered; another user's connection is closed unanswered.
    EXPECT_EQ(WaitChild(ask(false)), 1);
    EXPECT_EQ(WaitChild(ask(true)), 2);
    EXPECT_TRUE(IsWindow(mine));
    chmod(runtime.c_str(), 0700);
    chmod(Window_Folder(), 0700);
    chmod(sock.c_str(), 0600);
    DestroyWindow(mine);
}
