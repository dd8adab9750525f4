// The game's messages: slot writes, the name text, and the command codes that
// forward to the engine, each with its call-log line written before the call.
// The commands, with where each takes its arguments from, are the client
// header's table.
#include <cstring>

#include "server/host.h"

namespace {

struct HostCommand {
    UINT code;
    int call;           // ToneCallId
    const char* slots;  // the source of each argument, as the table says
};

const HostCommand kCommands[] = {
#define HOST_COMMAND(name, code, call, slots) {TONEHOST_##name, kCall##call, slots},
    TONEHOST_COMMANDS(HOST_COMMAND)
#undef HOST_COMMAND
};

// Each command's sources fit its export: one per argument, the text for the
// name, lParam or a slot 0-9 for the others.
constexpr bool SlotsFit(const char* slots, const char* kinds) {
    size_t k = 0;
    for (; slots[k] && kinds[k]; k++) {
        char from = slots[k], kind = kinds[k];
        bool slot = from >= '0' && from <= '9';
        if (kind == 's' ? from != 't' : !slot && !(from == 'l' && kind == 'i')) return false;
    }
    return !slots[k] && !kinds[k];
}
#define HOST_COMMAND_CHECK(name, code, call, slots) \
    static_assert(SlotsFit(slots, ToneCall_Kinds(kCall##call)), #name "'s slots do not fit I" #call);
TONEHOST_COMMANDS(HOST_COMMAND_CHECK)
#undef HOST_COMMAND_CHECK

const HostCommand* FindCommand(WPARAM code) {
    for (const HostCommand& c : kCommands)
        if (c.code == code) return &c;
    return nullptr;
}

const uint8_t* Slot(int n) { return g_host.params + 4 * n; }

const char* Text() { return (const char*)g_host.params + kTextOffset; }

// The arguments of a command, from its slots, the text and lParam. Returns
// whether it is an effect start without position (kind 0): no coordinates
// are passed then.
bool ReadArgs(const HostCommand& c, int32_t lParam, ToneCallArg* args) {
    const char* kinds = kToneCalls[c.call].kinds;
    for (int k = 0; c.slots[k]; k++) {
        ToneCallArg& a = args[k];
        a = ToneCallArg{0, 0.0f, false, nullptr};
        char from = c.slots[k];
        if (from == 't')
            a.s = Text();
        else if (from == 'l')
            a.i = lParam;
        else if (kinds[k] == 'i')
            memcpy(&a.i, Slot(from - '0'), 4);
        else
            memcpy(&a.f, Slot(from - '0'), 4);  // a float, by value or by pointer
    }
    if (!ToneCall_IsEffectStart(c.call) || args[kEffectKindArg].i != 0) return false;
    for (int k = 0; kinds[k]; k++)
        if (kinds[k] == 'p') args[k].null = true;
    return true;
}

// Whether the loaded engine has the call's export.
bool Has(int call) {
    const EngineEntries& e = g_host.entries;
    switch (call) {
#define HOST_HAS(prefix, name, kinds, usage) \
    case kCall##name: return e.prefix##name != nullptr;
        TONECORE_CALLS(HOST_HAS)
#undef HOST_HAS
    }
    return false;
}

// Makes the call through the engine's export: its result (0 for an export
// without one).
LRESULT Call(int call, const ToneCallArg* args) {
    const EngineEntries& e = g_host.entries;
    int64_t result = 0;
    switch (call) {
#define HOST_CALL(prefix, name, kinds, usage)                               \
    case kCall##name:                                                       \
        if (e.prefix##name) ToneCall_Invoke(e.prefix##name, args, &result); \
        break;
        TONECORE_CALLS(HOST_CALL)
#undef HOST_CALL
    }
    return (LRESULT)result;
}

void Log(int call, const ToneCallArg* args, bool unpositioned) {
    if (!g_host.logEnabled) return;
    int count = (int)strlen(kToneCalls[call].kinds);
    CallLog_Write(ToneCall_Format(call, args, count, unpositioned).c_str());
}

// Command 1024: registers the game's window; the first time, loads the engine.
LRESULT Init(LPARAM lParam) {
    HWND window = Window_FromValue((uint32_t)lParam);
    if (!g_host.clientWindow) g_host.clientWindow = window;
    if (window == g_host.clientWindow && !g_host.engine) {
        const ToneCallArg handle = {(int32_t)lParam, 0.0f, false, nullptr};
        Log(kCallInit, &handle, false);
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
    switch (wParam) {
        case TONEHOST_INIT: return Init(lParam);
        case TONEHOST_SETCLIENT: g_host.clientWindow = Window_FromValue((uint32_t)lParam); return 0;
    }
    // Every other command needs the engine, and the command's export in it.
    const HostCommand* command = FindCommand(wParam);
    if (!g_host.engine || !command || !Has(command->call)) return 0;
    ToneCallArg args[kToneCallMaxArgs];
    bool unpositioned = ReadArgs(*command, (int32_t)lParam, args);
    Log(command->call, args, unpositioned);
    return Call(command->call, args);
}

LRESULT Protocol_CopyData(const COPYDATASTRUCT* data) {
    if (!data || !data->lpData) return 0;
    // A longer block is cut to the text area; no terminator is added.
    DWORD n = data->cbData < (DWORD)kTextBytes ? data->cbData : (DWORD)kTextBytes;
    memcpy(g_host.params + kTextOffset, data->lpData, n);
    return 0;
}
