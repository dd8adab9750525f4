// A game as the sound server meets it on Windows: it finds the server's
// window with FindWindowA, registers a window of its own with command 1024,
// and gives every command as a game does, with SendMessageA: slot writes,
// the name in a WM_COPYDATA, then the code. It checks each result, the calls
// the stand-in engine recorded (TONE_STANDIN_LOG) and the call log
// "c:\sound.log" byte for byte, then a second server start and the server's
// end with the game's window. Only the system's headers and the protocol's
// public numbers are used, as a game's code would. Exit 0 when all held.
//
//   game_client   (tonehost.exe beside it, started with c:\sound.log present,
//                 in this program's current folder)
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "include/tonehost_client.h"

namespace {

int g_failures = 0;

void Fail(const std::string& what) {
    printf("FAILED: %s\n", what.c_str());
    fflush(stdout);
    g_failures++;
}

void Expect(bool held, const std::string& what) {
    if (!held) Fail(what);
}

HWND g_server;

LRESULT Send(UINT msg, WPARAM wParam, LPARAM lParam) { return SendMessageA(g_server, msg, wParam, lParam); }
void Slot(int n, int32_t v) { Send(WM_USER, (WPARAM)n, (LPARAM)v); }
void SlotF(int n, float v) {
    int32_t bits;
    memcpy(&bits, &v, 4);
    Slot(n, bits);
}
void Bytes(const void* data, DWORD size) {
    COPYDATASTRUCT cds = {0, size, const_cast<void*>(data)};
    Send(WM_COPYDATA, 0, (LPARAM)&cds);
}
void Text(const char* text) { Bytes(text, (DWORD)strlen(text) + 1); }
int32_t Cmd(int code, int32_t lParam = 0) { return (int32_t)Send(WM_USER, (WPARAM)code, (LPARAM)lParam); }

std::string ReadFile(const char* path, const char* mode) {
    std::string out;
    FILE* f = fopen(path, mode);
    if (!f) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    fclose(f);
    return out;
}

std::vector<std::string> Split(const std::string& text, const std::string& end) {
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t next; (next = text.find(end, at)) != std::string::npos; at = next + end.size())
        lines.push_back(text.substr(at, next - at));
    if (at < text.size()) lines.push_back(text.substr(at) + " (no line end)");
    return lines;
}

void ExpectLines(const std::vector<std::string>& actual, const std::vector<std::string>& expected, const char* what) {
    if (actual == expected) return;
    Fail(std::string(what) + " differ");
    for (size_t i = 0; i < actual.size() || i < expected.size(); i++) {
        const char* got = i < actual.size() ? actual[i].c_str() : "(none)";
        const char* want = i < expected.size() ? expected[i].c_str() : "(none)";
        printf("  %s\n    got:  %s\n    want: %s\n", strcmp(got, want) == 0 ? "  " : "!=", got, want);
    }
}

LRESULT CALLBACK GameProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

HWND CreateGameWindow(const char* title) {
    return CreateWindowExA(0, "TONEGAME", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 320, 200, nullptr, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
}

// Runs what is posted to the game's windows while it waits.
void Pump(DWORD ms) {
    DWORD start = GetTickCount();
    do {
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
        Sleep(10);
    } while (GetTickCount() - start < ms);
}

std::string Decimal(int64_t v) { return std::to_string(v); }

}  // namespace

int main() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = GameProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "TONEGAME";
    if (!RegisterClassA(&wc)) return Fail("RegisterClassA"), 1;

    for (int i = 0; i < 300 && !(g_server = FindWindowA("TONEHOST", "ToneHost")); i++) Sleep(100);
    if (!g_server) return Fail("no window of class TONEHOST titled ToneHost"), 1;
    char record[MAX_PATH] = "";
    if (!GetEnvironmentVariableA("TONE_STANDIN_LOG", record, sizeof record)) return Fail("TONE_STANDIN_LOG unset"), 1;
    char folder[MAX_PATH];
    GetCurrentDirectoryA(sizeof folder, folder);

    HWND game = CreateGameWindow("Game");
    HWND other = CreateGameWindow("Other");
    if (!game || !other) return Fail("CreateWindowExA"), 1;
    const int32_t gameValue = (int32_t)(intptr_t)game, otherValue = (int32_t)(intptr_t)other;

    // Before registration no engine: a command answers 0 and calls nothing.
    Slot(0, 0);
    Expect(Cmd(TONEHOST_PLAYSTOP) == 0, "PlayStop before 1024 answers 0");
    Expect(Cmd(TONEHOST_INIT, gameValue) == 1, "1024 from the game answers 1");
    Expect(Cmd(TONEHOST_INIT, gameValue) == 1, "1024 again answers 1");

    std::vector<std::string> calls = {"IInit(" + Decimal((uint32_t)gameValue) + ")", "MixOpen()"};
    std::vector<std::string> log = {"\x81\x9a\x81\x9a\x81\x9aLOG-Start!!---------------",
                                    "Init(" + Decimal(gameValue) + ")",
                                    std::string("# engine loaded; sound names resolve in ") + folder};

    struct Case {
        int setup;  // 0 none, 1 music, 2 effect of kind 1, 3 effect of kind 0, 4 slots 1, 100, 200
        int code;
        int32_t lParam;
        int32_t result;
        const char* call;
        const char* line;
    };
    const Case cases[] = {
        {1, 512, 0, -1, "IPlayFade(1,bgm\\a.wav,100,200,-1,1)", "PlayFade(1,bgm\\a.wav,100,200,-1,1)"},
        {1, 520, 0, 1, "IPlayB(1,bgm\\a.wav,100,200,-1,1)", "PlayB(1,bgm\\a.wav,100,200,-1,1)"},
        {1, 518, 0, 1, "IPlayFadeBEx(1,bgm\\a.wav,100,200,-1,1,750)", "PlayFadeBEx(1,bgm\\a.wav,100,200,-1,1,750)"},
        {2, 515, 0, -1, "IPlaySE(se\\door.wav,1.5,0,-2,1,1,0.5)",
         "PlaySE(se\\door.wav,1.500000,0.000000,-2.000000,1,1,0.500000)"},
        // Kind 0: no position passed, and the line leaves the scale out.
        {3, 516, 0, 5, "IPlaySEB(se\\door.wav,null,null,null,0,1,0.5)", "PlaySEB(se\\door.wav,0,0,0,0,1)"},
        {4, 540, 0, 1, "IVolFade(1,100,200)", "VolFade(1,100,200)"},
        {0, 548, 3, 1, "IStopSE(3)", "StopSE(3)"},
        {0, 549, 1, 44100 + 4242, "IGetPos(1)", "GetPos(1)"},
        {0, 551, -7, 1, "ISetBGMVol(-7)", "SetBGMVol(-7)"},
    };
    for (const Case& c : cases) {
        if (c.setup == 1) {
            Text("bgm\\a.wav");
            const int32_t values[] = {1, 100, 200, -1, 1, 750};
            for (int i = 0; i < 6; i++) Slot(i, values[i]);
        } else if (c.setup == 2 || c.setup == 3) {
            Text("se\\door.wav");
            Slot(0, 1);
            SlotF(1, 1.5f);
            SlotF(2, 0.0f);
            SlotF(3, -2.0f);
            Slot(4, c.setup == 2 ? 1 : 0);
            SlotF(5, 0.5f);
        } else if (c.setup == 4) {
            Slot(0, 1);
            Slot(1, 100);
            Slot(2, 200);
        }
        int32_t result = Cmd(c.code, c.lParam);
        Expect(result == c.result, std::string(c.call) + " answers " + Decimal(c.result) + ", got " + Decimal(result));
        calls.push_back(c.call);
        log.push_back(c.line);
    }
    // SetListen: the rolloff in slot 9 goes first.
    for (int i = 0; i < 9; i++) SlotF(i, (float)(i + 1));
    SlotF(9, 0.25f);
    Cmd(565);
    calls.push_back("ISetListen(0.25,1,2,3,4,5,6,7,8,9)");
    log.push_back(
        "SetListen(0.250000,1.000000,2.000000,3.000000,4.000000,5.000000,6.000000,7.000000,8.000000,9.000000)");
    // Codes outside the table and slot writes answer 0 and call nothing.
    for (int code : {0, 511, 521, 1023, 1026, 70000}) Expect(Cmd(code, 9) == 0, "code " + Decimal(code) + " answers 0");

    // The text area: a name sent without its NUL ends with the rest of the
    // one before; a block longer than the area is cut to it.
    Slot(0, 1);
    SlotF(5, 0.5f);
    Text("se\\long_name.wav");
    Bytes("se\\x", 4);
    Slot(4, 0);
    Cmd(TONEHOST_PLAYSE);
    calls.push_back("IPlaySE(se\\xong_name.wav,null,null,null,0,1,0.5)");
    log.push_back("PlaySE(se\\xong_name.wav,0,0,0,0,1)");
    std::string big(1100, 'a');
    Bytes(big.data(), (DWORD)big.size());
    Cmd(TONEHOST_PLAYSE);
    calls.push_back("IPlaySE(" + std::string(1024, 'a') + ",null,null,null,0,1,0.5)");
    log.push_back("PlaySE(" + std::string(1024, 'a') + ",0,0,0,0,1)");
    // A record without data is ignored. (One with no record at all cannot
    // reach another process: the system refuses it in the sender.)
    COPYDATASTRUCT none = {0, 10, nullptr};
    Expect(Send(WM_COPYDATA, 0, (LPARAM)&none) == 0, "WM_COPYDATA without data answers 0");
    Cmd(TONEHOST_PLAYSE);
    calls.push_back(calls.back());
    log.push_back(log.back());

    // Another window: refused while the game is registered, then made the
    // client by 1025, with no second IInit.
    Expect(Cmd(TONEHOST_INIT, otherValue) == 0, "1024 from another window answers 0");
    log.push_back("# Init(" + Decimal(otherValue) + ") refused: the server serves the game window " +
                  Decimal(gameValue));
    Expect(Cmd(TONEHOST_SETCLIENT, otherValue) == 0, "1025 answers 0");
    Expect(Cmd(TONEHOST_INIT, otherValue) == 1, "1024 from the new client answers 1");

    // A second server ends at once with 0 and leaves the first alone.
    char exe[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
    while (n > 0 && exe[n - 1] != '\\') n--;
    strcpy(exe + n, "tonehost.exe");
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION second = {};
    if (!CreateProcessA(exe, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &second)) {
        Fail(std::string("cannot start ") + exe);
    } else {
        DWORD code = 99;
        Expect(WaitForSingleObject(second.hProcess, 20000) == WAIT_OBJECT_0, "a second server ends at once");
        GetExitCodeProcess(second.hProcess, &code);
        Expect(code == 0, "a second server ends with 0, got " + Decimal(code));
        CloseHandle(second.hThread);
        CloseHandle(second.hProcess);
        Expect(FindWindowA("TONEHOST", "ToneHost") == g_server, "the first server still answers");
    }

    // The server watches its client: the first window gone changes nothing,
    // the client's gone ends it within 201 messages of its loop (the posted
    // ones count; what is sent is run inside its wait).
    DestroyWindow(game);
    for (int i = 0; i < 250; i++) PostMessageA(g_server, WM_NULL, 0, 0);
    Pump(1500);
    Expect(IsWindow(g_server), "the server stays while its client is there");
    DestroyWindow(other);
    for (int i = 0; i < 250 && IsWindow(g_server); i++) PostMessageA(g_server, WM_NULL, 0, 0);
    for (int i = 0; i < 100 && FindWindowA("TONEHOST", "ToneHost"); i++) Pump(100);
    Expect(!FindWindowA("TONEHOST", "ToneHost"), "the server ends with its client's window");
    // The engine is closed and released on the way out.
    calls.push_back("MixClose()");
    calls.push_back("IRelease()");

    ExpectLines(Split(ReadFile(record, "rb"), "\r\n"), calls, "the engine's calls");
    // The log is written in text mode: CRLF line ends.
    ExpectLines(Split(ReadFile("c:\\sound.log", "rb"), "\r\n"), log, "the call log's lines");
    printf("%s: %d failure(s)\n", g_failures ? "FAILED" : "passed", g_failures);
    return g_failures ? 1 : 0;
}
