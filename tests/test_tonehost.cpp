// The sound server as a game meets it: a real tonehost process in a folder of
// its own with a stand-in engine that records its calls (or the real one),
// driven across processes through the client library; checked by the calls
// the engine saw, the results, the call log and what the server showed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "include/tonehost_client.h"
#include "platform/text.h"
#include "platform/window.h"
#include "process_util.h"
#include "sound_test_util.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const std::string& path) {
    Bytes bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> out;
    std::istringstream in(Read(path));
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

std::string Cp932(const char* utf8) {
    char out[1024];
    EXPECT_TRUE(Text_Utf8ToCp932(utf8, out, sizeof out));
    return out;
}

const char kLogStartUtf8[] = "★★★LOG-Start!!---------------";

// One server in a scratch folder: bin/ holds tonehost and the engine
// (tonecore.so), c/ is drive C (for "c:\sound.log"), data/ its current folder.
struct Server {
    std::string root, bin, driveC, data, record, err;
    pid_t pid = -1;
    bool reaped = false;
    uint32_t window = 0;

    // engine: "standin", "standin_old", "real", or "" for none; binName: the
    // folder of the server and its engine.
    explicit Server(const std::string& engine, const std::string& binName = "bin") {
        UsePrivateRuntimeDir();
        char tmpl[] = "/tmp/tone_host_XXXXXX";
        root = mkdtemp(tmpl);
        bin = root + "/" + binName;
        driveC = root + "/c";
        data = root + "/data";
        record = root + "/calls.txt";
        err = root + "/stderr.txt";
        for (const std::string& d : {bin, driveC, data}) fs::create_directories(d);
        fs::copy_file(std::string(TONE_BUILD_DIR) + "/tonehost", bin + "/tonehost");
        if (!engine.empty()) InstallEngine(engine);
    }
    ~Server() {
        if (pid > 0 && !Ended(0)) {
            kill(pid, SIGKILL);
            Ended(5000);
        }
        fs::remove_all(root);
    }
    void InstallEngine(const std::string& engine) {
        std::string from = engine == "real" ? std::string(TONE_BUILD_DIR) + "/tonecore.so"
                                            : std::string(TONE_BUILD_DIR) + "/tests/" + engine + "/tonecore.so";
        fs::copy_file(from, bin + "/tonecore.so", fs::copy_options::overwrite_existing);
    }
    void CreateLog() { std::ofstream(driveC + "/sound.log"); }
    std::string LogPath() const { return driveC + "/sound.log"; }

    pid_t Spawn(std::vector<std::string> env = {}) {
        env.push_back("TONE_DRIVE_C=" + driveC);
        env.push_back("TONE_STANDIN_LOG=" + record);
        bool audioGiven = false;
        for (const std::string& e : env) audioGiven |= e.rfind("TONE_AUDIO=", 0) == 0;
        if (!audioGiven) env.insert(env.begin(), "TONE_AUDIO=null");
        env.push_back("TONE_UI=");
        return SpawnProgram(bin + "/tonehost", env, data, err);
    }
    // Starts it and waits for its window.
    bool Start(std::vector<std::string> env = {}) {
        pid = Spawn(env);
        reaped = false;
        WaitFor([&] { return (window = ToneHost_FindServer()) != 0; });
        return window != 0;
    }
    int32_t Cmd(int code, int32_t lParam = 0) { return ToneHost_Command(window, code, lParam); }
    void Slot(int n, int32_t v) { ToneHost_WriteSlot(window, n, v); }
    void SlotF(int n, float v) { ToneHost_WriteSlotFloat(window, n, v); }
    void Text(const char* t) { ToneHost_SendText(window, t); }
    std::vector<std::string> Calls() const { return Lines(record); }
    // Whether the server has ended (it is reaped once; asking again is fine).
    bool Ended(int ms, int* code = nullptr) {
        if (!reaped) reaped = ProcessEnded(pid, ms, &exitCode);
        if (code) *code = exitCode;
        return reaped;
    }
    int exitCode = -1;
};

}  // namespace

TEST(ToneHost, EveryCommandReachesTheEngineAndIsLogged) {
    Server s("standin");
    s.CreateLog();
    ASSERT_TRUE(s.Start());
    uint32_t game = ToneHost_CreateWindow("Game", 1);
    ASSERT_EQ(s.Cmd(TONEHOST_INIT, (int32_t)game), 1);

    struct Case {
        std::function<void()> setup;
        int code;
        int32_t lParam;
        int32_t result;
        std::string call;  // what the engine saw
        std::string log;   // the log line
    };
    auto play = [&](const char* name) {
        return [&s, name] {
            s.Text(name);
            s.Slot(0, 1);
            s.Slot(1, 100);
            s.Slot(2, 200);
            s.Slot(3, -1);
            s.Slot(4, 1);
            s.Slot(5, 750);
        };
    };
    auto effect = [&](int kind) {
        return [&s, kind] {
            s.Text("se\\door.wav");
            s.Slot(0, 1);
            s.SlotF(1, 1.5f);
            s.SlotF(2, 0.0f);
            s.SlotF(3, -2.0f);
            s.Slot(4, kind);
            s.SlotF(5, 0.5f);
        };
    };
    auto slots = [&](std::vector<int32_t> v) {
        return [&s, v] {
            for (size_t i = 0; i < v.size(); i++) s.Slot((int)i, v[i]);
        };
    };
    auto floats = [&](std::vector<float> v) {
        return [&s, v] {
            for (size_t i = 0; i < v.size(); i++) s.SlotF((int)i, v[i]);
        };
    };
    const Case cases[] = {
        {play("bgm\\a.wav"), 512, 0, -1, "IPlayFade(1,bgm\\a.wav,100,200,-1,1)", "PlayFade(1,bgm\\a.wav,100,200,-1,1)"},
        {slots({1}), 513, 0, 1, "IFadeOut(1)", "FadeOut(1)"},
        {play("bgm\\b.wav"), 514, 0, 1, "IPlayFadeB(1,bgm\\b.wav,100,200,-1,1)",
         "PlayFadeB(1,bgm\\b.wav,100,200,-1,1)"},
        {effect(1), 515, 0, -1, "IPlaySE(se\\door.wav,1.5,0,-2,1,1,0.5)",
         "PlaySE(se\\door.wav,1.500000,0.000000,-2.000000,1,1,0.500000)"},
        // Kind 0: no position passed, and the log leaves the scale out
        // although the engine gets it.
        {effect(0), 516, 0, 5, "IPlaySEB(se\\door.wav,null,null,null,0,1,0.5)", "PlaySEB(se\\door.wav,0,0,0,0,1)"},
        {effect(0), 515, 0, -1, "IPlaySE(se\\door.wav,null,null,null,0,1,0.5)", "PlaySE(se\\door.wav,0,0,0,0,1)"},
        {effect(2), 516, 0, 5, "IPlaySEB(se\\door.wav,1.5,0,-2,2,1,0.5)",
         "PlaySEB(se\\door.wav,1.500000,0.000000,-2.000000,2,1,0.500000)"},
        {play("bgm\\c.wav"), 517, 0, -1, "IPlayFadeEx(1,bgm\\c.wav,100,200,-1,1,750)",
         "PlayFadeEx(1,bgm\\c.wav,100,200,-1,1,750)"},
        {play("bgm\\d.wav"), 518, 0, 1, "IPlayFadeBEx(1,bgm\\d.wav,100,200,-1,1,750)",
         "PlayFadeBEx(1,bgm\\d.wav,100,200,-1,1,750)"},
        {play("bgm\\e.wav"), 519, 0, -1, "IPlay(1,bgm\\e.wav,100,200,-1,1)", "Play(1,bgm\\e.wav,100,200,-1,1)"},
        {play("bgm\\f.wav"), 520, 0, 1, "IPlayB(1,bgm\\f.wav,100,200,-1,1)", "PlayB(1,bgm\\f.wav,100,200,-1,1)"},
        {slots({0, 2500}), 530, 0, 1, "IFadeOutEx(0,2500)", "FadeOutEx(0,2500)"},
        {slots({1}), 531, 0, 1, "IPlayStop(1)", "PlayStop(1)"},
        {slots({1, 5000, 300}), 540, 0, 1, "IVolFade(1,5000,300)", "VolFade(1,5000,300)"},
        {[] {}, 545, 0, 0, "IStopAllSE()", "StopAllSE()"},
        {[] {}, 548, 3, 1, "IStopSE(3)", "StopSE(3)"},
        {[] {}, 548, 12, 0, "IStopSE(12)", "StopSE(12)"},
        {[] {}, 549, 1, 44100 + 4242, "IGetPos(1)", "GetPos(1)"},
        {[] {}, 550, 1200, 1, "ISetSEVol(1200)", "SetSEVol(1200)"},
        {[] {}, 551, -7, 1, "ISetBGMVol(-7)", "SetBGMVol(-7)"},
        {slots({12, 21}), 560, 0, 1, "ISetMem(12,21)", "SetMem(12,21)"},
        // The rolloff in slot 9 goes first.
        {[&] {
             floats({1, 2, 3, 4, 5, 6, 7, 8, 9})();
             s.SlotF(9, 0.25f);
         },
         565, 0, 0, "ISetListen(0.25,1,2,3,4,5,6,7,8,9)",
         "SetListen(0.250000,1.000000,2.000000,3.000000,4.000000,5.000000,6.000000,7.000000,8.000000,9.000000)"},
        {[&] {
             floats({0, 1.5f, -2, 3, 0.5f, 0, -0.25f})();
             s.Slot(0, 23);
         },
         615, 0, 1, "ISetSEPos(23,1.5,-2,3,0.5,0,-0.25)",
         "SetSEPos(23,1.500000,-2.000000,3.000000,0.500000,0.000000,-0.250000)"},
    };
    std::vector<std::string> calls = {"IInit(" + std::to_string(game) + ")", "MixOpen()"};
    std::vector<std::string> log = {Cp932(kLogStartUtf8), "Init(" + std::to_string((int32_t)game) + ")",
                                    "# engine loaded; sound names resolve in " + s.data};
    for (const Case& c : cases) {
        c.setup();
        EXPECT_EQ(s.Cmd(c.code, c.lParam), c.result) << c.call;
        calls.push_back(c.call);
        log.push_back(c.log);
    }
    // Codes outside the table and slot writes answer 0 and call nothing.
    for (int code : {0, 511, 521, 529, 546, 1023, 1026, 70000}) EXPECT_EQ(s.Cmd(code, 9), 0) << code;
    EXPECT_EQ(s.Calls(), calls);
    EXPECT_EQ(Lines(s.LogPath()), log);
}

TEST(ToneHost, TextAreaEdges) {
    Server s("standin");
    s.CreateLog();
    ASSERT_TRUE(s.Start());
    uint32_t game = ToneHost_CreateWindow("Game", 1);
    ASSERT_EQ(s.Cmd(TONEHOST_INIT, (int32_t)game), 1);
    auto lastCall = [&] { return s.Calls().back(); };
    auto lastLog = [&] { return Lines(s.LogPath()).back(); };
    s.Slot(0, 4);  // a loop flag the effect commands read from slot 0
    s.Slot(4, 0);

    // A name sent without its NUL runs into the rest of the previous one
    // ("se\" overwritten by "abc").
    s.Text("se\\long_name.wav");
    ToneHost_SendBytes(s.window, "abc", 3);
    s.Cmd(TONEHOST_PLAYSE);
    EXPECT_EQ(lastCall(), "IPlaySE(abclong_name.wav,null,null,null,0,4,0)");

    // A block longer than the text area is cut to its 1024 bytes and touches
    // nothing else; the name read from a full area ends at the area's end.
    std::string big(3000, 'b');
    EXPECT_EQ(ToneHost_SendBytes(s.window, big.data(), (uint32_t)big.size()), 0);
    s.Cmd(TONEHOST_PLAYSE);
    EXPECT_EQ(lastCall(), "IPlaySE(" + std::string(1024, 'b') + ",null,null,null,0,4,0)");
    // The log line, far beyond 256 bytes, is written whole.
    EXPECT_EQ(lastLog(), "PlaySE(" + std::string(1024, 'b') + ",0,0,0,0,4)");

    // Slot 511 is the text area's last four bytes; 512 is a command.
    s.Text(std::string(1023, 'a').c_str());
    int32_t wxyz;
    memcpy(&wxyz, "WXYZ", 4);
    s.Slot(511, wxyz);
    s.Cmd(TONEHOST_PLAYSE);
    EXPECT_EQ(lastCall(), "IPlaySE(" + std::string(1020, 'a') + "WXYZ,null,null,null,0,4,0)");

    // A null record or data pointer changes nothing.
    s.Text("se\\x.wav");
    EXPECT_EQ(SendMessageA(Window_FromValue(s.window), WM_COPYDATA, 0, 0), 0);
    COPYDATASTRUCT none = {0, 10, nullptr};
    EXPECT_EQ(SendMessageA(Window_FromValue(s.window), WM_COPYDATA, 0, (LPARAM)&none), 0);
    s.Cmd(TONEHOST_PLAYSE);
    EXPECT_EQ(lastCall(), "IPlaySE(se\\x.wav,null,null,null,0,4,0)");
}

TEST(ToneHost, RegistrationOfTheGamesWindow) {
    Server s("standin");
    s.CreateLog();
    ASSERT_TRUE(s.Start());
    uint32_t a = ToneHost_CreateWindow("A", 1);
    uint32_t b = ToneHost_CreateWindow("B", 1);

    // Before 1024: no engine, every command 0 and nothing logged.
    s.Slot(0, 0);
    EXPECT_EQ(s.Cmd(TONEHOST_PLAYSTOP), 0);
    EXPECT_EQ(s.Cmd(TONEHOST_GETPOS, 0), 0);
    EXPECT_FALSE(fs::exists(s.record));
    EXPECT_EQ(Lines(s.LogPath()), std::vector<std::string>{Cp932(kLogStartUtf8)});

    EXPECT_EQ(s.Cmd(TONEHOST_INIT, (int32_t)a), 1);
    EXPECT_EQ(s.Cmd(TONEHOST_INIT, (int32_t)a), 1);  // no second IInit
    EXPECT_EQ(s.Cmd(TONEHOST_INIT, (int32_t)b), 0);  // another game's window, told why
    EXPECT_NE(Read(s.err).find("tonehost: Init(" + std::to_string((int32_t)b) +
                               ") refused: the server serves the game window " + std::to_string((int32_t)a)),
              std::string::npos)
        << Read(s.err);
    EXPECT_EQ(s.Cmd(TONEHOST_SETCLIENT, (int32_t)b), 0);
    EXPECT_EQ(s.Cmd(TONEHOST_INIT, (int32_t)b), 1);  // now b's, still no IInit
    EXPECT_EQ(s.Calls(), (std::vector<std::string>{"IInit(" + std::to_string(a) + ")", "MixOpen()"}));
    EXPECT_EQ(Lines(s.LogPath()).size(), 4u);  // start, Init, engine loaded, refusal

    // The server watches b now: a hidden does not end it, b hidden does.
    ToneHost_SetVisible(a, 0);
    for (int i = 0; i < 250; i++) s.Slot(7, i);
    EXPECT_FALSE(s.Ended(100));
    ToneHost_SetVisible(b, 0);
    for (int i = 0; i < 201 && !s.Ended(0); i++) s.Slot(7, i);
    int code = -1;
    ASSERT_TRUE(s.Ended(5000, &code));
    EXPECT_EQ(code, 0);
    // The engine is closed and released on the way out.
    std::vector<std::string> calls = s.Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[2], "MixClose()");
    EXPECT_EQ(calls[3], "IRelease()");
}

TEST(ToneHost, AutoExitAndTheExitGuard) {
    struct Case {
        const char* what;
        bool disableAutoExit;
        bool destroyGame;  // else hide it
    };
    for (Case c : {Case{"game window gone", false, true}, Case{"game window hidden", false, false},
                   Case{"auto-exit off", true, true}}) {
        SCOPED_TRACE(c.what);
        Server s("standin");
        ASSERT_TRUE(s.Start());
        uint32_t game = ToneHost_CreateWindow(Cp932("ゲーム").c_str(), 1);
        ASSERT_EQ(s.Cmd(TONEHOST_INIT, (int32_t)game), 1);

        // Exit while the game's window is open: refused, naming the game.
        ToneHost_MenuItem(s.window, TONEHOST_ITEM_EXIT);
        EXPECT_FALSE(s.Ended(100));
        EXPECT_NE(Read(s.err).find("確認: \"ゲーム\"が起動中は終了できません。 [OK]"), std::string::npos)
            << Read(s.err);

        if (c.disableAutoExit) ToneHost_MenuItem(s.window, TONEHOST_ITEM_AUTOEXIT);
        if (c.destroyGame)
            ToneHost_DestroyWindow(game);
        else
            ToneHost_SetVisible(game, 0);
        // Within 201 messages of the loop.
        for (int i = 0; i < 205 && !s.Ended(0); i++) s.Slot(8, i);
        if (!c.disableAutoExit) {
            EXPECT_TRUE(s.Ended(5000));
            continue;
        }
        EXPECT_FALSE(s.Ended(300));
        // Exit now succeeds: the game's window is gone.
        ToneHost_MenuItem(s.window, TONEHOST_ITEM_EXIT);
        ASSERT_TRUE(s.Ended(5000));
        // Through the window's destruction: released, then unloaded.
        std::vector<std::string> calls = s.Calls();
        std::vector<std::string> tail(calls.end() - 3, calls.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"IRelease()", "MixClose()", "IRelease()"}));
    }
}

TEST(ToneHost, NoClientNeverAutoExitsAndExitsAtOnce) {
    Server s("standin");
    ASSERT_TRUE(s.Start());
    for (int i = 0; i < 300; i++) s.Slot(1, i);
    EXPECT_FALSE(s.Ended(100));
    ToneHost_MenuItem(s.window, TONEHOST_ITEM_EXIT);
    EXPECT_TRUE(s.Ended(5000));
    EXPECT_FALSE(fs::exists(s.record));  // the engine was never loaded
}

TEST(ToneHost, SecondInstanceLeavesTheFirstAlone) {
    Server s("standin");
    ASSERT_TRUE(s.Start());
    pid_t second = s.Spawn();
    int code = -1;
    ASSERT_TRUE(ProcessEnded(second, 5000, &code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ToneHost_FindServer(), s.window);
    uint32_t game = ToneHost_CreateWindow("Game", 1);
    EXPECT_EQ(s.Cmd(TONEHOST_INIT, (int32_t)game), 1);
    // A server that was killed leaves no lock behind.
    kill(s.pid, SIGKILL);
    ASSERT_TRUE(s.Ended(5000));
    EXPECT_TRUE(s.Start());
}

TEST(ToneHost, LogOnlyWhenAskedFor) {
    Server s("standin");
    ASSERT_TRUE(s.Start());
    uint32_t game = ToneHost_CreateWindow("Game", 1);
    ASSERT_EQ(s.Cmd(TONEHOST_INIT, (int32_t)game), 1);
    s.Slot(0, 0);
    s.Cmd(TONEHOST_PLAYSTOP);
    EXPECT_FALSE(fs::exists(s.LogPath()));  // absent at start: nothing created

    // The tray menu shows the state; "Log出力" turns it on with no start line.
    SendMessageA(Window_FromValue(s.window), 0x8064, 1, WM_RBUTTONDOWN);
    EXPECT_NE(Read(s.err).find("menu: [x] 自動終了(&M) Log出力 ﾊﾞｰｼﾞｮﾝ情報(&V) 終了(&X)"), std::string::npos)
        << Read(s.err);
    ToneHost_MenuItem(s.window, TONEHOST_ITEM_LOG);
    s.Cmd(TONEHOST_PLAYSTOP);
    EXPECT_EQ(Lines(s.LogPath()), std::vector<std::string>{"PlayStop(0)"});
    // Deleting the file while logging does not stop it.
    fs::remove(s.LogPath());
    s.Cmd(TONEHOST_FADEOUT);
    EXPECT_EQ(Lines(s.LogPath()), std::vector<std::string>{"FadeOut(0)"});

    ToneHost_MenuItem(s.window, TONEHOST_ITEM_AUTOEXIT);
    SendMessageA(Window_FromValue(s.window), 0x8064, 1, WM_LBUTTONDOWN);
    EXPECT_NE(Read(s.err).find("menu: 自動終了(&M) [x] Log出力"), std::string::npos) << Read(s.err);
    // Other tray notifications show nothing.
    SendMessageA(Window_FromValue(s.window), 0x8064, 2, WM_LBUTTONDOWN);
    SendMessageA(Window_FromValue(s.window), 0x8064, 1, 0x200);
    ToneHost_MenuItem(s.window, TONEHOST_ITEM_ABOUT);
    std::string err = Read(s.err);
    size_t menus = 0;
    for (size_t at = err.find("menu:"); at != std::string::npos; at = err.find("menu:", at + 1)) menus++;
    EXPECT_EQ(menus, 2u);
    EXPECT_NE(err.find("ﾊﾞｰｼﾞｮﾝ情報: Corvane Common Sound Ver.4.00"), std::string::npos) << err;
}

TEST(ToneHost, EngineMissingOrOfAnotherVersion) {
    {
        Server s("");
        s.CreateLog();
        ASSERT_TRUE(s.Start());
        uint32_t game = ToneHost_CreateWindow("Game", 1);
        EXPECT_EQ(s.Cmd(TONEHOST_INIT, (int32_t)game), 1);  // registered all the same
        s.Slot(0, 0);
        EXPECT_EQ(s.Cmd(TONEHOST_PLAYSTOP), 0);
        // Said on standard error and in the log, naming what is missing.
        std::string missing = "cannot load the engine: " + s.bin + "/tonecore.so: cannot open shared object file";
        EXPECT_NE(Read(s.err).find("tonehost: " + missing), std::string::npos) << Read(s.err);
        // The next 1024 tries again, and finds it now; and says where names
        // are looked for.
        s.InstallEngine("standin");
        EXPECT_EQ(s.Cmd(TONEHOST_INIT, (int32_t)game), 1);
        EXPECT_EQ(s.Cmd(TONEHOST_PLAYSTOP), 1);
        std::string loaded = "engine loaded; sound names resolve in " + s.data;
        EXPECT_NE(Read(s.err).find("tonehost: " + loaded + "\n"), std::string::npos) << Read(s.err);
        std::string id = std::to_string((int32_t)game);
        std::vector<std::string> log = Lines(s.LogPath());
        ASSERT_EQ(log.size(), 6u);
        EXPECT_EQ(log[0], Cp932(kLogStartUtf8));
        EXPECT_EQ(log[1], "Init(" + id + ")");
        EXPECT_EQ(log[2].rfind("# " + missing, 0), 0u) << log[2];
        EXPECT_EQ(log[3], "Init(" + id + ")");
        EXPECT_EQ(log[4], "# " + loaded);
        EXPECT_EQ(log[5], "PlayStop(0)");
    }
    {
        Server s("standin_old");
        ASSERT_TRUE(s.Start());
        uint32_t game = ToneHost_CreateWindow("Game", 1);
        EXPECT_EQ(s.Cmd(TONEHOST_INIT, (int32_t)game), 1);
        EXPECT_NE(Read(s.err).find("エラー: ライブラリのバージョンが一致しません [OK]\n"), std::string::npos)
            << Read(s.err);
        s.Slot(0, 1);
        EXPECT_EQ(s.Cmd(TONEHOST_PLAYSTOP), 1);  // what exists keeps working
        EXPECT_EQ(s.Cmd(TONEHOST_SETSEPOS), 0);
        EXPECT_EQ(s.Calls().back(), "IPlayStop(1)");
    }
}

TEST(ToneHost, PlaysThroughTheRealEngine) {
    Server s("real");
    // Half a second of a 441 Hz tone at 44100 Hz: 100 samples per period.
    std::vector<int16_t> pcm(2 * 22050);
    for (size_t i = 0; i < pcm.size() / 2; i++)
        pcm[2 * i] = pcm[2 * i + 1] = (int16_t)(12000 * std::sin(2 * M_PI * (double)i / 100.0));
    fs::create_directories(s.data + "/bgm");
    WriteBytes(s.data + "/bgm/tone.wav", PcmWavImage(pcm, 2, 44100));
    std::string out = s.root + "/out.wav";
    ASSERT_TRUE(s.Start({"TONE_AUDIO=wav:" + out}));
    uint32_t game = ToneHost_CreateWindow("Game", 1);
    ASSERT_EQ(s.Cmd(TONEHOST_INIT, (int32_t)game), 1);
    s.Text("bgm\\tone.wav");
    for (int i : {0, 1, 2, 4}) s.Slot(i, 0);
    s.Slot(3, -1);
    EXPECT_EQ(s.Cmd(TONEHOST_PLAYB), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ToneHost_DestroyWindow(game);
    ToneHost_MenuItem(s.window, TONEHOST_ITEM_EXIT);
    ASSERT_TRUE(s.Ended(5000));

    Bytes wav = ReadBytes(out);
    ASSERT_GT(wav.size(), 44u + 4 * 22050);
    std::vector<int16_t> mix = Samples(wav, 44);
    // The tone is in the mix, whole: find where it starts (its first sample
    // is 0, its second is not) and compare.
    size_t start = 0;
    while (start < mix.size() / 2 && mix[2 * start] == 0) start++;
    ASSERT_GT(start, 0u);
    start--;
    ASSERT_LT(start + 22050, mix.size() / 2);
    size_t equal = 0;
    for (size_t i = 0; i < 22050; i++) equal += mix[2 * (start + i)] == pcm[2 * i];
    EXPECT_GE(equal, 22000u);
}

TEST(ToneCtl, SessionSendsWhatAGameSends) {
    Server s("standin");
    s.CreateLog();
    ASSERT_TRUE(s.Start());
    std::string input = s.root + "/session.txt";
    std::ofstream(input) << "Init()\n"
                            "PlayB(0,bgm\\town.wav,0,211680,-1,1)\n"
                            "PlaySE(se\\door.wav,1.5,0,-2,1,0,1)\n"
                            "PlaySE(se\\door.wav,0,0,0,0,0)\n"
                            "SetListen(0.5,1,2,3,0,0,1,0,1,0)\n"
                            "GetPos(1)\n"
                            "Release()\n"
                            "PlayB(0,unclosed\n"
                            "slot 1 1.5\n"
                            "slot 2 0.0\n"
                            "slot 3 -7.0\n"
                            "slot 0 0\n"
                            "slot 4 1\n"
                            "code 531\n"
                            "text 効果\\音.wav\n"
                            "code 516\n"
                            "title ゲーム\n"
                            "client\n"
                            "wait 10\n"
                            "hide\n";
    std::string out;
    // Lines failed ("!"): the session fails.
    EXPECT_EQ(RunCommand(std::string(TONE_BUILD_DIR) + "/tonectl session --title Game < " + input, &out), 1);
    EXPECT_EQ(out,
              "= 1\n= 1\n= -1\n= -1\n= 0\n= 48342\n"
              "! the server has no command for Release\n"
              "! expected <Call>(<args>) or end\n"
              "= 0\n= 0\n= 0\n= 0\n= 0\n= 1\n= 0\n= 5\n= 1\n= 0\n= 0\n= 1\n");
    std::vector<std::string> calls = s.Calls();
    ASSERT_EQ(calls.size(), 9u);
    EXPECT_EQ(calls[2], "IPlayB(0,bgm\\town.wav,0,211680,-1,1)");
    EXPECT_EQ(calls[3], "IPlaySE(se\\door.wav,1.5,0,-2,1,0,1)");
    EXPECT_EQ(calls[4], "IPlaySE(se\\door.wav,null,null,null,0,0,1)");
    EXPECT_EQ(calls[5], "ISetListen(0.5,1,2,3,0,0,1,0,1,0)");
    EXPECT_EQ(calls[6], "IGetPos(1)");
    EXPECT_EQ(calls[7], "IPlayStop(0)");
    // The scale is still the 1 that the SetListen's slot 5 left.
    EXPECT_EQ(calls[8], "IPlaySEB(" + Cp932("効果\\音.wav") + ",1.5,0,-7,1,0,1)");
    // Every line answered: it succeeds. Init() refused (another game holds
    // the server): it fails.
    std::string good = s.root + "/good.txt";
    std::ofstream(good) << "PlayStop(0)\nslot 1 2\nGetPos(0)\n";
    EXPECT_EQ(RunCommand(std::string(TONE_BUILD_DIR) + "/tonectl session < " + good, &out), 0) << out;
    EXPECT_EQ(out, "= 1\n= 0\n= 4242\n");
    std::string second = s.root + "/second.txt";
    std::ofstream(second) << "Init()\nPlayStop(0)\n";
    EXPECT_EQ(RunCommand(std::string(TONE_BUILD_DIR) + "/tonectl session < " + second, &out), 1) << out;
    EXPECT_EQ(out, "= 0\n= 1\n");
    kill(s.pid, SIGKILL);
    ASSERT_TRUE(s.Ended(5000));
    EXPECT_EQ(RunCommand(std::string(TONE_BUILD_DIR) + "/tonectl session < " + input, &out), 1);
    EXPECT_EQ(out.substr(0, out.find('\n')), "! no server is running");
}

TEST(ToneCtl, StartAndStop) {
    // tonectl starts the tonehost beside it, by its path as it is: a quote
    // in it means nothing to anyone.
    Server s("standin", "bin-it's");
    fs::copy_file(std::string(TONE_BUILD_DIR) + "/tonectl", s.bin + "/tonectl");
    fs::copy_file(std::string(TONE_BUILD_DIR) + "/server/libtonehost_client.so", s.bin + "/libtonehost_client.so");
    std::string ctl = "\"" + s.bin + "/tonectl\"";
    std::string out;
    EXPECT_EQ(RunCommand(ctl + " stop", &out), 1);
    EXPECT_EQ(out, "tonectl: no server is running\n");
    EXPECT_EQ(RunCommand(ctl + " start", &out), 0) << out;
    uint32_t server = ToneHost_FindServer();
    ASSERT_NE(server, 0u);
    EXPECT_EQ(RunCommand(ctl + " start", &out), 0);  // one runs: nothing more
    EXPECT_EQ(ToneHost_FindServer(), server);
    // A game's window open: Exit is refused.
    uint32_t game = ToneHost_CreateWindow("Game", 1);
    ASSERT_EQ(ToneHost_Command(server, TONEHOST_INIT, (int32_t)game), 1);
    EXPECT_EQ(RunCommand(ctl + " stop", &out), 1);
    ToneHost_SetVisible(game, 0);
    EXPECT_EQ(RunCommand(ctl + " stop", &out), 0) << out;
    EXPECT_FALSE(ToneHost_IsWindow(server));
}

TEST(ToneHost, HelpAndVersionStartNoServer) {
    Server s("standin");
    std::string out;
    EXPECT_EQ(RunCommand(s.bin + "/tonehost --help", &out), 0);
    EXPECT_EQ(out.rfind("Usage: tonehost", 0), 0u) << out;
    EXPECT_EQ(RunCommand(s.bin + "/tonehost --version", &out), 0);
    EXPECT_EQ(out, "tonehost 0.1\n");
    EXPECT_EQ(RunCommand(s.bin + "/tonehost --hlep", &out), 1);
    EXPECT_EQ(out, "tonehost: unknown option --hlep (see --help)\n");
    EXPECT_EQ(ToneHost_FindServer(), 0u);

    // Every program tells the one version (patchpack's --version is the
    // update's own).
    std::string build = TONE_BUILD_DIR;
    for (const char* tool : {"tonecat", "tonerun", "tonepack", "toneseal", "toneenc", "tonempeg", "toneregistry"}) {
        EXPECT_EQ(RunCommand(build + "/tools/" + tool + " --version", &out), 0) << tool;
        EXPECT_EQ(out, std::string(tool) + " 0.1\n");
    }
    EXPECT_EQ(RunCommand(build + "/tonectl --version", &out), 0);
    EXPECT_EQ(out, "tonectl 0.1\n");
}

TEST(ToneHost, RefusesAWindowFolderThatIsNotTheUsersOwn) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;  // makes <dir>/tone
    };
    const Case cases[] = {
        {"a link to a folder",
         [](const std::string& d) {
             fs::create_directory(d + "/elsewhere");
             chmod((d + "/elsewhere").c_str(), 0700);
             fs::create_directory_symlink(d + "/elsewhere", d + "/tone");
         }},
        {"open to everyone",
         [](const std::string& d) {
             fs::create_directory(d + "/tone");
             chmod((d + "/tone").c_str(), 0777);
         }},
        {"a file", [](const std::string& d) { std::ofstream(d + "/tone") << "x"; }},
        {"another user's",
         [](const std::string& d) {
             fs::create_directory(d + "/tone");
             chmod((d + "/tone").c_str(), 0700);
             if (chown((d + "/tone").c_str(), 65534, 65534) != 0) fs::remove(d + "/tone");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Server s("standin");
        std::string runtime = s.root + "/runtime";
        fs::create_directory(runtime);
        c.make(runtime);
        if (!fs::exists(fs::symlink_status(runtime + "/tone"))) continue;  // chown needs root
        s.pid = s.Spawn({"XDG_RUNTIME_DIR=" + runtime});
        int code = -1;
        ASSERT_TRUE(s.Ended(5000, &code));
        EXPECT_EQ(code, 1);
        EXPECT_EQ(Read(s.err),
                  "tonehost: cannot start: the folder " + runtime + "/tone is not the user's own with mode 0700\n");
        // The game's side says the same.
        std::string out;
        EXPECT_EQ(RunCommand("XDG_RUNTIME_DIR=" + runtime + " " + TONE_BUILD_DIR + "/tonectl start", &out), 1);
        EXPECT_EQ(out, "tonectl: the folder " + runtime + "/tone is not the user's own with mode 0700\n");
    }
}

TEST(ToneHost, LoadsItsEngineFromAFolderWithNoCodePage932Name) {
    Server s("standin", "bin-\u00e9t\u00e9");  // é has no code page 932 form
    ASSERT_TRUE(s.Start());
    uint32_t game = ToneHost_CreateWindow("Game", 1);
    EXPECT_EQ(s.Cmd(TONEHOST_INIT, (int32_t)game), 1);
    s.Slot(0, 1);
    EXPECT_EQ(s.Cmd(TONEHOST_PLAYSTOP), 1);
    EXPECT_EQ(s.Calls(),
              (std::vector<std::string>{"IInit(" + std::to_string(game) + ")", "MixOpen()", "IPlayStop(1)"}));
}

// On a terminal (tmux, as a person uses it): the tray menu is on the screen
// while the game's calls go on, and a choice closes it.
TEST(ToneHost, TrayMenuOnATerminalNeverHoldsTheGame) {
    Server s("standin");
    // The tmux server's socket lies in the scratch folder, which goes with it.
    std::string tmux = "TMUX_TMPDIR=" + s.root + " tmux -L tray ";
    struct KillTmux {
        std::string tmux;
        ~KillTmux() { RunCommand(tmux + "kill-server"); }
    } killTmux{tmux};
    std::string command = "cd " + s.data + " && env XDG_RUNTIME_DIR=" + UsePrivateRuntimeDir() +
                          " TONE_DRIVE_C=" + s.driveC + " TONE_STANDIN_LOG=" + s.record +
                          " TONE_AUDIO=null LANG=C.UTF-8 LC_ALL=C.UTF-8 " + s.bin + "/tonehost; sleep 60";
    ASSERT_EQ(RunCommand(tmux + "-u -f /dev/null new-session -d -x 100 -y 40 \"" + command + "\""), 0);
    std::string screen;
    auto shown = [&](const std::string& what) {
        RunCommand(tmux + "capture-pane -p -S -100", &screen);
        size_t count = 0;
        for (size_t at = screen.find(what); at != std::string::npos; at = screen.find(what, at + 1)) count++;
        return count;
    };
    ASSERT_TRUE(WaitFor([&] { return shown("Press Enter for the menu.") == 1; })) << screen;
    ASSERT_TRUE(WaitFor([&] { return (s.window = ToneHost_FindServer()) != 0; }));
    uint32_t game = ToneHost_CreateWindow("Game", 1);
    ASSERT_EQ(s.Cmd(TONEHOST_INIT, (int32_t)game), 1);

    RunCommand(tmux + "send-keys Enter");
    ASSERT_TRUE(WaitFor([&] { return shown("Item number (Enter: none):") == 1; })) << screen;
    // The menu waits for its answer; the game does not.
    s.Slot(0, 0);
    auto call = std::async(std::launch::async, [&] { return s.Cmd(TONEHOST_PLAYSTOP); });
    bool answered = call.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    if (!answered) RunCommand(tmux + "send-keys Enter");  // lets a server that waits go on
    EXPECT_TRUE(answered) << "a game's call waited for the menu";
    EXPECT_EQ(call.get(), 1);

    // "Log出力" chosen: the log goes on, and the menu is gone.
    RunCommand(tmux + "send-keys 2 Enter");
    EXPECT_TRUE(WaitFor([&] {
        s.Cmd(TONEHOST_PLAYSTOP);
        return fs::exists(s.LogPath());
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(shown("Item number (Enter: none):"), 1u) << screen;
    // Opened again it shows the new state; Enter alone closes it.
    RunCommand(tmux + "send-keys Enter");
    ASSERT_TRUE(WaitFor([&] { return shown("Item number (Enter: none):") == 2; })) << screen;
    EXPECT_EQ(shown(" 2) [x] Log出力"), 1u) << screen;
    RunCommand(tmux + "send-keys Enter");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(shown("Item number (Enter: none):"), 2u) << screen;
    EXPECT_EQ(s.Cmd(TONEHOST_PLAYSTOP), 1);

    // Exit refused while the game runs: the box is shown, the loop goes on.
    RunCommand(tmux + "send-keys Enter");
    ASSERT_TRUE(WaitFor([&] { return shown("Item number (Enter: none):") == 3; })) << screen;
    RunCommand(tmux + "send-keys 4 Enter");
    EXPECT_TRUE(WaitFor([&] { return shown("== 確認 ==") == 1; })) << screen;
    EXPECT_EQ(s.Cmd(TONEHOST_PLAYSTOP), 1);
    ToneHost_DestroyWindow(game);
    ToneHost_MenuItem(s.window, TONEHOST_ITEM_EXIT);
    EXPECT_TRUE(WaitFor([&] { return !ToneHost_IsWindow(s.window); }));
}
