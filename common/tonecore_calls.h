/* The engine's interface as one table: every export of tonecore.so, in the
 * order of tonecore.h. The library's export list, the server's lookups and
 * calls, tonerun's script and the call-log lines are all made from it.
 *
 *   X(prefix, Name, kinds, usage)
 *
 * The export is prefix##Name; scripts and call-log lines name it Name. kinds
 * has one letter per argument: i 32-bit integer, s sound name, p float by
 * pointer (may be null), f float by value, w window. usage names the
 * arguments for messages.
 *
 * Nothing but the table is in this file: the export list is made by running
 * it through the preprocessor.
 */
#ifndef TONECORE_CALLS_H
#define TONECORE_CALLS_H

#define TONECORE_CALLS(X)                                                             \
    X(I, Init, "w", "")                                                               \
    X(I, Release, "", "")                                                             \
    X(I, ReInit, "", "")                                                              \
    X(I, Reset, "", "")                                                               \
    X(I, TimeGetTime, "", "")                                                         \
    X(I, SetPlayer, "", "")                                                           \
    X(I, Enter, "", "")                                                               \
    X(I, Leave, "", "")                                                               \
    X(I, SetMem, "ii", "bgm mode, effect mode")                                       \
    X(I, Play, "isiiii", "slot, name, start, loop start, end, loop")                  \
    X(I, PlayFade, "isiiii", "slot, name, start, loop start, end, loop")              \
    X(I, PlayFadeEx, "isiiiii", "slot, name, start, loop start, end, loop, fade ms")  \
    X(I, PlayB, "isiiii", "slot, name, start, loop start, end, loop")                 \
    X(I, PlayFadeB, "isiiii", "slot, name, start, loop start, end, loop")             \
    X(I, PlayFadeBEx, "isiiiii", "slot, name, start, loop start, end, loop, fade ms") \
    X(I, PlayStop, "i", "slot")                                                       \
    X(I, FadeOut, "i", "slot")                                                        \
    X(I, FadeOutEx, "ii", "slot, ms")                                                 \
    X(I, VolFade, "iii", "slot, level, ms")                                           \
    X(I, SetBGMVol, "i", "level")                                                     \
    X(I, SetLoopPos, "iii", "slot, loop start, end")                                  \
    X(I, GetPos, "i", "slot")                                                         \
    X(I, PlaySE, "spppiif", "name, x, y, z, kind, loop, scale")                       \
    X(I, PlaySEB, "spppiif", "name, x, y, z, kind, loop, scale")                      \
    X(I, StopSE, "i", "channel")                                                      \
    X(I, StopAllSE, "", "")                                                           \
    X(I, SetSEVol, "i", "level")                                                      \
    X(I, SetSEVolume, "ii", "channel, level")                                         \
    X(I, SetSEPos, "ipppppp", "channel, x, y, z, vx, vy, vz")                         \
    X(I, SetListen, "ffffffffff", "rolloff, x, y, z, front x, y, z, top x, y, z")     \
    X(, MixOpen, "", "")                                                              \
    X(, MixClose, "", "")                                                             \
    X(, GetParam, "ii", "group, index")                                               \
    X(, SetParam, "iii", "group, index, value")

#endif
