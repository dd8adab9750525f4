// The notification-area icon, popup menus and dialog boxes of a background
// program. With the terminal backend the icon is a line-oriented menu on the
// program's terminal: Enter "clicks" the icon, the menu prints its items with
// their check marks and the next line closes it, a number posting the item's
// WM_COMMAND to the owner. The terminal is read beside the message loop,
// which never waits for the person. Without a terminal, menus and dialogs are one line on standard error
// and nothing is chosen; the items stay reachable by WM_COMMAND. The scripted
// backend records what was shown and chooses as told (ui_tray_script.h).
#pragma once

#include "platform/ui/ui.h"
#include "platform/window.h"

#ifdef _WIN32
// On Windows the icon, menus and dialogs are the system's own: ours are only
// the size the icon's record is passed with, and menus and dialogs built
// from the templates below (platform/win32/tray.cpp).
#include <shellapi.h>

// The record's size before the later extensions (88 bytes on 32-bit Windows;
// the system's constant says what that layout is on this one).
constexpr DWORD kNotifyIconDataV1Size = NOTIFYICONDATAA_V1_SIZE;
#else
struct NOTIFYICONDATAA {
    DWORD cbSize;
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    char szTip[64];
};
// The record's size before the later extensions, which the system passes.
constexpr DWORD kNotifyIconDataV1Size = 88;
constexpr DWORD NIM_ADD = 0, NIM_MODIFY = 1, NIM_DELETE = 2;
constexpr UINT NIF_MESSAGE = 1, NIF_ICON = 2, NIF_TIP = 4;

BOOL Shell_NotifyIconA(DWORD message, NOTIFYICONDATAA* data);
#endif

// Menus are built from a template (the executable's menu resource in the
// system's terms): a menu bar of one popup holding the items.
struct MenuItemTemplate {
    UINT id;           // 0 for a separator
    const char* text;  // CP932; null for a separator
};
constexpr int kMenuItems = 16;
HMENU Menu_CreateBar(const char* popupText, const MenuItemTemplate* items, int count);
// Whether the item's state is checked (for tests and backends).
bool Menu_IsChecked(HMENU menu, UINT id);

#ifndef _WIN32
HMENU GetSubMenu(HMENU menu, int position);
BOOL DestroyMenu(HMENU menu);

struct MENUITEMINFOA {
    UINT cbSize;
    UINT fMask;
    UINT fType;
    UINT fState;
    UINT wID;
};
constexpr UINT MIIM_STATE = 0x1;
constexpr UINT MFS_CHECKED = 0x8;
BOOL SetMenuItemInfoA(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOA* info);

constexpr UINT TPM_RIGHTBUTTON = 0x2;
// Shows the popup; the chosen item arrives at owner as WM_COMMAND (posted).
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const void* rect);
BOOL GetCursorPos(POINT* point);
#endif

// Dialog boxes from a template: a caption and lines of static text with one
// OK button.
constexpr int kDialogLines = 4;
struct DialogTemplate {
    const char* caption;              // CP932
    const char* lines[kDialogLines];  // CP932, null after the last
};
#ifndef _WIN32
typedef intptr_t INT_PTR;
typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);
#endif
// Runs the dialog modally: the procedure gets WM_INITDIALOG, then the
// button's WM_COMMAND; the result is what it passed to EndDialog. (On
// Windows beside the system's call of that name, which takes a resource.)
INT_PTR DialogBoxParamA(HINSTANCE instance, const DialogTemplate* dialog, HWND owner, DLGPROC proc, LPARAM param);
#ifndef _WIN32
BOOL EndDialog(HWND dialog, INT_PTR result);
#endif
