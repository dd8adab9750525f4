// The server window's procedure: the protocol messages, the tray icon and its
// menu, and the end of the server.
#include <cstdio>

#include "server/host.h"

namespace {

// The menu is built for each click and destroyed after TrackPopupMenu returns; the chosen item
// arrives as WM_COMMAND to hwnd.
void ShowTrayMenu(HWND hwnd) {
    POINT at;
    GetCursorPos(&at);
    HMENU bar = Host_LoadTrayMenu();
    HMENU popup = GetSubMenu(bar, 0);
    MENUITEMINFOA checked = {};
    checked.cbSize = sizeof checked;
    checked.fMask = MIIM_STATE;
    checked.fState = MFS_CHECKED;
    // Items are found by id, not by position. Auto exit shows checked while it is not disabled,
    // and Log only while logEnabled is exactly 1.
    if (g_host.autoExitDisabled == 0) SetMenuItemInfoA(popup, TONEHOST_ITEM_AUTOEXIT, 0, &checked);
    if (g_host.logEnabled == 1) SetMenuItemInfoA(popup, TONEHOST_ITEM_LOG, 0, &checked);
    TrackPopupMenu(popup, TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd, nullptr);
    DestroyMenu(bar);
}

// Exit is refused while the game's window is open, naming the game.
void Exit(HWND hwnd) {
    HWND client = g_host.clientWindow;
    // Both tests must pass to refuse: a hidden game window lets the server exit, the same test
    // RunLoop uses for its own end.
    if (client && IsWindowVisible(client) && IsWindow(client)) {
        char title[256];
        // 255 characters keep the title within its buffer with room for the terminator.
        GetWindowTextA(client, title, 255);
        char text[512];
        snprintf(text, sizeof text, g_texts.exitRefusedFormat, title);
        MessageBoxA(hwnd, text, g_texts.confirmCaption, MB_ICONWARNING | MB_OK);
        return;
    }
    // Leads to WM_DESTROY, which posts the quit that ends RunLoop.
    DestroyWindow(hwnd);
}

}  // namespace

LRESULT Host_WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_COMMAND:
            // Only the low word is the id; the Alt accelerators for the About box arrive here as
            // well.
            switch (wParam & 0xFFFF) {
                // With auto exit disabled, RunLoop no longer checks the game's window.
                case TONEHOST_ITEM_AUTOEXIT: g_host.autoExitDisabled = !g_host.autoExitDisabled; return 0;
                case TONEHOST_ITEM_LOG: g_host.logEnabled = !g_host.logEnabled; return 0;
                case TONEHOST_ITEM_ABOUT: Host_ShowAbout(hwnd); return 0;
                case TONEHOST_ITEM_EXIT: Exit(hwnd); return 0;
            }
            break;
        case WM_DESTROY:
            if (g_host.engine) {
                if (g_host.entries.IRelease) g_host.entries.IRelease();
                // Engine_Unload clears g_host.engine, so main's later Engine_Unload finds nothing
                // to do.
                Engine_Unload();
            }
            PostQuitMessage(0);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            BeginPaint(hwnd, &ps);
            EndPaint(hwnd, &ps);
            return 0;
        }
        // The 100 ms ticks set in Start keep messages flowing, so RunLoop's 200-message check on
        // the game comes about every 20 seconds even when the server is idle.
        case WM_TIMER: return 0;
        case WM_COPYDATA: return Protocol_CopyData((const COPYDATASTRUCT*)lParam);
        case WM_USER: return Protocol_User(wParam, lParam);
        case kTrayCallback:
            // wParam is the icon id and lParam the mouse message; either button opens the menu.
            if (wParam == kTrayIconId && (lParam == WM_LBUTTONDOWN || lParam == WM_RBUTTONDOWN)) ShowTrayMenu(hwnd);
            return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}
