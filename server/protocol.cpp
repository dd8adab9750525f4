// The game's messages: slot writes, the name text, and the command codes that
// forward to the engine, each with its call-log line written before the call.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "server/host.h"

namespace {

int32_t S(int n) {
    int32_t v;
    memcpy(&v, g_host.params + 4 * n, 4);
    return v;
}

// A slot's bits as the float the game stored, widened for printing.
double F(int n) {
    float v;
    memcpy(&v, g_host.params + 4 * n, 4);
    return v;
}

float FloatSlot(int n) { return (float)F(n); }

const float* P(int n) { return (const float*)(const void*)(g_host.params + 4 * n); }

const char* Text() { return (const char*)g_host.params + kTextOffset; }

// Lines are formatted into a buffer that holds the longest one (a 1024-byte
// name, or ten floats of up to 47 characters each), so none is cut.
void Log(const char* format, ...) {
    if (!g_host.logEnabled) return;
    char line[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    CallLog_Write(line);
}

typedef decltype(&IPlay) PlayFn;
typedef decltype(&IPlayFadeEx) PlayExFn;
typedef decltype(&IPlaySE) PlaySEFn;

LRESULT Play(PlayFn fn, const char* name) {
    if (!fn) return 0;
    Log("%s(%d,%s,%d,%d,%d,%d)", name, S(0), Text(), S(1), S(2), S(3), S(4));
    return fn(S(0), Text(), S(1), S(2), S(3), S(4));
}

LRESULT PlayEx(PlayExFn fn, const char* name) {
    if (!fn) return 0;
    Log("%s(%d,%s,%d,%d,%d,%d,%d)", name, S(0), Text(), S(1), S(2), S(3), S(4), S(5));
    return fn(S(0), Text(), S(1), S(2), S(3), S(4), S(5));
}

LRESULT PlaySE(PlaySEFn fn, const char* name) {
    if (!fn) return 0;
    // Kind 0 is an effect without position: no coordinates are passed.
    if (S(4) != 0) {
        Log("%s(%s,%f,%f,%f,%d,%d,%f)", name, Text(), F(1), F(2), F(3), S(4), S(0), F(5));
        return fn(Text(), P(1), P(2), P(3), S(4), S(0), FloatSlot(5));
    }
    Log("%s(%s,0,0,0,%d,%d)", name, Text(), S(4), S(0));
    return fn(Text(), nullptr, nullptr, nullptr, 0, S(0), FloatSlot(5));
}

// Command 1024: registers the game's window; the first time, loads the engine.
LRESULT Init(LPARAM lParam) {
    HWND window = Window_FromValue((uint32_t)lParam);
    if (!g_host.clientWindow) g_host.clientWindow = window;
    if (window == g_host.clientWindow && !g_host.engine) {
        Log("Init(%d)", (int32_t)lParam);
        Engine_Load(window);
    }
    if (window == g_host.clientWindow) return 1;
    // One game at a time: the other's calls would drive this game's engine.
    Host_Say("Init(%d) refused: the server serves the game window %d", (int32_t)lParam,
             (int32_t)Window_HandleValue(g_host.clientWindow));
    return 0;
}

}  // namespace

LRESULT Protocol_User(WPARAM wParam, LPARAM lParam) {
    if (wParam < (WPARAM)kSlotsWritable) {
        int32_t value = (int32_t)lParam;
        memcpy(g_host.params + 4 * wParam, &value, 4);
        return 0;
    }
    const EngineEntries& e = g_host.entries;
    const bool loaded = g_host.engine != nullptr;
    const int32_t l = (int32_t)lParam;
    switch (wParam) {
        case 1024: return Init(lParam);
        case 1025: g_host.clientWindow = Window_FromValue((uint32_t)lParam); return 0;
    }
    // Every other command needs the engine.
    if (!loaded) return 0;
    switch (wParam) {
        case 512: return Play(e.playFade, "PlayFade");
        case 513:
            if (!e.fadeOut) return 0;
            Log("FadeOut(%d)", S(0));
            return e.fadeOut(S(0));
        case 514: return Play(e.playFadeB, "PlayFadeB");
        case 515: return PlaySE(e.playSE, "PlaySE");
        case 516: return PlaySE(e.playSEB, "PlaySEB");
        case 517: return PlayEx(e.playFadeEx, "PlayFadeEx");
        case 518: return PlayEx(e.playFadeBEx, "PlayFadeBEx");
        case 519: return Play(e.play, "Play");
        case 520: return Play(e.playB, "PlayB");
        case 530:
            if (!e.fadeOutEx) return 0;
            Log("FadeOutEx(%d,%d)", S(0), S(1));
            return e.fadeOutEx(S(0), S(1));
        case 531:
            if (!e.playStop) return 0;
            Log("PlayStop(%d)", S(0));
            return e.playStop(S(0));
        case 540:
            if (!e.volFade) return 0;
            Log("VolFade(%d,%d,%d)", S(0), S(1), S(2));
            return e.volFade(S(0), S(1), S(2));
        case 545:
            if (!e.stopAllSE) return 0;
            Log("StopAllSE()");
            return e.stopAllSE();
        case 548:
            if (!e.stopSE) return 0;
            Log("StopSE(%d)", l);
            return e.stopSE(l);
        case 549:
            if (!e.getPos) return 0;
            Log("GetPos(%d)", l);
            return e.getPos(l);
        case 550:
            if (!e.setSEVol) return 0;
            Log("SetSEVol(%d)", l);
            return e.setSEVol(l);
        case 551:
            if (!e.setBGMVol) return 0;
            Log("SetBGMVol(%d)", l);
            return e.setBGMVol(l);
        case 560:
            if (!e.setMem) return 0;
            Log("SetMem(%d,%d)", S(0), S(1));
            return e.setMem(S(0), S(1));
        case 565:
            // The rolloff in slot 9 comes first.
            if (!e.setListen) return 0;
            Log("SetListen(%f,%f,%f,%f,%f,%f,%f,%f,%f,%f)", F(9), F(0), F(1), F(2), F(3), F(4),
                F(5), F(6), F(7), F(8));
            return e.setListen(FloatSlot(9), FloatSlot(0), FloatSlot(1), FloatSlot(2),
                               FloatSlot(3), FloatSlot(4), FloatSlot(5), FloatSlot(6),
                               FloatSlot(7), FloatSlot(8));
        case 615:
            if (!e.setSEPos) return 0;
            Log("SetSEPos(%d,%f,%f,%f,%f,%f,%f)", S(0), F(1), F(2), F(3), F(4), F(5), F(6));
            return e.setSEPos(S(0), P(1), P(2), P(3), P(4), P(5), P(6));
    }
    return 0;
}

LRESULT Protocol_CopyData(const COPYDATASTRUCT* data) {
    if (!data || !data->lpData) return 0;
    // A longer block is cut to the text area; no terminator is added.
    DWORD n = data->cbData < (DWORD)kTextBytes ? data->cbData : (DWORD)kTextBytes;
    memcpy(g_host.params + kTextOffset, data->lpData, n);
    return 0;
}
