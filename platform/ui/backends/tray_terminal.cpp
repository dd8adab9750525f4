// The tray on a terminal. A watcher thread is the terminal's only reader: it
// turns each line typed into the icon window's input, as posted messages. A
// line while no menu is open is a click on the icon (the callback message);
// the window's thread then prints the menu and returns at once, and the next
// line is the menu's answer: the chosen item's WM_COMMAND, or nothing, and
// the menu is closed either way. So the window's thread never waits for the
// person, and the game's messages go on while a menu is on the screen.
// Dialogs and message boxes shown meanwhile are printed and take their
// default. Without a terminal, menus and dialogs are one line on standard
// error.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/ui/tray_internal.h"
#include "platform/ui/ui_internal.h"

namespace {

std::thread s_watcher;
int s_stopPipe[2] = {-1, -1};

std::mutex s_mutex;
HWND s_iconOwner = nullptr;
UINT s_callback = 0, s_iconId = 0;
// The menu on the screen: its items by number and where the choice goes.
bool s_menuOpen = false;
UINT s_menuIds[kMenuItems];
int s_menuShown = 0;
HWND s_menuOwner = nullptr;

bool TerminalAttached() { return Ui_Backend() == UI_TERMINAL && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO); }

void OnLine(const char* line) {
    HWND to;
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (!s_menuOpen) {
            to = s_iconOwner, msg = s_callback, wParam = s_iconId, lParam = WM_LBUTTONDOWN;
        } else {
            // Any answer closes the menu; only an item's number chooses.
            s_menuOpen = false;
            char* end;
            long n = strtol(line, &end, 10);
            if (end == line || n < 1 || n > s_menuShown) return;
            to = s_menuOwner, msg = WM_COMMAND, wParam = s_menuIds[n - 1], lParam = 0;
        }
    }
    PostMessageA(to, msg, wParam, lParam);
}

void Watch() {
    char line[256];
    size_t len = 0;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {s_stopPipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        char buf[256];
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;  // the terminal went
        for (ssize_t i = 0; i < n; i++) {
            if (buf[i] != '\n') {
                if (len + 1 < sizeof line) line[len++] = buf[i];
                continue;
            }
            line[len] = 0;
            len = 0;
            OnLine(line);
        }
    }
}

}  // namespace

bool TrayTerminal_OwnsInput() {
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_watcher.joinable();
}

void TrayTerminal_Icon(DWORD message, const NOTIFYICONDATAA* data) {
    if (message == NIM_ADD && TerminalAttached() && !s_watcher.joinable()) {
        if (pipe2(s_stopPipe, O_CLOEXEC) != 0) return;
        printf("Press Enter for the menu.\n");
        fflush(stdout);
        std::lock_guard<std::mutex> lock(s_mutex);
        s_iconOwner = data->hWnd;
        s_callback = data->uCallbackMessage;
        s_iconId = data->uID;
        s_watcher = std::thread(Watch);
    } else if (message == NIM_DELETE && s_watcher.joinable()) {
        ssize_t w = write(s_stopPipe[1], "x", 1);
        (void)w;
        s_watcher.join();
        close(s_stopPipe[0]);
        close(s_stopPipe[1]);
        std::lock_guard<std::mutex> lock(s_mutex);
        s_watcher = std::thread();
        s_menuOpen = false;
    }
}

UINT TrayTerminal_Menu(const Menu* menu, HWND owner) {
    char text[256];
    if (!TerminalAttached()) {
        char line[1024];
        int n = snprintf(line, sizeof line, "menu:");
        for (int i = 0; i < menu->count && n < (int)sizeof line; i++) {
            if (menu->items[i].separator) continue;
            Ui_DisplayText(menu->items[i].text, text, sizeof text);
            n += snprintf(line + n, sizeof line - (size_t)n, " %s%s", menu->items[i].checked ? "[x] " : "", text);
        }
        fprintf(stderr, "%s\n", line);
        fflush(stderr);
        return 0;
    }
    UINT ids[kMenuItems];
    int shown = 0;
    printf("\n");
    for (int i = 0; i < menu->count; i++) {
        if (menu->items[i].separator) {
            printf("   ----\n");
            continue;
        }
        Ui_DisplayText(menu->items[i].text, text, sizeof text);
        ids[shown++] = menu->items[i].id;
        printf("%2d) [%c] %s\n", shown, menu->items[i].checked ? 'x' : ' ', text);
    }
    printf("Item number (Enter: none): ");
    fflush(stdout);
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!s_watcher.joinable()) {
        // No icon watches the terminal: the menu reads its answer itself.
        char line[64];
        if (!fgets(line, sizeof line, stdin)) return 0;
        char* end;
        long n = strtol(line, &end, 10);
        return end != line && n >= 1 && n <= shown ? ids[n - 1] : 0;
    }
    // The answer is the watcher's next line.
    memcpy(s_menuIds, ids, sizeof ids);
    s_menuShown = shown;
    s_menuOwner = owner;
    s_menuOpen = true;
    return 0;
}

void TrayTerminal_Dialog(const DialogTemplate* dialog) {
    char caption[256], text[512];
    Ui_DisplayText(dialog->caption, caption, sizeof caption);
    if (!TerminalAttached()) {
        fprintf(stderr, "%s:", caption);
        for (int i = 0; i < kDialogLines && dialog->lines[i]; i++) {
            Ui_DisplayText(dialog->lines[i], text, sizeof text);
            fprintf(stderr, " %s", text);
        }
        fprintf(stderr, " [OK]\n");
        fflush(stderr);
        return;
    }
    printf("\n== %s ==\n", caption);
    for (int i = 0; i < kDialogLines && dialog->lines[i]; i++) {
        Ui_DisplayText(dialog->lines[i], text, sizeof text);
        printf("%s\n", text);
    }
    if (TrayTerminal_OwnsInput()) {
        // Shown, not waited for: the terminal's lines are the tray's.
        printf("[OK]\n");
        fflush(stdout);
        return;
    }
    printf("[OK] (Enter) ");
    fflush(stdout);
    char line[64];
    if (!fgets(line, sizeof line, stdin)) return;
}
