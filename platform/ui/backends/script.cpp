#include <cstdio>

#include "platform/ui/ui_internal.h"
#include "platform/ui/ui_script.h"

// Up to kUiScriptBoxes boxes are kept, but boxCount keeps counting past that, so it can exceed
// what UiScript_Box returns.
static UiShownBox boxes[kUiScriptBoxes];
static int boxCount;
static int answers[kUiScriptBoxes];
static int answerCount, answerNext;

// Declared ahead so Reset can clear the dialog state defined below.
void UiScript_ClearDialogs();

void UiScript_Reset() {
    boxCount = 0;
    answerCount = answerNext = 0;
    UiScript_ClearDialogs();
}

void UiScript_Answer(int id) {
    if (answerCount < kUiScriptBoxes) answers[answerCount++] = id;
}

int UiScript_BoxCount() { return boxCount; }

const UiShownBox* UiScript_Box(int index) {
    if (index < 0 || index >= boxCount || index >= kUiScriptBoxes) return nullptr;
    return &boxes[index];
}

int UiScript_MessageBox(HWND owner, const char* caption, const char* text, UINT type, const UiButtons& buttons) {
    // Queued answers are used in order; once they run out, a box takes its default button.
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

struct ScriptAction {
    // idlePolls is how many PeekMessage calls return nothing before the press is sent.
    int dialogId, id, idlePolls;
};
static ScriptAction actions[kUiScriptBoxes];
static int actionCount, actionNext;
static char folders[8][2056];
static bool folderGiven[8];
static int folderCount, folderNext;
static int browseCount;
static UiDialogState lastDialogs[kUiDialogs];
static int lastDialogCount;
static char browseTitle[1024];

void UiScript_ClearDialogs() {
    actionCount = actionNext = 0;
    folderCount = folderNext = 0;
    browseCount = 0;
    lastDialogCount = 0;
    browseTitle[0] = 0;
}

void UiScript_Press(int dialogId, int id, int idlePolls) {
    if (actionCount < kUiScriptBoxes) actions[actionCount++] = ScriptAction{dialogId, id, idlePolls};
}

void UiScript_ChooseFolder(const char* path) {
    if (folderCount >= 8) return;
    // A null path queues a cancelled browse.
    folderGiven[folderCount] = path != nullptr;
    snprintf(folders[folderCount], sizeof folders[0], "%s", path ? path : "");
    folderCount++;
}

int UiScript_BrowseCount() { return browseCount; }
const char* UiScript_BrowseTitle() { return browseTitle; }

int UiScript_PeekMessage(UiMessage* message) {
    // An action whose dialog is not open is dropped, and the next one is tried in the same call.
    // An id of 0 sends a close instead of a command.
    while (actionNext < actionCount) {
        ScriptAction& a = actions[actionNext];
        if (a.idlePolls > 0) {
            a.idlePolls--;
            return 0;
        }
        actionNext++;
        HWND dialog = Ui_FindDialog(a.dialogId);
        if (!dialog) continue;
        message->dialog = dialog;
        message->kind = a.id ? UI_MESSAGE_COMMAND : UI_MESSAGE_CLOSE;
        message->id = a.id;
        return 1;
    }
    return 0;
}

int UiScript_BrowseForFolder(HWND, const char* title, char* path, size_t pathSize) {
    // Each browse is counted and its title kept even with no answer queued; then, or for a null
    // answer, it returns 0.
    browseCount++;
    snprintf(browseTitle, sizeof browseTitle, "%s", title ? title : "");
    if (folderNext >= folderCount) return 0;
    int i = folderNext++;
    if (!folderGiven[i]) return 0;
    snprintf(path, pathSize, "%s", folders[i]);
    return 1;
}

void UiScript_DialogDestroyed(const UiDialogState* state) {
    // One slot per template id holds the state from its latest destruction.
    for (int i = 0; i < lastDialogCount; i++)
        if (lastDialogs[i].templateId == state->templateId) {
            lastDialogs[i] = *state;
            return;
        }
    if (lastDialogCount < kUiDialogs) lastDialogs[lastDialogCount++] = *state;
}

const UiDialogState* UiScript_LastDialog(int templateId) {
    for (int i = 0; i < lastDialogCount; i++)
        if (lastDialogs[i].templateId == templateId) return &lastDialogs[i];
    return nullptr;
}
