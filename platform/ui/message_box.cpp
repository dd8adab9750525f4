#include <cstdlib>
#include <cstring>

#include "platform/text.h"
#include "platform/ui/tray_internal.h"
#include "platform/ui/ui_internal.h"

static bool selected = false;
static UiBackend backend = UI_TERMINAL;

int Ui_BackendFromName(const char* name, UiBackend* out) {
    static const struct {
        const char* name;
        UiBackend backend;
    } names[] = {
        {"terminal", UI_TERMINAL}, {"curses", UI_CURSES}, {"unattended", UI_UNATTENDED}, {"script", UI_SCRIPT}};
    for (const auto& n : names)
        if (name && strcmp(name, n.name) == 0) {
            *out = n.backend;
            return 1;
        }
    return 0;
}

UiBackend Ui_Backend() {
    if (selected) return backend;
    UiBackend fromEnv;
    if (Ui_BackendFromName(getenv("TONE_UI"), &fromEnv)) return fromEnv;
    return UI_TERMINAL;
}

void Ui_SelectBackend(UiBackend b) {
    backend = b;
    selected = true;
}

void Ui_ForgetBackend() { selected = false; }

int Ui_ButtonsOf(UINT type, UiButtons* out) {
    static const int sets[][3] = {
        {IDOK, 0, 0},     {IDOK, IDCANCEL, 0},    {IDABORT, IDRETRY, IDIGNORE}, {IDYES, IDNO, IDCANCEL},
        {IDYES, IDNO, 0}, {IDRETRY, IDCANCEL, 0},
    };
    UINT set = type & MB_TYPEMASK;
    if (set >= sizeof sets / sizeof sets[0]) return 0;
    out->count = 0;
    for (int id : sets[set])
        if (id) out->ids[out->count++] = id;
    // A default beyond the last button falls back to the first, as Windows does.
    int def = (int)((type & MB_DEFMASK) >> 8);
    out->defaultIndex = def < out->count ? def : 0;
    return 1;
}

const char* Ui_ButtonLabel(int id) {
    switch (id) {
        case IDOK: return "OK";
        case IDCANCEL: return "キャンセル";
        case IDABORT: return "中止";
        case IDRETRY: return "再試行";
        case IDIGNORE: return "無視";
        case IDYES: return "はい";
        case IDNO: return "いいえ";
    }
    return "?";
}

void Ui_DisplayText(const char* cp932, char* out, size_t outSize) {
    if (outSize == 0) return;
    if (!cp932) cp932 = "";
    if (Text_Cp932ToUtf8(cp932, out, outSize)) return;
    // Not valid CP932 (or too long): show the ASCII and mark the rest, so a
    // damaged text still reaches the person instead of an empty box.
    size_t n = 0;
    for (const char* p = cp932; *p && n + 1 < outSize; p++) out[n++] = (unsigned char)*p < 0x80 ? *p : '?';
    out[n] = 0;
}

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
    UiButtons buttons;
    if (!Ui_ButtonsOf(type, &buttons)) return 0;
    // Windows shows "Error" for a null caption.
    if (!caption) caption = "Error";
    if (!text) text = "";
    switch (Ui_Backend()) {
        case UI_TERMINAL:
            // A background program's box with only OK is also seen on the desktop.
            if (buttons.count == 1) TraySni_Note(caption, text);
            return UiTerminal_MessageBox(caption, text, buttons);
        case UI_CURSES: return UiCurses_MessageBox(caption, text, buttons);
        case UI_UNATTENDED: return UiUnattended_MessageBox(caption, text, buttons);
        case UI_SCRIPT: return UiScript_MessageBox(owner, caption, text, type, buttons);
    }
    return 0;
}
