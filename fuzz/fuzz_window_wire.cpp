// The window layer's socket protocol, as another process of the user may
// speak it, against a window whose procedure is the sound server's protocol
// (slot writes, the name text, the commands, forwarded to an engine that is
// not running). Each input is one connection: frames of every request type,
// each message of the server's procedure in its sent and posted forms, with
// any parameters, data and handle, then raw bytes. The connection is read to
// its end, so every frame was handled before the next input.
#include <fuzzer/FuzzedDataProvider.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "server/host.h"

// What the protocol needs of the rest of the server: an engine that is there
// (the library's own exports, refusing while not running) and a call log
// that formats every line but writes none.
HostState g_host;
HostTexts g_texts;
int CallLog_Write(const char*) { return 0; }
void Host_Say(const char*, ...) {}
int Engine_Load(HWND) { return 1; }

namespace {

constexpr uint32_t kMagic = 0x4E495754;
constexpr UINT kMessages[] = {WM_USER,       WM_COPYDATA, WM_COMMAND, WM_TIMER, WM_PAINT,
                              kTrayCallback, WM_CLOSE,    WM_NULL,    WM_QUIT,  WM_DESTROY};

// Posted after each input's connection, so that the input's own posted
// messages have all run before the next input starts.
constexpr UINT kDrained = 0x8000;
constexpr LPARAM kDrainedKey = (LPARAM)0x5EA1ED5EA1ED;

std::mutex s_mutex;
std::condition_variable s_ready;
HWND s_window = nullptr;
uint64_t s_drained = 0;
char s_folder[64];

LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_COPYDATA: return Protocol_CopyData((const COPYDATASTRUCT*)lParam);
        case WM_USER: return Protocol_User(wParam, lParam);
        case WM_CLOSE: return 0;  // the window stays for the next input
        case kDrained:
            if (lParam == kDrainedKey) {
                std::lock_guard<std::mutex> lock(s_mutex);
                s_drained = wParam;
                s_ready.notify_all();
            }
            return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void Loop() {
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "TONEHOST";
    RegisterClassExA(&wc);
    HWND w = CreateWindowExA(0, "TONEHOST", "ToneHost", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_window = w;
    }
    s_ready.notify_all();
    MSG msg;
    for (;;) {
        // A posted WM_QUIT ends a server's loop; here the loop goes on.
        GetMessageA(&msg, nullptr, 0, 0);
        DispatchMessageA(&msg);
    }
}

// After the window layer has removed its socket: the runtime folder, then
// the scratch folder that holds it.
void RemoveFolder() {
    char runtime[sizeof s_folder + 8];
    snprintf(runtime, sizeof runtime, "%s/tone", s_folder);
    rmdir(runtime);
    rmdir(s_folder);
}

void Setup() {
    snprintf(s_folder, sizeof s_folder, "/tmp/tone_fuzz_XXXXXX");
    if (!mkdtemp(s_folder)) abort();
    setenv("XDG_RUNTIME_DIR", s_folder, 1);
    atexit(RemoveFolder);
    EngineEntries& e = g_host.entries;
#define FUZZ_ENTRY(prefix, name, kinds, usage) e.prefix##name = prefix##name;
    TONECORE_CALLS(FUZZ_ENTRY)
#undef FUZZ_ENTRY
    g_host.engine = (HMODULE)&g_host;  // loaded, as far as the protocol can tell
    g_host.logEnabled = 1;
    std::thread(Loop).detach();
    std::unique_lock<std::mutex> lock(s_mutex);
    s_ready.wait(lock, [] { return s_window != nullptr; });
}

int Connect() {
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s/tone/%d.sock", s_folder, (int)getpid());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, (sockaddr*)&addr, sizeof addr) != 0) abort();
    return fd;
}

void Put(std::vector<uint8_t>* out, const void* p, size_t n) {
    out->insert(out->end(), (const uint8_t*)p, (const uint8_t*)p + n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = (Setup(), true);
    (void)ready;
    FuzzedDataProvider in(data, size);
    std::vector<uint8_t> bytes;
    while (in.remaining_bytes() > 0 && bytes.size() < 64 * 1024) {
        uint8_t kind = in.ConsumeIntegral<uint8_t>();
        if (kind >= 0xF0) {
            // Raw bytes: damaged headers, short frames, wrong magic.
            std::vector<uint8_t> raw = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 96));
            Put(&bytes, raw.data(), raw.size());
            continue;
        }
        uint32_t type = 1 + kind % 7;  // send, post, the queries, find, a stray reply
        uint8_t which = in.ConsumeIntegral<uint8_t>();
        uint32_t msg =
            which < 200 ? kMessages[which % (sizeof kMessages / sizeof kMessages[0])] : in.ConsumeIntegral<uint32_t>();
        uint8_t target = in.ConsumeIntegral<uint8_t>();
        uint32_t hwnd = target < 200 ? Window_HandleValue(s_window) : in.ConsumeIntegral<uint32_t>();
        // Slot numbers, command codes and menu items are small; anything goes.
        uint64_t wParam =
            in.ConsumeBool() ? in.ConsumeIntegralInRange<uint64_t>(0, 70000) : in.ConsumeIntegral<uint64_t>();
        int64_t lParam = in.ConsumeIntegral<int64_t>();
        uint64_t dwData = in.ConsumeIntegral<uint64_t>();
        uint32_t flags = in.ConsumeIntegralInRange<uint32_t>(0, 3);
        std::vector<uint8_t> payload = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange(0, 1100));
        uint32_t dataLen = (uint32_t)payload.size();
        uint32_t frame[12] = {kMagic, type, hwnd, msg};
        memcpy(&frame[4], &wParam, 8);
        memcpy(&frame[6], &lParam, 8);
        memcpy(&frame[8], &dwData, 8);
        frame[10] = dataLen;
        frame[11] = flags;
        Put(&bytes, frame, sizeof frame);
        Put(&bytes, payload.data(), payload.size());
    }

    int fd = Connect();
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t w = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (w <= 0) break;  // the other side closed on a frame it refused
        sent += (size_t)w;
    }
    shutdown(fd, SHUT_WR);
    // Every answer, until the service thread has handled the last frame and
    // closed its end.
    uint8_t sink[4096];
    while (recv(fd, sink, sizeof sink, 0) > 0) {
    }
    close(fd);
    static uint64_t inputs = 0;
    inputs++;
    while (!PostMessageA(s_window, kDrained, (WPARAM)inputs, kDrainedKey))
        std::this_thread::yield();  // a queue full of the input's posts
    std::unique_lock<std::mutex> lock(s_mutex);
    s_ready.wait(lock, [] { return s_drained == inputs; });
    return 0;
}
