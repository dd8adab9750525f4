// patchsetup's state machine, driven in-process through the scripted
// dialogs: the game folder from the registry or the browser, extraction of
// every kind of entry, release-date times, and every way it can end.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "installer/installer.h"
#include "installer_fixture.h"
#include "platform/registry.h"
#include "platform/ui/dialog.h"
#include "platform/ui/ui_script.h"

// These are the expected message-box texts in UTF-8, matched against Messages(), which converts
// the boxes' CP932 text.
static const char* kFinished = "インストールを終了しました。";
static const char* kFileError =
    "ファイルエラーが発生しました。\nインストールを中止します。\nゲームのファイルは変更されていません。";
// kDamaged is expected when the archive parses but its checksum does not hold. kReadFailed covers
// unreadable or malformed archives.
static const char* kDamaged =
    "ファイルの読み込みに失敗しました。\nインストールを中止します。\nゲームのファイルは変更されていません。";
static const char* kAborted = "インストールを中止しました。\nゲームのファイルは変更されていません。";
static const char* kNoFolder = "TOLVERAフォルダが選択されませんでした。インストールを中止します。";
// kNoInfo is shown when the registry has no folder value, just before the folder browser opens.
static const char* kNoInfo = "インストール情報が見つかりません。\n手動インストールへ移行します。";
static const char* kReadFailed = "ファイルの読み込みに失敗しました。";

// Each test gets a scratch folder, its own registry file, UTC time, the scripted UI, a fresh game
// folder, and a registry value that points at it.
struct InstallerTest : testing::Test {
    ScratchDir dir;
    std::string game, setup;
    void SetUp() override {
        setenv("TONE_REGISTRY", (dir.path + "/registry").c_str(), 1);
        // With TZ at UTC0, a release-date midnight is the same epoch second the tests compare
        // against.
        setenv("TZ", "UTC0", 1);
        Ui_SelectBackend(UI_SCRIPT);
        UiScript_Reset();
        game = dir.path + "/game";
        setup = dir.path + "/setup.bin";
        MakeGameFolder(game);
        SetRegistry(game);
    }
    static void SetRegistry(const std::string& utf8Folder) {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Corvane\\Csetup\\", 0, nullptr, 0, KEY_WRITE, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        std::string value = Cp932(utf8Folder.c_str());
        // The value is stored as CP932 REG_SZ, and its size counts the terminating NUL.
        ASSERT_EQ(RegSetValueExA(key, "TOLVERA", 0, REG_SZ, (const BYTE*)value.c_str(), (DWORD)value.size() + 1),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    int Run(const UpdateImage& image, bool pressOk = true) { return RunBytes(image.Build(), pressOk); }
    // RunBytes writes the installer file, optionally queues OK on the readme, and runs the
    // installer. The result is 0 when the install finished and 1 for every other ending the tests
    // check.
    int RunBytes(const Bytes& bytes, bool pressOk = true) {
        WriteBytes(setup, bytes);
        // Tests that press Cancel or close pass pressOk false so that their own queued press is
        // the only one.
        if (pressOk) UiScript_Press(IDD_README, IDC_OK);
        InstallerOptions options = {setup.c_str(), false, nullptr};
        return Installer_Run(options);
    }
    // The texts of the message boxes shown, as UTF-8.
    static std::vector<std::string> Messages() {
        std::vector<std::string> out;
        for (int i = 0; i < UiScript_BoxCount(); i++) {
            char text[4096];
            // A text that fails to convert marks the test failed but still appends the buffer.
            EXPECT_TRUE(Text_Cp932ToUtf8(UiScript_Box(i)->text, text, sizeof text));
            out.push_back(text);
        }
        return out;
    }
    static std::string Caption(int i) {
        char text[256];
        EXPECT_TRUE(Text_Cp932ToUtf8(UiScript_Box(i)->caption, text, sizeof text));
        return text;
    }
};

TEST_F(InstallerTest, RegistryFolderInstallsEveryEntryWithItsReleaseDate) {
    // 50000 bytes spans two full 20 KiB chunks plus 9040 bytes. 20480 is exactly one chunk, which
    // checks the boundary.
    Bytes big = Pattern(50000, 1), exact = Pattern(20480, 2);
    UpdateImage image;
    image.readme = Cp932("更新内容\r\n二行目\r\n");
    // A split on every 0x5C byte would cut these CP932 names inside a character. The test expects
    // them to land whole, in UTF-8 folders.
    image.Add("game.exe", Text("new game"))
        .Add("bin\\app.dll", big)
        .Add("bin\\exact.bin", exact)
        .Add(Cp932("ソフト\\表.txt"), Text("0x5C trail bytes"))  // ソ and 表 end in 0x5C
        .Add(Cp932("＝\\f.txt"), Text("lead-range trail byte before a separator"))
        .Add("new\\deep\\empty.dat", Bytes());
    for (int i = 0; i < 300; i++)
        image.Add("many\\" + std::to_string(i), Text(std::to_string(i)));  // replaced over turns
    EXPECT_EQ(Run(image), 0);

    EXPECT_EQ(Messages(), std::vector<std::string>{kFinished});
    EXPECT_EQ(Caption(0), "TOLVERA Extend Program");
    // The box's owner is non-null: the finished message belongs to the readme dialog.
    EXPECT_NE(UiScript_Box(0)->owner, nullptr);  // owned by the readme dialog
    // With the registry value present, the folder browser is never opened.
    EXPECT_EQ(UiScript_BrowseCount(), 0);
    // 2005-04-01 00:00 UTC (read before the contents, which move access times); the files the update did not carry keep
    // theirs.
    for (const char* f : {"/game.exe", "/bin/app.dll", "/bin/exact.bin", "/new/deep/empty.dat"}) {
        // Files the update carried get both their modified and access times set to the release
        // date's midnight.
        EXPECT_EQ(ModifiedTime(game + f), 1112313600) << f;
        EXPECT_EQ(AccessTime(game + f), 1112313600) << f;
    }
    EXPECT_NE(ModifiedTime(game + "/3ddata/white.Iti"), 1112313600);
    EXPECT_EQ(ReadBytes(game + "/game.exe"), Text("new game"));
    EXPECT_EQ(ReadBytes(game + "/bin/app.dll"), big);
    EXPECT_EQ(ReadBytes(game + "/bin/exact.bin"), exact);
    EXPECT_EQ(ReadBytes(game + "/ソフト/表.txt"), Text("0x5C trail bytes"));
    EXPECT_EQ(ReadBytes(game + "/＝/f.txt"), Text("lead-range trail byte before a separator"));
    EXPECT_TRUE(std::filesystem::is_regular_file(game + "/new/deep/empty.dat"));
    EXPECT_EQ(ReadBytes(game + "/new/deep/empty.dat").size(), 0u);
    for (int i = 0; i < 300; i++) EXPECT_EQ(ReadBytes(game + "/many/" + std::to_string(i)), Text(std::to_string(i)));
    // No temporary files are left anywhere below the game folder.
    EXPECT_EQ(TempFilesBelow(game), 0);
    // Everything is closed: no dialog outlives the program.
    for (int i = 0; i < kUiDialogs; i++) EXPECT_EQ(Ui_DialogAt(i), nullptr);
}

TEST_F(InstallerTest, DialogsShowTheReadmeAndBothBars) {
    UpdateImage image;
    image.readme = Cp932("読んでください\r\n");
    image.Add("a.bin", Pattern(30000, 3)).Add("zero.bin", Bytes());
    EXPECT_EQ(Run(image), 0);

    const UiDialogState* readme = UiScript_LastDialog(IDD_README);
    ASSERT_NE(readme, nullptr);
    EXPECT_EQ(std::string(readme->caption), "TOLVERA Extend Program");
    EXPECT_FALSE(readme->visible);  // hidden from the folder step on
    std::vector<std::string> texts;
    for (int i = 0; i < readme->controlCount; i++) texts.push_back(readme->controls[i].text);
    EXPECT_EQ(texts, (std::vector<std::string>{image.readme, Cp932("インストールしますか？"), Cp932("ＯＫ"),
                                               Cp932("キャンセル")}));

    const UiDialogState* progress = UiScript_LastDialog(IDD_PROGRESS);
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(std::string(progress->caption), Cp932("ファイルをインストールしています"));
    EXPECT_EQ(progress->owner, UiScript_Box(0)->owner);  // both belong to the readme dialog
    const UiControlState* label = &progress->controls[0];
    const UiControlState* total = &progress->controls[1];
    const UiControlState* file = &progress->controls[2];
    EXPECT_EQ(label->id, IDC_PATH);
    // The path label ends on the last entry, shown as the host game path with '/' before the name.
    EXPECT_EQ(std::string(label->text), Cp932(game.c_str()) + "/zero.bin");
    EXPECT_EQ(total->id, IDC_TOTAL_BAR);
    // Both bars run from 0 to 10000.
    EXPECT_EQ(total->high, 10000);
    // The consumed count leaves out type bytes and the readme block.
    EXPECT_GT(total->position, 9000);
    EXPECT_LT(total->position, 10000);
    EXPECT_EQ(file->id, IDC_FILE_BAR);
    EXPECT_EQ(file->high, 10000);
    EXPECT_EQ(file->position, 10000);  // an empty entry is a full bar
    EXPECT_GE(progress->updates, 3);   // moved on every copy turn
    // The fourth control is the abort button, the same one the abort test presses with IDC_ABORT.
    EXPECT_EQ(std::string(progress->controls[3].text), Cp932("中止"));
}

TEST_F(InstallerTest, AbortLeavesTheGameAsItWas) {
    UpdateImage image;
    image.Add("first.bin", Pattern(100, 4))
        .Add("new\\deep\\made.bin", Text("in folders the update makes"))
        .Add("bin\\app.dll", Pattern(100000, 5))
        .Add("last.bin", Text("x"));
    WriteBytes(setup, image.Build());
    auto before = Snapshot(game);
    UiScript_Press(IDD_README, IDC_OK);
    // Paced, a turn is one step (an entry's header or a 20 KiB chunk), so the
    // press lands mid-way; unpaced this update is written in one turn. Polls
    // that find nothing: four in the folder step's turn, then one per turn;
    // the ninth comes after the first chunk of app.dll.
    setenv("TONE_INSTALL_TURN_MS", "1", 1);
    // Eight polls pass with nothing found, so the press lands on the ninth poll, after the first
    // chunk of app.dll.
    UiScript_Press(IDD_PROGRESS, IDC_ABORT, 8);
    InstallerOptions options = {setup.c_str(), false, nullptr};
    EXPECT_EQ(Installer_Run(options), 1);
    // The pacing is removed so later tests run unpaced.
    unsetenv("TONE_INSTALL_TURN_MS");
    EXPECT_EQ(Messages(), std::vector<std::string>{kAborted});
    // Files written whole before 中止 replace nothing, and the folders made
    // for them are gone again.
    EXPECT_EQ(Snapshot(game), before);
}

TEST_F(InstallerTest, WithoutTheRegistryValueTheBrowserChoosesTheFolder) {
    unsetenv("TONE_REGISTRY");
    // The registry points at a file with no folder value, so the installer has to fall back to the
    // browser.
    setenv("TONE_REGISTRY", (dir.path + "/empty-registry").c_str(), 1);
    UpdateImage image;
    image.Add("game.exe", Text("new"));
    UiScript_ChooseFolder(Cp932(game.c_str()).c_str());
    EXPECT_EQ(Run(image), 0);
    // kNoInfo comes first, then the finished message after the chosen folder installs.
    EXPECT_EQ(Messages(), (std::vector<std::string>{kNoInfo, kFinished}));
    EXPECT_EQ(UiScript_BrowseCount(), 1);
    EXPECT_EQ(std::string(UiScript_BrowseTitle()),
              Cp932("インストール時に作成された[TOLVERA]フォルダを選択してください。\n（例）C:\\CORVANE\\TOLVERA"));
    EXPECT_EQ(ReadBytes(game + "/game.exe"), Text("new"));

    // Cancelled: nothing is written.
    UiScript_Reset();
    // A null choice cancels the browser. The run returns 1 with kNoFolder, and the first run's
    // game.exe stays.
    UiScript_ChooseFolder(nullptr);
    image.entries.clear();
    image.Add("game.exe", Text("newer"));
    EXPECT_EQ(Run(image), 1);
    EXPECT_EQ(Messages(), (std::vector<std::string>{kNoInfo, kNoFolder}));
    EXPECT_EQ(ReadBytes(game + "/game.exe"), Text("new"));
}

TEST_F(InstallerTest, AFolderWithoutTheGameSaysWhatIsMissingAndEndsWithoutAsking) {
    UpdateImage image;
    image.Add("game.exe", Text("new"));
    const struct {
        const char* missing;  // a game file removed, or "" for a folder that does not exist
        std::string why;
    } cases[] = {
        {"/game.exe", "にゲームのファイル「game.exe」がありません。"},
        {"/bin/app.dll", "にゲームのファイル「bin\\app.dll」がありません。"},
        {"/3ddata/white.Iti", "にゲームのファイル「3ddata\\white.Iti」がありません。"},
        {"", "/nowhere」が見つかりません。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.missing);
        UiScript_Reset();
        // The game folder is rebuilt each case, restoring the file the previous case removed.
        MakeGameFolder(game);
        if (*c.missing)
            std::filesystem::remove(game + c.missing);
        else
            SetRegistry(game + "/nowhere");
        EXPECT_EQ(Run(image), 1);
        std::vector<std::string> shown = Messages();
        ASSERT_EQ(shown.size(), 2u);
        // rfind at position 0 tests that the message starts with the folder prefix and the game
        // path.
        EXPECT_EQ(shown[0].rfind("フォルダ「" + game, 0), 0u) << shown[0];
        EXPECT_NE(shown[0].find(c.why), std::string::npos) << shown[0];
        EXPECT_EQ(shown[1], kNoFolder);
        EXPECT_EQ(UiScript_BrowseCount(), 0);  // a registry folder is not followed by the browser
        EXPECT_NE(ReadBytes(game + "/game.exe"), Text("new"));
        // The registry is pointed back at the game folder for the next case.
        SetRegistry(game);
    }
}

// A browsed folder without the game's files gets a message and the browser again. The second
// choice then installs, giving three messages and two browser opens.
TEST_F(InstallerTest, AWrongFolderInTheBrowserSaysWhyAndGoesBackToIt) {
    setenv("TONE_REGISTRY", (dir.path + "/empty-registry").c_str(), 1);
    std::filesystem::create_directories(dir.path + "/other");
    UpdateImage image;
    image.Add("game.exe", Text("new"));
    UiScript_ChooseFolder(Cp932((dir.path + "/other").c_str()).c_str());
    UiScript_ChooseFolder(Cp932(game.c_str()).c_str());
    EXPECT_EQ(Run(image), 0);
    std::vector<std::string> shown = Messages();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], kNoInfo);
    EXPECT_EQ(shown[1], "フォルダ「" + dir.path + "/other」にゲームのファイル「game.exe」がありません。");
    EXPECT_EQ(shown[2], kFinished);
    EXPECT_EQ(UiScript_BrowseCount(), 2);
    EXPECT_EQ(ReadBytes(game + "/game.exe"), Text("new"));
}

TEST_F(InstallerTest, CancelOrCloseOnTheReadmeEndsQuietly) {
    UpdateImage image;
    image.Add("game.exe", Text("new"));
    // 0 stands for closing the readme dialog rather than pressing a button.
    for (int button : {IDC_CANCEL, 0 /* close */}) {
        UiScript_Reset();
        UiScript_Press(IDD_README, button);
        EXPECT_EQ(Run(image, false), 1);
        // Cancel and close end with no message box at all, and game.exe keeps its original text.
        EXPECT_EQ(UiScript_BoxCount(), 0);
        EXPECT_EQ(ReadBytes(game + "/game.exe"), Text("game"));
    }
}

TEST_F(InstallerTest, BadEntriesEndAsFileErrorsBeforeWritingAnything) {
    const struct {
        const char* what;
        uint8_t type;
        std::string name;
    } cases[] = {
        {"parent folder", 0, "..\\escaped.bin"},
        {"parent folder inside", 0, "bin\\..\\..\\escaped.bin"},
        {"forward slashes", 0, "bin/../../escaped.bin"},
        {"absolute", 0, "\\tmp\\escaped.bin"},
        {"drive", 0, "C:escaped.bin"},
        {"empty", 0, ""},
        {"ends in a separator", 0, "bin\\"},
        {"empty part", 0, "bin\\\\x.bin"},
        {"not CP932", 0, "bad\x81"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UiScript_Reset();
        UpdateImage image;
        // A valid entry comes before and after the bad one. Even first.bin must not be installed,
        // so the bad name stops the whole update.
        image.Add("first.bin", Text("kept")).AddRaw(c.type, c.name, 4, Text("evil")).Add("after.bin", Text("a"));
        auto before = Snapshot(game);
        EXPECT_EQ(Run(image), 1);
        EXPECT_EQ(Messages(), std::vector<std::string>{kFileError});
        EXPECT_EQ(Snapshot(game), before);  // nor what came before
        EXPECT_FALSE(std::filesystem::exists(dir.path + "/escaped.bin"));
        // The targets the names point at, inside and outside the scratch folder, must not appear.
        EXPECT_FALSE(std::filesystem::exists("/tmp/escaped.bin"));
    }
}

TEST_F(InstallerTest, ANameThatFitsAloneButNotAfterTheFolderIsAFileError) {
    UpdateImage tooLong;
    // Worked case: with a 40-byte game path, the name is 2015 bytes. Path, separator and name then
    // come to 2056 bytes, which is refused here. A 2056-byte name alone is refused earlier, as a
    // read failure.
    tooLong.Add("first.bin", Text("x")).Add(std::string(2056 - game.size() - 1, 'n'), Text("x"));
    auto before = Snapshot(game);
    EXPECT_EQ(Run(tooLong), 1);
    EXPECT_EQ(Messages(), std::vector<std::string>{kFileError});
    EXPECT_EQ(Snapshot(game), before);
}

// A damaged, truncated or bare installer is refused at start-up, before the
// readme (which would be its own bytes) is shown or anything installed.
TEST_F(InstallerTest, DamagedArchivesAreReadFailuresBeforeTheFirstDialog) {
    UpdateImage good;
    good.Add("game.exe", Text("new game")).Add("bin\\app.dll", Pattern(30000, 6)).Add("last.bin", Text("z"));
    Bytes whole = good.Build();
    // An entry has 9 fixed bytes and its name starts 5 bytes in. 9 + 8 ("game.exe") + 8 ("new
    // game") ends the first entry, and 9 + 11 ("bin\app.dll") ends the second's header and name.
    // appData is therefore where app.dll's data begins.
    size_t start = good.program.size(), appData = start + 9 + 8 + 8 + 9 + 11;
    auto without = [&](size_t at, size_t n) {
        Bytes b = whole;
        b.erase(b.begin() + (long)at, b.begin() + (long)(at + n));
        return b;
    };
    auto with = [&](size_t at, uint8_t value) {
        Bytes b = whole;
        b[at] = value;
        return b;
    };
    UpdateImage noEnd = good;
    UpdateImage hugeName;
    hugeName.Add("first.bin", Text("kept"));
    // hugeName adds a type byte and a huge name length with no name bytes after it.
    hugeName.entries.push_back(0);
    hugeName.PutU32(0xFFFFFFF0u);  // a length no buffer holds
    UpdateImage longName;
    longName.AddRaw(0, std::string(2056, 'n'), 1, Text("x"));
    const struct {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"too short for the readme", Bytes(2063, 0)},
        {"a program without an archive", Pattern(40000, 9)},
        {"zeros: a start of 0 and empty entries", Bytes(5000, 0)},
        {"4 bytes lost inside an entry's data", without(appData + 1000, 4)},
        {"a byte lost in a name", without(start + 5, 1)},
        {"the end entry lost", without(whole.size() - 2065, 1)},
        {"no end entry", noEnd.Build(false)},
        {"a byte added at the end",
         [&] {
             Bytes b = whole;
             b.push_back(0);
             return b;
         }()},
        {"a size past the end", with(appData - 1, 0x7F)},
        {"unknown entry type", with(start, 7)},
        {"the end entry's type byte inside the entries", with(start + 9 + 8 + 8, 1)},
        {"a start past the end", with(whole.size() - 13, 0x7F)},
        {"a name length past the end", hugeName.Build()},
        {"a name longer than the path buffer", longName.Build()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UiScript_Reset();
        auto before = Snapshot(game);
        // OK is queued, but the readme dialog never appears to take the press.
        EXPECT_EQ(RunBytes(c.bytes), 1);
        EXPECT_EQ(Messages(), std::vector<std::string>{kReadFailed});
        EXPECT_EQ(Caption(0), "読み込みエラー");
        EXPECT_EQ(UiScript_Box(0)->owner, nullptr);  // no readme dialog was made
        EXPECT_EQ(UiScript_LastDialog(IDD_README), nullptr);
        EXPECT_EQ(Snapshot(game), before);
    }
    // The intact image installs.
    UiScript_Reset();
    // The undamaged image installs, so each case above failed only because of its own damage.
    EXPECT_EQ(RunBytes(whole), 0);
    EXPECT_EQ(ReadBytes(game + "/bin/app.dll"), Pattern(30000, 6));
}

TEST_F(InstallerTest, AChecksumThatDoesNotHoldReplacesNothing) {
    UpdateImage image;
    image.checksum = true;
    image.Add("game.exe", Text("new game")).Add("bin\\app.dll", Pattern(50000, 8)).Add("new\\n.bin", Text("n"));
    Bytes bytes = image.Build();
    EXPECT_EQ(RunBytes(bytes), 0);  // it holds: installed
    EXPECT_EQ(ReadBytes(game + "/bin/app.dll"), Pattern(50000, 8));

    // The game files are restored and the folder made by the first run is removed, so each case
    // starts from the original game.
    MakeGameFolder(game);
    std::filesystem::remove_all(game + "/new");
    size_t start = image.program.size();
    const struct {
        const char* what;
        size_t at;
    } cases[] = {
        {"a data byte", start + 9 + 8 + 8 + 9 + 11 + 40000},
        {"a name byte", start + 5 + 2},  // "gaMe.exe": still a name, of the same file
        {"the checksum itself", bytes.size() - 16 - 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UiScript_Reset();
        Bytes damaged = bytes;
        // XOR with 0x20 flips an ASCII letter's case, so 'm' becomes 'M'.
        damaged[c.at] ^= 0x20;
        auto before = Snapshot(game);
        EXPECT_EQ(RunBytes(damaged), 1);
        // The archive still parses, so the failure is kDamaged, not kReadFailed.
        EXPECT_EQ(Messages(), std::vector<std::string>{kDamaged});
        EXPECT_EQ(Caption(0), "読み込みエラー");
        EXPECT_EQ(Snapshot(game), before);
    }
}

TEST_F(InstallerTest, FilesThatCannotBeReplacedAreFileErrors) {
    UpdateImage image;
    image.Add("game.exe", Text("new")).Add("3ddata\\white.Iti", Text("new iti"));
    // The file is made read-only so replacing it fails after game.exe has already been written.
    std::filesystem::permissions(game + "/3ddata/white.Iti", std::filesystem::perms::owner_read);
    auto before = Snapshot(game);
    EXPECT_EQ(Run(image), 1);
    EXPECT_EQ(Messages(), std::vector<std::string>{kFileError});
    EXPECT_EQ(Snapshot(game), before);  // game.exe, written first, replaced nothing
}

TEST_F(InstallerTest, ALinkWhereTheFileShouldBeIsAFileErrorAndNothingIsWrittenThroughIt) {
    WriteBytes(dir.path + "/outside.txt", Text("keep me"));
    std::filesystem::remove(game + "/game.exe");
    // game.exe becomes a link to a file outside the game folder.
    std::filesystem::create_symlink(dir.path + "/outside.txt", game + "/game.exe");
    UpdateImage image;
    image.Add("game.exe", Text("new"));
    EXPECT_EQ(Run(image), 1);
    EXPECT_EQ(Messages(), std::vector<std::string>{kFileError});
    EXPECT_EQ(ReadBytes(dir.path + "/outside.txt"), Text("keep me"));
    // The link itself stays a link: the installer neither writes through it nor replaces it.
    EXPECT_TRUE(std::filesystem::is_symlink(game + "/game.exe"));
    EXPECT_EQ(TempFilesBelow(game), 0);
}

TEST_F(InstallerTest, ALinkOnAFolderOfThePathIsAFileErrorAndNothingIsWrittenThroughIt) {
    std::string outside = dir.path + "/outside";
    // app.dll under the outside folder lets the game check pass when bin is a link to that folder.
    WriteBytes(outside + "/app.dll", Text("the game check looks through the link"));
    const struct {
        const char* link;  // below the game folder, pointing outside
        const char* entry;
    } cases[] = {
        {"bin", "bin\\payload.txt"},                 // a folder of the game replaced by a link
        {"data", "DATA\\payload.txt"},               // reached through the case-insensitive match
        {"deep/er", "deep\\er\\more\\payload.txt"},  // below a real folder, with folders to make after it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        UiScript_Reset();
        // The whole game folder is rebuilt so the previous case's link is gone.
        std::filesystem::remove_all(game);
        MakeGameFolder(game);
        std::filesystem::path link = std::filesystem::path(game) / c.link;
        std::filesystem::create_directories(link.parent_path());
        std::filesystem::remove_all(link);
        std::filesystem::create_directory_symlink(outside, link);
        auto before = Snapshot(game), outsideBefore = Snapshot(outside);
        UpdateImage image;
        image.Add("game.exe", Text("new")).Add(c.entry, Text("planted"));
        EXPECT_EQ(Run(image), 1);
        EXPECT_EQ(Messages(), std::vector<std::string>{kFileError});
        // Nothing may be written through the link, and the game folder must stay unchanged,
        // including game.exe.
        EXPECT_EQ(Snapshot(outside), outsideBefore);
        EXPECT_EQ(Snapshot(game), before);
    }
}

TEST_F(InstallerTest, NamesUpToTheFileSystemsLimitInstall) {
    // The temporary beside such a file has a short name of its own.
    for (size_t length : {241, 255}) {
        SCOPED_TRACE(length);
        UiScript_Reset();
        // length - 4 letters plus ".bin" gives a name of exactly length bytes. 255 is the usual
        // per-name limit of a file system.
        std::string name = std::string(length - 4, 'l') + ".bin";
        UpdateImage image;
        // The second entry uses a CP932 folder name that must be created as UTF-8 on the host.
        image.Add("bin\\" + name, Text("long")).Add(Cp932("長い\\") + std::string(length - 4, 'k') + ".txt", Text("k"));
        EXPECT_EQ(Run(image), 0);
        EXPECT_EQ(ReadBytes(game + "/bin/" + name), Text("long"));
        EXPECT_EQ(ReadBytes(game + "/長い/" + std::string(length - 4, 'k') + ".txt"), Text("k"));
    }
}

TEST_F(InstallerTest, TemporariesOfInstallersThatDiedAreRemovedOthersKept) {
    pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    // The child is reaped, so its pid names a process that no longer runs.
    waitpid(child, nullptr, 0);  // a process that no longer runs
    // The parent of the test process is still running, so its temporaries must be kept.
    std::string dead = std::to_string(child), alive = std::to_string(getppid());
    const struct {
        std::string path;
        bool removed;
    } files[] = {
        {"/.patchsetup-" + dead + "-0.partial", true},
        {"/bin/.patchsetup-" + dead + "-17.partial", true},
        {"/.patchsetup-" + alive + "-0.partial", false},  // its installer still runs
        {"/game.exe.Ab12Cd.partial", false},              // not an installer's name
        {"/.patchsetup-" + dead + "-x.partial", false},
        {"/notes.partial", false},
    };
    for (const auto& f : files) WriteBytes(game + f.path, Text("left"));
    std::filesystem::create_directory_symlink(dir.path, game + "/link");  // not followed
    // The file outside, reachable only through the link, stays because links are not followed.
    WriteBytes(dir.path + "/.patchsetup-" + dead + "-1.partial", Text("outside"));
    UpdateImage image;
    image.Add("game.exe", Text("new"));
    EXPECT_EQ(Run(image), 0);
    for (const auto& f : files) EXPECT_EQ(std::filesystem::exists(game + f.path), !f.removed) << f.path;
    EXPECT_TRUE(std::filesystem::exists(dir.path + "/.patchsetup-" + dead + "-1.partial"));
}

TEST_F(InstallerTest, TheProgressLineShowsHostPathsWithSlashes) {
    std::string drive = dir.path + "/drive_c";
    MakeGameFolder(drive + "/CORVANE/TOLVERA");
    // TONE_DRIVE_C maps the C: drive onto this host folder.
    setenv("TONE_DRIVE_C", drive.c_str(), 1);
    const struct {
        std::string folder, name, shown;
    } cases[] = {
        {game, Cp932("ソフト\\表.txt"), Cp932((game + "/ソフト/表.txt").c_str())},  // 表 ends in 0x5C
        {"C:\\CORVANE\\TOLVERA", "data\\new.bin", "C:\\CORVANE\\TOLVERA\\data\\new.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        UiScript_Reset();
        SetRegistry(c.folder);
        UpdateImage image;
        image.Add(c.name, Text("x"));
        EXPECT_EQ(Run(image), 0);
        const UiDialogState* progress = UiScript_LastDialog(IDD_PROGRESS);
        ASSERT_NE(progress, nullptr);
        EXPECT_EQ(std::string(progress->controls[0].text), c.shown);
    }
}

TEST_F(InstallerTest, AFolderWhereTheFileShouldBeIsAFileError) {
    // A folder of the game, or one a later entry of the same update makes.
    for (auto names : {std::vector<std::string>{"bin"}, std::vector<std::string>{"a.bin", "x", "x\\y"}}) {
        SCOPED_TRACE(names.back());
        UiScript_Reset();
        UpdateImage image;
        for (const std::string& name : names) image.Add(name, Text("data"));
        auto before = Snapshot(game);
        EXPECT_EQ(Run(image), 1);
        EXPECT_EQ(Messages(), std::vector<std::string>{kFileError});
        EXPECT_EQ(Snapshot(game), before);
    }
}

// Names are matched ignoring ASCII case against what the folder held and
// the folders this install made in it, each folder read once.
TEST_F(InstallerTest, NamesMatchTheGamesFilesAndFoldersIgnoringCase) {
    UpdateImage image;
    image.Add("Game.EXE", Text("new game")).Add("BIN\\App.Dll", Text("new dll"));
    EXPECT_EQ(Run(image), 0);
    EXPECT_EQ(ReadBytes(game + "/game.exe"), Text("new game"));
    EXPECT_EQ(ReadBytes(game + "/bin/app.dll"), Text("new dll"));
    // No second file or folder differing only in case is created.
    EXPECT_FALSE(std::filesystem::exists(game + "/Game.EXE"));
    EXPECT_FALSE(std::filesystem::exists(game + "/BIN"));

    // A folder an earlier entry made, where a later entry's file goes (the
    // game folder was read before, for first.bin).
    UiScript_Reset();
    UpdateImage clash;
    clash.Add("first.bin", Text("1")).Add("made\\inner.bin", Text("x")).Add("MADE", Text("a file where the folder is"));
    auto before = Snapshot(game);
    EXPECT_EQ(Run(clash), 1);
    EXPECT_EQ(Messages(), std::vector<std::string>{kFileError});
    EXPECT_EQ(Snapshot(game), before);
}

// More folders than are kept open, visited twice: the ones closed are opened
// again (still without following links) for writing, the checks before the
// renames and the clean-up after a failure.
TEST_F(InstallerTest, FoldersBeyondThoseKeptOpenAreOpenedAgain) {
    const int folders = 40;  // above kOpenGameFolders
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "ends in a file error" : "installs");
        UiScript_Reset();
        UpdateImage image;
        for (int pass = 0; pass < 2; pass++)
            for (int i = 0; i < folders; i++)
                image.Add("f" + std::to_string(i) + "\\deep\\" + std::to_string(pass), Text(std::to_string(i)));
        if (fail) {
            // The read-only file is added last, so the failure comes after every folder has been
            // made.
            image.Add("3ddata\\white.Iti", Text("new iti"));
            std::filesystem::permissions(game + "/3ddata/white.Iti", std::filesystem::perms::owner_read);
            // The f folders left by the installing pass are removed so the failing run has to
            // make, and then remove, all 40 again.
            for (int i = 0; i < folders; i++) std::filesystem::remove_all(game + "/f" + std::to_string(i));
        }
        auto before = Snapshot(game);
        EXPECT_EQ(Run(image), fail ? 1 : 0);
        if (fail) {
            EXPECT_EQ(Messages(), std::vector<std::string>{kFileError});
            EXPECT_EQ(Snapshot(game), before);  // every temporary and every folder made is gone
            continue;
        }
        for (int pass = 0; pass < 2; pass++)
            for (int i = 0; i < folders; i++)
                EXPECT_EQ(ReadBytes(game + "/f" + std::to_string(i) + "/deep/" + std::to_string(pass)),
                          Text(std::to_string(i)));
        EXPECT_EQ(TempFilesBelow(game), 0);
    }
}

TEST_F(InstallerTest, AFailedWriteIsAFileErrorNotASuccess) {
    UpdateImage image;
    image.Add("small.bin", Text("fits")).Add("bin\\app.dll", Pattern(200000, 7));
    WriteBytes(setup, image.Build());  // written before the limit
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit limit = old;
    // The limit is 100000 bytes: small.bin fits, but the 200000-byte app.dll cannot be written
    // whole.
    limit.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    auto before = Snapshot(game);
    UiScript_Press(IDD_README, IDC_OK);
    InstallerOptions options = {setup.c_str(), false, nullptr};
    int result = Installer_Run(options);
    // The old limit is restored before the checks so later file writes are not capped.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Messages(), std::vector<std::string>{kFileError});
    EXPECT_EQ(Snapshot(game), before);  // small.bin, written whole, is gone again
}

TEST_F(InstallerTest, AMissingInstallerFileCannotBeRead) {
    InstallerOptions options = {"/nonexistent/setup.bin", false, nullptr};
    EXPECT_EQ(Installer_Run(options), 1);
    EXPECT_EQ(Messages(), std::vector<std::string>{kReadFailed});
}

TEST_F(InstallerTest, DrivePathsGoThroughTheDriveMapWhereverTheWorkingFolderIs) {
    std::string drive = dir.path + "/drive_c";
    MakeGameFolder(drive + "/CORVANE/TOLVERA");
    setenv("TONE_DRIVE_C", drive.c_str(), 1);
    SetRegistry("C:\\CORVANE\\TOLVERA");
    std::filesystem::create_directories(dir.path + "/elsewhere");
    // The working folder is moved so a relative drive path would land here instead of in the
    // mapped folder.
    std::filesystem::current_path(dir.path + "/elsewhere");
    UpdateImage image;
    image.Add("data\\new.bin", Text("via the drive map"));
    EXPECT_EQ(Run(image), 0);
    EXPECT_EQ(ReadBytes(drive + "/CORVANE/TOLVERA/data/new.bin"), Text("via the drive map"));
    // The installer leaves the working folder as it found it and writes nothing relative to it.
    EXPECT_EQ(std::filesystem::current_path(), dir.path + "/elsewhere");
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/elsewhere/data"));
}

TEST_F(InstallerTest, TimesAreLocalMidnightOfTheReleaseDate) {
    const struct {
        const char* tz;
        uint8_t month;
        int64_t expected;
    } cases[] = {
        {"UTC0", 4, 1112313600},                    // 2005-04-01 00:00 UTC
        {"JST-9", 4, 1112281200},                   // 2005-03-31 15:00 UTC
        {"EST5EDT,M4.1.0,M10.5.0", 7, 1120190400},  // summer time: 04:00 UTC
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tz);
        setenv("TZ", c.tz, 1);
        UiScript_Reset();
        UpdateImage image;
        image.month = c.month;
        image.Add("stamped.bin", Text("t"));
        EXPECT_EQ(Run(image), 0);
        EXPECT_EQ(ModifiedTime(game + "/stamped.bin"), c.expected);
        EXPECT_EQ(AccessTime(game + "/stamped.bin"), c.expected);
    }
}

TEST_F(InstallerTest, AnImpossibleReleaseDateLeavesTimesAloneAndStillInstalls) {
    UpdateImage image;
    image.month = 2;
    image.day = 30;
    image.Add("undated.bin", Text("u"));
    EXPECT_EQ(Run(image), 0);
    EXPECT_EQ(ReadBytes(game + "/undated.bin"), Text("u"));
    // A modified time above the reference shows that the time was left at the write time rather
    // than set to a release date.
    EXPECT_GT(ModifiedTime(game + "/undated.bin"), 1112313600);
}
