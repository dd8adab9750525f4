// tonehost: the sound server. One per user; a hidden window that the game
// sends its sound commands to, an icon in the notification area, and the
// engine loaded from the server's own folder when the game registers.
#include <cstring>
#include <thread>

#include "server/host.h"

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
    g_host.mainWindow = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT, g_texts.className,
                                        g_texts.windowTitle,
                                        WS_MINIMIZE | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, 0, 0,
                                        128, 24, nullptr, nullptr, nullptr, nullptr);
    if (!g_host.mainWindow) return false;
    UpdateWindow(g_host.mainWindow);
    SetWindowLongA(g_host.mainWindow, GWL_STYLE,
                   GetWindowLongA(g_host.mainWindow, GWL_STYLE) & ~(LONG)WS_VISIBLE);

    // Alt+"?" and Alt+"/" open the About box.
    const ACCEL accelerators[] = {{FALT, '?', (WORD)kCmdAbout}, {FALT, '/', (WORD)kCmdAbout}};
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
        std::this_thread::yield();  // the rest of the time slice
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

}  // namespace

int main() {
    if (!Start()) {
        if (g_host.instanceMutex) CloseHandle(g_host.instanceMutex);
        return 0;
    }
    int code = RunLoop();
    Shell_NotifyIconA(NIM_DELETE, &g_host.trayIcon);
    Engine_Unload();
    ReleaseMutex(g_host.instanceMutex);
    CloseHandle(g_host.instanceMutex);
    return code;
}
