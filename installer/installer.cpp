#include "installer/installer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "installer/release_date.h"
#include "installer/update_archive.h"
#include "platform/file.h"
#include "platform/host_fs.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/tool_output.h"
#include "platform/ui/dialog.h"
#include "platform/ui/ui.h"

static const char* kProgramTitle = "TOLVERA Extend Program";
static const char* kRegistryKey = "SOFTWARE\\Corvane\\Csetup\\";
static const char* kRegistryValue = "TOLVERA";
static const uint32_t kChunk = 20480;

// Texts of the dialogs and messages (UTF-8 here, CP932 when shown).
static const char* kReadFailed = "ファイルの読み込みに失敗しました。";
static const char* kReadFailedCaption = "読み込みエラー";
static const char* kNoInstallInfo = "インストール情報が見つかりません。\n手動インストールへ移行します。";
static const char* kBrowseTitle =
    "インストール時に作成された[TOLVERA]フォルダを選択してください。\n（例）C:\\CORVANE\\TOLVERA";
static const char* kNoFolder = "TOLVERAフォルダが選択されませんでした。インストールを中止します。";
static const char* kFinished = "インストールを終了しました。";
static const char* kAborted = "インストールを中止しました。";
static const char* kFileError = "ファイルエラーが発生しました。\nインストールを中止します。";

static const UiControlTemplate kReadmeControls[] = {
    {IDC_README, UI_CONTROL_EDIT, ""},
    {0, UI_CONTROL_LABEL, "インストールしますか？"},
    {IDC_OK, UI_CONTROL_BUTTON, "ＯＫ"},
    {IDC_CANCEL, UI_CONTROL_BUTTON, "キャンセル"},
};
static const UiControlTemplate kProgressControls[] = {
    {IDC_PATH, UI_CONTROL_LABEL, ""},
    {IDC_TOTAL_BAR, UI_CONTROL_PROGRESS, ""},
    {IDC_FILE_BAR, UI_CONTROL_PROGRESS, ""},
    {IDC_ABORT, UI_CONTROL_BUTTON, "中止"},
};

// The templates' texts converted once to the system's code page.
struct Cp932Text {
    char text[512];
};

static struct {
    bool running;
    int state;
    bool succeeded;
    InstallerOptions options;
    HWND readme, progress;
    FILE* archive;
    // The file being extracted: written under a fresh temporary name beside
    // its target, which it replaces only when whole (an error or an abort
    // leaves the old file as it was). fd is -1 while none is open.
    ToolOutput output;
    char gameFolder[kPathBuffer];
    char outputPath[kPathBuffer];
    UpdateTrailer trailer;
    uint32_t total, consumed, entrySize, written;
    char copyBuffer[kChunk];
    InstallerStats stats;
} s;

const InstallerStats& Installer_Stats() { return s.stats; }

static void ToCp932(const char* utf8, char* out, size_t outSize) {
    if (!Text_Utf8ToCp932(utf8, out, outSize)) snprintf(out, outSize, "?");
}

static void ShowMessage(HWND owner, const char* utf8Text, const char* utf8Caption) {
    char text[1024], caption[256];
    ToCp932(utf8Text, text, sizeof text);
    ToCp932(utf8Caption, caption, sizeof caption);
    MessageBoxA(owner, text, caption, MB_OK);
}

static HWND CreateDialogFrom(int id, const char* caption, const UiControlTemplate* controls, int count,
                             HWND owner) {
    static Cp932Text texts[8];
    UiControlTemplate converted[8];
    for (int i = 0; i < count && i < 8; i++) {
        ToCp932(controls[i].text, texts[i].text, sizeof texts[i].text);
        converted[i] = controls[i];
        converted[i].text = texts[i].text;
    }
    char cp932Caption[256];
    ToCp932(caption, cp932Caption, sizeof cp932Caption);
    UiDialogTemplate tmpl = {id, cp932Caption, converted, count};
    return Ui_CreateDialog(&tmpl, owner);
}

// The readme dialog's destruction: releases the files, takes the progress
// dialog with it and ends the main loop.
static void DestroyReadme() {
    if (!s.readme) return;
    Ui_DestroyDialog(s.readme);
    s.readme = nullptr;
    if (s.archive) {
        fclose(s.archive);
        s.archive = nullptr;
    }
    if (s.progress) {
        Ui_DestroyDialog(s.progress);
        s.progress = nullptr;
    }
    ToolOutput_Abandon(&s.output);
    s.running = false;
}

static void ReadmeCommand(const UiMessage& m) {
    if (m.kind == UI_MESSAGE_CLOSE) {
        s.state = STATE_WAITING;
        DestroyReadme();
    } else if (m.id == IDC_OK) {
        s.state = STATE_FIND_FOLDER;
    } else if (m.id == IDC_CANCEL) {
        DestroyReadme();
    }
}

static void ProgressCommand(const UiMessage& m) {
    // 中止, or closing the dialog, stops after the chunk in hand.
    if ((m.kind == UI_MESSAGE_CLOSE || m.id == IDC_ABORT) &&
        (s.state == STATE_NEXT_ENTRY || s.state == STATE_COPY))
        s.state = STATE_ABORTED;
}

static void PumpMessage() {
    UiMessage m;
    if (!Ui_PeekMessage(&m)) return;
    if (m.dialog == s.readme)
        ReadmeCommand(m);
    else if (m.dialog == s.progress)
        ProgressCommand(m);
}

static bool GameFolderFromRegistry() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kRegistryKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD size = sizeof s.gameFolder - 1;
    DWORD type = REG_NONE;
    bool found = RegQueryValueExA(key, kRegistryValue, nullptr, &type, (BYTE*)s.gameFolder, &size) ==
                     ERROR_SUCCESS && type == REG_SZ;
    RegCloseKey(key);
    s.gameFolder[sizeof s.gameFolder - 1] = 0;
    if (!found) s.gameFolder[0] = 0;
    return found;
}

// A CP932 name joined to the game folder and mapped to the host.
static bool HostPathIn(const char* folder, const char* name, char* out, size_t outSize) {
    char joined[kPathBuffer];
    int n = snprintf(joined, sizeof joined, "%s\\%s", folder, name);
    return n > 0 && (size_t)n < sizeof joined && File_HostPath(joined, out, outSize);
}

static bool GameFolderHoldsTheGame() {
    if (!s.gameFolder[0]) return false;
    char host[kHostPathBytes];
    if (!File_HostPath(s.gameFolder, host, sizeof host) || !HostFs_IsFolder(host)) return false;
    for (const char* file : {"game.exe", "bin\\app.dll", "3ddata\\white.Iti"})
        if (!HostPathIn(s.gameFolder, file, host, sizeof host) || !HostFs_IsFile(host)) return false;
    return true;
}

static void FailFolderStep() {
    s.state = STATE_WAITING;
    DestroyReadme();
}

static void StepFindFolder() {
    s.consumed = 0;
    s.state = STATE_NEXT_ENTRY;
    Ui_ShowDialog(s.readme, 0);
    bool found;
    if (s.options.folder) {
        snprintf(s.gameFolder, sizeof s.gameFolder, "%s", s.options.folder);
        found = strlen(s.options.folder) < sizeof s.gameFolder;
    } else {
        found = GameFolderFromRegistry();
    }
    PumpMessage();
    if (!found) {
        ShowMessage(s.readme, kNoInstallInfo, kProgramTitle);
        s.gameFolder[0] = 0;
        if (!s.options.unattended) {
            char title[512];
            ToCp932(kBrowseTitle, title, sizeof title);
            Ui_BrowseForFolder(s.readme, title, s.gameFolder, sizeof s.gameFolder);
        }
    }
    PumpMessage();
    if (!GameFolderHoldsTheGame()) {
        ShowMessage(s.readme, kNoFolder, kProgramTitle);
        FailFolderStep();
        return;
    }
    PumpMessage();
    s.archive = fopen(s.options.modulePath, "rb");
    if (!s.archive || !UpdateArchive_ReadTrailer(s.archive, &s.trailer)) {
        ShowMessage(s.readme, kReadFailed, kReadFailedCaption);
        FailFolderStep();
        return;
    }
    s.total = UpdateArchive_Total(UpdateArchive_FileSize(s.archive), s.trailer);
    if (fseeko(s.archive, s.trailer.start, SEEK_SET) != 0) {  // measuring the size moved the position
        ShowMessage(s.readme, kReadFailed, kReadFailedCaption);
        FailFolderStep();
        return;
    }
    s.state = STATE_NEXT_ENTRY;
    s.progress = CreateDialogFrom(IDD_PROGRESS, "ファイルをインストールしています", kProgressControls,
                                  4, s.readme);
    Ui_SetProgressRange(s.progress, IDC_TOTAL_BAR, 0, 10000);
    Ui_SetProgressRange(s.progress, IDC_FILE_BAR, 0, 10000);
    Ui_ShowDialog(s.progress, 1);
}

static void StepNextEntry() {
    int type = fgetc(s.archive);
    if (type == kEntryEnd) {
        s.state = STATE_FINISHED;
        return;
    }
    s.state = STATE_FILE_ERROR;  // until the entry proves sound
    if (type != kEntryFile) return;
    uint32_t nameLength;
    if (!UpdateArchive_ReadU32(s.archive, &nameLength)) return;
    // The name must fit beside the folder and a separator in the path buffer.
    size_t folderLength = strlen(s.gameFolder);
    if (nameLength >= kPathBuffer || folderLength + 1 + nameLength >= kPathBuffer) return;
    char name[kPathBuffer];
    if (fread(name, 1, nameLength, s.archive) != nameLength) return;
    name[nameLength] = 0;
    if (!UpdateArchive_NameIsSafe(name, nameLength)) return;
    memcpy(s.outputPath, s.gameFolder, folderLength);
    s.outputPath[folderLength] = '\\';
    memcpy(s.outputPath + folderLength + 1, name, nameLength + 1);
    s.consumed += nameLength + 4;
    if (!UpdateArchive_ReadU32(s.archive, &s.entrySize)) return;
    s.consumed += 4;
    s.written = 0;

    char folder[kPathBuffer], hostFolder[kHostPathBytes], hostFile[kHostPathBytes];
    size_t folderPart = UpdateArchive_FolderPartLength(s.outputPath);
    snprintf(folder, sizeof folder, "%.*s", (int)folderPart, s.outputPath);
    if (!File_HostPath(folder, hostFolder, sizeof hostFolder) || !HostFs_CreateFolders(hostFolder)) return;
    if (!File_HostPath(s.outputPath, hostFile, sizeof hostFile)) return;
    // A folder or a read-only file at the target is not replaced.
    if (!HostFs_CanReplace(hostFile) || !ToolOutput_Open(&s.output, hostFile)) return;
    s.state = STATE_COPY;
}

static int BarPosition(uint32_t part, uint32_t whole) {
    if (whole == 0) return 10000;  // nothing to copy is all copied
    return (int)((double)part / (double)whole * 10000.0);
}

static void StepCopy() {
    uint32_t n = s.entrySize - s.written;
    if (n > kChunk) n = kChunk;
    size_t got = fread(s.copyBuffer, 1, n, s.archive);
    // A short read is a damaged or truncated installer: nothing that was not
    // read is written, and the file in hand is dropped.
    if (got != n || !ToolOutput_Write(&s.output, s.copyBuffer, n)) {
        ToolOutput_Abandon(&s.output);
        s.state = STATE_FILE_ERROR;
        return;
    }
    s.consumed += n;
    s.written += (uint32_t)got;
    if (n < kChunk) {
        if (!ToolOutput_Commit(&s.output)) {
            s.state = STATE_FILE_ERROR;
            return;
        }
        s.state = STATE_NEXT_ENTRY;
        // A file whose times cannot be set is still installed whole.
        ReleaseDate_Stamp(s.output.path, s.trailer.year, s.trailer.month, s.trailer.day);
    }
    if (s.progress) {
        Ui_SetProgress(s.progress, IDC_TOTAL_BAR, BarPosition(s.consumed, s.total));
        Ui_SetProgress(s.progress, IDC_FILE_BAR, BarPosition(s.written, s.entrySize));
        Ui_SetControlText(s.progress, IDC_PATH, s.outputPath);
    }
}

static void StepEnd(const char* text, bool success) {
    ToolOutput_Abandon(&s.output);
    if (s.progress) {
        Ui_DestroyDialog(s.progress);
        s.progress = nullptr;
    }
    ShowMessage(s.readme, text, kProgramTitle);
    s.succeeded = success;
    DestroyReadme();
}

static void Step() {
    switch (s.state) {
    case STATE_FIND_FOLDER: StepFindFolder(); break;
    case STATE_NEXT_ENTRY: StepNextEntry(); break;
    case STATE_COPY: StepCopy(); break;
    case STATE_FINISHED: StepEnd(kFinished, true); break;
    case STATE_ABORTED: StepEnd(kAborted, false); break;
    case STATE_FILE_ERROR: StepEnd(kFileError, false); break;
    }
}

int Installer_Run(const InstallerOptions& options) {
    s.running = true;
    s.state = STATE_WAITING;
    s.succeeded = false;
    s.options = options;
    s.readme = s.progress = nullptr;
    s.archive = nullptr;
    s.output = ToolOutput{};
    s.output.fd = -1;
    s.gameFolder[0] = s.outputPath[0] = 0;
    s.stats = InstallerStats{};
    HostFs_ReportOversizeWrites();

    char readme[kReadmeBytes];
    FILE* self = fopen(options.modulePath, "rb");
    bool readmeRead = self && UpdateArchive_ReadReadme(self, readme);
    if (self) fclose(self);
    if (!readmeRead) {
        ShowMessage(nullptr, kReadFailed, kReadFailedCaption);
        return 1;
    }
    s.readme = CreateDialogFrom(IDD_README, "TOLVERA Extend Patch ver 1.00", kReadmeControls, 4, nullptr);
    if (!s.readme) return 1;
    Ui_SetControlText(s.readme, IDC_README, readme);
    char title[256];
    ToCp932(kProgramTitle, title, sizeof title);
    Ui_SetDialogCaption(s.readme, title);
    if (options.unattended)
        s.state = STATE_FIND_FOLDER;
    else
        Ui_ShowDialog(s.readme, 1);

    // TONE_INSTALL_TURN_MS slows extraction down so a person (or a test) can
    // watch the bars move.
    const char* pace = getenv("TONE_INSTALL_TURN_MS");
    int turnPause = pace ? atoi(pace) : 0;
    if (turnPause < 0 || turnPause > 1000) turnPause = 0;
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastPump = Clock::now();
    while (s.running) {
        int stepState = s.state;
        Step();
        Clock::time_point now = Clock::now();
        int64_t gap = std::chrono::duration_cast<std::chrono::microseconds>(now - lastPump).count();
        if (gap > 50000) s.stats.gapsOver50ms++;
        if (gap > s.stats.longestPumpGapMicros) {
            s.stats.longestPumpGapMicros = gap;
            s.stats.longestGapState = stepState;
        }
        lastPump = now;
        if (s.running) PumpMessage();
        s.stats.turns++;
        // Waiting turns sleep 1 ms to keep the processor idle. Extraction
        // turns go straight on: a sleep (or a yield, on a busy machine) per
        // 20 KiB chunk would cap the copy far below the disk's speed.
        bool extracting = s.state == STATE_NEXT_ENTRY || s.state == STATE_COPY;
        if (!extracting)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else if (turnPause > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(turnPause));
    }
    return s.succeeded ? 0 : 1;
}
