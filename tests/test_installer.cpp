// patchsetup's state machine, driven in-process through the scripted
// dialogs: the game folder from the registry or the browser, extraction of
// every kind of entry, release-date times, and every way it can end.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "installer/installer.h"
#include "installer_fixture.h"
#include "platform/registry.h"
#include "platform/ui/dialog.h"
#include "platform/ui/ui_script.h"

static const char* kFinished = "インストールを終了しました。";
static const char* kFileError = "ファイルエラーが発生しました。\nインストールを中止します。";
static const char* kNoFolder = "TOLVERAフォルダが選択されませんでした。インストールを中止します。";
static const char* kNoInfo = "インストール情報が見つかりません。\n手動インストールへ移行します。";
static const char* kReadFailed = "ファイルの読み込みに失敗しました。";

struct InstallerTest : testing::Test {
    ScratchDir dir;
    std::string game, setup;
    void SetUp() override {
        setenv("TONE_REGISTRY", (dir.path + "/registry").c_str(), 1);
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
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Corvane\\Csetup\\", 0, nullptr, 0, KEY_WRITE,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        std::string value = Cp932(utf8Folder.c_str());
        ASSERT_EQ(RegSetValueExA(key, "TOLVERA", 0, REG_SZ, (const BYTE*)value.c_str(), (DWORD)value.size() + 1),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    int Run(const UpdateImage& image, bool pressOk = true) { return RunBytes(image.Build(), pressOk); }
    int RunBytes(const Bytes& bytes, bool pressOk = true) {
        WriteBytes(setup, bytes);
        if (pressOk) UiScript_Press(IDD_README, IDC_OK);
        InstallerOptions options = {setup.c_str(), false, nullptr};
        return Installer_Run(options);
    }
    // The texts of the message boxes shown, as UTF-8.
    static std::vector<std::string> Messages() {
        std::vector<std::string> out;
        for (int i = 0; i < UiScript_BoxCount(); i++) {
            char text[4096];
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
    Bytes big = Pattern(50000, 1), exact = Pattern(20480, 2);
    UpdateImage image;
    image.readme = Cp932("更新内容\r\n二行目\r\n");
    image.Add("game.exe", Text("new game"))
        .Add("bin\\app.dll", big)
        .Add("bin\\exact.bin", exact)
        .Add(Cp932("ソフト\\表.txt"), Text("0x5C trail bytes"))  // ソ and 表 end in 0x5C
        .Add(Cp932("＝\\f.txt"), Text("lead-range trail byte before a separator"))
        .Add("new\\deep\\empty.dat", Bytes());
    EXPECT_EQ(Run(image), 0);

    EXPECT_EQ(Messages(), std::vector<std::string>{kFinished});
    EXPECT_EQ(Caption(0), "TOLVERA Extend Program");
    EXPECT_NE(UiScript_Box(0)->owner, nullptr);  // owned by the readme dialog
    EXPECT_EQ(UiScript_BrowseCount(), 0);
    // 2005-04-01 00:00 UTC (read before the contents, which move access times); the files the update did not carry keep theirs.
    for (const char* f : {"/game.exe", "/bin/app.dll", "/bin/exact.bin", "/new/deep/empty.dat"}) {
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
    EXPECT_EQ(std::string(label->text), Cp932(game.c_str()) + "\\zero.bin");
    EXPECT_EQ(total->id, IDC_TOTAL_BAR);
    EXPECT_EQ(total->high, 10000);
    // The consumed count leaves out type bytes and the readme block.
    EXPECT_GT(total->position, 9000);
    EXPECT_LT(total->position, 10000);
    EXPECT_EQ(file->id, IDC_FILE_BAR);
    EXPECT_EQ(file->high, 10000);
    EXPECT_EQ(file->position, 10000);  // an empty entry is a full bar
    EXPECT_GE(progress->updates, 3);    // moved on every copy turn
    EXPECT_EQ(std::string(progress->controls[3].text), Cp932("中止"));
}

TEST_F(InstallerTest, AbortKeepsFinishedFilesAndDropsTheOneInProgress) {
    UpdateImage image;
    image.Add("first.bin", Pattern(100, 4)).Add("bin\\app.dll", Pattern(100000, 5)).Add("last.bin", Text("x"));
    WriteBytes(setup, image.Build());
    UiScript_Press(IDD_README, IDC_OK);
    // Polls that find nothing: four in the folder step's turn, then one per
    // turn; the eighth comes after the first chunk of app.dll.
    UiScript_Press(IDD_PROGRESS, IDC_ABORT, 7);
    InstallerOptions options = {setup.c_str(), false, nullptr};
    EXPECT_EQ(Installer_Run(options), 1);
    EXPECT_EQ(Messages(), std::vector<std::string>{"インストールを中止しました。"});
    EXPECT_EQ(ReadBytes(game + "/first.bin"), Pattern(100, 4));
    EXPECT_EQ(ReadBytes(game + "/bin/app.dll"), Text("old app"));
    EXPECT_FALSE(std::filesystem::exists(game + "/last.bin"));
    EXPECT_EQ(TempFilesBelow(game), 0);
}

TEST_F(InstallerTest, WithoutTheRegistryValueTheBrowserChoosesTheFolder) {
    unsetenv("TONE_REGISTRY");
    setenv("TONE_REGISTRY", (dir.path + "/empty-registry").c_str(), 1);
    UpdateImage image;
    image.Add("game.exe", Text("new"));
    UiScript_ChooseFolder(Cp932(game.c_str()).c_str());
    EXPECT_EQ(Run(image), 0);
    EXPECT_EQ(Messages(), (std::vector<std::string>{kNoInfo, kFinished}));
    EXPECT_EQ(UiScript_BrowseCount(), 1);
    EXPECT_EQ(std::string(UiScript_BrowseTitle()),
              Cp932("インストール時に作成された[TOLVERA]フォルダを選択してください。\n（例）C:\\CORVANE\\TOLVERA"));
    EXPECT_EQ(ReadBytes(game + "/game.exe"), Text("new"));

    // Cancelled: nothing is written.
    UiScript_Reset();
    UiScript_ChooseFolder(nullptr);
    image.entries.clear();
    image.Add("game.exe", Text("newer"));
    EXPECT_EQ(Run(image), 1);
    EXPECT_EQ(Messages(), (std::vector<std::string>{kNoInfo, kNoFolder}));
    EXPECT_EQ(ReadBytes(game + "/game.exe"), Text("new"));
}

TEST_F(InstallerTest, AFolderWithoutTheGameEndsWithoutAsking) {
    UpdateImage image;
    image.Add("game.exe", Text("new"));
    for (const char* missing : {"/game.exe", "/bin/app.dll", "/3ddata/white.Iti", ""}) {
        SCOPED_TRACE(missing);
        UiScript_Reset();
        MakeGameFolder(game);
        if (*missing)
            std::filesystem::remove(game + missing);
        else
            SetRegistry(game + "/nowhere");
        EXPECT_EQ(Run(image), 1);
        EXPECT_EQ(Messages(), std::vector<std::string>{kNoFolder});
        EXPECT_EQ(UiScript_BrowseCount(), 0);  // a registry folder is not followed by the browser
        EXPECT_NE(ReadBytes(game + "/game.exe"), Text("new"));
        SetRegistry(game);
    }
}

TEST_F(InstallerTest, CancelOrCloseOnTheReadmeEndsQuietly) {
    UpdateImage image;
    image.Add("game.exe", Text("new"));
    for (int button : {IDC_CANCEL, 0 /* close */}) {
        UiScript_Reset();
        UiScript_Press(IDD_README, button);
        EXPECT_EQ(Run(image, false), 1);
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
        {"type byte", 7, "x.bin"},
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
        image.Add("first.bin", Text("kept")).AddRaw(c.type, c.name, 4, Text("evil")).Add("after.bin", Text("a"));
        EXPECT_EQ(Run(image), 1);
        EXPECT_EQ(Messages(), std::vector<std::string>{kFileError});
        EXPECT_EQ(ReadBytes(game + "/first.bin"), Text("kept"));  // what came before stays
        EXPECT_FALSE(std::filesystem::exists(game + "/after.bin"));
        EXPECT_FALSE(std::filesystem::exists(dir.path + "/escaped.bin"));
        EXPECT_FALSE(std::filesystem::exists("/tmp/escaped.bin"));
        EXPECT_EQ(TempFilesBelow(game), 0);
        std::filesystem::remove(game + "/first.bin");
    }
}

TEST_F(InstallerTest, NamesBeyondThePathBufferAreRefusedUnread) {
    UpdateImage image;
    image.Add("first.bin", Text("kept"));
    image.entries.push_back(0);
    image.PutU32(0xFFFFFFF0u);  // a length no buffer holds
    EXPECT_EQ(Run(image), 1);
    EXPECT_EQ(Messages(), std::vector<std::string>{kFileError});

    // A name that fits alone but not after the game folder.
    UiScript_Reset();
    UpdateImage tooLong;
    tooLong.Add(std::string(2056 - game.size() - 1, 'n'), Text("x"));
    EXPECT_EQ(Run(tooLong), 1);
    EXPECT_EQ(Messages(), std::vector<std::string>{kFileError});
}

TEST_F(InstallerTest, TruncatedDataLeavesTheOldFileAsItWas) {
    UpdateImage cut;
    cut.Add("game.exe", Text("new game"));
    cut.AddRaw(0, "bin\\app.dll", 1000000, Pattern(30000, 6));  // declares more than the file holds
    EXPECT_EQ(Run(cut), 1);
    EXPECT_EQ(Messages(), std::vector<std::string>{kFileError});
    EXPECT_EQ(ReadBytes(game + "/game.exe"), Text("new game"));
    EXPECT_EQ(ReadBytes(game + "/bin/app.dll"), Text("old app"));
    EXPECT_EQ(TempFilesBelow(game), 0);

    // No end entry: the walk runs into the readme block and the trailer.
    UiScript_Reset();
    UpdateImage noEnd;
    noEnd.readme = "";
    noEnd.Add("game.exe", Text("newest"));
    EXPECT_EQ(RunBytes(noEnd.Build(false)), 1);
    EXPECT_EQ(Messages(), std::vector<std::string>{kFileError});
}

TEST_F(InstallerTest, FilesThatCannotBeReplacedAreFileErrors) {
    UpdateImage image;
    image.Add("game.exe", Text("new"));
    std::filesystem::permissions(game + "/game.exe", std::filesystem::perms::owner_read);
    EXPECT_EQ(Run(image), 1);
    EXPECT_EQ(Messages(), std::vector<std::string>{kFileError});
    EXPECT_EQ(ReadBytes(game + "/game.exe"), Text("game"));
}

TEST_F(InstallerTest, ALinkWhereTheFileShouldBeIsAFileErrorAndNothingIsWrittenThroughIt) {
    WriteBytes(dir.path + "/outside.txt", Text("keep me"));
    std::filesystem::remove(game + "/game.exe");
    std::filesystem::create_symlink(dir.path + "/outside.txt", game + "/game.exe");
    UpdateImage image;
    image.Add("game.exe", Text("new"));
    EXPECT_EQ(Run(image), 1);
    EXPECT_EQ(Messages(), std::vector<std::string>{kFileError});
    EXPECT_EQ(ReadBytes(dir.path + "/outside.txt"), Text("keep me"));
    EXPECT_TRUE(std::filesystem::is_symlink(game + "/game.exe"));
    EXPECT_EQ(TempFilesBelow(game), 0);
}

TEST_F(InstallerTest, AFolderWhereTheFileShouldBeIsAFileError) {
    UpdateImage image;
    image.Add("bin", Text("not a folder"));
    EXPECT_EQ(Run(image), 1);
    EXPECT_EQ(Messages(), std::vector<std::string>{kFileError});
    EXPECT_TRUE(std::filesystem::is_directory(game + "/bin"));
}

TEST_F(InstallerTest, AFailedWriteIsAFileErrorNotASuccess) {
    UpdateImage image;
    image.Add("small.bin", Text("fits")).Add("bin\\app.dll", Pattern(200000, 7));
    WriteBytes(setup, image.Build());  // written before the limit
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit limit = old;
    limit.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    UiScript_Press(IDD_README, IDC_OK);
    InstallerOptions options = {setup.c_str(), false, nullptr};
    int result = Installer_Run(options);
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Messages(), std::vector<std::string>{kFileError});
    EXPECT_EQ(ReadBytes(game + "/small.bin"), Text("fits"));
    EXPECT_EQ(ReadBytes(game + "/bin/app.dll"), Text("old app"));
    EXPECT_EQ(TempFilesBelow(game), 0);
}

TEST_F(InstallerTest, InstallersThatAreNoInstallersCannotBeRead) {
    // Too short even for the readme: refused at start-up, without an owner.
    EXPECT_EQ(RunBytes(Bytes(2063, 0), false), 1);
    EXPECT_EQ(Messages(), std::vector<std::string>{kReadFailed});
    EXPECT_EQ(Caption(0), "読み込みエラー");
    EXPECT_EQ(UiScript_Box(0)->owner, nullptr);

    // A start past the end of the file: refused once the folder is known.
    UiScript_Reset();
    UpdateImage image;
    image.Add("game.exe", Text("new"));
    Bytes bytes = image.Build();
    bytes[bytes.size() - 13] = 0x7F;  // start's top byte
    EXPECT_EQ(RunBytes(bytes), 1);
    EXPECT_EQ(Messages(), std::vector<std::string>{kReadFailed});
    EXPECT_EQ(Caption(0), "読み込みエラー");
    EXPECT_NE(UiScript_Box(0)->owner, nullptr);
    EXPECT_EQ(ReadBytes(game + "/game.exe"), Text("game"));

    // A missing installer file.
    UiScript_Reset();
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
    std::filesystem::current_path(dir.path + "/elsewhere");
    UpdateImage image;
    image.Add("data\\new.bin", Text("via the drive map"));
    EXPECT_EQ(Run(image), 0);
    EXPECT_EQ(ReadBytes(drive + "/CORVANE/TOLVERA/data/new.bin"), Text("via the drive map"));
    EXPECT_EQ(std::filesystem::current_path(), dir.path + "/elsewhere");
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/elsewhere/data"));
}

TEST_F(InstallerTest, TimesAreLocalMidnightOfTheReleaseDate) {
    const struct {
        const char* tz;
        uint8_t month;
        int64_t expected;
    } cases[] = {
        {"UTC0", 4, 1112313600},                     // 2005-04-01 00:00 UTC
        {"JST-9", 4, 1112281200},                    // 2005-03-31 15:00 UTC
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
    EXPECT_GT(ModifiedTime(game + "/undated.bin"), 1112313600);
}
