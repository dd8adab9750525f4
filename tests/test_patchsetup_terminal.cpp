// patchsetup in a real terminal, under tmux, used as a person would: keys
// sent, the screen read back.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "installer_fixture.h"
#include "process_util.h"

static std::string Tool(const char* folder, const char* name) {
    return std::string(TONE_BUILD_DIR) + "/" + folder + "/" + name;
}

// A tmux server of the test's own, one window of 100 x 30 cells.
struct Terminal {
    std::string socket = "tone_patchsetup_" + std::to_string(getpid());
    ~Terminal() { RunCommand("tmux -L " + socket + " kill-server"); }
    void Start(const std::string& command) {
        UsePrivateTmuxDir();
        ASSERT_EQ(RunCommand("tmux -L " + socket + " -u -f /dev/null new-session -d -x 100 -y 30 \"" + command +
                             "; echo EXIT=\\$?; sleep 60\""),
                  0);
    }
    std::string Screen() {
        std::string out;
        RunCommand("tmux -L " + socket + " capture-pane -p", &out);
        return out;
    }
    void Keys(const std::string& keys) { RunCommand("tmux -L " + socket + " send-keys " + keys); }
    // Waits up to 20 s for text on the screen.
    bool WaitFor(const std::string& text) {
        for (int i = 0; i < 400; i++) {
            if (Screen().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "never showed " << text << "\n" << Screen();
        return false;
    }
};

// The unfilled cells of each bar on a screen that is not full, in screen order.
static std::vector<int> BarGaps(const std::string& screen) {
    std::vector<int> gaps;
    size_t at = 0;
    while (at < screen.size()) {
        size_t end = screen.find('\n', at);
        if (end == std::string::npos) end = screen.size();
        std::string line = screen.substr(at, end - at);
        int n = 0;
        for (size_t p = line.find("▒"); p != std::string::npos; p = line.find("▒", p + 1)) n++;
        if (n > 0) gaps.push_back(n);
        at = end + 1;
    }
    return gaps;
}

struct TerminalTest : testing::Test {
    ScratchDir dir;
    Terminal term;
    std::string game, setup, env;
    void SetUp() override {
        setenv("TONE_REGISTRY", (dir.path + "/registry").c_str(), 1);
        game = dir.path + "/game";
        setup = dir.path + "/setup";
        MakeGameFolder(game);
        for (int i = 0; i < 24; i++)
            WriteBytes(dir.path + "/update/data/file" + std::to_string(i) + ".bin", Pattern(100000, i));
        WriteBytes(dir.path + "/update/ソフト/説明.txt", Text("日本語の名前"));
        std::string readme = "アップデートのお知らせ\n新しい曲を追加しました。\n";
        for (int i = 1; i <= 40; i++) readme += "項目 " + std::to_string(i) + "\n";  // more than a screen
        WriteBytes(dir.path + "/readme.txt", Text(readme));
        std::string out;
        ASSERT_EQ(RunCommand(Tool("tools", "patchpack") + " -o " + setup + " --program " +
                                 Tool("installer", "patchsetup") + " --readme " + dir.path +
                                 "/readme.txt --date 2005-04-01 --version ver1.2a --folder " + dir.path + "/update",
                             &out),
                  0)
            << out;
        env = "env TERM=screen LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ=JST-9 TONE_INSTALL_TURN_MS=15 TONE_REGISTRY=" + dir.path +
              "/registry ";
    }
};

TEST_F(TerminalTest, ReadmeOkBarsAndTheFinalMessage) {
    ASSERT_EQ(RunCommand(Tool("tools", "toneregistry") + " set 'SOFTWARE\\Corvane\\Csetup' TOLVERA " + game), 0);
    term.Start(env + setup);
    ASSERT_TRUE(term.WaitFor("インストールしますか？"));
    std::string readme = term.Screen();
    EXPECT_NE(readme.find("TOLVERA Extend Program"), std::string::npos);
    EXPECT_NE(readme.find("アップデートのお知らせ"), std::string::npos);
    EXPECT_NE(readme.find("新しい曲を追加しました。"), std::string::npos);
    EXPECT_NE(readme.find("[ ＯＫ ]  [ キャンセル ]"), std::string::npos);
    EXPECT_EQ(readme.find("項目 40"), std::string::npos);
    term.Keys("NPage NPage");  // the text scrolls; the buttons stay
    ASSERT_TRUE(term.WaitFor("項目 40"));
    EXPECT_EQ(term.Screen().find("アップデートのお知らせ"), std::string::npos);
    EXPECT_NE(term.Screen().find("[ ＯＫ ]  [ キャンセル ]"), std::string::npos);

    term.Keys("Enter");  // ＯＫ has the focus
    ASSERT_TRUE(term.WaitFor("ファイルをインストールしています"));
    std::set<std::vector<int>> seen;
    std::string screen;
    for (int i = 0; i < 400; i++) {
        screen = term.Screen();
        if (screen.find("インストールを終了しました。") != std::string::npos) break;
        if (screen.find("ファイルをインストールしています") != std::string::npos) {
            EXPECT_NE(screen.find("[ 中止 ]"), std::string::npos);
            seen.insert(BarGaps(screen));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_GE(seen.size(), 3u) << "the bars did not move";
    ASSERT_TRUE(term.WaitFor("インストールを終了しました。"));
    term.Keys("Enter");
    ASSERT_TRUE(term.WaitFor("EXIT=0"));

    for (int i = 0; i < 24; i++) {
        std::string f = game + "/data/file" + std::to_string(i) + ".bin";
        EXPECT_EQ(ModifiedTime(f), 1112281200) << f;  // 2005-04-01 00:00 in Japan
        EXPECT_EQ(ReadBytes(f), Pattern(100000, i)) << f;
    }
    EXPECT_EQ(ModifiedTime(game + "/ソフト/説明.txt"), 1112281200);
    EXPECT_EQ(ReadBytes(game + "/ソフト/説明.txt"), Text("日本語の名前"));
}

TEST_F(TerminalTest, FolderPickerWithCompletionThenAbort) {
    auto before = Snapshot(game);
    term.Start("cd " + dir.path + " && " + env + setup);
    ASSERT_TRUE(term.WaitFor("インストールしますか？"));
    term.Keys("Enter");
    ASSERT_TRUE(term.WaitFor("インストール情報が見つかりません。"));
    EXPECT_NE(term.Screen().find("手動インストールへ移行します。"), std::string::npos);
    term.Keys("Enter");
    // The picker starts in the working folder; "ga" and Tab complete "game/".
    ASSERT_TRUE(term.WaitFor("[TOLVERA]フォルダを選択してください。"));
    // A folder that is not the game's: the reason, then the browser again.
    term.Keys("u p d Tab Enter");
    ASSERT_TRUE(term.WaitFor("がありません。"));
    EXPECT_NE(term.Screen().find("update」にゲームのファイル「gam"), std::string::npos);
    term.Keys("Enter");
    ASSERT_TRUE(term.WaitFor("[TOLVERA]フォルダを選択してください。"));
    term.Keys("g a Tab");
    ASSERT_TRUE(term.WaitFor(dir.path.substr(dir.path.size() - 10) + "/game/"));
    term.Keys("Enter");
    ASSERT_TRUE(term.WaitFor("ファイルをインストールしています"));
    // Tab to nothing else: 中止 is the only button and has the focus.
    term.Keys("Enter");
    ASSERT_TRUE(term.WaitFor("インストールを中止しました。"));
    EXPECT_NE(term.Screen().find("ゲームのファイルは変更されていません。"), std::string::npos);
    term.Keys("Enter");
    ASSERT_TRUE(term.WaitFor("EXIT=1"));
    // Files written before 中止 replaced nothing, and are gone with their folders.
    EXPECT_EQ(Snapshot(game), before);
}

// Under LANG=C the texts are Japanese all the same, never question marks,
// and the frame is drawn with lines.
TEST_F(TerminalTest, TheCLocaleStillShowsTheTexts) {
    term.Start("env TERM=screen LANG=C LC_ALL=C TONE_REGISTRY=" + dir.path + "/registry " + setup);
    ASSERT_TRUE(term.WaitFor("インストールしますか？"));
    std::string screen = term.Screen();
    EXPECT_NE(screen.find("アップデートのお知らせ"), std::string::npos);
    EXPECT_NE(screen.find("[ ＯＫ ]  [ キャンセル ]"), std::string::npos);
    EXPECT_NE(screen.find("┌"), std::string::npos) << screen;
    EXPECT_EQ(screen.find('?'), std::string::npos) << screen;
}
