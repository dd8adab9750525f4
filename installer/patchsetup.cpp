// patchsetup: installs the game update appended to this program.
#include "installer/archive_listing.h"
#include "installer/installer.h"
#include "platform/file.h"
#include "platform/host_fs.h"
#include "platform/text.h"
#include "platform/ui/ui.h"
#include "tools/common/tool_cli.h"

// Finds the program's own file, which carries the update, then either lists it or runs the
// installer under a chosen interface; the result is the exit status.
int main(int argc, char** argv) {
    ToolCommandLine app{
        "Installs the game update it carries: shows its readme, finds the game folder (registry "
        "value TOLVERA, else a folder browser) and extracts the files into it."};
    bool yes = false, list = false;
    std::string folder;
    app.Flag("--yes", yes, "install without questions; messages on standard output; exit 0 only on success");
    app.Option("--folder", folder, "the game folder (with --yes), instead of the registry's");
    app.Flag("--list", list, "list the files, the release date and the version; change nothing");
    // --version prints the program's own version; the update's is in --list.
    int status = 0;
    // When the parser says to stop, its status is returned as is.
    if (!Tool_ParseCommandLine(app, "patchsetup", argc, argv, &status)) return status;

    char self[kHostPathBytes];
    if (!HostFs_ExecutablePath(self, sizeof self)) {
        fprintf(stderr, "patchsetup: cannot find its own file\n");
        return 1;
    }
    // The listing comes before the --folder check, so --list with --folder still lists.
    if (list) return ArchiveListing_Print(self);
    if (!folder.empty() && !yes) {
        fprintf(stderr, "patchsetup: --folder goes with --yes\n");
        return 1;
    }

    InstallerOptions options = {self, yes, nullptr};
    char folderText[2056];
    // The folder goes to the installer in code page 932; a name with a character that code page
    // lacks, or too long for the buffer, stops here.
    if (!folder.empty()) {
        if (!Text_Utf8ToCp932(folder.c_str(), folderText, sizeof folderText)) {
            fprintf(stderr, "patchsetup: the folder name has no code page 932 form or is too long\n");
            return 1;
        }
        options.folder = folderText;
    }
    // --yes always runs unattended; otherwise an already chosen script backend is kept, and else
    // curses is used, which needs a terminal.
    if (yes) {
        Ui_SelectBackend(UI_UNATTENDED);
    } else if (Ui_Backend() != UI_SCRIPT) {
        if (!Ui_TerminalAttached()) {
            fprintf(stderr, "patchsetup: needs a terminal; use --yes to install unattended\n");
            return 1;
        }
        Ui_SelectBackend(UI_CURSES);
    }
    return Installer_Run(options);
}
