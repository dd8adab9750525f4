// tonehost: the sound server's process-wide state and the pieces of the
// program (start-up and message loop, window procedure, protocol, engine
// loading, call log). One thread runs all of it.
#pragma once

#include "common/engine_call.h"
#include "include/tonecore.h"
#include "include/tonehost_client.h"
#include "platform/library.h"
#include "platform/single_instance.h"
#include "platform/ui/tray.h"
#include "platform/window.h"

// The tray icon's callback message and id; its menu items are the client
// header's TONEHOST_ITEM_*.
constexpr UINT kTrayCallback = 0x8064;
constexpr UINT kTrayIconId = 1;
constexpr UINT kWindowTimerId = 10;

// The engine's entry points, looked up by name when it loads: one per export
// of the table, named as the export (null when the engine lacks it).
struct EngineEntries {
#define HOST_ENGINE_ENTRY(prefix, name, kinds, usage) decltype(&::prefix##name) prefix##name;
    TONECORE_CALLS(HOST_ENGINE_ENTRY)
#undef HOST_ENGINE_ENTRY
};

constexpr int kParamBytes = 2048;
constexpr int kTextOffset = 1024;
constexpr int kTextBytes = 1024;
constexpr int kSlotsWritable = 512;

struct HostState {
    HWND mainWindow;
    HANDLE instanceMutex;
    NOTIFYICONDATAA trayIcon;
    HACCEL accelerators;
    int32_t logEnabled;
    int32_t autoExitDisabled;
    HWND clientWindow;
    HMODULE engine;
    EngineEntries entries;
    // Parameter slots and text area; the byte after it stays 0, so the text
    // is terminated even when a game fills the whole area.
    alignas(4) uint8_t params[kParamBytes + 1];
};

extern HostState g_host;

// The texts the server shows and writes, in the system's code page.
struct HostTexts {
    char windowTitle[100];
    char className[100];
    char logStart[64];
    char versionMismatch[128];
    char errorCaption[32];
    char exitRefusedFormat[128];
    char confirmCaption[32];
};
extern HostTexts g_texts;
void HostTexts_Load();

LRESULT Host_WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
HMENU Host_LoadTrayMenu();
void Host_ShowAbout(HWND owner);

// The protocol: WM_USER and WM_COPYDATA.
LRESULT Protocol_User(WPARAM wParam, LPARAM lParam);
LRESULT Protocol_CopyData(const COPYDATASTRUCT* data);

int Engine_Load(HWND client);
int Engine_Unload();

// The call log "c:\sound.log".
void CallLog_Start();
int CallLog_Write(const char* line);
// Why something failed or where the server looks: a line on standard error,
// and a comment line ("# ...") in the call log when it is on.
void Host_Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
