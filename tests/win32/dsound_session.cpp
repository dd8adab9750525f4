// dsound_session: plays a session script (tonerun's form) in real time on
// tonecore.dll, as a game on Windows does: a window of its own for Init(),
// each call at its time on the wall clock, the sound through whatever output
// TONE_AUDIO chooses (the system's DirectSound by default). Each call is
// printed with its result; the program ends at the script's end, or 2000 ms
// after its last call.
//   dsound_session SCRIPT
#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <string>
#include <vector>

#include "include/tonecore.h"
#include "tools/common/tonerun_script.h"
#include "tools/common/tool_files.h"

constexpr uint32_t kTailMs = 2000;

static bool Call(const ScriptLine& l, HWND window, int64_t* result) {
    ScriptArg args[kScriptMaxArgs] = {};
    for (int k = 0; k < l.argCount; k++) {
        args[k] = l.args[k];
        args[k].s = l.nameCp932.c_str();
    }
    if (l.call == kCallInit && !l.hasWindow) args[0].i = (int32_t)(intptr_t)window;
    switch (l.call) {
#define SESSION_CALL(prefix, name, kinds, usage) \
    case kCall##name: return ToneCall_Invoke(&prefix##name, args, result);
        TONECORE_CALLS(SESSION_CALL)
#undef SESSION_CALL
    }
    return false;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dsound_session SCRIPT\n");
        return 2;
    }
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(argv[1], &bytes)) {
        std::fprintf(stderr, "dsound_session: %s: cannot read\n", argv[1]);
        return 1;
    }
    Script script;
    std::string error;
    if (!Script_Parse(std::string(bytes.begin(), bytes.end()), &script, &error)) {
        std::fprintf(stderr, "dsound_session: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    // The game's window: DirectSound's cooperative level is set on it.
    // Without a display (Wine with no X server) no window can be made: the
    // desktop's stands in.
    HWND window = CreateWindowExW(0, L"STATIC", L"dsound_session", WS_OVERLAPPED, 0, 0, 64, 64, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    const bool own = window != nullptr;
    if (!own) window = GetDesktopWindow();
    if (!window) {
        std::fprintf(stderr, "dsound_session: no window (error %lu)\n", GetLastError());
        return 1;
    }
    uint32_t endMs = script.hasEnd ? script.endMs : (script.lines.empty() ? 0 : script.lines.back().ms) + kTailMs;
    timeBeginPeriod(1);
    const DWORD start = timeGetTime();
    auto waitUntil = [&](uint32_t ms) {
        for (DWORD now = timeGetTime() - start; now < ms; now = timeGetTime() - start) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            Sleep(ms - now < 10 ? ms - now : 10);
        }
    };
    for (const ScriptLine& line : script.lines) {
        waitUntil(line.ms);
        int64_t result = 0;
        bool hasResult = Call(line, window, &result);
        std::string text = "@" + std::to_string(line.ms) + " " + Script_FormatCall(line);
        if (hasResult) text += " = " + std::to_string(result);
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }
    waitUntil(endMs);
    IRelease();
    timeEndPeriod(1);
    if (own) DestroyWindow(window);
    return 0;
}
