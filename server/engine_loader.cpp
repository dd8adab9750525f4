// Loading the engine "tonecore.dll" from the server's own folder when the
// game registers, and unloading it at the end.
#include <unistd.h>

#include <cstring>

#include "platform/file.h"
#include "platform/ui/ui.h"
#include "server/host.h"

int Engine_Load(HWND client) {
    // By the host path of the server's own folder: the system's form of the
    // name (code page 932) does not exist for every folder a user may pick.
    char path[kHostPathBytes];
    static const char kEngineName[] = "tonecore.dll";
    if (!Library_ProgramFolder(path, sizeof path - sizeof kEngineName)) {
        Host_Say("cannot load the engine: the server's own folder is unknown");
        return 0;
    }
    strcat(path, kEngineName);
    g_host.engine = Library_LoadHostPath(path);
    if (!g_host.engine) {
        Host_Say("cannot load the engine: %s", Library_LastError());
        return 0;
    }
    char folder[kHostPathBytes];
    if (getcwd(folder, sizeof folder)) Host_Say("engine loaded; sound names resolve in %s", folder);
    EngineEntries& e = g_host.entries;
#define HOST_LOOKUP(prefix, name, kinds, usage) \
    e.prefix##name = (decltype(e.prefix##name))(void (*)())GetProcAddress(g_host.engine, #prefix #name);
    TONECORE_CALLS(HOST_LOOKUP)
#undef HOST_LOOKUP
    // An engine without it is of another version.
    if (!e.ISetSEPos) MessageBoxA(nullptr, g_texts.versionMismatch, g_texts.errorCaption, MB_OK);

    if (e.IInit) e.IInit(client);
    if (e.MixOpen) e.MixOpen();
    return 1;
}

int Engine_Unload() {
    if (g_host.engine) {
        if (g_host.entries.MixClose) g_host.entries.MixClose();
        if (g_host.entries.IRelease) g_host.entries.IRelease();
        FreeLibrary(g_host.engine);
    }
    g_host.engine = nullptr;
    return 1;
}
