// Dialogs, message boxes and the folder picker drawn in the terminal with
// ncurses. Texts arrive as CP932 and are drawn as UTF-8; widths are counted
// in cells (a wide character takes two). Keys: Tab and arrows move between
// buttons, Enter presses, Esc closes, arrows and Page Up/Down scroll text.
#include <curses.h>
#include <dirent.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/ui/ui_internal.h"

// Whether curses is running. Every entry point calls Start freely. Stop, registered with atexit,
// checks this flag, so curses ends once even if Stop also runs directly.
static bool started;
// Starts true so the first poll draws. It is set again after a message box or the folder picker,
// whose frames cover the dialogs beneath until the next poll repaints them.
static bool dirty = true;
// Index into ButtonsOf for the top dialog; PeekMessage resets it to 0 when the top dialog changes.
static int focus;         // button index in the top dialog
// The key handlers can push this past the text's end; DrawDialog clamps it to the last full page.
static int scrollTop;     // first text line shown in the top dialog's edit
static HWND focusDialog;  // the dialog focus and scroll belong to
// Starts at the clock's epoch, so the first throttle check in PeekMessage passes.
static std::chrono::steady_clock::time_point lastDraw;

static void Stop() {
    if (started) endwin();
    started = false;
}

static void Start() {
    if (started) return;
    setlocale(LC_ALL, "");
    // The texts are Japanese and drawn as UTF-8: under a locale of another
    // character set (LANG=C) every one would become question marks, and the
    // frame letters. Any UTF-8 locale the machine has draws them.
    if (strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "en_US.utf8"})
            if (setlocale(LC_CTYPE, name)) break;
    initscr();
    cbreak();
    noecho();
    // With keypad on, arrows and Page Up/Down arrive from get_wch as KEY_* codes with KEY_CODE_YES
    // instead of raw escape sequences.
    keypad(stdscr, TRUE);
    // A lone Esc is reported after 25 ms instead of curses waiting for the rest of a possible
    // escape sequence, so Esc closes promptly.
    set_escdelay(25);
    curs_set(0);
    if (has_colors()) {
        start_color();
        use_default_colors();
        init_pair(1, COLOR_WHITE, COLOR_BLUE);   // dialog
        init_pair(2, COLOR_BLACK, COLOR_WHITE);  // focused button, bar fill
    }
    started = true;
    atexit(Stop);
}

// ---- text in cells ----

static std::wstring Wide(const char* cp932) {
    // One static buffer serves every call. Each result is copied into the returned wstring before
    // the next call can overwrite it.
    static char utf8[16384];
    Ui_DisplayText(cp932, utf8, sizeof utf8);
    std::wstring out;
    mbstate_t state = {};
    const char* p = utf8;
    size_t left = strlen(utf8);
    while (left > 0) {
        wchar_t c;
        size_t n = mbrtowc(&c, p, left, &state);
        // An invalid (-1) or cut-off (-2) sequence becomes one '?' for one byte, with a fresh
        // shift state, so decoding resumes at the next byte instead of stopping.
        if (n == (size_t)-1 || n == (size_t)-2) {
            c = L'?';
            n = 1;
            state = mbstate_t{};
        }
        out += c;
        p += n;
        left -= n;
    }
    return out;
}

static int Cells(wchar_t c) {
    int w = wcwidth(c);
    // wcwidth gives -1 for characters it cannot print; counting them as one cell keeps each one
    // taking room. Combining marks stay at zero.
    return w < 0 ? 1 : w;
}

static int Cells(const std::wstring& s) {
    int n = 0;
    for (wchar_t c : s) n += Cells(c);
    return n;
}

// The longest head of s that fits width cells, with "..." when cut.
static std::wstring Fit(const std::wstring& s, int width, bool ellipsis) {
    // Example: "abcdefgh" at width 6 with ellipsis leaves room 3 and gives "abc...", exactly 6
    // cells. A wide character that would cross the limit is left out whole. Below width 3 no "..."
    // fits, and the bare head is returned.
    if (Cells(s) <= width) return s;
    int room = ellipsis ? width - 3 : width;
    std::wstring out;
    int used = 0;
    for (wchar_t c : s) {
        if (used + Cells(c) > room) break;
        out += c;
        used += Cells(c);
    }
    return ellipsis && width >= 3 ? out + L"..." : out;
}

// Text broken into lines of at most width cells (CR dropped, tabs as spaces).
static std::vector<std::wstring> Wrap(const std::wstring& text, int width) {
    // Starts with one empty line, so empty text gives one empty line and a trailing newline gives
    // an empty last line. Breaks fall at any character, not at words; a width of zero or less
    // turns breaking off.
    std::vector<std::wstring> lines(1);
    int used = 0;
    for (wchar_t c : text) {
        if (c == L'\r') continue;
        if (c == L'\n') {
            lines.emplace_back();
            used = 0;
            continue;
        }
        if (c == L'\t') c = L' ';
        if (width > 0 && used + Cells(c) > width) {
            lines.emplace_back();
            used = 0;
        }
        lines.back() += c;
        used += Cells(c);
    }
    return lines;
}

static void Put(int y, int x, const std::wstring& s) { mvaddwstr(y, x, s.c_str()); }

static void Frame(int top, int left, int height, int width, const std::wstring& caption) {
    // The whole box is filled in the dialog colours first, hiding what lay beneath, and then the
    // border is drawn over its edges.
    attron(COLOR_PAIR(1));
    for (int y = top; y < top + height; y++) mvhline(y, left, ' ', width);
    mvaddch(top, left, ACS_ULCORNER);
    mvaddch(top, left + width - 1, ACS_URCORNER);
    mvaddch(top + height - 1, left, ACS_LLCORNER);
    mvaddch(top + height - 1, left + width - 1, ACS_LRCORNER);
    mvhline(top, left + 1, ACS_HLINE, width - 2);
    mvhline(top + height - 1, left + 1, ACS_HLINE, width - 2);
    mvvline(top + 1, left, ACS_VLINE, height - 2);
    mvvline(top + 1, left + width - 1, ACS_VLINE, height - 2);
    // The caption keeps 3 cells clear at each end of the top border; a 64-wide frame holds at most
    // 58 cells of it.
    std::wstring title = L" " + Fit(caption, width - 6, true) + L" ";
    attron(A_BOLD);
    Put(top, left + (width - Cells(title)) / 2, title);
    attroff(A_BOLD);
    attroff(COLOR_PAIR(1));
}

static void Buttons(int y, int left, int width, const std::vector<std::wstring>& labels, int focused) {
    int total = 0;
    // Each button is its label plus "[ " and " ]" (4 cells) and a 2-cell gap; the +2 below takes
    // back the gap after the last one. Example: at width 64 with "OK" and "Cancel", total is 20
    // and the first button starts at left+23. The row then ends at left+41, 23 cells from either
    // side.
    for (const std::wstring& l : labels) total += Cells(l) + 4 + 2;
    int x = left + std::max(1, (width - total + 2) / 2);
    for (size_t i = 0; i < labels.size(); i++) {
        std::wstring b = L"[ " + labels[i] + L" ]";
        int attr = (int)i == focused ? (COLOR_PAIR(2) | A_BOLD) : COLOR_PAIR(1);
        attron(attr);
        Put(y, x, b);
        attroff(attr);
        x += Cells(b) + 2;
    }
}

static void Bar(int y, int x, int width, const UiControlState& c) {
    int range = c.high - c.low;
    // The product is 64-bit so a large range cannot overflow. Example: low 0, high 100, position
    // 25 and width 60 give 15 filled cells. An empty or inverted range fills none.
    int filled = range > 0 ? (int)((long long)(c.position - c.low) * width / range) : 0;
    attron(COLOR_PAIR(2));
    mvhline(y, x, ' ', filled);
    attroff(COLOR_PAIR(2));
    attron(COLOR_PAIR(1));
    mvhline(y, x + filled, ACS_CKBOARD, width - filled);
    attroff(COLOR_PAIR(1));
}

// ---- dialogs ----

static HWND TopDialog() {
    // Picks the visible dialog with the highest sequence. A sequence must be above zero to count;
    // null comes back when no dialog qualifies.
    HWND top = nullptr;
    int best = 0;
    for (int i = 0; i < kUiDialogs; i++) {
        HWND h = Ui_DialogAt(i);
        const UiDialogState* d = Ui_DialogState(h);
        if (d && d->visible && d->sequence > best) {
            top = h;
            best = d->sequence;
        }
    }
    return top;
}

static std::vector<const UiControlState*> ButtonsOf(const UiDialogState* d) {
    // Kept in template order, so a focus index picks the same button in drawing and in
    // PeekMessage.
    std::vector<const UiControlState*> out;
    for (int i = 0; i < d->controlCount; i++)
        if (d->controls[i].kind == UI_CONTROL_BUTTON) out.push_back(&d->controls[i]);
    return out;
}

// Lines of the edit control's text at the width it is drawn with.
static int editWidth = 40, editHeight = 10;
// Only the first edit control counts. editWidth is whatever the last DrawDialog of an edit set, 40
// before any.
static std::vector<std::wstring> EditLines(const UiDialogState* d) {
    for (int i = 0; i < d->controlCount; i++)
        if (d->controls[i].kind == UI_CONTROL_EDIT) return Wrap(Wide(d->controls[i].text), editWidth);
    return {};
}

// A dialog with an edit control fills the screen; others are as tall as
// their controls. Controls stack in template order, buttons on the last row.
static void DrawDialog(HWND h, bool top) {
    // rows counts the controls other than edits and buttons; each takes two screen lines.
    const UiDialogState* d = Ui_DialogState(h);
    bool hasEdit = false;
    int rows = 0;
    for (int i = 0; i < d->controlCount; i++) {
        if (d->controls[i].kind == UI_CONTROL_EDIT)
            hasEdit = true;
        else if (d->controls[i].kind != UI_CONTROL_BUTTON)
            rows += 1;
    }
    int width = std::min(COLS, hasEdit ? 80 : 64);
    // Without an edit, the height covers the border, a blank line, two lines per row, the button
    // row and the border; two labels give 9 lines.
    int height = hasEdit ? LINES : std::min(LINES, rows * 2 + 5);
    int top_ = (LINES - height) / 2, left = (COLS - width) / 2;
    Frame(top_, left, height, width, Wide(d->caption));
    int inner = width - 4;
    int y = top_ + 2;
    attron(COLOR_PAIR(1));
    for (int i = 0; i < d->controlCount; i++) {
        const UiControlState& c = d->controls[i];
        if (c.kind == UI_CONTROL_EDIT) {
            // One column less than the inner width leaves room for the scroll bar at left+width-3.
            editWidth = inner - 1;
            // The edit gets what the frame, the other rows and the button row leave. Example: 24
            // lines and one label give 16 text lines.
            editHeight = std::max(1, height - 4 - rows * 2 - 2);
            std::vector<std::wstring> lines = Wrap(Wide(c.text), editWidth);
            int maxTop = std::max(0, (int)lines.size() - editHeight);
            // Only the top dialog scrolls; dialogs behind it show their first lines and leave
            // scrollTop alone.
            if (top && scrollTop > maxTop) scrollTop = maxTop;
            int first = top ? scrollTop : 0;
            for (int l = 0; l < editHeight && first + l < (int)lines.size(); l++)
                Put(y + l, left + 2, lines[first + l]);
            if (maxTop > 0) {  // where the view is in the text
                // The marker's row is first over maxTop, scaled to the bar. Example: 16 rows,
                // maxTop 30 and first 15 give row 7.
                int mark = editHeight > 1 ? first * (editHeight - 1) / maxTop : 0;
                mvvline(y, left + width - 3, ACS_VLINE, editHeight);
                mvaddch(y + mark, left + width - 3, ACS_BLOCK);
            }
            y += editHeight + 1;
        } else if (c.kind == UI_CONTROL_LABEL) {
            Put(y, left + 2, Fit(Wide(c.text), inner, true));
            y += 2;
        } else if (c.kind == UI_CONTROL_PROGRESS) {
            Bar(y, left + 2, inner, c);
            y += 2;
        }
    }
    attroff(COLOR_PAIR(1));
    std::vector<std::wstring> labels;
    for (const UiControlState* b : ButtonsOf(d)) labels.push_back(Wide(b->text));
    Buttons(top_ + height - 2, left, width, labels, top ? focus : -1);
}

static void Draw() {
    // Each frame is painted from scratch. Dialogs go in ascending sequence, so newer ones cover
    // older ones.
    erase();
    std::vector<std::pair<int, HWND>> shown;
    for (int i = 0; i < kUiDialogs; i++) {
        const UiDialogState* d = Ui_DialogState(Ui_DialogAt(i));
        if (d && d->visible) shown.push_back({d->sequence, Ui_DialogAt(i)});
    }
    std::sort(shown.begin(), shown.end());
    HWND top = TopDialog();
    for (auto& [seq, h] : shown) DrawDialog(h, h == top);
    refresh();
    dirty = false;
    lastDraw = std::chrono::steady_clock::now();
}

// Only marks the screen; a later poll redraws it, within the throttle.
void UiCurses_DialogChanged() { dirty = true; }

int UiCurses_PeekMessage(UiMessage* message) {
    // Never blocks. Returns 1 with message filled when a key presses a button or closes the top
    // dialog, else 0.
    Start();
    HWND top = TopDialog();
    // A new top dialog starts with its first button focused and its text at the top.
    if (top != focusDialog) {
        focusDialog = top;
        focus = 0;
        scrollTop = 0;
        dirty = true;
    }
    // Progress moves every turn; redrawing 30 times a second is enough.
    if (dirty && std::chrono::steady_clock::now() - lastDraw > std::chrono::milliseconds(33)) Draw();
    // Non-blocking only for this read; the message box and folder picker wait for their keys.
    nodelay(stdscr, TRUE);
    wint_t key;
    int kind = get_wch(&key);
    nodelay(stdscr, FALSE);
    // A key with no visible dialog to take it is dropped.
    if (kind == ERR || !top) return 0;
    const UiDialogState* d = Ui_DialogState(top);
    std::vector<const UiControlState*> buttons = ButtonsOf(d);
    int n = (int)buttons.size();
    if (kind == KEY_CODE_YES) {
        switch (key) {
            case KEY_LEFT:
            case KEY_BTAB:
                if (n) focus = (focus + n - 1) % n;
                break;
            case KEY_RIGHT:
                if (n) focus = (focus + 1) % n;
                break;
            case KEY_UP: scrollTop = std::max(0, scrollTop - 1); break;
            case KEY_DOWN: scrollTop++; break;
            case KEY_PPAGE: scrollTop = std::max(0, scrollTop - editHeight); break;
            case KEY_NPAGE: scrollTop += editHeight; break;
            case KEY_HOME: scrollTop = 0; break;
            case KEY_END: scrollTop = (int)EditLines(d).size(); break;
            case KEY_ENTER: goto press;
        }
        // A handled key is drawn at once, bypassing the throttle; unknown function keys also just
        // redraw.
        Draw();
        return 0;
    }
    if (key == L'\t') {
        if (n) focus = (focus + 1) % n;
        Draw();
        return 0;
    }
    // Esc sends a close with id 0.
    if (key == 27) {
        message->dialog = top;
        message->kind = UI_MESSAGE_CLOSE;
        message->id = 0;
        return 1;
    }
    if (key == L'\n' || key == L'\r' || key == L' ') goto press;
    return 0;
press:
    // In a dialog with no buttons (n is 0), Enter and Space do nothing.
    if (focus >= n) return 0;
    message->dialog = top;
    message->kind = UI_MESSAGE_COMMAND;
    message->id = buttons[focus]->id;
    return 1;
}

// ---- message boxes ----

int UiCurses_MessageBox(const char* caption, const char* text, const UiButtons& buttons) {
    // Blocks until answered. Each key redraws the dialogs beneath and the box over them.
    Start();
    int chosen = buttons.defaultIndex;
    for (;;) {
        Draw();
        // Text wraps to the inner width: up to 72 columns, less 6 for border and margins, but at
        // least 10. On 80 columns that is 66.
        std::vector<std::wstring> lines = Wrap(Wide(text), std::max(10, std::min(COLS, 72) - 6));
        int textWidth = 0;
        for (const std::wstring& l : lines) textWidth = std::max(textWidth, Cells(l));
        std::vector<std::wstring> labels;
        int buttonsWidth = 0;
        for (int i = 0; i < buttons.count; i++) {
            labels.push_back(Wide(Ui_ButtonLabel(buttons.ids[i])));
            buttonsWidth += Cells(labels.back()) + 6;
        }
        std::wstring cap = Wide(caption);
        // The box is as wide as the widest of text, buttons and caption with its border gap, plus
        // 6, capped by the screen.
        int width = std::min(COLS, std::max({textWidth, buttonsWidth, Cells(cap) + 4}) + 6);
        int height = std::min(LINES, (int)lines.size() + 5);
        int top = (LINES - height) / 2, left = (COLS - width) / 2;
        Frame(top, left, height, width, cap);
        attron(COLOR_PAIR(1));
        for (int l = 0; l < (int)lines.size() && l < height - 4; l++)
            Put(top + 2 + l, left + 3, Fit(lines[l], width - 6, false));
        attroff(COLOR_PAIR(1));
        Buttons(top + height - 2, left, width, labels, chosen);
        refresh();
        wint_t key;
        int kind = get_wch(&key);
        // ERR also means the input is gone; the box's default is then the answer.
        if (kind == ERR) return buttons.ids[chosen];  // input gone: take the default
        if (kind == KEY_CODE_YES) {
            // The modulo wraps focus around the buttons and needs count to be at least 1.
            if (key == KEY_LEFT || key == KEY_BTAB) chosen = (chosen + buttons.count - 1) % buttons.count;
            if (key == KEY_RIGHT) chosen = (chosen + 1) % buttons.count;
            if (key == KEY_ENTER) break;
            continue;
        }
        if (key == L'\t') chosen = (chosen + 1) % buttons.count;
        if (key == L'\n' || key == L'\r' || key == L' ') break;
        // Esc answers Cancel when the box has one, or the only button when there is just one.
        // Otherwise Esc is ignored and the loop goes on.
        if (key == 27) {
            for (int i = 0; i < buttons.count; i++)
                if (buttons.ids[i] == IDCANCEL) return IDCANCEL;
            if (buttons.count == 1) return buttons.ids[0];
        }
    }
    dirty = true;
    return buttons.ids[chosen];
}

// ---- folder browser ----

static bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Sub-folders of dir whose names start with prefix, sorted.
static std::vector<std::string> SubFolders(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> out;
    // An empty dir stands for the root, as when typed is "/usr" and splits into "" and "usr".
    DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
    if (!d) return out;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // Hidden names are listed only once the typed prefix itself starts with '.'.
        if (name[0] == '.' && (prefix.empty() || prefix[0] != '.')) continue;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        // Each candidate is checked with stat, which follows links, so links to folders are listed
        // too.
        if (IsFolder((dir.empty() ? "/" : dir + "/") + name)) out.push_back(name);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

static std::wstring WideUtf8(const std::string& s) {
    std::wstring out(s.size() + 1, 0);
    // Decoding uses the locale Start chose. There is at most one wide character per byte, so
    // size()+1 holds the result and its terminator; a name that will not decode shows as "?".
    size_t n = mbstowcs(&out[0], s.c_str(), out.size());
    if (n == (size_t)-1) return L"?";
    out.resize(n);
    return out;
}

int UiCurses_BrowseForFolder(const char* title, char* path, size_t pathSize) {
    // typed is the UTF-8 path being edited. Up to its last '/' it names the folder listed, and the
    // rest filters that list by prefix. selected -1 means the path line has focus; otherwise it
    // indexes the list.
    Start();
    char cwd[4096];
    std::string typed = getcwd(cwd, sizeof cwd) ? cwd : "/";
    // The trailing slash makes the first list the working folder's contents.
    if (typed != "/") typed += "/";
    int selected = -1, first = 0;
    for (;;) {
        size_t slash = typed.rfind('/');
        // Example: "/home/us" gives dir "/home" and prefix "us". With typed empty, rfind gives
        // npos, and npos+1 wraps to 0. Both parts are then empty, and the root is listed.
        std::string dir = typed.substr(0, slash), prefix = typed.substr(slash + 1);
        std::vector<std::string> list = SubFolders(dir, prefix);
        // The list shrinks as the prefix grows; an empty list moves focus back to the path line.
        if (selected >= (int)list.size()) selected = (int)list.size() - 1;

        Draw();
        int width = std::min(COLS, 76), height = LINES;
        int top = 0, left = (COLS - width) / 2, inner = width - 4;
        Frame(top, left, height, width, L"フォルダの参照");
        std::vector<std::wstring> titleLines = Wrap(Wide(title), inner);
        attron(COLOR_PAIR(1));
        int y = top + 1;
        for (const std::wstring& l : titleLines) Put(y++, left + 2, l);
        y++;
        std::wstring shownPath = WideUtf8(typed);
        int pathCells = Cells(shownPath);
        // Leading characters go until the rest fits in inner-5 cells, then "..." is put before it,
        // keeping the path's end visible.
        if (pathCells > inner - 2) {  // keep the end of a long path in view
            while (Cells(shownPath) > inner - 5) shownPath.erase(0, 1);
            shownPath = L"..." + shownPath;
        }
        int attr = selected < 0 ? (COLOR_PAIR(2) | A_BOLD) : COLOR_PAIR(1);
        attron(attr);
        mvhline(y, left + 2, ' ', inner);
        Put(y, left + 2, shownPath);
        attroff(attr);
        attron(COLOR_PAIR(1));
        y += 2;
        // The list gets the rows left below the path line, less the key help line and the bottom
        // border.
        int rows = std::max(1, height - 2 - y - 2);
        // The visible window follows the selection by the fewest rows.
        if (selected >= 0 && selected < first) first = selected;
        if (selected >= first + rows) first = selected - rows + 1;
        for (int i = 0; i < rows && first + i < (int)list.size(); i++) {
            int a = first + i == selected ? (COLOR_PAIR(2) | A_BOLD) : COLOR_PAIR(1);
            attron(a);
            Put(y + i, left + 4, Fit(WideUtf8(list[first + i] + "/"), inner - 2, true));
            attroff(a);
            attron(COLOR_PAIR(1));
        }
        Put(top + height - 2, left + 2,
            Fit(L"Enter: 決定/開く  Tab: 補完  ↑↓: 選択  Backspace: 戻る  Esc: キャンセル", inner, true));
        attroff(COLOR_PAIR(1));
        refresh();

        wint_t key;
        int kind = get_wch(&key);
        if (kind == ERR) break;
        if (kind == KEY_CODE_YES) {
            // Down from the path line selects the first entry; Up from the first entry returns to
            // the path line.
            if (key == KEY_DOWN && selected + 1 < (int)list.size())
                selected++;
            else if (key == KEY_UP && selected >= 0)
                selected--;
            else if (key == KEY_BACKSPACE && !typed.empty()) {
                // Remove one whole UTF-8 character.
                do typed.pop_back();
                while (!typed.empty() && ((unsigned char)typed.back() & 0xC0) == 0x80);
            } else if (key == KEY_ENTER)
                goto enter;
            continue;
        }
        if (key == 27) break;
        if (key == 127 || key == 8) {
            if (!typed.empty()) do
                    typed.pop_back();
                while (!typed.empty() && ((unsigned char)typed.back() & 0xC0) == 0x80);
            selected = -1;
            continue;
        }
        if (key == L'\t') {
            // A single candidate completes with a slash, so its contents list next. Several
            // candidates complete to their longest common head: "music" and "musik" give "musi".
            if (list.size() == 1) {
                typed = dir + "/" + list[0] + "/";
            } else if (!list.empty()) {  // the longest common head of the candidates
                std::string common = list[0];
                for (const std::string& c : list)
                    while (c.compare(0, common.size(), common) != 0) common.pop_back();
                typed = dir + "/" + common;
            }
            selected = -1;
            continue;
        }
        if (key == L'\n' || key == L'\r') goto enter;
        if (key >= 0x20) {
            char mb[MB_LEN_MAX + 1];
            mbstate_t st = {};
            // The key is encoded in the current locale and appended; a key with no encoding adds
            // nothing.
            size_t n = wcrtomb(mb, (wchar_t)key, &st);
            if (n != (size_t)-1) typed.append(mb, n);
            selected = -1;
        }
        continue;
    enter:
        // Enter on a list entry opens that folder instead of choosing it.
        if (selected >= 0) {
            typed = dir + "/" + list[selected] + "/";
            selected = -1;
            continue;
        }
        {
            std::string chosen = typed;
            while (chosen.size() > 1 && chosen.back() == '/') chosen.pop_back();
            // The typed path must name an existing folder; anything else beeps and editing goes
            // on.
            if (!IsFolder(chosen)) {
                beep();
                continue;
            }
            // The program takes CP932 paths: a folder without that form cannot be used.
            if (!Text_Utf8ToCp932(chosen.c_str(), path, pathSize)) {
                beep();
                continue;
            }
            dirty = true;
            return 1;
        }
    }
    // Esc or lost input cancels with 0, leaving path as it was.
    dirty = true;
    return 0;
}
