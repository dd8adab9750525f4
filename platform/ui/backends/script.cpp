#include <cstdio>

#include "platform/ui/ui_internal.h"
#include "platform/ui/ui_script.h"

static UiShownBox boxes[kUiScriptBoxes];
static int boxCount;
static int answers[kUiScriptBoxes];
static int answerCount, answerNext;

void UiScript_Reset() {
    boxCount = 0;
    answerCount = answerNext = 0;
}

void UiScript_Answer(int id) {
    if (answerCount < kUiScriptBoxes) answers[answerCount++] = id;
}

int UiScript_BoxCount() { return boxCount; }

const UiShownBox* UiScript_Box(int index) {
    if (index < 0 || index >= boxCount || index >= kUiScriptBoxes) return nullptr;
    return &boxes[index];
}

int UiScript_MessageBox(HWND owner, const char* caption, const char* text, UINT type,
                        const UiButtons& buttons) {
    int answer = answerNext < answerCount ? answers[answerNext++] : buttons.ids[buttons.defaultIndex];
    if (boxCount < kUiScriptBoxes) {
        UiShownBox& box = boxes[boxCount];
        box.owner = owner;
        box.type = type;
        box.answer = answer;
        snprintf(box.caption, sizeof box.caption, "%s", caption);
        snprintf(box.text, sizeof box.text, "%s", text);
    }
    boxCount++;
    return answer;
}
