/* tonecore: the sound engine's public interface.
 *
 * One engine per process. Start it with IInit, stop it with IRelease; it can
 * be started again afterwards.
 *
 * RESULTS. Every function returns a 32-bit signed integer unless noted:
 *   1   done
 *   0   refused (engine not running, slot or channel out of range, name too
 *       long) or failed (file missing, unsupported or damaged sound)
 *  -1   for queued functions: the command was taken. Whether the sound could
 *       be started is not reported (IPlaySE answers -1 even when it refused).
 * IPlaySEB returns the effect channel it started (0-23) or -1.
 *
 * IMMEDIATE AND QUEUED. Immediate functions do their work on the caller's
 * thread and report its outcome. Queued functions (IPlay, IPlayFade,
 * IPlayFadeEx, IPlaySE, ISetListen) append a command to a ring of 256 and
 * return at once; the engine's 10 ms timer carries it out within about 10 ms,
 * in the order queued. A non-looping effect or a listener change that waited
 * more than a second in the ring is dropped; the same effect queued several
 * times between two timer ticks starts once.
 *
 * THREADING. Any function may be called from any thread, and from several
 * threads at once. Music calls are serialised by the music lock, effect calls
 * by the effect lock; queued calls from several threads keep each thread's
 * order. IEnter/ILeave hold the music lock for the calling thread (re-entrant):
 * while one thread holds it, the timer's music work and every queued command
 * behind it wait, and so do other threads' music calls. IRelease may be called
 * while other threads are inside the engine: calls already inside finish
 * first, calls made after IRelease began are refused, and IRelease returns
 * once none is inside. A thread that holds IEnter when another thread calls
 * IRelease should call ILeave: IRelease may wait for it. Do not call IInit or
 * IRelease from inside another engine call.
 *
 * UNITS.
 *   Level: 0 (full volume) to 10000 (silence); values outside are clamped when
 *     applied. The attenuation follows the cube of the level:
 *     volume = -(level / 10000)^3 * 10000 hundredths of a decibel, so
 *     2000 -> -0.8 dB, 5000 -> -12.5 dB, 9000 -> -72.9 dB, 10000 -> silence.
 *   Frames: sample frames of the music (one sample per channel). A frame
 *     count f is f * channels * bits / 8 bytes. Start, loop start and end
 *     positions and IGetPos are in frames.
 *   Times: milliseconds.
 *
 * NAMES. NUL-terminated code page 932 text of at most 255 bytes, relative to
 * the current folder, with a backslash between folders, e.g.
 * "bgm\\town.wav" (loose files also accept a slash). File names are matched
 * without regard to letter case. A folder may hold its sounds in an archive
 * named after the folder with ".arc" or ".dat" added ("bgm.arc"); when it
 * exists, the folder's sounds are read from it and from nothing else. The
 * last character of the name chooses the kind:
 *   'v' PCM WAV (8 or 16 bits, mono or stereo)     ".wav"
 *   'c' block ADPCM                               ".dec"
 *   '2' block ADPCM signed with its own name
 *   '3' MPEG audio, 'g' Ogg Vorbis (once their decoders are present)
 *   any other: ADPCM stream (music); for effects a name ending in 'm' is an
 *   enciphered WAV file.
 */
#ifndef TONECORE_H
#define TONECORE_H

#include <stdint.h>

#if defined(_WIN32)
#define TONE_API __declspec(dllexport)
#define TONE_CALL __cdecl
#else
#define TONE_API __attribute__((visibility("default")))
#define TONE_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Life cycle and status ------------------------------------------------ */

/* Starts the engine: opens the sound device and starts the 10 ms timer.
 * window must be non-null: on Windows the game's window; on this platform
 * any non-null value that identifies the caller (the sound server passes the
 * game's window). Returns 1 started; 0 when already running, when the device
 * cannot be opened (the window then stays stored and every later IInit
 * returns 0 for as long as the library stays loaded), or window is null. */
TONE_API int32_t TONE_CALL IInit(void* window);

/* Stops the engine: stops every sound, frees the device and empties the
 * effect cache. Returns 1; 0 when not running. Levels set with ISetBGMVol and
 * ISetSEVol and the ISetMem modes are kept for the next IInit. */
TONE_API int32_t TONE_CALL IRelease(void);

/* Hands the device back to the stored window (after the game lost focus).
 * Always 0. */
TONE_API int32_t TONE_CALL IReInit(void);

/* 1 when the engine is running, 0 when not. Changes nothing. */
TONE_API int32_t TONE_CALL IReset(void);

/* The system time in milliseconds while running; 0 when not. */
TONE_API uint32_t TONE_CALL ITimeGetTime(void);

/* Does nothing; always 1. */
TONE_API int32_t TONE_CALL ISetPlayer(void);

/* Holds the music lock for the calling thread until the matching ILeave
 * (see THREADING). IEnter returns 1, or 0 when not running; ILeave returns
 * 1, or 0 when the caller holds no IEnter or the engine has stopped
 * meanwhile (the hold is ended all the same). */
TONE_API int32_t TONE_CALL IEnter(void);
TONE_API int32_t TONE_CALL ILeave(void);

/* Buffer placement and 3D quality for buffers created from now on; works
 * also when not running; always 1.
 *   bgmMode % 10:    music buffers: 2 hardware, 1 software, other: either.
 *   effectMode % 10: effect buffers: 2 hardware, 1 software, other: deferred
 *                    (the device decides at play time); exactly 0 also lets
 *                    the device cut an effect short when it runs out of
 *                    voices.
 *   effectMode / 10: hardware 3D quality: 0 light, other full. */
TONE_API int32_t TONE_CALL ISetMem(int32_t bgmMode, int32_t effectMode);

/* ---- Music: two slots, 0 and 1 --------------------------------------------
 * Each slot streams one piece. startFrame: where playback begins.
 * loopStartFrame: where a looping piece resumes (-1: its first frame).
 * endFrame: where it ends or wraps; 0 stops the slot and starts nothing
 * (result 0); negative, or past the end of the piece: the piece's end.
 * loop: non-zero repeats loopStartFrame..endFrame until stopped.
 * A new start on a busy slot replaces the piece playing there. */

/* Queued starts: -1 taken; 0 refused (not running, slot not 0 or 1, name
 * null or too long, or 256 commands already waiting). IPlay starts at the
 * music level of ISetBGMVol, IPlayFade fades in from silence over 1000 ms,
 * IPlayFadeEx over fadeMs (0: at once). */
TONE_API int32_t TONE_CALL IPlay(int32_t slot, const char* name, int32_t startFrame, int32_t loopStartFrame,
                                 int32_t endFrame, int32_t loop);
TONE_API int32_t TONE_CALL IPlayFade(int32_t slot, const char* name, int32_t startFrame, int32_t loopStartFrame,
                                     int32_t endFrame, int32_t loop);
TONE_API int32_t TONE_CALL IPlayFadeEx(int32_t slot, const char* name, int32_t startFrame, int32_t loopStartFrame,
                                       int32_t endFrame, int32_t loop, int32_t fadeMs);

/* Immediate starts, the same three: 1 started; 0 refused or failed (the slot
 * is then silent). A failure writes one line naming the file and the reason
 * to the debugger output (stderr when TONE_DEBUG is set):
 * "tonecore: cannot play NAME: REASON", the reason being "no such file",
 * "damaged header", "refused signature ...", "unsupported format (...)",
 * "no audio in it" or "no sound buffer for its format (...)". A queued start
 * that fails in the tick writes the same line. */
TONE_API int32_t TONE_CALL IPlayB(int32_t slot, const char* name, int32_t startFrame, int32_t loopStartFrame,
                                  int32_t endFrame, int32_t loop);
TONE_API int32_t TONE_CALL IPlayFadeB(int32_t slot, const char* name, int32_t startFrame, int32_t loopStartFrame,
                                      int32_t endFrame, int32_t loop);
TONE_API int32_t TONE_CALL IPlayFadeBEx(int32_t slot, const char* name, int32_t startFrame, int32_t loopStartFrame,
                                        int32_t endFrame, int32_t loop, int32_t fadeMs);

/* Stops the slot at once: 1 stopped; 0 refused or nothing playing. */
TONE_API int32_t TONE_CALL IPlayStop(int32_t slot);

/* Fades the slot to silence over 1000 ms (IFadeOutEx: ms, limited to
 * 1..60000), then stops it. 1; 0 refused. */
TONE_API int32_t TONE_CALL IFadeOut(int32_t slot);
TONE_API int32_t TONE_CALL IFadeOutEx(int32_t slot, int32_t ms);

/* Moves the slot's level linearly to level over ms (0: at once; negative:
 * at the next 10 ms step). The move advances only while the slot plays; a new start
 * resets it. 1; 0 refused. */
TONE_API int32_t TONE_CALL IVolFade(int32_t slot, int32_t level, int32_t ms);

/* Sets the music level for later starts and the level of both slots now
 * (a running fade goes on from there). 1; 0 not running. */
TONE_API int32_t TONE_CALL ISetBGMVol(int32_t level);

/* Moves the loop start and end of the slot's piece (frames as for IPlay);
 * takes effect at the next refill, about a second ahead. No result. */
TONE_API void TONE_CALL ISetLoopPos(int32_t slot, int32_t loopStartFrame, int32_t endFrame);

/* The slot's play position in frames, counted from the start of the piece's
 * stream including its 44-byte header (11 frames of 16-bit stereo), always
 * inside the piece (a looping piece counts from its loop start again after a
 * wrap). Updated every 10 ms. 0 when refused or nothing plays. */
TONE_API int32_t TONE_CALL IGetPos(int32_t slot);

/* ---- Effects: 24 channels, decoded whole, 48 kept in a cache ---------------
 * kind and position (x, y, z may be null):
 *   1 with a position: hardware 3D. The device's 3D model places the effect
 *     at listener + (position - listener) * scale, full level within 50 units,
 *     attenuated by the rolloff of ISetListen beyond, silent beyond 800;
 *     stereo effects play their first channel only. Coordinates and the
 *     listener's front and top vectors are in the device's 3D frame.
 *   2 with a position: software 3D. The engine sets level and pan:
 *     level = 10000 - (800 - distance * scale) / 11 * 100 (silent from a
 *     scaled distance of 800), pan from the direction in the x-y plane
 *     against the listener's front: with front (0, 1, 0), +x is to the right;
 *     z counts for distance only.
 *   no position (any kind but 2): plain, at level
 *     10000 - (10000 - ISetSEVol level) * scale; scale 1 is the ISetSEVol
 *     level, 0 silence.
 *   any other kind with a position: plays at full level, nothing computed.
 * loop: non-zero repeats the effect until IStopSE or IStopAllSE.
 * There is no voice stealing: when all 24 channels play, a new effect is
 * dropped. */

/* The kind argument of IPlaySE and IPlaySEB. */
enum { TONE_EFFECT_PLAIN = 0, TONE_EFFECT_HARDWARE_3D = 1, TONE_EFFECT_SOFTWARE_3D = 2 };

/* Queued effect start: always -1 (taken, or refused when not running). The
 * position is copied at the call. */
TONE_API int32_t TONE_CALL IPlaySE(const char* name, const float* x, const float* y, const float* z, int32_t kind,
                                   int32_t loop, float scale);

/* Immediate effect start: the channel used, 0-23; -1 when not running, all
 * channels are busy, or the effect could not be started (missing file,
 * unsupported or damaged sound, bad cipher, name too long). */
TONE_API int32_t TONE_CALL IPlaySEB(const char* name, const float* x, const float* y, const float* z, int32_t kind,
                                    int32_t loop, float scale);

/* Stops effect channel 0-11 (channels 12-23 are reached by IStopAllSE only).
 * 1; 0 refused. */
TONE_API int32_t TONE_CALL IStopSE(int32_t channel);

/* Stops every effect. Always 0. */
TONE_API int32_t TONE_CALL IStopAllSE(void);

/* Sets the level base of later plain effects; sounding effects keep theirs.
 * 1; 0 not running. */
TONE_API int32_t TONE_CALL ISetSEVol(int32_t level);

/* Sets the level of effect channel 0-11 while it sounds (not of hardware 3D
 * effects; a software 3D effect's level is recomputed at its next move).
 * 1; 0 refused. */
TONE_API int32_t TONE_CALL ISetSEVolume(int32_t channel, int32_t level);

/* Moves the 3D effect on channel 0-23 to (x, y, z) with velocity (vx, vy, vz)
 * (hardware 3D only; null velocity: at rest; null position: the origin).
 * 1, also when not running or the channel plays no 3D effect; 0 channel out
 * of range. */
TONE_API int32_t TONE_CALL ISetSEPos(int32_t channel, const float* x, const float* y, const float* z, const float* vx,
                                     const float* vy, const float* vz);

/* Queued: moves the listener to (px, py, pz) facing (fx, fy, fz) with top
 * (tx, ty, tz), with the rolloff factor of hardware 3D, and places every 3D
 * effect again. A front of (0, 0, 0) means (0, -1, 0); a top z of 0 means
 * -1. Always 0. */
TONE_API int32_t TONE_CALL ISetListen(float rolloff, float px, float py, float pz, float fx, float fy, float fz,
                                      float tx, float ty, float tz);

/* ---- The sound card's mixer ---------------------------------------------
 * A few controls of the sound card's own mixer (not the engine's levels),
 * named by a line group and a control index, with the mixer's raw values
 * (volumes 0-65535, unscaled):
 *   group 0  wave output          index 5 volume
 *   group 1  synthesizer          index 4 pan, index 5 volume
 *   group 2  CD audio             index 5 volume
 *   group 3  the main output      index 5 volume, index 6 peak meter
 * A control the card lacks answers 0. The four work whether the engine runs
 * or not, from any thread (see THREADING): they take the music lock around
 * the mixer's calls while the engine runs. Open the mixer after IInit and
 * close it before IRelease. */

/* Opens the mixer and finds its controls; empties the cache of values. A
 * second MixOpen opens it afresh. Always 1. */
TONE_API int32_t TONE_CALL MixOpen(void);

/* Closes the mixer; GetParam and SetParam then answer 0 (GetParam: its
 * cached values). Always 0. */
TONE_API int32_t TONE_CALL MixClose(void);

/* The control's value, read from the card once per MixOpen and then from
 * the cache, which SetParam updates (so the peak meter does not move between
 * two MixOpen). A pan is read as its magnitude. 0 for a control the card
 * lacks, a failed read, a closed mixer, or a cache position
 * group * 64 + index outside 0-4095 (refused, nothing changes). */
TONE_API int32_t TONE_CALL GetParam(int32_t group, int32_t index);

/* Sets the control to value: 1 sent to the card; 0 when value is the one
 * cached already (nothing is sent), the control is missing or not settable,
 * the position is outside the cache (as for GetParam), or the mixer is
 * closed (or had to be opened again after the system invalidated it: call
 * again). A write the card refuses is not noticed. */
TONE_API int32_t TONE_CALL SetParam(int32_t group, int32_t index, int32_t value);

#ifdef __cplusplus
}
#endif

#endif
