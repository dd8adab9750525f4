// Windows, window procedures and the message loop, within a process and
// across the processes of one user.
//
// Every top-level window can be addressed by other processes: the first
// window a process creates opens a listening socket "<pid>.sock" in the
// user's window folder ($XDG_RUNTIME_DIR/tone, else ~/.cache/tone,
// created with mode 0700), and a service thread answers on it. A handle
// names its process and a slot (pid << 9 | slot), so it fits the 32-bit
// values the protocols carry and any process can tell where to ask.
//
// Sent messages run on the window's thread: a SendMessage from another
// thread or process is queued there and GetMessageA returns it like a
// posted message; DispatchMessageA runs the procedure and returns the result
// to the waiting sender. A thread that waits in SendMessage still runs the
// messages sent to its own windows, so two processes never deadlock on each
// other. IsWindow, IsWindowVisible, GetWindowTextA and FindWindowA are
// answered by the owning process's service thread, so they work while its
// window thread is busy. A window whose process has gone is no longer a
// window, and a SendMessage to it returns 0.
//
// Only the same user can connect: the folder is the owner's alone and the
// service thread checks each peer's credentials.
#pragma once

#include "platform/win_types.h"

#ifdef _WIN32
// On Windows the windows, messages and the loop are the system's own, with
// its numbers: nothing here but the two helpers below.
#include <windows.h>

// Handle <-> the 32-bit value that protocols carry. A window handle's value
// fits in 32 bits on 64-bit Windows too, and widens with its sign.
inline uint32_t Window_HandleValue(HWND hwnd) { return (uint32_t)(uintptr_t)hwnd; }
inline HWND Window_FromValue(uint32_t value) { return (HWND)(intptr_t)(int32_t)value; }
#else
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef uintptr_t UINT_PTR;
typedef uintptr_t ULONG_PTR;
typedef uint16_t ATOM;
typedef void* HINSTANCE;
typedef void* HICON;
typedef void* HCURSOR;
typedef void* HBRUSH;
typedef void* HMENU;
typedef void* HACCEL;

typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);

struct POINT {
    LONG x, y;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
    DWORD lPrivate;  // non-zero for a sent message awaiting its result
};

struct WNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    const char* lpszMenuName;
    const char* lpszClassName;
    HICON hIconSm;
};

struct COPYDATASTRUCT {
    ULONG_PTR dwData;
    DWORD cbData;
    void* lpData;
};

struct PAINTSTRUCT {
    void* hdc;
    BOOL fErase;
};

struct ACCEL {
    BYTE fVirt;
    WORD key;
    WORD cmd;
};

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_USER = 0x0400;

constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_THICKFRAME = 0x00040000;
constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
constexpr int COLOR_WINDOW = 5;
constexpr int GWL_STYLE = -16;
constexpr int GWL_EXSTYLE = -20;
constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;
constexpr UINT QS_POSTMESSAGE = 0x0008;
constexpr UINT QS_TIMER = 0x0010;
constexpr UINT QS_SENDMESSAGE = 0x0040;
constexpr UINT QS_ALLINPUT = 0x04FF;
constexpr BYTE FVIRTKEY = 0x01;
constexpr BYTE FALT = 0x10;

// Windows one process can hold, and the longest title and class name kept.
constexpr int kMaxWindows = 64;
constexpr int kWindowTextChars = 256;
// The largest WM_COPYDATA block carried to another process.
constexpr DWORD kMaxCopyData = 1 << 20;
// Posted messages a thread's queue holds before PostMessageA refuses.
constexpr int kMaxPostedMessages = 10000;

ATOM RegisterClassExA(const WNDCLASSEXA* wc);
HWND CreateWindowExA(DWORD exStyle, const char* className, const char* title, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, void* param);
BOOL DestroyWindow(HWND hwnd);
LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL ShowWindow(HWND hwnd, int cmd);
BOOL UpdateWindow(HWND hwnd);
LONG GetWindowLongA(HWND hwnd, int index);
LONG SetWindowLongA(HWND hwnd, int index, LONG value);
BOOL SetWindowTextA(HWND hwnd, const char* text);
// These four also answer for other processes' windows.
BOOL IsWindow(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
int GetWindowTextA(HWND hwnd, char* text, int maxCount);
// className or title may be null (any). Own windows first, then other
// processes' in the window folder.
HWND FindWindowA(const char* className, const char* title);

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// WM_COPYDATA can only be sent: posting it (here or from another process)
// is refused with 0, as its lParam points into the sender.
BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Waits for the calling thread's next message (filters are not supported:
// pass null and 0). Returns 0 for WM_QUIT, else 1.
BOOL GetMessageA(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL TranslateMessage(const MSG* msg);
// What waits in the calling thread's queue: the QS_* kinds among flags, in
// both words (this layer keeps no "new since the last call" apart).
DWORD GetQueueStatus(UINT flags);
LRESULT DispatchMessageA(const MSG* msg);

// Accelerator tables are created from their entries (the executable's
// resource in the system's terms).
HACCEL CreateAcceleratorTableA(const ACCEL* entries, int count);
// Turns a key message matching the table into WM_COMMAND (high word 1) sent
// to hwnd; returns 1 when it did.
int TranslateAcceleratorA(HWND hwnd, HACCEL table, MSG* msg);

// Window timers: WM_TIMER with the id in wParam every elapse ms (real time).
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, void* timerProc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

void* BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);

// Handle <-> the 32-bit value that protocols carry.
inline uint32_t Window_HandleValue(HWND hwnd) { return (uint32_t)(uintptr_t)hwnd; }
inline HWND Window_FromValue(uint32_t value) { return (HWND)(uintptr_t)value; }

// The user's window folder (created on first use, mode 0700); empty when it
// cannot be made safe (then no window is visible to other processes).
const char* Window_Folder();
#endif

// Why this process's windows cannot be reached from other processes (the
// window folder was refused: the text names it), or "" when they can.
const char* Window_Unreachable();
