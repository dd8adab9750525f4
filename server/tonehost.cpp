// tonehost: the sound server. One per user; a hidden window that the game
// sends its sound commands to, an icon in the notification area, and the
// engine loaded from the server's own folder when the game registers.
#include <cstdio>
#include <cstring>
#include <thread>

#include "server/host.h"
#include "tone_version.h"

HostState g_host;

namespace {

constexpr int kClientCheckEvery = 200;  // messages between checks on the game

bool Start() {
    if (HANDLE other = OpenMutexA(MUTEX_ALL_ACCESS, 0, "ToneHost")) {
        CloseHandle(other);
        return false;
    }
    // Another server that started at the same moment holds it: leave it be.
    g_host.instanceMutex = CreateMutexA(nullptr, 0, "ToneHost");
    if (!g_host.instanceMutex) return false;

    HostTexts_Load();
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = Host_WindowProc;
    wc.hbrBackground = (HBRUSH)(intptr_t)(COLOR_WINDOW + 1);
    wc.lpszClassName = g_texts.className;
    RegisterClassExA(&wc);
    g_host.mainWindow = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT, g_texts.className, g_texts.windowTitle,
                                        WS_MINIMIZE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, 0, 0, 128, 24, nullptr,
                                        nullptr, nullptr, nullptr);
    if (!g_host.mainWindow) return false;
    UpdateWindow(g_host.mainWindow);
    SetWindowLongA(g_host.mainWindow, GWL_STYLE, GetWindowLongA(g_host.mainWindow, GWL_STYLE) & ~(LONG)WS_VISIBLE);

    // Alt+"?" and Alt+"/" open the About box.
    ACCEL accelerators[] = {{FALT, '?', (WORD)TONEHOST_ITEM_ABOUT}, {FALT, '/', (WORD)TONEHOST_ITEM_ABOUT}};
    g_host.accelerators = CreateAcceleratorTableA(accelerators, 2);

    NOTIFYICONDATAA& icon = g_host.trayIcon;
    memset(&icon, 0, sizeof icon);
    icon.cbSize = kNotifyIconDataV1Size;
    icon.hWnd = g_host.mainWindow;
    icon.uID = kTrayIconId;
    icon.uFlags = NIF_MESSAGE | NIF_ICON;
    icon.uCallbackMessage = kTrayCallback;
    Shell_NotifyIconA(NIM_ADD, &icon);

    CallLog_Start();
    SetTimer(g_host.mainWindow, kWindowTimerId, 100, nullptr);
    return true;
}

int RunLoop() {
    MSG msg = {};
    int counter = 0;
    while (GetMessageA(&msg, nullptr, 0, 0)) {
        if (!TranslateAcceleratorA(msg.hwnd, g_host.accelerators, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        // The rest of the time slice, when more messages wait: the engine's
        // tick gets its turn while a game floods the server. With nothing
        // waiting GetMessageA sleeps at once, so a yield would only cost.
        if (GetQueueStatus(QS_ALLINPUT) >> 16) std::this_thread::yield();
        // The server ends with the game: its window gone or hidden. That is a
        // normal end, so it exits with 0 rather than with whatever the last
        // message carried.
        if (++counter > kClientCheckEvery && !g_host.autoExitDisabled && g_host.clientWindow) {
            counter = 0;
            if (!IsWindowVisible(g_host.clientWindow) || !IsWindow(g_host.clientWindow)) return 0;
        }
    }
    return (int)msg.wParam;
}

const char kUsage[] =
    "Usage: tonehost [--help | --version]\n"
    "The sound server a game drives with window messages: one per user, started\n"
    "in the game's folder (sound names resolve there), with tonecore.so beside it.\n"
    "A second start while one runs ends at once with 0. It ends with the game's\n"
    "window, or by its tray menu (on a terminal, Enter opens it).\n";

// 1 to go on; otherwise *code is the exit code. Other arguments are ignored,
// as the system ignores the server's command line; a mistyped option is not.
int Arguments(int argc, char** argv, int* code) {
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(kUsage, stdout);
            *code = 0;
            return 0;
        }
        if (strcmp(argv[i], "--version") == 0) {
            printf("tonehost %s\n", TONE_VERSION);
            *code = 0;
            return 0;
        }
        if (argv[i][0] == '-') {
            fprintf(stderr, "tonehost: unknown option %s (see --help)\n", argv[i]);
            *code = 1;
            return 0;
        }
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    int code = 0;
    if (!Arguments(argc, argv, &code)) return code;
    // Without its folder the server cannot be found, nor tell whether one
    // runs: that is a failure to start, said as such.
    if (Window_Unreachable()[0]) {
        fprintf(stderr, "tonehost: cannot start: %s\n", Window_Unreachable());
        return 1;
    }
    if (!Start()) {
        if (g_host.instanceMutex) CloseHandle(g_host.instanceMutex);
        return 0;
    }
    code = RunLoop();
    Shell_NotifyIconA(NIM_DELETE, &g_host.trayIcon);
    Engine_Unload();
    ReleaseMutex(g_host.instanceMutex);
    CloseHandle(g_host.instanceMutex);
    return code;
}
