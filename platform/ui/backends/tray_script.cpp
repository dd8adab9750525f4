// The scripted tray: records the icon, menus and dialogs; menus choose the
// item a test queued.
#include <cstdio>
#include <cstring>

#include "platform/ui/tray_internal.h"
#include "platform/ui/ui_tray_script.h"

static bool s_iconShown = false;
static NOTIFYICONDATAA s_icon;
static int s_menuCount = 0;
static TrayScriptMenu s_lastMenu;
// One-shot: TrayScript_Menu returns it once and then 0, which means nothing was chosen.
static UINT s_choice = 0;
static int s_dialogCount = 0;
static char s_dialogCaption[128];

void TrayScript_Reset() {
    s_iconShown = false;
    s_menuCount = 0;
    s_lastMenu = TrayScriptMenu{};
    s_choice = 0;
    s_dialogCount = 0;
    s_dialogCaption[0] = 0;
}

bool TrayScript_IconShown() { return s_iconShown; }
const NOTIFYICONDATAA* TrayScript_Icon() { return &s_icon; }
int TrayScript_MenuCount() { return s_menuCount; }
const TrayScriptMenu* TrayScript_LastMenu() { return &s_lastMenu; }
void TrayScript_Choose(UINT id) { s_choice = id; }
int TrayScript_DialogCount() { return s_dialogCount; }
const char* TrayScript_LastDialogCaption() { return s_dialogCaption; }

void TrayScript_IconChanged(DWORD message, const NOTIFYICONDATAA* data) {
    // Every message but NIM_DELETE counts as shown, and the data is copied whole.
    s_iconShown = message != NIM_DELETE;
    s_icon = *data;
}

UINT TrayScript_Menu(const Menu* menu) {
    s_menuCount++;
    s_lastMenu = TrayScriptMenu{};
    for (int i = 0; i < menu->count; i++) {
        // Separators are skipped, so ids and checks list the selectable entries in menu order.
        if (menu->items[i].separator) continue;
        s_lastMenu.ids[s_lastMenu.count] = menu->items[i].id;
        s_lastMenu.checked[s_lastMenu.count] = menu->items[i].checked;
        s_lastMenu.count++;
    }
    UINT chosen = s_choice;
    s_choice = 0;
    return chosen;
}

void TrayScript_Dialog(const DialogTemplate* dialog) {
    s_dialogCount++;
    snprintf(s_dialogCaption, sizeof s_dialogCaption, "%s", dialog->caption);
}
