// The tray on a terminal. A watcher thread waits for input; a line typed is a
// click on the icon, posted to the icon's window as its callback message. The
// window's thread then shows the menu and reads the choice itself, so only
// that thread ever reads the terminal (message boxes read it too). Without a
// terminal, menus and dialogs are one line on standard error.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/ui/tray_internal.h"
#include "platform/ui/ui_internal.h"

namespace {

std::thread s_watcher;
std::mutex s_mutex;
std::condition_variable s_handled;
bool s_clickPending = false;
bool s_stop = false;
int s_stopPipe[2] = {-1, -1};

bool TerminalAttached() {
    return Ui_Backend() == UI_TERMINAL && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
}

bool InputWaiting() {
    pollfd fd = {STDIN_FILENO, POLLIN, 0};
    return poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN);
}

void Watch(HWND owner, UINT callback, UINT id) {
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {s_stopPipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL) && !(fds[0].revents & POLLIN)) return;
        std::unique_lock<std::mutex> lock(s_mutex);
        s_clickPending = true;
        PostMessageA(owner, callback, id, WM_LBUTTONDOWN);
        // Until the menu has read the line, the input stays readable: wait
        // for it (or a while, should the click go unanswered).
        s_handled.wait_for(lock, std::chrono::seconds(5), [] { return !s_clickPending || s_stop; });
        if (s_stop) return;
        if (s_clickPending && InputWaiting()) {
            // Nobody took the line: drop it so it does not click again.
            char line[256];
            if (!fgets(line, sizeof line, stdin)) return;
        }
        s_clickPending = false;
    }
}

void Handled() {
    std::lock_guard<std::mutex> lock(s_mutex);
    s_clickPending = false;
    s_handled.notify_all();
}

bool ReadLine(char* line, size_t size) {
    fflush(stdout);
    if (!fgets(line, (int)size, stdin)) return false;
    return true;
}

}  // namespace

void TrayTerminal_Icon(DWORD message, const NOTIFYICONDATAA* data) {
    if (message == NIM_ADD && TerminalAttached() && !s_watcher.joinable()) {
        if (pipe2(s_stopPipe, O_CLOEXEC) != 0) return;
        s_stop = false;
        printf("Press Enter for the menu.\n");
        fflush(stdout);
        s_watcher = std::thread(Watch, data->hWnd, data->uCallbackMessage, data->uID);
    } else if (message == NIM_DELETE && s_watcher.joinable()) {
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            s_stop = true;
            s_handled.notify_all();
        }
        ssize_t w = write(s_stopPipe[1], "x", 1);
        (void)w;
        s_watcher.join();
        close(s_stopPipe[0]);
        close(s_stopPipe[1]);
    }
}

UINT TrayTerminal_Menu(const Menu* menu) {
    char text[256];
    if (!TerminalAttached()) {
        char line[1024];
        int n = snprintf(line, sizeof line, "menu:");
        for (int i = 0; i < menu->count && n < (int)sizeof line; i++) {
            if (menu->items[i].separator) continue;
            Ui_DisplayText(menu->items[i].text, text, sizeof text);
            n += snprintf(line + n, sizeof line - (size_t)n, " %s%s", menu->items[i].checked ? "[x] " : "",
                          text);
        }
        fprintf(stderr, "%s\n", line);
        fflush(stderr);
        return 0;
    }
    // The click's own line, if it is still there.
    char line[256];
    if (InputWaiting() && !ReadLine(line, sizeof line)) {
        Handled();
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
    UINT chosen = 0;
    if (ReadLine(line, sizeof line)) {
        char* end;
        long n = strtol(line, &end, 10);
        if (end != line && n >= 1 && n <= shown) chosen = ids[n - 1];
    }
    Handled();
    return chosen;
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
    printf("[OK] (Enter) ");
    char line[64];
    ReadLine(line, sizeof line);
}
