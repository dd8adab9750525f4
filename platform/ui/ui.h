// Message boxes, and the choice of how the user interface is shown:
//   terminal   caption and text printed to a terminal, Enter answers; without
//              a terminal one line on standard error and the default answer
//   curses     full-screen dialogs drawn with ncurses (the installer's)
//   unattended text printed to standard output, the default answer at once
//   script     nothing shown; tests read what would have been (ui_script.h)
// Texts passed in are the system's CP932 bytes; what a person reads is UTF-8.
#pragma once

#include "platform/win_types.h"

#ifdef _WIN32
// On Windows the message box is the system's, with its numbers; the
// backends below are the other systems' stand-ins for it.
#include <windows.h>
#else
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_RETRYCANCEL = 0x5;
constexpr UINT MB_TYPEMASK = 0xF;
constexpr UINT MB_ICONHAND = 0x10;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONEXCLAMATION = 0x30;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONASTERISK = 0x40;
constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr UINT MB_DEFBUTTON1 = 0x0;
constexpr UINT MB_DEFBUTTON2 = 0x100;
constexpr UINT MB_DEFBUTTON3 = 0x200;
constexpr UINT MB_DEFMASK = 0xF00;
constexpr UINT MB_APPLMODAL = 0x0;
constexpr UINT MB_SYSTEMMODAL = 0x1000;
constexpr UINT MB_TASKMODAL = 0x2000;
constexpr UINT MB_SETFOREGROUND = 0x10000;
constexpr UINT MB_TOPMOST = 0x40000;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

enum UiBackend {
    UI_TERMINAL,
    UI_CURSES,
    UI_UNATTENDED,
    UI_SCRIPT,
};

// The backend in use: the one selected, else TONE_UI
// (terminal|curses|unattended|script), else terminal.
UiBackend Ui_Backend();
void Ui_SelectBackend(UiBackend backend);
// Forgets the selection: TONE_UI chooses again. For test fixtures.
void Ui_ForgetBackend();
// Returns 1 and the backend named (as TONE_UI spells it), or 0.
int Ui_BackendFromName(const char* name, UiBackend* out);

// Shows a message box and returns the button chosen (IDOK, ...), or 0 when
// type names no button set.
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);

// 1 when standard input and output are a terminal that can show dialogs.
int Ui_TerminalAttached();
#endif
