// The scripted backend: records every message box shown and answers from a
// queue the test fills (the box's default button when the queue is empty).
#pragma once

#include "platform/ui/dialog.h"
#include "platform/ui/ui.h"

constexpr int kUiScriptBoxes = 64;
constexpr int kUiScriptText = 2048;

struct UiShownBox {
    HWND owner;
    UINT type;
    int answer;
    char caption[kUiScriptText];  // CP932, as passed
    char text[kUiScriptText];
};

// Forgets the boxes shown, the answers, actions and folders queued.
void UiScript_Reset();
// Queues the answer for the next box; at most kUiScriptBoxes wait.
void UiScript_Answer(int id);
// Boxes shown since the last reset (the first kUiScriptBoxes are kept).
int UiScript_BoxCount();
const UiShownBox* UiScript_Box(int index);

// Queues a user action: after `idlePolls` polls that find nothing, the live
// dialog made from template dialogId gets the command (button id) or, with
// id 0, the close request. An action whose dialog is gone is dropped.
void UiScript_Press(int dialogId, int id, int idlePolls = 0);
// The folder browser's next answer: a path (CP932), or null for Cancel.
// Unqueued, the browser is cancelled.
void UiScript_ChooseFolder(const char* path);
// Times the folder browser was opened, and the title it last showed.
int UiScript_BrowseCount();
const char* UiScript_BrowseTitle();
// The state a dialog made from template id had when it was last destroyed
// (null when none was), so tests can see what a finished run showed.
const UiDialogState* UiScript_LastDialog(int templateId);
