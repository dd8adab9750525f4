// A stand-in for the engine library, for the server's tests: every export
// appends one line naming itself and its arguments to the file named by
// TONE_STANDIN_LOG (integers in decimal, floats as %g, pointers shown as the
// floats they point at, or "null"), and returns a result a test can
// recognise. Built twice: whole, and without ISetSEPos
// (TONE_STANDIN_NO_SETSEPOS), an engine of another version.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/tonecore_calls.h"
#include "include/tonecore.h"

namespace {

std::string Shown(int32_t v) { return std::to_string(v); }
std::string Shown(const char* s) { return s; }
std::string Shown(void* window) { return std::to_string((unsigned)(uintptr_t)window); }
std::string Shown(float v) {
    char text[32];
    snprintf(text, sizeof text, "%g", v);
    return text;
}
std::string Shown(const float* p) { return p ? Shown(*p) : "null"; }

// Records the call and answers result.
template <class R, class... A>
R Record(const char* name, R result, A... args) {
    const char* path = getenv("TONE_STANDIN_LOG");
    if (!path) return result;
    std::string line = std::string(name) + "(";
    [[maybe_unused]] const char* comma = "";
    ((line += comma + Shown(args), comma = ","), ...);
    FILE* f = fopen(path, "a");
    if (!f) return result;
    fprintf(f, "%s)\n", line.c_str());
    fclose(f);
    return result;
}

}  // namespace

extern "C" {

int32_t IInit(void* window) { return Record(__func__, 1, window); }
int32_t IRelease(void) { return Record(__func__, 1); }
int32_t IReInit(void) { return Record(__func__, 0); }
int32_t IReset(void) { return Record(__func__, 1); }
uint32_t ITimeGetTime(void) { return Record(__func__, 0u); }
int32_t ISetPlayer(void) { return 1; }
int32_t IEnter(void) { return Record(__func__, 1); }
int32_t ILeave(void) { return Record(__func__, 1); }
int32_t ISetMem(int32_t a, int32_t b) { return Record(__func__, 1, a, b); }

int32_t IPlay(int32_t slot, const char* n, int32_t s, int32_t ls, int32_t e, int32_t loop) {
    return Record(__func__, -1, slot, n, s, ls, e, loop);
}
int32_t IPlayFade(int32_t slot, const char* n, int32_t s, int32_t ls, int32_t e, int32_t loop) {
    return Record(__func__, -1, slot, n, s, ls, e, loop);
}
int32_t IPlayFadeEx(int32_t slot, const char* n, int32_t s, int32_t ls, int32_t e, int32_t loop, int32_t ms) {
    return Record(__func__, -1, slot, n, s, ls, e, loop, ms);
}
int32_t IPlayB(int32_t slot, const char* n, int32_t s, int32_t ls, int32_t e, int32_t loop) {
    return Record(__func__, 1, slot, n, s, ls, e, loop);
}
int32_t IPlayFadeB(int32_t slot, const char* n, int32_t s, int32_t ls, int32_t e, int32_t loop) {
    return Record(__func__, 1, slot, n, s, ls, e, loop);
}
int32_t IPlayFadeBEx(int32_t slot, const char* n, int32_t s, int32_t ls, int32_t e, int32_t loop, int32_t ms) {
    return Record(__func__, 1, slot, n, s, ls, e, loop, ms);
}

int32_t IPlayStop(int32_t slot) { return Record(__func__, 1, slot); }
int32_t IFadeOut(int32_t slot) { return Record(__func__, 1, slot); }
int32_t IFadeOutEx(int32_t slot, int32_t ms) { return Record(__func__, 1, slot, ms); }
int32_t IVolFade(int32_t slot, int32_t level, int32_t ms) { return Record(__func__, 1, slot, level, ms); }
int32_t ISetBGMVol(int32_t level) { return Record(__func__, 1, level); }
void ISetLoopPos(int32_t slot, int32_t a, int32_t b) { Record(__func__, 0, slot, a, b); }
// A position a test can tell from any other result.
int32_t IGetPos(int32_t slot) { return Record(__func__, 44100 * slot + 4242, slot); }

int32_t IPlaySE(const char* n, const float* x, const float* y, const float* z, int32_t kind, int32_t loop,
                float scale) {
    return Record(__func__, -1, n, x, y, z, kind, loop, scale);
}
int32_t IPlaySEB(const char* n, const float* x, const float* y, const float* z, int32_t kind, int32_t loop,
                 float scale) {
    return Record(__func__, 5, n, x, y, z, kind, loop, scale);
}
int32_t IStopSE(int32_t ch) { return Record(__func__, (int32_t)(ch < 12), ch); }
int32_t IStopAllSE(void) { return Record(__func__, 0); }
int32_t ISetSEVol(int32_t level) { return Record(__func__, 1, level); }
int32_t ISetSEVolume(int32_t ch, int32_t level) { return Record(__func__, 1, ch, level); }
#ifndef TONE_STANDIN_NO_SETSEPOS
int32_t ISetSEPos(int32_t ch, const float* x, const float* y, const float* z, const float* vx, const float* vy,
                  const float* vz) {
    return Record(__func__, 1, ch, x, y, z, vx, vy, vz);
}
#endif
int32_t ISetListen(float r, float px, float py, float pz, float fx, float fy, float fz, float tx, float ty, float tz) {
    return Record(__func__, 0, r, px, py, pz, fx, fy, fz, tx, ty, tz);
}
int32_t MixOpen(void) { return Record(__func__, 1); }
int32_t MixClose(void) { return Record(__func__, 0); }
int32_t GetParam(int32_t g, int32_t i) { return Record(__func__, 0, g, i); }
int32_t SetParam(int32_t g, int32_t i, int32_t v) { return Record(__func__, 0, g, i, v); }

}  // extern "C"

// Every call of the table is defined above: the library is linked with no
// undefined symbol allowed, so one left out fails the build, not a test.
#ifdef TONE_STANDIN_NO_SETSEPOS
#define ISetSEPos nullptr
#endif
#define TONE_STANDIN_ADDRESS(prefix, name, kinds, usage) (const void*)(prefix##name),
[[gnu::used]] static const void* const kEveryCall[] = {TONECORE_CALLS(TONE_STANDIN_ADDRESS)};
