// The scripted backend: records every message box shown and answers from a
// queue the test fills (the box's default button when the queue is empty).
#pragma once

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

// Forgets the boxes shown and the answers queued.
void UiScript_Reset();
// Queues the answer for the next box; at most kUiScriptBoxes wait.
void UiScript_Answer(int id);
// Boxes shown since the last reset (the first kUiScriptBoxes are kept).
int UiScript_BoxCount();
const UiShownBox* UiScript_Box(int index);
