// tonectl: the game's side of the sound server from a shell.
//
//   tonectl session   reads commands from standard input, one per line, and
//                     prints "= RESULT" or "! MESSAGE" for each; exits 1
//                     when any line failed ("!", or Init() answered 0)
//   tonectl start     starts tonehost from the installed folder if none runs
//   tonectl stop      chooses the server's Exit item
//
// A session command is a call in the call log's own form (Init(),
// PlayB(0,bgm\town.wav,0,211680,-1,1), PlaySE(se\door.wav,0,0,0,0,0), ...),
// sent as a game sends it: slot writes, the name, then the command; or a raw
// message: "slot N VALUE" (an integer, or a float written with a dot, sent
// as its bits), "text STRING", "code N [LPARAM]", "client" (1025 with this
// session's window); or an action on the session's window: "hide", "show",
// "title TEXT", "wait MS". Lines are UTF-8; names and texts go to the
// server in code page 932.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "include/tonehost_client.h"
#include "platform/file.h"
#include "platform/library.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tools/common/tonerun_script.h"
#include "tools/common/tool_cli.h"

namespace {

constexpr char kTool[] = "tonectl";

struct Session {
    uint32_t server = 0;
    uint32_t window = 0;
};

// The server's window, looked up again when the last one is gone.
bool Reach(Session* s, std::string* error) {
    if (s->server && ToneHost_IsWindow(s->server)) return true;
    s->server = ToneHost_FindServer();
    if (!s->server) *error = ToneHost_Problem()[0] ? ToneHost_Problem() : "no server is running";
    return s->server != 0;
}

bool ParseSlotValue(const std::string& text, int32_t* out) {
    if (text.find('.') != std::string::npos) {
        float f;
        if (!Script_ParseFloat(text, &f)) return false;
        memcpy(out, &f, 4);
        return true;
    }
    return Script_ParseInt(text, out);
}

// A call in the log's form, as the table of commands in the client header
// has the server take it: slot writes, the name, then the command. Returns
// false with a message for a call the server has no command for.
bool SendCall(Session* s, const ScriptLine& line, int32_t* result, std::string* error) {
    const uint32_t server = s->server;
    if (line.call == kCallInit) {
        int32_t window = line.hasWindow ? line.args[0].i : (int32_t)s->window;
        *result = ToneHost_Command(server, TONEHOST_INIT, window);
        return true;
    }
    struct Command {
        int code;
        int call;
        const char* slots;
    };
    static const Command kCommands[] = {
#define TONECTL_COMMAND(name, code, call, slots) {TONEHOST_##name, kCall##call, slots},
        TONEHOST_COMMANDS(TONECTL_COMMAND)
#undef TONECTL_COMMAND
    };
    const Command* command = nullptr;
    for (const Command& c : kCommands)
        if (c.call == line.call) command = &c;
    if (!command) {
        *error = std::string("the server has no command for ") + kToneCalls[line.call].name;
        return false;
    }
    const char* kinds = kToneCalls[line.call].kinds;
    int32_t lParam = 0;
    for (int k = 0; command->slots[k]; k++) {
        const ScriptArg& a = line.args[k];
        char to = command->slots[k];
        if (to == 't')
            ToneHost_SendText(server, line.nameCp932.c_str());
        else if (to == 'l')
            lParam = a.i;
        else if (kinds[k] == 'i')
            ToneHost_WriteSlot(server, to - '0', a.i);
        // The server passes no position for an effect in the log's short
        // form; a null pointer otherwise points at 0.
        else if (kinds[k] == 'f' || !line.unpositioned)
            ToneHost_WriteSlotFloat(server, to - '0', a.null ? 0.0f : a.f);
    }
    *result = ToneHost_Command(server, command->code, lParam);
    return true;
}

// One session line; prints its answer. False when it failed: "!" printed,
// or the server refused the game's registration.
bool RunLine(Session* s, const std::string& raw) {
    std::string line = Script_Trim(raw);
    if (!line.empty() && line.back() == '\r') line = Script_Trim(line.substr(0, line.size() - 1));
    if (line.empty() || line[0] == '#') return true;
    size_t space = line.find_first_of(" \t");
    std::string word = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : Script_Trim(line.substr(space));
    std::string error;
    int32_t result = 0;
    bool registration = false;

    if (word == "hide" || word == "show") {
        printf("= %d\n", ToneHost_SetVisible(s->window, word == "show"));
        return true;
    }
    if (word == "title") {
        char cp932[256];
        if (!Text_Utf8ToCp932(rest.c_str(), cp932, sizeof cp932)) {
            printf("! title not representable in code page 932 (or longer than 255 bytes)\n");
            return false;
        }
        printf("= %d\n", ToneHost_SetTitle(s->window, cp932));
        return true;
    }
    if (word == "wait") {
        int32_t ms;
        if (!Script_ParseInt(rest, &ms) || ms < 0) {
            printf("! wait takes milliseconds\n");
            return false;
        }
        fflush(stdout);
        ToneHost_Pump(ms);
        printf("= 0\n");
        return true;
    }
    if (!Reach(s, &error)) {
        printf("! %s\n", error.c_str());
        return false;
    }
    if (word == "slot") {
        size_t sp = rest.find_first_of(" \t");
        int32_t slot, value;
        if (sp == std::string::npos || !Script_ParseInt(rest.substr(0, sp), &slot) ||
            !ParseSlotValue(Script_Trim(rest.substr(sp)), &value)) {
            printf("! slot takes a number and an integer or a float with a dot\n");
            return false;
        }
        result = ToneHost_WriteSlot(s->server, slot, value);
    } else if (word == "text") {
        char cp932[kScriptMaxName + 2];
        if (!Text_Utf8ToCp932(rest.c_str(), cp932, sizeof cp932)) {
            printf("! text not representable in code page 932 (or longer than 1024 bytes)\n");
            return false;
        }
        result = ToneHost_SendText(s->server, cp932);
    } else if (word == "code") {
        size_t sp = rest.find_first_of(" \t");
        int32_t code, lParam = 0;
        if (!Script_ParseInt(rest.substr(0, sp), &code) ||
            (sp != std::string::npos && !Script_ParseInt(rest.substr(sp), &lParam))) {
            printf("! code takes a number and an optional integer\n");
            return false;
        }
        result = ToneHost_Command(s->server, code, lParam);
    } else if (word == "client") {
        result = ToneHost_Command(s->server, TONEHOST_SETCLIENT, (int32_t)s->window);
    } else {
        // One line of tonerun's script, at time 0.
        Script script;
        std::string why;
        if (!Script_Parse("@0 " + line, &script, &why) || script.lines.size() != 1) {
            const char* prefix = "line 1: ";
            if (why.rfind(prefix, 0) == 0) why = why.substr(strlen(prefix));
            printf("! %s\n", why.empty() ? "not a command" : why.c_str());
            return false;
        }
        const ScriptLine& parsed = script.lines[0];
        if (!SendCall(s, parsed, &result, &error)) {
            printf("! %s\n", error.c_str());
            return false;
        }
        registration = parsed.call == kCallInit;
    }
    // A 0 from a server that has gone is no answer.
    if (result == 0 && !ToneHost_IsWindow(s->server)) {
        printf("! the server has gone\n");
        s->server = 0;
        return false;
    }
    printf("= %d\n", result);
    // Init() answers 0 when the server serves another game's window.
    return !(registration && result == 0);
}

int RunSession(const std::string& title, bool hidden) {
    Session s;
    s.window = ToneHost_CreateWindow(title.c_str(), hidden ? 0 : 1);
    if (!s.window) {
        fprintf(stderr, "tonectl: cannot create the session's window\n");
        return 1;
    }
    // Any line that failed makes the session fail; so does a session in
    // which no server ever answered.
    std::string line;
    bool failed = false;
    while (std::getline(std::cin, line)) {
        failed |= !RunLine(&s, line);
        fflush(stdout);
    }
    return failed ? 1 : 0;
}

int Start(int waitMs) {
    if (ToneHost_Problem()[0]) {
        fprintf(stderr, "tonectl: %s\n", ToneHost_Problem());
        return 1;
    }
    if (ToneHost_FindServer()) return 0;
#ifdef TONE_LIBDIR
    // tonehost lies beside this program in the build, and in the libraries'
    // folder once installed.
    const char* const candidates[] = {"tonehost", "../" TONE_LIBDIR "/tonehost"};
#else
    // On Windows everything lies in one folder.
    const char* const candidates[] = {"tonehost.exe"};
#endif
    char folder[kHostPathBytes];
    if (!Library_ProgramFolder(folder, sizeof folder)) {
        fprintf(stderr, "tonectl: cannot tell its own folder, where tonehost lies\n");
        return 1;
    }
    std::string server;
    for (const char* candidate : candidates) {
        std::error_code error;
        if (server.empty() && std::filesystem::is_regular_file(std::string(folder) + candidate, error))
            server = std::string(folder) + candidate;
    }
    if (server.empty()) {
        fprintf(stderr, "tonectl: tonehost not found beside %s\n", folder);
        return 1;
    }
    if (!Process_StartDetached(server.c_str())) {
        fprintf(stderr, "tonectl: cannot start %s: %s\n", server.c_str(), strerror(errno));
        return 1;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ToneHost_FindServer()) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    fprintf(stderr, "tonectl: tonehost did not answer within %d ms\n", waitMs);
    return 1;
}

int Stop() {
    uint32_t server = ToneHost_FindServer();
    if (!server && ToneHost_Problem()[0]) {
        fprintf(stderr, "tonectl: %s\n", ToneHost_Problem());
        return 1;
    }
    if (!server) {
        fprintf(stderr, "tonectl: no server is running\n");
        return 1;
    }
    // The server refuses while a game's window is open.
    ToneHost_MenuItem(server, TONEHOST_ITEM_EXIT);
    for (int i = 0; i < 100 && ToneHost_IsWindow(server); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ToneHost_IsWindow(server)) {
        fprintf(stderr, "tonectl: the server is still running (a game's window is open)\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ToolCommandLine app{"tonectl: drive the sound server as a game does"};
    app.RequireSubcommand();
    std::string title = "tonectl";
    bool hidden = false;
    int waitMs = 5000;
    ToolCommand session = app.Subcommand("session", "read commands from standard input");
    session.Option("--title", title, "the session window's title");
    session.Flag("--hidden", hidden, "create the session window hidden");
    ToolCommand start = app.Subcommand("start", "start tonehost if none runs");
    start.Option("--wait", waitMs, "milliseconds to wait for its window");
    app.Subcommand("stop", "choose the server's Exit item");
    int status = 0;
    if (!Tool_ParseCommandLine(app, kTool, argc, argv, &status)) return status;
    if (session.Parsed()) return RunSession(title, hidden);
    if (start.Parsed()) return Start(waitMs);
    return Stop();
}
