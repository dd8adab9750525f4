// Modeless dialogs built from a template (a caption and its controls), the
// user's actions on them as messages polled one at a time, and the folder
// browser. Texts are CP932. Each backend shows them its own way: curses
// draws them, unattended and terminal show none (their answers come from
// the program's options), script records them for tests.
#pragma once

#include <cstddef>

#include "platform/win_types.h"

enum UiControlKind {
    UI_CONTROL_EDIT,      // multi-line, read-only, scrollable text
    UI_CONTROL_LABEL,     // one line, cut with an ellipsis
    UI_CONTROL_PROGRESS,  // a bar, range 0..100 until set
    UI_CONTROL_BUTTON,
};

struct UiControlTemplate {
    int id;  // 0 for a label nobody changes
    UiControlKind kind;
    const char* text;
};

struct UiDialogTemplate {
    int id;
    const char* caption;
    const UiControlTemplate* controls;
    int controlCount;
};

constexpr int kUiDialogs = 4;
constexpr int kUiDialogControls = 8;

// What the user did: pressed button `id`, or asked to close the dialog.
enum UiMessageKind { UI_MESSAGE_COMMAND, UI_MESSAGE_CLOSE };
struct UiMessage {
    HWND dialog;
    UiMessageKind kind;
    int id;
};

// Null when all kUiDialogs are in use. The dialog starts hidden.
HWND Ui_CreateDialog(const UiDialogTemplate* tmpl, HWND owner);
void Ui_DestroyDialog(HWND dialog);
int Ui_IsDialog(HWND dialog);
void Ui_ShowDialog(HWND dialog, int show);
void Ui_SetDialogCaption(HWND dialog, const char* caption);
void Ui_SetControlText(HWND dialog, int id, const char* text);
void Ui_SetProgressRange(HWND dialog, int id, int low, int high);
void Ui_SetProgress(HWND dialog, int id, int position);
// Takes one waiting user action without blocking; 0 when there is none.
int Ui_PeekMessage(UiMessage* message);
// Lets the user pick a folder; returns 1 and its path (CP932; a host path,
// "/..." for a POSIX folder) or 0 when cancelled or unavailable.
int Ui_BrowseForFolder(HWND owner, const char* title, char* path, size_t pathSize);

// What a dialog holds, for the backends and for tests.
struct UiControlState {
    int id;
    UiControlKind kind;
    char text[2048];
    int low, high, position;
};
struct UiDialogState {
    bool live;
    bool visible;
    int templateId;
    HWND owner;
    char caption[256];
    UiControlState controls[kUiDialogControls];
    int controlCount;
    int updates;   // changes made to the dialog since it was created
    int sequence;  // creation order: the newest visible dialog is on top
};
const UiDialogState* Ui_DialogState(HWND dialog);
// The live dialog made from template id, or null.
HWND Ui_FindDialog(int templateId);
// The live dialog in table slot index (0..kUiDialogs-1), or null.
HWND Ui_DialogAt(int index);
