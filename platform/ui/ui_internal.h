// What the message box front end needs of each backend, and the texts they
// share. Not for callers outside platform/ui.
#pragma once

#include <cstddef>

#include "platform/ui/dialog.h"
#include "platform/ui/ui.h"

// The buttons of a message box type, left to right, and the default one.
struct UiButtons {
    int ids[3];
    int count;
    int defaultIndex;
};
int Ui_ButtonsOf(UINT type, UiButtons* out);
// The label a person reads on a button (UTF-8).
const char* Ui_ButtonLabel(int id);
// CP932 to UTF-8 for display; bytes that are not valid CP932 show as '?'.
void Ui_DisplayText(const char* cp932, char* out, size_t outSize);

int UiTerminal_MessageBox(const char* caption, const char* text, const UiButtons& buttons);
int UiUnattended_MessageBox(const char* caption, const char* text, const UiButtons& buttons);
int UiScript_MessageBox(HWND owner, const char* caption, const char* text, UINT type, const UiButtons& buttons);
int UiScript_PeekMessage(UiMessage* message);
int UiScript_BrowseForFolder(HWND owner, const char* title, char* path, size_t pathSize);
int UiCurses_MessageBox(const char* caption, const char* text, const UiButtons& buttons);
int UiCurses_PeekMessage(UiMessage* message);
int UiCurses_BrowseForFolder(const char* title, char* path, size_t pathSize);
void UiCurses_DialogChanged();
void UiScript_DialogDestroyed(const UiDialogState* state);
