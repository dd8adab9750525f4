// Loading the engine "tonecore.dll" from the server's own folder when the
// game registers, and unloading it at the end.
#include <unistd.h>

#include <cstring>

#include "platform/file.h"
#include "platform/ui/ui.h"
#include "server/host.h"

template <typename T>
static void Lookup(T* entry, const char* name) {
    *entry = (T)GetProcAddress(g_host.engine, name);
}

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
    if (getcwd(folder, sizeof folder))
        Host_Say("engine loaded; sound names resolve in %s", folder);
    EngineEntries& e = g_host.entries;
    Lookup(&e.init, "IInit");
    Lookup(&e.reInit, "IReInit");
    Lookup(&e.playSE, "IPlaySE");
    Lookup(&e.playSEB, "IPlaySEB");
    Lookup(&e.playSEEx, "IPlaySEEx");
    Lookup(&e.playFade, "IPlayFade");
    Lookup(&e.playFadeEx, "IPlayFadeEx");
    Lookup(&e.play, "IPlay");
    Lookup(&e.playFadeB, "IPlayFadeB");
    Lookup(&e.playFadeBEx, "IPlayFadeBEx");
    Lookup(&e.playB, "IPlayB");
    Lookup(&e.playStop, "IPlayStop");
    Lookup(&e.setBGMVol, "ISetBGMVol");
    Lookup(&e.setSEVol, "ISetSEVol");
    Lookup(&e.fadeOut, "IFadeOut");
    Lookup(&e.fadeOutEx, "IFadeOutEx");
    Lookup(&e.setMem, "ISetMem");
    Lookup(&e.setSEPos, "ISetSEPos");
    // An engine without it is of another version.
    if (!e.setSEPos) MessageBoxA(nullptr, g_texts.versionMismatch, g_texts.errorCaption, MB_OK);
    Lookup(&e.stopAllSE, "IStopAllSE");
    Lookup(&e.loop, "ILoop");
    Lookup(&e.enter, "IEnter");
    Lookup(&e.leave, "ILeave");
    Lookup(&e.release, "IRelease");
    Lookup(&e.timeGetTime, "ITimeGetTime");
    Lookup(&e.getPos, "IGetPos");
    Lookup(&e.mixOpen, "MixOpen");
    Lookup(&e.mixClose, "MixClose");
    Lookup(&e.getParam, "GetParam");
    Lookup(&e.setParam, "SetParam");
    Lookup(&e.setMap, "SetMap");
    Lookup(&e.setListen, "ISetListen");
    Lookup(&e.eax, "EAX");
    Lookup(&e.setLoopPos, "ISetLoopPos");
    Lookup(&e.reset, "IReset");
    Lookup(&e.stopSE, "IStopSE");
    Lookup(&e.setSEVolume, "ISetSEVolume");
    Lookup(&e.volFade, "IVolFade");

    if (e.init) e.init(client);
    if (e.mixOpen) e.mixOpen();
    return 1;
}

int Engine_Unload() {
    if (g_host.engine) {
        if (g_host.entries.mixClose) g_host.entries.mixClose();
        if (g_host.entries.release) g_host.entries.release();
        FreeLibrary(g_host.engine);
    }
    g_host.engine = nullptr;
    return 1;
}
