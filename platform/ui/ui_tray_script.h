// The scripted backend of the tray, menus and dialogs: what was shown, and
// the menu choices a test queues.
#pragma once

#include "platform/ui/tray.h"

struct TrayScriptMenu {
    int count;
    UINT ids[kMenuItems];
    bool checked[kMenuItems];
};

void TrayScript_Reset();
// Whether the icon is in the notification area, and its last record.
bool TrayScript_IconShown();
const NOTIFYICONDATAA* TrayScript_Icon();
// Menus shown since the reset, and the last of them.
int TrayScript_MenuCount();
const TrayScriptMenu* TrayScript_LastMenu();
// The item the next menu chooses (0: none).
void TrayScript_Choose(UINT id);
// Dialogs shown since the reset, and the caption of the last (CP932).
int TrayScript_DialogCount();
const char* TrayScript_LastDialogCaption();
