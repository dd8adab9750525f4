// The server's tray icon in the desktop's panel: a session bus of the test's
// own with a StatusNotifierWatcher and a notification server of our own
// (session_bus.h). tonehost registers its item; the test reads the menu
// through dbusmenu as a panel does, clicks each item, and checks what the
// server did: the log turned off and on, the About box shown as a
// notification, Exit refused while the game's window is shown, then done.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "include/tonehost_client.h"
#include "process_util.h"
#include "pulse_daemon.h"  // ProgramsPresent
#include "session_bus.h"
#include "sound_test_util.h"

namespace fs = std::filesystem;

namespace {

constexpr char kMenu[] = "com.canonical.dbusmenu";

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

struct DesktopTray : ::testing::Test {
    SessionBus session;
    Panel panel;
    std::string dir;
    pid_t host = -1;

    void SetUp() override {
        std::string missing;
        if (!ProgramsPresent({"dbus-daemon"}, &missing))
            GTEST_SKIP() << "dbus-daemon is not installed (scripts/setup installs dbus)";
        std::string why;
        ASSERT_TRUE(session.Start(&why)) << why;
        char tmpl[] = "/tmp/tone_tray_XXXXXX";
        dir = mkdtemp(tmpl);
        for (const char* d : {"/bin", "/c", "/data"}) fs::create_directories(dir + d);
        fs::copy_file(std::string(TONE_BUILD_DIR) + "/tonehost", dir + "/bin/tonehost");
        fs::copy_file(std::string(TONE_BUILD_DIR) + "/tonecore.so", dir + "/bin/tonecore.so");
    }
    void TearDown() override {
        if (host > 0 && !ProcessEnded(host, 0)) {
            kill(host, SIGKILL);
            ProcessEnded(host, 5000);
        }
        session.Stop();
        if (!dir.empty()) fs::remove_all(dir);
    }

    uint32_t StartHost() {
        UsePrivateRuntimeDir();
        host = SpawnProgram(dir + "/bin/tonehost",
                            {"DBUS_SESSION_BUS_ADDRESS=" + session.address, "TONE_AUDIO=null", "TONE_MIXER=sim",
                             "TONE_DRIVE_C=" + dir + "/c", "TONE_UI="},
                            dir + "/data", dir + "/stderr.txt");
        uint32_t window = 0;
        // The panel answers the server's registration while it waits.
        panel.Pump([&] { return (window = ToneHost_FindServer()) != 0; });
        return window;
    }
    std::string Log() { return ReadText(dir + "/c/sound.log"); }
    std::string Err() { return ReadText(dir + "/stderr.txt"); }
};

const PanelMenuEntry* Entry(const std::vector<PanelMenuEntry>& menu, int32_t id) {
    for (const PanelMenuEntry& e : menu)
        if (e.id == id) return &e;
    return nullptr;
}

}  // namespace

TEST_F(DesktopTray, TheMenuIsInThePanelAndEachItemWorks) {
    ASSERT_TRUE(panel.Connect(session.address, true));
    std::ofstream(dir + "/c/sound.log");  // logging on from the start
    uint32_t server = StartHost();
    ASSERT_NE(server, 0u) << Err();
    ASSERT_TRUE(panel.Pump([&] { return !panel.items.empty(); })) << Err();
    ASSERT_EQ(panel.items.size(), 1u);
    const std::string item = panel.items[0];
    EXPECT_EQ(Err(), "");

    // The item as a panel reads it.
    const char* sni = "org.kde.StatusNotifierItem";
    EXPECT_EQ(panel.StringProperty(item, "/StatusNotifierItem", sni, "Title"), "ToneHost");
    EXPECT_EQ(panel.StringProperty(item, "/StatusNotifierItem", sni, "Status"), "Active");
    EXPECT_FALSE(panel.StringProperty(item, "/StatusNotifierItem", sni, "IconName").empty());
    const std::string menuPath = panel.StringProperty(item, "/StatusNotifierItem", sni, "Menu", 'o');
    ASSERT_FALSE(menuPath.empty());

    // The server's menu: its items, in order, with their checks; all enabled.
    std::vector<PanelMenuEntry> menu;
    ASSERT_TRUE(panel.OpenMenu(item, menuPath, &menu));
    ASSERT_EQ(menu.size(), 5u);
    struct Want {
        int32_t id;
        const char* label;
        int checked;
    };
    const Want want[] = {{TONEHOST_ITEM_AUTOEXIT, "自動終了(_M)", 1},
                         {TONEHOST_ITEM_LOG, "Log出力", 1},
                         {TONEHOST_ITEM_ABOUT, "ﾊﾞｰｼﾞｮﾝ情報(_V)", 0},
                         {0, nullptr, 0},
                         {TONEHOST_ITEM_EXIT, "終了(_X)", 0}};
    for (size_t i = 0; i < menu.size(); i++) {
        if (!want[i].label) {
            EXPECT_EQ(menu[i].type, "separator");
            continue;
        }
        EXPECT_EQ(menu[i].id, want[i].id);
        EXPECT_EQ(menu[i].label, want[i].label);
        EXPECT_EQ(menu[i].toggleState, want[i].checked) << want[i].label;
        EXPECT_TRUE(menu[i].enabled && menu[i].visible) << want[i].label;
    }

    // A game: its calls are logged while the log is on.
    uint32_t game = ToneHost_CreateWindow("Game", 1);
    ASSERT_EQ(ToneHost_Command(server, TONEHOST_INIT, (int32_t)game), 1);
    auto stopCall = [&] {
        ToneHost_WriteSlot(server, 0, 0);
        ToneHost_Command(server, TONEHOST_PLAYSTOP, 0);
    };
    stopCall();
    EXPECT_EQ(Count(Log(), "PlayStop(0)"), 1u) << Log();

    // Log off: the check goes, and the calls are no longer logged. The menu
    // read after a click shows the click handled (the window handles its
    // messages in order).
    auto click = [&](int32_t id) {
        ASSERT_TRUE(panel.Call(item, menuPath.c_str(), kMenu, "Event", "isvu", id, "clicked"));
        ASSERT_TRUE(panel.OpenMenu(item, menuPath, &menu));
    };
    click(TONEHOST_ITEM_LOG);
    ASSERT_NE(Entry(menu, TONEHOST_ITEM_LOG), nullptr);
    EXPECT_EQ(Entry(menu, TONEHOST_ITEM_LOG)->toggleState, 0);
    stopCall();
    EXPECT_EQ(Count(Log(), "PlayStop(0)"), 1u) << Log();
    click(TONEHOST_ITEM_LOG);
    EXPECT_EQ(Entry(menu, TONEHOST_ITEM_LOG)->toggleState, 1);
    stopCall();
    EXPECT_EQ(Count(Log(), "PlayStop(0)"), 2u) << Log();

    // About: a notification with the box's caption and text.
    click(TONEHOST_ITEM_ABOUT);
    ASSERT_TRUE(panel.Pump([&] { return !panel.notes.empty(); }));
    EXPECT_EQ(panel.notes[0].summary, "ﾊﾞｰｼﾞｮﾝ情報");
    EXPECT_NE(panel.notes[0].body.find("Corvane Common Sound Ver.4.00"), std::string::npos) << panel.notes[0].body;

    // Exit while the game's window is shown: refused, with the game named.
    click(TONEHOST_ITEM_EXIT);
    EXPECT_TRUE(WaitFor([&] { return Err().find("\"Game\"が起動中は終了できません。") != std::string::npos; }))
        << Err();
    EXPECT_FALSE(ProcessEnded(host, 0));
    EXPECT_NE(ToneHost_FindServer(), 0u);
    // The desktop sees the box too.
    ASSERT_TRUE(panel.Pump([&] { return panel.notes.size() == 2; }));
    EXPECT_EQ(panel.notes[1].summary, "確認");
    EXPECT_EQ(panel.notes[1].body, "\"Game\"が起動中は終了できません。");

    // Auto-exit off: the check goes.
    click(TONEHOST_ITEM_AUTOEXIT);
    EXPECT_EQ(Entry(menu, TONEHOST_ITEM_AUTOEXIT)->toggleState, 0);

    // The game gone, Exit ends the server, and its item leaves the panel.
    ToneHost_DestroyWindow(game);
    ASSERT_TRUE(panel.Call(item, menuPath.c_str(), kMenu, "Event", "isvu", TONEHOST_ITEM_EXIT, "clicked"));
    int code = -1;
    EXPECT_TRUE(ProcessEnded(host, 10000, &code)) << Err();
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(panel.HasOwner(item));
}

TEST_F(DesktopTray, WithoutAWatcherTheMenuStaysOnTheTerminal) {
    // A session bus, but no panel that shows tray icons.
    ASSERT_TRUE(panel.Connect(session.address, false));
    uint32_t server = StartHost();
    ASSERT_NE(server, 0u) << Err();
    // The server works as before: Exit (no game) ends it.
    ToneHost_MenuItem(server, TONEHOST_ITEM_EXIT);
    int code = -1;
    EXPECT_TRUE(ProcessEnded(host, 10000, &code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Err(),
              "tonehost: no StatusNotifierWatcher on the session bus (no panel shows tray icons); "
              "the tray menu stays on the terminal\n");
}

TEST_F(DesktopTray, AGoneBusLeavesTheMenuOnTheTerminal) {
    // The session names a bus that no longer answers.
    std::string gone = session.address;
    session.Stop();
    uint32_t server = StartHost();
    ASSERT_NE(server, 0u) << Err();
    ToneHost_MenuItem(server, TONEHOST_ITEM_EXIT);
    EXPECT_TRUE(ProcessEnded(host, 10000));
    std::string err = Err();
    EXPECT_EQ(Count(err, "\n"), 1u) << err;
    EXPECT_EQ(err.rfind("tonehost: no session bus (", 0), 0u) << err;
    EXPECT_NE(err.find("the tray menu stays on the terminal"), std::string::npos) << err;
}
