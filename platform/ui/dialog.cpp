/*
 * A fixed pool of dialog states stands in for windows: a dialog's HWND is the address of its pool
 * slot, and it is accepted only while that slot is live. Creation takes the first free slot and
 * copies the template's caption and controls into it. Each setter finds the slot and the control
 * by id, stores text or progress, and counts an update through Changed, which on curses also asks
 * for a redraw. Messages and folder browsing go to the curses or script backend; terminal and
 * unattended runs get nothing.
 */
#include "platform/ui/dialog.h"

#include <cstdio>

#include "platform/ui/ui_internal.h"

static UiDialogState dialogs[kUiDialogs];
// Counts every creation; each dialog's sequence takes the new count, so a later dialog always has
// a higher number, even in a reused slot.
static int created;

// A pointer to a slot that is not live gives null, so each setter ignores a destroyed dialog's
// handle.
static UiDialogState* StateOf(HWND dialog) {
    for (UiDialogState& d : dialogs)
        if ((HWND)&d == dialog && d.live) return &d;
    return nullptr;
}

static UiControlState* ControlOf(HWND dialog, int id) {
    UiDialogState* d = StateOf(dialog);
    if (!d) return nullptr;
    for (int i = 0; i < d->controlCount; i++)
        if (d->controls[i].id == id) return &d->controls[i];
    return nullptr;
}

static void Changed(HWND dialog) {
    UiDialogState* d = StateOf(dialog);
    if (!d) return;
    d->updates++;
    if (Ui_Backend() == UI_CURSES) UiCurses_DialogChanged();
}

const UiDialogState* Ui_DialogState(HWND dialog) { return StateOf(dialog); }

HWND Ui_FindDialog(int templateId) {
    for (UiDialogState& d : dialogs)
        if (d.live && d.templateId == templateId) return (HWND)&d;
    return nullptr;
}

HWND Ui_DialogAt(int index) {
    if (index < 0 || index >= kUiDialogs || !dialogs[index].live) return nullptr;
    return (HWND)&dialogs[index];
}

int Ui_IsDialog(HWND dialog) { return StateOf(dialog) != nullptr; }

HWND Ui_CreateDialog(const UiDialogTemplate* tmpl, HWND owner) {
    for (UiDialogState& d : dialogs) {
        if (d.live) continue;
        // Resetting the slot clears the previous occupant's controls, visibility, update count and
        // positions.
        d = UiDialogState{};
        d.live = true;
        d.templateId = tmpl->id;
        d.owner = owner;
        d.sequence = ++created;
        snprintf(d.caption, sizeof d.caption, "%s", tmpl->caption ? tmpl->caption : "");
        // Controls past kUiDialogControls are dropped; each control starts at position 0 in the
        // range 0 to 100.
        for (int i = 0; i < tmpl->controlCount && i < kUiDialogControls; i++) {
            UiControlState& c = d.controls[d.controlCount++];
            c.id = tmpl->controls[i].id;
            c.kind = tmpl->controls[i].kind;
            snprintf(c.text, sizeof c.text, "%s", tmpl->controls[i].text ? tmpl->controls[i].text : "");
            c.low = 0;
            c.high = 100;
        }
        return (HWND)&d;
    }
    return nullptr;
}

void Ui_DestroyDialog(HWND dialog) {
    UiDialogState* d = StateOf(dialog);
    if (!d) return;
    // The script backend sees the state while it is still live.
    if (Ui_Backend() == UI_SCRIPT) UiScript_DialogDestroyed(d);
    d->live = false;
    if (Ui_Backend() == UI_CURSES) UiCurses_DialogChanged();
}

void Ui_ShowDialog(HWND dialog, int show) {
    UiDialogState* d = StateOf(dialog);
    if (!d) return;
    d->visible = show != 0;
    Changed(dialog);
}

void Ui_SetDialogCaption(HWND dialog, const char* caption) {
    UiDialogState* d = StateOf(dialog);
    if (!d) return;
    snprintf(d->caption, sizeof d->caption, "%s", caption ? caption : "");
    Changed(dialog);
}

void Ui_SetControlText(HWND dialog, int id, const char* text) {
    UiControlState* c = ControlOf(dialog, id);
    if (!c) return;
    snprintf(c->text, sizeof c->text, "%s", text ? text : "");
    Changed(dialog);
}

void Ui_SetProgressRange(HWND dialog, int id, int low, int high) {
    UiControlState* c = ControlOf(dialog, id);
    // An empty or inverted range, such as 5 to 5, is ignored and the old range stays.
    if (!c || high <= low) return;
    c->low = low;
    c->high = high;
    Changed(dialog);
}

void Ui_SetProgress(HWND dialog, int id, int position) {
    UiControlState* c = ControlOf(dialog, id);
    if (!c) return;
    // Clamped to the range: with 0 to 100, 150 becomes 100; an unchanged position counts no
    // update.
    if (position < c->low) position = c->low;
    if (position > c->high) position = c->high;
    if (c->position == position) return;
    c->position = position;
    Changed(dialog);
}

int Ui_PeekMessage(UiMessage* message) {
    switch (Ui_Backend()) {
        case UI_CURSES: return UiCurses_PeekMessage(message);
        case UI_SCRIPT: return UiScript_PeekMessage(message);
        case UI_TERMINAL:
        case UI_UNATTENDED: return 0;
    }
    return 0;
}

int Ui_BrowseForFolder(HWND owner, const char* title, char* path, size_t pathSize) {
    // The path is emptied first, so a failed or empty browse leaves an empty string.
    if (pathSize) path[0] = 0;
    switch (Ui_Backend()) {
        case UI_CURSES: return UiCurses_BrowseForFolder(title, path, pathSize);
        case UI_SCRIPT: return UiScript_BrowseForFolder(owner, title, path, pathSize);
        case UI_TERMINAL:
        case UI_UNATTENDED: return 0;
    }
    return 0;
}
