// Message boxes in a plain terminal: the caption, the text and the buttons,
// answered by a number and Enter. Without a terminal (a background server,
// a pipe) the box becomes one line on standard error and takes its default.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ui/tray_internal.h"
#include "platform/ui/ui_internal.h"

// End of input (the terminal closed) answers as closing the box would: Cancel
// when there is one, else the default.
static int ClosedAnswer(const UiButtons& buttons) {
    for (int i = 0; i < buttons.count; i++)
        if (buttons.ids[i] == IDCANCEL) return IDCANCEL;
    return buttons.ids[buttons.defaultIndex];
}

int UiTerminal_MessageBox(const char* caption, const char* text, const UiButtons& buttons) {
    static char shownCaption[1024], shownText[8192];
    Ui_DisplayText(caption, shownCaption, sizeof shownCaption);
    Ui_DisplayText(text, shownText, sizeof shownText);
    int def = buttons.ids[buttons.defaultIndex];
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        for (char* p = shownText; *p; p++)
            if (*p == '\n' || *p == '\r') *p = ' ';
        fprintf(stderr, "%s: %s [%s]\n", shownCaption, shownText, Ui_ButtonLabel(def));
        fflush(stderr);
        return def;
    }
    printf("\n== %s ==\n%s\n", shownCaption, shownText);
    if (TrayTerminal_OwnsInput()) {
        // The tray reads the terminal: the box is shown and takes its default.
        printf("[%s]\n", Ui_ButtonLabel(def));
        fflush(stdout);
        return def;
    }
    for (;;) {
        if (buttons.count == 1) {
            printf("[%s] (Enter) ", Ui_ButtonLabel(def));
        } else {
            for (int i = 0; i < buttons.count; i++) printf("%d) %s  ", i + 1, Ui_ButtonLabel(buttons.ids[i]));
            printf("(Enter: %s) ", Ui_ButtonLabel(def));
        }
        fflush(stdout);
        char line[64];
        if (!fgets(line, sizeof line, stdin)) {
            printf("\n");
            return ClosedAnswer(buttons);
        }
        if (line[0] == '\n' || line[0] == 0) return def;
        char* end;
        long choice = strtol(line, &end, 10);
        if (end != line && choice >= 1 && choice <= buttons.count) return buttons.ids[choice - 1];
    }
}

int Ui_TerminalAttached() {
    const char* term = getenv("TERM");
    return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && term && *term && strcmp(term, "dumb") != 0;
}
