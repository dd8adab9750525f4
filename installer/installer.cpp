#include "installer/installer.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "installer/game_folders.h"
#include "installer/release_date.h"
#include "installer/sha256.h"
#include "installer/update_archive.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/host_fs.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/ui/dialog.h"
#include "platform/ui/ui.h"

static const char* kProgramTitle = "TOLVERA Extend Program";
static const char* kRegistryKey = "SOFTWARE\\Corvane\\Csetup\\";
static const char* kRegistryValue = "TOLVERA";
// A paced install (TONE_INSTALL_TURN_MS) copies a chunk per turn, as the
// system's installer does; otherwise a turn copies as much as it can in
// kTurnMicros, in blocks of kCopyBytes, so that a turn costs the same however
// small the files and the dialogs answer at least every few tens of ms.
static const uint32_t kChunk = 20480;
static const uint32_t kCopyBytes = 256 * 1024;
static const int64_t kTurnMicros = 10000;
// Targets checked or replaced per step of the replacement.
static const size_t kReplaceBatch = 64;

// Texts of the dialogs and messages (UTF-8 here, CP932 when shown).
static const char* kReadFailed = "ファイルの読み込みに失敗しました。";
static const char* kReadFailedCaption = "読み込みエラー";
static const char* kNoInstallInfo = "インストール情報が見つかりません。\n手動インストールへ移行します。";
static const char* kBrowseTitle =
    "インストール時に作成された[TOLVERA]フォルダを選択してください。\n（例）C:\\CORVANE\\TOLVERA";
static const char* kNoFolder = "TOLVERAフォルダが選択されませんでした。インストールを中止します。";
static const char* kFinished = "インストールを終了しました。";
// Until every file is written and checked nothing of the game is replaced,
// so an install that stops before says the game is as it was.
static const char* kAborted = "インストールを中止しました。\nゲームのファイルは変更されていません。";
static const char* kFileError =
    "ファイルエラーが発生しました。\nインストールを中止します。\nゲームのファイルは変更されていません。";
static const char* kDamaged =
    "ファイルの読み込みに失敗しました。\nインストールを中止します。\nゲームのファイルは変更されていません。";
static const char* kPartlyReplaced =
    "ファイルエラーが発生しました。\n%u 個のファイルのうち %u 個だけが更新されています。";
static const char* kFolderMissing = "フォルダ「%s」が見つかりません。";
static const char* kGameFileMissing = "フォルダ「%s」にゲームのファイル「%s」がありません。";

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

// A file written under its temporary name, waiting to replace its target.
struct StagedFile {
    int folder;  // GameFolders_ index
    std::string temp, name;
};

static struct {
    bool running;
    int state;
    bool succeeded;
    InstallerOptions options;
    HWND readme, progress;
    FILE* archive;
    UpdateLayout layout;
    Sha256 checksum;  // of the entries as read
    // Every file is written under a temporary name beside its target first;
    // the targets are replaced only once all are written and checked. Folders
    // are reached from the game folder without following links.
    int gameFd;    // the game folder, -1 until chosen
    int outputFd;  // the temporary being written, -1 when none
    std::vector<StagedFile> staged;
    size_t checked;                           // staged files whose targets were looked at again
    size_t replaced;                          // staged files that have replaced their targets
    std::vector<std::string> createdFolders;  // in creation order
    bool paced;                               // one chunk per turn, and a pause
    unsigned newFileMode;                     // what the umask allows a new file
    bool haveMidnight;                        // the release date's midnight could be made
    int64_t midnight;
    char gameFolder[kPathBuffer];
    char outputPath[kPathBuffer];
    char shownPath[kPathBuffer];  // the output path as the progress line shows it
    UpdateTrailer trailer;
    uint32_t total, consumed, entrySize, written;
    char copyBuffer[kCopyBytes];
    char archiveBuffer[64 * 1024];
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

static HWND CreateDialogFrom(int id, const char* caption, const UiControlTemplate* controls, int count, HWND owner) {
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

// Removes every temporary written and every folder this run created, so the
// game folder is as it was.
static void DiscardStaged() {
    if (s.outputFd >= 0) HostFs_Close(s.outputFd);
    s.outputFd = -1;
    if (s.gameFd < 0) return;
    for (const StagedFile& f : s.staged) {
        int dir = GameFolders_Fd(f.folder);
        if (dir >= 0) HostFs_RemoveIn(dir, f.temp.c_str(), false);
    }
    for (size_t i = s.createdFolders.size(); i-- > 0;) {
        const std::string& path = s.createdFolders[i];
        size_t slash = path.rfind('/');
        std::string parent = slash == std::string::npos ? "" : path.substr(0, slash);
        int dir = GameFolders_Fd(GameFolders_Resolve(parent.c_str(), false, nullptr));
        if (dir >= 0) HostFs_RemoveIn(dir, path.c_str() + (slash == std::string::npos ? 0 : slash + 1), true);
    }
    GameFolders_Close();
    s.staged.clear();
    s.createdFolders.clear();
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
    DiscardStaged();
    HostFs_Close(s.gameFd);
    s.gameFd = -1;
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
    if ((m.kind == UI_MESSAGE_CLOSE || m.id == IDC_ABORT) && (s.state == STATE_NEXT_ENTRY || s.state == STATE_COPY))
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
    bool found = RegQueryValueExA(key, kRegistryValue, nullptr, &type, (BYTE*)s.gameFolder, &size) == ERROR_SUCCESS &&
                 type == REG_SZ;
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

// Checks the chosen folder; when it is not the game's, says why in *why
// (UTF-8; empty when no folder was given at all).
static bool GameFolderHoldsTheGame(char* why, size_t whySize) {
    why[0] = 0;
    if (!s.gameFolder[0]) return false;
    char shown[kPathBuffer * 3], host[kHostPathBytes];
    if (!Text_Cp932ToUtf8(s.gameFolder, shown, sizeof shown)) snprintf(shown, sizeof shown, "?");
    if (!File_HostPath(s.gameFolder, host, sizeof host) || !HostFs_IsFolder(host)) {
        snprintf(why, whySize, kFolderMissing, shown);
        return false;
    }
    for (const char* file : {"game.exe", "bin\\app.dll", "3ddata\\white.Iti"})
        if (!HostPathIn(s.gameFolder, file, host, sizeof host) || !HostFs_IsFile(host)) {
            snprintf(why, whySize, kGameFileMissing, shown, file);
            return false;
        }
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
    bool browse = false;
    if (!found) {
        ShowMessage(s.readme, kNoInstallInfo, kProgramTitle);
        s.gameFolder[0] = 0;
        browse = !s.options.unattended;
    }
    // A folder picked in the browser that is not the game's sends the user
    // back to the browser with the reason; a given folder ends the install.
    for (;;) {
        if (browse) {
            char title[512];
            ToCp932(kBrowseTitle, title, sizeof title);
            s.gameFolder[0] = 0;
            Ui_BrowseForFolder(s.readme, title, s.gameFolder, sizeof s.gameFolder);
        }
        PumpMessage();
        char why[kPathBuffer * 4];
        if (GameFolderHoldsTheGame(why, sizeof why)) break;
        if (why[0]) ShowMessage(s.readme, why, kProgramTitle);
        if (!browse || !s.gameFolder[0]) {
            ShowMessage(s.readme, kNoFolder, kProgramTitle);
            FailFolderStep();
            return;
        }
    }
    PumpMessage();
    char host[kHostPathBytes];
    s.archive = HostFs_OpenForReading(s.options.modulePath);
    // A buffer that holds many small entries at once (given: without one the
    // C library keeps its own few kilobytes whatever size is asked for).
    if (s.archive) setvbuf(s.archive, s.archiveBuffer, _IOFBF, sizeof s.archiveBuffer);
    if (!s.archive || !UpdateArchive_ReadTrailer(s.archive, &s.trailer) ||
        !File_HostPath(s.gameFolder, host, sizeof host) || (s.gameFd = HostFs_OpenFolder(host)) < 0) {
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
    // What a killed installer left is of no use to anyone.
    HostFs_RemoveDeadTemporaries(s.gameFd);
    GameFolders_Start(s.gameFd);
    s.newFileMode = HostFs_NewFileMode();
    s.haveMidnight = ReleaseDate_Midnight(s.trailer.year, s.trailer.month, s.trailer.day, &s.midnight);
    Sha256_Start(&s.checksum);
    s.state = STATE_NEXT_ENTRY;
    s.progress = CreateDialogFrom(IDD_PROGRESS, "ファイルをインストールしています", kProgressControls, 4, s.readme);
    Ui_SetProgressRange(s.progress, IDC_TOTAL_BAR, 0, 10000);
    Ui_SetProgressRange(s.progress, IDC_FILE_BAR, 0, 10000);
    Ui_ShowDialog(s.progress, 1);
}

// Reads from the archive, into the checksum when it carries one. A short
// read is a damaged or truncated installer.
static bool ReadArchive(void* bytes, size_t n) {
    if (fread(bytes, 1, n, s.archive) != n) return false;
    if (s.layout.hasChecksum) Sha256_Add(&s.checksum, bytes, n);
    return true;
}

static bool ReadArchiveU32(uint32_t* value) {
    uint8_t b[4];
    if (!ReadArchive(b, 4)) return false;
    *value = b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24;
    return true;
}

// The output path as the progress line shows it: a host folder's path with
// '/' throughout, a drive path with the system's backslashes.
static void ShownPath() {
    memcpy(s.shownPath, s.outputPath, sizeof s.shownPath);
    if (s.gameFolder[0] != '/') return;
    for (size_t i = strlen(s.gameFolder); s.shownPath[i]; i++) {
        uint8_t b = (uint8_t)s.shownPath[i];
        if (((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) && s.shownPath[i + 1])
            i++;  // a double-byte character: its second byte may be 0x5C
        else if (b == '\\')
            s.shownPath[i] = '/';
    }
}

// The checksum, when the archive carries one, holds for what was read.
static bool ChecksumHolds() {
    if (!s.layout.hasChecksum) return true;
    uint8_t digest[kSha256Bytes];
    Sha256_Finish(&s.checksum, digest);
    return memcmp(digest, s.layout.checksum, kSha256Bytes) == 0;
}

static void StepNextEntry() {
    uint8_t type;
    s.state = STATE_READ_FAILED;
    if (fread(&type, 1, 1, s.archive) != 1) return;
    if (type == kEntryEnd) {
        s.state = ChecksumHolds() ? STATE_REPLACE : STATE_READ_FAILED;
        return;
    }
    if (s.layout.hasChecksum) Sha256_Add(&s.checksum, &type, 1);
    s.state = STATE_FILE_ERROR;  // until the entry proves sound
    if (type != kEntryFile) return;
    uint32_t nameLength;
    if (!ReadArchiveU32(&nameLength)) {
        s.state = STATE_READ_FAILED;
        return;
    }
    // The name must fit beside the folder and a separator in the path buffer.
    size_t folderLength = strlen(s.gameFolder);
    if (nameLength >= kPathBuffer || folderLength + 1 + nameLength >= kPathBuffer) return;
    char name[kPathBuffer];
    if (!ReadArchive(name, nameLength)) {
        s.state = STATE_READ_FAILED;
        return;
    }
    name[nameLength] = 0;
    if (!UpdateArchive_NameIsSafe(name, nameLength)) return;
    memcpy(s.outputPath, s.gameFolder, folderLength);
    s.outputPath[folderLength] = '\\';
    memcpy(s.outputPath + folderLength + 1, name, nameLength + 1);
    ShownPath();
    s.consumed += nameLength + 4;
    if (!ReadArchiveU32(&s.entrySize)) {
        s.state = STATE_READ_FAILED;
        return;
    }
    s.consumed += 4;
    s.written = 0;

    // The name as host names below the game folder: after the conversion a
    // backslash is always a separator (no UTF-8 character holds 0x5C).
    char relative[kHostPathBytes];
    if (!Text_Cp932ToUtf8(name, relative, sizeof relative)) return;
    for (char* p = relative; *p; p++)
        if (*p == '\\') *p = '/';
    char* slash = strrchr(relative, '/');
    const char* file = slash ? slash + 1 : relative;
    if (slash) *slash = 0;
    char target[256], temp[64];
    // Folders made on the way are removed again if the install stops.
    int folder = GameFolders_Resolve(slash ? relative : "", true, &s.createdFolders);
    int dir = GameFolders_Fd(folder);
    if (dir < 0) return;
    unsigned mode;
    // A folder, a link or a read-only file at the target is not replaced.
    if (!GameFolders_NameIn(folder, file, target, sizeof target) ||
        !HostFs_CanReplaceIn(dir, target, s.newFileMode, &mode) ||
        (s.outputFd = HostFs_CreateTemporary(dir, mode, temp, sizeof temp)) < 0)
        return;
    s.staged.push_back(StagedFile{folder, temp, target});
    s.state = STATE_COPY;
}

static int BarPosition(uint32_t part, uint32_t whole) {
    if (whole == 0) return 10000;  // nothing to copy is all copied
    return (int)((double)part / (double)whole * 10000.0);
}

static void StepCopy() {
    uint32_t n = s.entrySize - s.written;
    uint32_t chunk = s.paced ? kChunk : kCopyBytes;
    if (n > chunk) n = chunk;
    // Nothing that was not read is written.
    if (!ReadArchive(s.copyBuffer, n)) {
        s.state = STATE_READ_FAILED;
        return;
    }
    if (!HostFs_WriteAll(s.outputFd, s.copyBuffer, n)) {
        s.state = STATE_FILE_ERROR;
        return;
    }
    s.consumed += n;
    s.written += n;
    if (s.written == s.entrySize) {
        // The release date goes on before the file takes its name. A file
        // whose times cannot be set is still installed whole.
        if (s.haveMidnight) HostFs_SetTimesOf(s.outputFd, s.midnight);
        int fd = s.outputFd;
        s.outputFd = -1;
        if (!HostFs_CloseChecked(fd)) {
            s.state = STATE_FILE_ERROR;
            return;
        }
        s.state = STATE_NEXT_ENTRY;
    }
    if (s.progress) {
        Ui_SetProgress(s.progress, IDC_TOTAL_BAR, BarPosition(s.consumed, s.total));
        Ui_SetProgress(s.progress, IDC_FILE_BAR, BarPosition(s.written, s.entrySize));
        Ui_SetControlText(s.progress, IDC_PATH, s.shownPath);
    }
}

static void StepEnd(const char* text, const char* caption, bool success);

// Every file is written and the archive checked: the targets are replaced.
// Only a failure here (a file system that refuses a rename in a folder it let
// us write into) leaves the game part-updated, and the message says so.
static void StepReplace() {
    // Every target is looked at again before the first is replaced: one
    // entry may have made a folder where another's file was to go. Both
    // passes go a batch per step, so the dialogs keep answering.
    for (size_t n = 0; n < kReplaceBatch && s.checked < s.staged.size(); n++, s.checked++) {
        unsigned mode;
        const StagedFile& f = s.staged[s.checked];
        int dir = GameFolders_Fd(f.folder);
        if (dir < 0 || !HostFs_CanReplaceIn(dir, f.name.c_str(), s.newFileMode, &mode)) {
            s.state = STATE_FILE_ERROR;
            return;
        }
    }
    if (s.checked < s.staged.size()) return;
    for (size_t n = 0; n < kReplaceBatch && s.replaced < s.staged.size(); n++, s.replaced++) {
        const StagedFile& f = s.staged[s.replaced];
        int dir = GameFolders_Fd(f.folder);
        if (dir < 0 || !HostFs_Replace(dir, f.temp.c_str(), f.name.c_str())) {
            unsigned total = (unsigned)s.staged.size(), replaced = (unsigned)s.replaced;
            s.staged.erase(s.staged.begin(), s.staged.begin() + (long)s.replaced);
            s.createdFolders.clear();  // some now hold new files
            char text[512];
            snprintf(text, sizeof text, kPartlyReplaced, total, replaced);
            StepEnd(text, kProgramTitle, false);
            return;
        }
    }
    if (s.replaced < s.staged.size()) return;
    s.staged.clear();
    s.createdFolders.clear();
    GameFolders_Close();
    s.state = STATE_FINISHED;
}

static void StepEnd(const char* text, const char* caption, bool success) {
    DiscardStaged();
    if (s.progress) {
        Ui_DestroyDialog(s.progress);
        s.progress = nullptr;
    }
    ShowMessage(s.readme, text, caption);
    s.succeeded = success;
    DestroyReadme();
}

static bool Extracting(int state) { return state == STATE_NEXT_ENTRY || state == STATE_COPY || state == STATE_REPLACE; }

static void Step() {
    switch (s.state) {
        case STATE_FIND_FOLDER: StepFindFolder(); break;
        case STATE_NEXT_ENTRY: StepNextEntry(); break;
        case STATE_COPY: StepCopy(); break;
        case STATE_FINISHED: StepEnd(kFinished, kProgramTitle, true); break;
        case STATE_ABORTED: StepEnd(kAborted, kProgramTitle, false); break;
        case STATE_FILE_ERROR: StepEnd(kFileError, kProgramTitle, false); break;
        case STATE_READ_FAILED: StepEnd(kDamaged, kReadFailedCaption, false); break;
        case STATE_REPLACE: StepReplace(); break;
    }
}

int Installer_Run(const InstallerOptions& options) {
    s.running = true;
    s.state = STATE_WAITING;
    s.succeeded = false;
    s.options = options;
    s.readme = s.progress = nullptr;
    s.archive = nullptr;
    s.gameFd = s.outputFd = -1;
    s.staged.clear();
    s.checked = s.replaced = 0;
    s.createdFolders.clear();
    s.gameFolder[0] = s.outputPath[0] = s.shownPath[0] = 0;
    s.stats = InstallerStats{};
    HostFs_ReportOversizeWrites();

    // The whole archive is checked before the readme is shown: a truncated
    // or bare installer would show its own bytes and offer to install them.
    char readme[kReadmeBytes];
    FILE* self = HostFs_OpenForReading(options.modulePath);
    bool readable = self && UpdateArchive_ReadReadme(self, readme) && !UpdateArchive_Check(self, &s.layout);
    if (self) fclose(self);
    if (!readable) {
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
    char pace[16];
    DWORD paceLength = GetEnvironmentVariableA("TONE_INSTALL_TURN_MS", pace, sizeof pace);
    int turnPause = paceLength > 0 && paceLength < sizeof pace ? atoi(pace) : 0;
    if (turnPause < 0 || turnPause > 1000) turnPause = 0;
    s.paced = turnPause > 0;
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastPump = Clock::now();
    std::clock_t lastPumpCpu = std::clock();
    while (s.running) {
        int stepState = s.state;
        Step();
        // Extraction goes on within the turn until its time is spent.
        while (!s.paced && s.running && Extracting(s.state) &&
               std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - lastPump).count() < kTurnMicros)
            Step();
        Clock::time_point now = Clock::now();
        int64_t gap = std::chrono::duration_cast<std::chrono::microseconds>(now - lastPump).count();
        if (gap > 50000) s.stats.gapsOver50ms++;
        if (gap > s.stats.longestPumpGapMicros) {
            s.stats.longestPumpGapMicros = gap;
            s.stats.longestGapState = stepState;
            s.stats.longestGapCpuMicros = (int64_t)((double)(std::clock() - lastPumpCpu) * 1e6 / CLOCKS_PER_SEC);
        }
        lastPump = now;
        lastPumpCpu = std::clock();
        if (s.running) PumpMessage();
        s.stats.turns++;
        // Waiting turns sleep 1 ms to keep the processor idle. Extraction
        // turns go straight on: a sleep (or a yield, on a busy machine) per
        // 20 KiB chunk would cap the copy far below the disk's speed.
        if (!Extracting(s.state))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else if (turnPause > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(turnPause));
    }
    return s.succeeded ? 0 : 1;
}
