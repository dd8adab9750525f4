// What the tray, menu and dialog front end needs of each backend. Not for
// callers outside platform/ui.
#pragma once

#include "platform/ui/tray.h"

struct MenuItem {
    UINT id;
    char text[64];  // CP932
    bool separator;
    bool checked;
};

struct Menu {
    bool isBar;
    char text[64];  // the popup's own text (CP932)
    int count;
    MenuItem items[kMenuItems];
    Menu* popup;  // a bar's one popup
};

// Each returns the chosen id (0: none) for menus, or shows and returns.
void TrayTerminal_Icon(DWORD message, const NOTIFYICONDATAA* data);
UINT TrayTerminal_Menu(const Menu* menu, HWND owner);
// Whether the tray's watcher reads the terminal (then nothing else may).
bool TrayTerminal_OwnsInput();
void TrayTerminal_Dialog(const DialogTemplate* dialog);
// The panel's tray over the session bus: Icon answers false when it does not
// take the icon (no bus, no watcher: the terminal's then), Active while it has.
bool TraySni_Icon(DWORD message, const NOTIFYICONDATAA* data);
bool TraySni_Active();
UINT TraySni_Menu(const Menu* menu);
void TraySni_Dialog(const DialogTemplate* dialog);
// A message box of a program whose icon is in the panel is also shown there,
// as a notification (nothing while the icon is not).
void TraySni_Note(const char* caption, const char* text);
void TrayScript_IconChanged(DWORD message, const NOTIFYICONDATAA* data);
UINT TrayScript_Menu(const Menu* menu);
void TrayScript_Dialog(const DialogTemplate* dialog);
