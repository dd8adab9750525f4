// Message boxes: the buttons and default answers of each type, the scripted
// backend's record, and what the unattended and terminal backends print.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/text.h"
#include "platform/ui/ui.h"
#include "platform/ui/ui_script.h"
#include "process_util.h"
#include "sound_test_util.h"

// Converts a UTF-8 literal to the CP932 bytes that MessageBoxA takes. The 1024-byte buffer
// includes the terminator, and a failed conversion is reported as a test failure.
static std::string Cp932(const char* utf8) {
    char out[1024];
    EXPECT_TRUE(Text_Utf8ToCp932(utf8, out, sizeof out));
    return out;
}

// First in the file: it needs a process where no backend was selected yet
// (ctest runs each case in a process of its own).
TEST(MessageBox, BackendsByName) {
    UiBackend b;
    EXPECT_TRUE(Ui_BackendFromName("unattended", &b));
    EXPECT_EQ(b, UI_UNATTENDED);
    EXPECT_TRUE(Ui_BackendFromName("script", &b));
    EXPECT_EQ(b, UI_SCRIPT);
    // Both a capitalised name and a null name are refused.
    EXPECT_FALSE(Ui_BackendFromName("Terminal", &b));
    EXPECT_FALSE(Ui_BackendFromName(nullptr, &b));
    // Clears the selection so that the next Ui_Backend call falls back to the TONE_UI variable.
    Ui_ForgetBackend();
    setenv("TONE_UI", "unattended", 1);
    EXPECT_EQ(Ui_Backend(), UI_UNATTENDED);
    Ui_SelectBackend(UI_SCRIPT);  // a program's choice wins over the environment
    EXPECT_EQ(Ui_Backend(), UI_SCRIPT);
    unsetenv("TONE_UI");
}

TEST(MessageBox, DefaultAnswersFollowTheDefaultButton) {
    Ui_SelectBackend(UI_SCRIPT);
    const struct {
        UINT type;
        int answer;
    } cases[] = {
        {MB_OK, IDOK},
        {MB_OK | MB_ICONHAND | MB_TOPMOST, IDOK},
        {MB_OKCANCEL, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
        {MB_YESNO | MB_DEFBUTTON3, IDYES},  // past the last button: the first
        {MB_RETRYCANCEL, IDRETRY},
        {0x7, 0},  // no such button set
    };
    // Resetting before each box makes the count cover this call only. A type with no button set
    // answers 0 and records no box, which is why the expected count follows the answer.
    for (const auto& c : cases) {
        UiScript_Reset();
        EXPECT_EQ(MessageBoxA(nullptr, "t", "c", c.type), c.answer) << std::hex << c.type;
        EXPECT_EQ(UiScript_BoxCount(), c.answer ? 1 : 0);
    }
}

TEST(MessageBox, ScriptRecordsEachBoxAndAnswersInOrder) {
    Ui_SelectBackend(UI_SCRIPT);
    UiScript_Reset();
    // Queues IDNO for the next box only. The second box has nothing queued, so it takes its
    // default button: MB_DEFBUTTON2 of MB_OKCANCEL gives IDCANCEL.
    UiScript_Answer(IDNO);
    std::string text = Cp932("インストール情報が見つかりません。\n手動インストールへ移行します。");
    // Serves only as a distinct address, which the record must keep unchanged as the owner.
    int owner;
    EXPECT_EQ(MessageBoxA(&owner, text.c_str(), "TOLVERA Extend Program", MB_YESNO), IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, "second", nullptr, MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
    ASSERT_EQ(UiScript_BoxCount(), 2);
    const UiShownBox* first = UiScript_Box(0);
    EXPECT_EQ(first->owner, &owner);
    EXPECT_EQ(first->type, MB_YESNO);
    EXPECT_EQ(first->answer, IDNO);
    EXPECT_EQ(std::string(first->text), text);
    EXPECT_STREQ(first->caption, "TOLVERA Extend Program");
    EXPECT_STREQ(UiScript_Box(1)->caption, "Error");  // a null caption, as Windows shows it
    // An index past the last recorded box yields null.
    EXPECT_EQ(UiScript_Box(2), nullptr);
}

TEST(MessageBox, UnattendedPrintsTheTextAsUtf8) {
    Ui_SelectBackend(UI_UNATTENDED);
    std::string text = Cp932("インストールを終了しました。");
    // The CP932 text comes out as UTF-8. In the second box, the byte 0x81 with no valid trail byte
    // is printed as "?".
    testing::internal::CaptureStdout();
    EXPECT_EQ(MessageBoxA(nullptr, text.c_str(), "caption", MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
    EXPECT_EQ(MessageBoxA(nullptr, "bad \x81 byte", "caption", MB_OK), IDOK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "インストールを終了しました。\nbad ? byte\n");
}

TEST(MessageBox, TerminalWithoutATerminalLogsOneLineAndTakesTheDefault) {
    // With stdin on /dev/null there is no terminal to ask. The backend writes one line to stderr
    // instead: the caption, the text with its newline turned into a space, and the default
    // button's label in brackets.
    ASSERT_NE(freopen("/dev/null", "r", stdin), nullptr);
    Ui_SelectBackend(UI_TERMINAL);
    std::string caption = Cp932("読み込みエラー");
    std::string text = Cp932("一行目\n二行目");
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_YESNO | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "読み込みエラー: 一行目 二行目 [いいえ]\n");
}

// The same test program, run in a real terminal under tmux as the child: it
// shows two boxes and prints what they answered.
TEST(MessageBox, TerminalAsksAndAnswersWithTheButtonChosen) {
    // Only the child process, started under tmux by the code below, takes this branch. It prints
    // the answers as numbers so the parent can match IDYES (6) and IDOK (1).
    if (getenv("TONE_MB_CHILD")) {
        Ui_SelectBackend(UI_TERMINAL);
        std::string caption = Cp932("読み込みエラー"), text = Cp932("続けますか？\n二行目");
        int first = MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_YESNO | MB_DEFBUTTON2);
        int second = MessageBoxA(nullptr, "done", "caption", MB_OK);
        printf("ANSWERS=%d,%d\n", first, second);
        return;
    }
    UsePrivateTmuxDir();
    // Naming the socket after the process id keeps concurrent runs on separate tmux servers.
    std::string socket = "tone_mb_" + std::to_string(getpid()), out;
    std::string tmux = "tmux -L " + socket + " ";
    char self[4096];
    // readlink does not terminate the path, so one byte is kept free for the terminator.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    // Runs this binary, filtered to this test, in a detached 80x20 session with a UTF-8 locale.
    // The trailing sleep keeps the pane open after the child exits, so its last output can still
    // be captured.
    ASSERT_EQ(RunCommand(tmux + "-u -f /dev/null new-session -d -x 80 -y 20 \"env TONE_MB_CHILD=1 LANG=C.UTF-8 " +
                         "LC_ALL=C.UTF-8 " + self + " --gtest_filter=MessageBox.TerminalAsks*; sleep 60\""),
              0);
    // Polls the pane up to 200 times, 50 ms apart (about ten seconds). The last capture stays in
    // out for failure messages.
    auto waitFor = [&](const std::string& what) {
        for (int i = 0; i < 200; i++) {
            RunCommand(tmux + "capture-pane -p", &out);
            if (out.find(what) != std::string::npos) return true;
            usleep(50000);
        }
        return false;
    };
    EXPECT_TRUE(waitFor("1) はい  2) いいえ  (Enter: いいえ)")) << out;
    EXPECT_NE(out.find("== 読み込みエラー ==\n続けますか？\n二行目"), std::string::npos) << out;
    // After the refused 7, the 1 picks the first button, はい.
    RunCommand(tmux + "send-keys 7 Enter 1 Enter");  // 7 is no button: asked again
    EXPECT_TRUE(waitFor("[OK] (Enter)")) << out;
    // Enter alone takes the OK box's only button.
    RunCommand(tmux + "send-keys Enter");
    EXPECT_TRUE(waitFor("ANSWERS=6,1")) << out;
    // Stops the private server so the sleeping session does not outlive the test.
    RunCommand(tmux + "kill-server");
}
