// The game's side of the server protocol, over the window layer.
#include <chrono>
#include <cstring>
#include <thread>

#include "include/tonehost_client.h"
#include "platform/window.h"

namespace {

// The class of the game windows this library creates, kept apart from the server's own class.
constexpr char kGameClass[] = "TONEGAME";

// Only default handling: in this protocol nothing is sent to a game's window.
LRESULT GameWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

extern "C" {

// Looks the server up by the class and title it registers. The handle comes back as the 32-bit
// value the other calls take.
uint32_t ToneHost_FindServer(void) { return Window_HandleValue(FindWindowA("TONEHOST", "ToneHost")); }

const char* ToneHost_Problem(void) { return Window_Unreachable(); }

uint32_t ToneHost_CreateWindow(const char* title, int visible) {
    // Stays false after a failed registration, so the next call tries again.
    static bool registered = false;
    if (!registered) {
        WNDCLASSEXA wc = {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = GameWindowProc;
        wc.lpszClassName = kGameClass;
        registered = RegisterClassExA(&wc) != 0;
    }
    // A null title becomes empty. The window is 640 by 480 at the origin with no parent, and it is
    // shown only when visible is nonzero.
    HWND hwnd = CreateWindowExA(0, kGameClass, title ? title : "", visible ? WS_VISIBLE : 0, 0, 0, 640, 480, nullptr,
                                nullptr, nullptr, nullptr);
    return Window_HandleValue(hwnd);
}

int ToneHost_SetVisible(uint32_t window, int visible) {
    HWND hwnd = Window_FromValue(window);
    // A value that names no window returns 0 without touching it. Otherwise the result is 1,
    // whatever the window's earlier state.
    if (!IsWindow(hwnd)) return 0;
    ShowWindow(hwnd, visible ? SW_SHOW : SW_HIDE);
    return 1;
}

int ToneHost_SetTitle(uint32_t window, const char* title) { return SetWindowTextA(Window_FromValue(window), title); }

int ToneHost_DestroyWindow(uint32_t window) { return DestroyWindow(Window_FromValue(window)); }

int ToneHost_IsWindow(uint32_t window) { return IsWindow(Window_FromValue(window)); }

// A slot below 512 stores 4 bytes at 4 * slot in the server's area and returns 0. Larger values
// reach the server as command codes, just as with ToneHost_Command.
int32_t ToneHost_WriteSlot(uint32_t server, int slot, int32_t value) {
    return (int32_t)SendMessageA(Window_FromValue(server), WM_USER, (WPARAM)slot, (LPARAM)value);
}

int32_t ToneHost_WriteSlotFloat(uint32_t server, int slot, float value) {
    int32_t bits;
    // The float's bits pass unchanged, so a command that reads this slot as a float gets the same
    // value back.
    memcpy(&bits, &value, 4);
    return ToneHost_WriteSlot(server, slot, bits);
}

int32_t ToneHost_SendText(uint32_t server, const char* text) {
    if (!text) return 0;
    // The terminator is sent too, so "a.wav" sends 6 bytes. The server keeps at most 1024.
    return ToneHost_SendBytes(server, text, (uint32_t)strlen(text) + 1);
}

int32_t ToneHost_SendBytes(uint32_t server, const void* bytes, uint32_t size) {
    // SendMessage waits for the server to copy the block, so the bytes only need to live for this
    // call.
    COPYDATASTRUCT cds = {0, size, const_cast<void*>(bytes)};
    return (int32_t)SendMessageA(Window_FromValue(server), WM_COPYDATA, 0, (LPARAM)&cds);
}

int32_t ToneHost_Command(uint32_t server, int code, int32_t lParam) {
    return (int32_t)SendMessageA(Window_FromValue(server), WM_USER, (WPARAM)code, (LPARAM)lParam);
}

int32_t ToneHost_MenuItem(uint32_t server, int item) {
    // Acts like picking a tray menu item. For example, TONEHOST_ITEM_EXIT is refused while the
    // game's window is visible.
    return (int32_t)SendMessageA(Window_FromValue(server), WM_COMMAND, (WPARAM)item, 0);
}

// A zero or negative wait returns at once.
void ToneHost_Pump(int ms) {
    // Nothing is sent to a game's window in this protocol, and its questions
    // are answered by the window layer's own thread: waiting is enough.
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // extern "C"
