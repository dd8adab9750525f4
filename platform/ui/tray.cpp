/*
 * Implements the tray.h icon, menu and modal dialog calls, handing each to the scripted, panel or
 * terminal backend that Ui_Backend and TraySni_Active pick. Menus live on the heap: Menu_CreateBar
 * makes a bar owning one popup, GetSubMenu returns that popup, and check marks are set and read by
 * item id. A menu choice is not returned but posted to the owner as WM_COMMAND. A dialog's outcome
 * passes through two file-level variables that DialogBoxParamA resets and EndDialog sets.
 */
#include "platform/ui/tray.h"

#include <cstdio>
#include <cstring>

#include "platform/ui/tray_internal.h"

BOOL Shell_NotifyIconA(DWORD message, NOTIFYICONDATAA* data) {
    // NIM_ADD, NIM_MODIFY and NIM_DELETE are 0 to 2; a null record or any other message fails
    // before any backend sees it.
    if (!data || message > NIM_DELETE) return 0;
    // The panel's tray when the desktop has one, else the terminal's.
    if (Ui_Backend() == UI_SCRIPT)
        TrayScript_IconChanged(message, data);
    else if (!TraySni_Icon(message, data))
        TrayTerminal_Icon(message, data);
    return 1;
}

HMENU Menu_CreateBar(const char* popupText, const MenuItemTemplate* items, int count) {
    // More items than the fixed array holds are refused outright rather than cut short; zero items
    // give an empty popup.
    if (count < 0 || count > kMenuItems) return nullptr;
    Menu* popup = new Menu();
    snprintf(popup->text, sizeof popup->text, "%s", popupText ? popupText : "");
    for (int i = 0; i < count; i++) {
        MenuItem& item = popup->items[popup->count++];
        item.id = items[i].id;
        // A null text marks a separator, which ItemById skips, so a separator's check state can
        // never be set.
        item.separator = items[i].text == nullptr;
        snprintf(item.text, sizeof item.text, "%s", items[i].text ? items[i].text : "");
    }
    Menu* bar = new Menu();
    bar->isBar = true;
    bar->popup = popup;
    return bar;
}

HMENU GetSubMenu(HMENU menu, int position) {
    const Menu* m = (const Menu*)menu;
    // Only position 0 of a bar has a submenu; a popup, or any other position, gives null.
    return m && m->isBar && position == 0 ? m->popup : nullptr;
}

BOOL DestroyMenu(HMENU menu) {
    Menu* m = (Menu*)menu;
    if (!m) return 0;
    if (m->isBar) delete m->popup;
    delete m;
    return 1;
}

static MenuItem* ItemById(HMENU menu, UINT id) {
    Menu* m = (Menu*)menu;
    for (int i = 0; m && i < m->count; i++)
        if (!m->items[i].separator && m->items[i].id == id) return &m->items[i];
    return nullptr;
}

BOOL SetMenuItemInfoA(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOA* info) {
    // Items are found by id only, and only the check state can change; a lookup by position or a
    // mask without MIIM_STATE fails.
    if (byPosition || !info || !(info->fMask & MIIM_STATE)) return 0;
    MenuItem* it = ItemById(menu, item);
    if (!it) return 0;
    it->checked = (info->fState & MFS_CHECKED) != 0;
    return 1;
}

bool Menu_IsChecked(HMENU menu, UINT id) {
    const MenuItem* it = ItemById(menu, id);
    return it && it->checked;
}

BOOL TrackPopupMenu(HMENU menu, UINT, int, int, int, HWND owner, const void*) {
    const Menu* m = (const Menu*)menu;
    if (!m || m->isBar) return 0;
    UINT chosen = Ui_Backend() == UI_SCRIPT ? TrayScript_Menu(m)
                  : TraySni_Active()        ? TraySni_Menu(m)
                                            : TrayTerminal_Menu(m, owner);
    // A backend's zero means nothing was chosen, so nothing is posted, yet the call still reports
    // success.
    if (chosen) PostMessageA(owner, WM_COMMAND, chosen, 0);
    return 1;
}

BOOL GetCursorPos(POINT* point) {
    if (!point) return 0;
    *point = POINT{0, 0};
    return 1;
}

// Only one dialog runs at a time (they are modal); its result lives here.
static INT_PTR s_dialogResult = 0;
static bool s_dialogEnded = false;

INT_PTR DialogBoxParamA(HINSTANCE, const DialogTemplate* dialog, HWND, DLGPROC proc, LPARAM param) {
    if (!dialog || !proc) return -1;
    s_dialogEnded = false;
    s_dialogResult = 0;
    // The dialog has no window of its own here; its procedure gets a null one.
    proc(nullptr, WM_INITDIALOG, 0, param);
    if (Ui_Backend() == UI_SCRIPT)
        TrayScript_Dialog(dialog);
    else if (TraySni_Active())
        TraySni_Dialog(dialog);
    else
        TrayTerminal_Dialog(dialog);
    // Its one button is OK.
    if (!s_dialogEnded) proc(nullptr, WM_COMMAND, IDOK, 0);
    // For example, a procedure that calls EndDialog(h, 5) on IDOK yields 5, while one that never
    // calls EndDialog yields IDOK.
    return s_dialogEnded ? s_dialogResult : IDOK;
}

BOOL EndDialog(HWND, INT_PTR result) {
    s_dialogResult = result;
    s_dialogEnded = true;
    return 1;
}
