// A stand-in for the engine library, for the server's tests: every export
// appends one line naming itself and its arguments to the file named by
// TONE_STANDIN_LOG (pointers shown as the floats they point at, or "null"),
// and returns a result a test can recognise. Built twice: whole, and without
// ISetSEPos (TONE_STANDIN_NO_SETSEPOS), an engine of another version.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "include/tonecore.h"

static void Record(const char* format, ...) {
    const char* path = getenv("TONE_STANDIN_LOG");
    if (!path) return;
    FILE* f = fopen(path, "a");
    if (!f) return;
    va_list args;
    va_start(args, format);
    vfprintf(f, format, args);
    va_end(args);
    fputc('\n', f);
    fclose(f);
}

static const char* Ptr(const float* p, char* buf) {
    if (!p) return "null";
    snprintf(buf, 32, "%g", *p);
    return buf;
}

extern "C" {

int32_t IInit(void* window) { Record("IInit(%u)", (unsigned)(uintptr_t)window); return 1; }
int32_t IRelease(void) { Record("IRelease()"); return 1; }
int32_t IReInit(void) { Record("IReInit()"); return 0; }
int32_t IReset(void) { Record("IReset()"); return 1; }
uint32_t ITimeGetTime(void) { Record("ITimeGetTime()"); return 0; }
int32_t ISetPlayer(void) { return 1; }
int32_t IEnter(void) { Record("IEnter()"); return 1; }
int32_t ILeave(void) { Record("ILeave()"); return 1; }
int32_t ISetMem(int32_t a, int32_t b) { Record("ISetMem(%d,%d)", a, b); return 1; }

#define PLAY(name, result)                                                                       \
    int32_t name(int32_t slot, const char* n, int32_t s, int32_t ls, int32_t e, int32_t loop) { \
        Record(#name "(%d,%s,%d,%d,%d,%d)", slot, n, s, ls, e, loop);                            \
        return result;                                                                           \
    }
#define PLAYEX(name, result)                                                                  \
    int32_t name(int32_t slot, const char* n, int32_t s, int32_t ls, int32_t e, int32_t loop, \
                 int32_t ms) {                                                                \
        Record(#name "(%d,%s,%d,%d,%d,%d,%d)", slot, n, s, ls, e, loop, ms);                  \
        return result;                                                                        \
    }
PLAY(IPlay, -1)
PLAY(IPlayFade, -1)
PLAYEX(IPlayFadeEx, -1)
PLAY(IPlayB, 1)
PLAY(IPlayFadeB, 1)
PLAYEX(IPlayFadeBEx, 1)

int32_t IPlayStop(int32_t slot) { Record("IPlayStop(%d)", slot); return 1; }
int32_t IFadeOut(int32_t slot) { Record("IFadeOut(%d)", slot); return 1; }
int32_t IFadeOutEx(int32_t slot, int32_t ms) { Record("IFadeOutEx(%d,%d)", slot, ms); return 1; }
int32_t IVolFade(int32_t slot, int32_t level, int32_t ms) {
    Record("IVolFade(%d,%d,%d)", slot, level, ms);
    return 1;
}
int32_t ISetBGMVol(int32_t level) { Record("ISetBGMVol(%d)", level); return 1; }
void ISetLoopPos(int32_t slot, int32_t a, int32_t b) { Record("ISetLoopPos(%d,%d,%d)", slot, a, b); }
// A position a test can tell from any other result.
int32_t IGetPos(int32_t slot) { Record("IGetPos(%d)", slot); return 44100 * slot + 4242; }

int32_t IPlaySE(const char* n, const float* x, const float* y, const float* z, int32_t kind,
                int32_t loop, float scale) {
    char a[32], b[32], c[32];
    Record("IPlaySE(%s,%s,%s,%s,%d,%d,%g)", n, Ptr(x, a), Ptr(y, b), Ptr(z, c), kind, loop, scale);
    return -1;
}
int32_t IPlaySEB(const char* n, const float* x, const float* y, const float* z, int32_t kind,
                 int32_t loop, float scale) {
    char a[32], b[32], c[32];
    Record("IPlaySEB(%s,%s,%s,%s,%d,%d,%g)", n, Ptr(x, a), Ptr(y, b), Ptr(z, c), kind, loop, scale);
    return 5;
}
int32_t IStopSE(int32_t ch) { Record("IStopSE(%d)", ch); return ch < 12; }
int32_t IStopAllSE(void) { Record("IStopAllSE()"); return 0; }
int32_t ISetSEVol(int32_t level) { Record("ISetSEVol(%d)", level); return 1; }
int32_t ISetSEVolume(int32_t ch, int32_t level) { Record("ISetSEVolume(%d,%d)", ch, level); return 1; }
#ifndef TONE_STANDIN_NO_SETSEPOS
int32_t ISetSEPos(int32_t ch, const float* x, const float* y, const float* z, const float* vx,
                  const float* vy, const float* vz) {
    char a[32], b[32], c[32], d[32], e[32], f[32];
    Record("ISetSEPos(%d,%s,%s,%s,%s,%s,%s)", ch, Ptr(x, a), Ptr(y, b), Ptr(z, c), Ptr(vx, d),
           Ptr(vy, e), Ptr(vz, f));
    return 1;
}
#endif
int32_t ISetListen(float r, float px, float py, float pz, float fx, float fy, float fz, float tx,
                   float ty, float tz) {
    Record("ISetListen(%g,%g,%g,%g,%g,%g,%g,%g,%g,%g)", r, px, py, pz, fx, fy, fz, tx, ty, tz);
    return 0;
}
int32_t MixOpen(void) { Record("MixOpen()"); return 1; }
int32_t MixClose(void) { Record("MixClose()"); return 0; }
int32_t GetParam(int32_t g, int32_t i) { Record("GetParam(%d,%d)", g, i); return 0; }
int32_t SetParam(int32_t g, int32_t i, int32_t v) { Record("SetParam(%d,%d,%d)", g, i, v); return 0; }

}  // extern "C"
