// Menus and dialogs built from templates, on Windows: the system's menus and
// dialog boxes, made in memory as the executable's resources would give
// them. The templates' texts are CP932; they are shown through UTF-16, as a
// resource's are, so they read the same whatever the system's code page.
#include "platform/ui/tray.h"

#include <cstring>

namespace {

// CP932 text to UTF-16; a text that does not convert shows as "?".
void Wide(const char* cp932, wchar_t* out, int chars) {
    if (MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, cp932 ? cp932 : "", -1, out, chars) <= 0) wcscpy(out, L"?");
}

// A dialog template in memory: DLGTEMPLATE, its items and their texts, as
// WORDs, each item on a DWORD boundary.
struct alignas(4) TemplateWriter {
    WORD words[2048];
    int n = 0;
    bool overflow = false;

    void Word(WORD w) {
        if (n < (int)(sizeof words / sizeof words[0]))
            words[n++] = w;
        else
            overflow = true;
    }
    void Dword(DWORD d) {
        Word(LOWORD(d));
        Word(HIWORD(d));
    }
    void Text(const char* cp932) {
        wchar_t wide[256];
        Wide(cp932, wide, 256);
        for (const wchar_t* p = wide; *p; p++) Word((WORD)*p);
        Word(0);
    }
    void Align() {
        if (n % 2) Word(0);
    }
    // style, extended style, x, y, cx, cy, id, then the class atom and text.
    void Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD classAtom, const char* text) {
        Align();
        Dword(style | WS_CHILD | WS_VISIBLE);
        Dword(0);
        Word((WORD)x);
        Word((WORD)y);
        Word((WORD)cx);
        Word((WORD)cy);
        Word(id);
        Word(0xFFFF);
        Word(classAtom);
        Text(text);
        Word(0);  // no creation data
    }
};

constexpr WORD kButtonClass = 0x0080;
constexpr WORD kStaticClass = 0x0082;

}  // namespace

HMENU Menu_CreateBar(const char* popupText, const MenuItemTemplate* items, int count) {
    if (count < 0 || count > kMenuItems || (count > 0 && !items)) return nullptr;
    HMENU bar = CreateMenu();
    HMENU popup = CreatePopupMenu();
    bool ok = bar && popup;
    for (int i = 0; ok && i < count; i++) {
        if (!items[i].text) {
            ok = AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        wchar_t text[64];
        Wide(items[i].text, text, 64);
        ok = AppendMenuW(popup, MF_STRING, items[i].id, text);
    }
    wchar_t text[64];
    Wide(popupText, text, 64);
    if (ok) ok = AppendMenuW(bar, MF_POPUP, (UINT_PTR)popup, text);
    if (ok) return bar;
    // The popup belongs to the bar only once appended.
    if (popup) DestroyMenu(popup);
    if (bar) DestroyMenu(bar);
    return nullptr;
}

bool Menu_IsChecked(HMENU menu, UINT id) {
    UINT state = GetMenuState(menu, id, MF_BYCOMMAND);
    return state != (UINT)-1 && (state & MF_CHECKED);
}

INT_PTR DialogBoxParamA(HINSTANCE instance, const DialogTemplate* dialog, HWND owner, DLGPROC proc, LPARAM param) {
    if (!dialog || !proc) return -1;
    int lines = 0;
    while (lines < kDialogLines && dialog->lines[lines]) lines++;
    // The lines one under the other, the OK button centred below them (in
    // dialog units, at the system font's 8 points).
    const short width = 166, lineHeight = 11, top = 9;
    const short buttonY = (short)(top + lines * lineHeight + 4);
    TemplateWriter t;
    t.Dword(DS_MODALFRAME | DS_CENTER | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU);
    t.Dword(0);
    t.Word((WORD)(lines + 1));
    t.Word(0);
    t.Word(0);
    t.Word((WORD)width);
    t.Word((WORD)(buttonY + 11 + 7));
    t.Word(0);  // no menu
    t.Word(0);  // the dialog class
    t.Text(dialog->caption);
    t.Word(8);
    t.Text("System");
    for (int i = 0; i < lines; i++)
        t.Item(SS_LEFT, 36, (short)(top + i * lineHeight), 124, 8, 0xFFFF, kStaticClass, dialog->lines[i]);
    t.Item(BS_DEFPUSHBUTTON | WS_TABSTOP, 62, buttonY, 37, 11, IDOK, kButtonClass, "OK");
    if (t.overflow) return -1;
    return DialogBoxIndirectParamW(instance ? instance : GetModuleHandleW(nullptr), (LPCDLGTEMPLATEW)t.words, owner,
                                   proc, param);
}
