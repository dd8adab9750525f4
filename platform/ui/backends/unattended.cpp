// Message boxes for unattended runs: the text on standard output, where the
// person who deployed the update reads the log, and the default answer.
#include <cstdio>

#include "platform/ui/ui_internal.h"

int UiUnattended_MessageBox(const char*, const char* text, const UiButtons& buttons) {
    static char shown[8192];
    Ui_DisplayText(text, shown, sizeof shown);
    printf("%s\n", shown);
    fflush(stdout);
    return buttons.ids[buttons.defaultIndex];
}
