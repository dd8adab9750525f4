// The server's texts, menu and About box: the executable's resources in the
// system's terms. Texts are written here in UTF-8 and held in the system's
// code page, as the resources are.
#include <cstdio>

#include "platform/text.h"
#include "server/host.h"

HostTexts g_texts;

static void Load(const char* utf8, char* out, size_t size) {
    // A text that cannot be converted becomes "?".
    if (!Text_Utf8ToCp932(utf8, out, size)) snprintf(out, size, "?");
}

// Must run before the server registers its class, because the class name and window title come
// from here. exitRefusedFormat keeps its %s for the game's title.
void HostTexts_Load() {
    Load("ToneHost", g_texts.windowTitle, sizeof g_texts.windowTitle);
    Load("TONEHOST", g_texts.className, sizeof g_texts.className);
    Load("★★★LOG-Start!!---------------", g_texts.logStart, sizeof g_texts.logStart);
    Load("ライブラリのバージョンが一致しません", g_texts.versionMismatch, sizeof g_texts.versionMismatch);
    Load("エラー", g_texts.errorCaption, sizeof g_texts.errorCaption);
    Load("\"%s\"が起動中は終了できません。", g_texts.exitRefusedFormat, sizeof g_texts.exitRefusedFormat);
    Load("確認", g_texts.confirmCaption, sizeof g_texts.confirmCaption);
}

// The caller must destroy the returned bar; ShowTrayMenu does so once the menu closes.
HMENU Host_LoadTrayMenu() {
    // Loaded anew for each click, as the menu resource is.
    char popup[32], autoExit[32], log[32], about[32], exitText[32];
    Load("ﾌｧｲﾙ(&F)", popup, sizeof popup);
    Load("自動終了(&M)", autoExit, sizeof autoExit);
    Load("Log出力", log, sizeof log);
    Load("ﾊﾞｰｼﾞｮﾝ情報(&V)", about, sizeof about);
    Load("終了(&X)", exitText, sizeof exitText);
    // Each item carries the id that WM_COMMAND brings back to Host_WindowProc.
    const MenuItemTemplate items[] = {
        {TONEHOST_ITEM_AUTOEXIT, autoExit}, {TONEHOST_ITEM_LOG, log}, {TONEHOST_ITEM_ABOUT, about}, {0, nullptr},
        {TONEHOST_ITEM_EXIT, exitText},
    };
    return Menu_CreateBar(popup, items, (int)(sizeof items / sizeof items[0]));
}

static INT_PTR AboutProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM) {
    // Returning 1 lets the system give focus to the default control.
    if (msg == WM_INITDIALOG) return 1;
    // The low word of wParam is the control id, and OK or Cancel ends the dialog with that id.
    if (msg == WM_COMMAND && ((int)(wParam & 0xFFFF) == IDOK || (int)(wParam & 0xFFFF) == IDCANCEL)) {
        EndDialog(dialog, (INT_PTR)(int)(wParam & 0xFFFF));
        return 1;
    }
    return 0;
}

void Host_ShowAbout(HWND owner) {
    char caption[32], product[64], second[96];
    Load("ﾊﾞｰｼﾞｮﾝ情報", caption, sizeof caption);
    Load("Corvane Common Sound Ver.4.00", product, sizeof product);
    Load("ゲームのサウンドサーバー", second, sizeof second);
    const DialogTemplate about = {caption, {product, second, nullptr, nullptr}};
    // Modal: it returns only after AboutProc ends the dialog, so the local texts outlive it.
    DialogBoxParamA(nullptr, &about, owner, AboutProc, 0);
}
