/* tonehost_client: the game's side of the sound server protocol.
 *
 * A game finds the server's window, creates a window of its own (the server
 * watches it: when it is hidden or gone the server ends), registers it with
 * command 1024, and then gives each command as the server expects it: slot
 * writes, the sound name, and the command code, whose result is the engine's.
 *
 *   uint32_t server = ToneHost_FindServer();
 *   uint32_t game = ToneHost_CreateWindow("My game", 1);
 *   ToneHost_Command(server, TONEHOST_INIT, (int32_t)game);
 *   ToneHost_WriteSlot(server, 0, 0);            // BGM slot 0
 *   ToneHost_SendText(server, "bgm\\town.wav");   // the name, with its NUL
 *   ToneHost_WriteSlot(server, 1, 0); ...         // start, loop start, end, loop
 *   int32_t started = ToneHost_Command(server, TONEHOST_PLAYB, 0);
 *
 * Window handles are 32-bit values. Names are code page 932 text. Every call
 * blocks until the server has answered; 0 is also the answer of a server that
 * has gone (ToneHost_IsWindow tells the two apart). One thread of the game
 * makes all calls.
 */
#ifndef TONEHOST_CLIENT_H
#define TONEHOST_CLIENT_H

#include <stdint.h>

#if defined(_WIN32)
#define TONEHOST_API __declspec(dllexport)
#else
#define TONEHOST_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The commands. Each row X(NAME, code, Call, slots) is the command
 * TONEHOST_NAME = code (the wParam of the command message), which calls the
 * engine's export ICall (tonecore.h) and answers its result. slots says
 * where each of ICall's arguments comes from, in their order:
 *   a digit n   slot n: an integer argument takes the slot's value, a float
 *               argument its bits (write it with ToneHost_WriteSlotFloat), a
 *               pointer argument the slot's address (the engine reads the
 *               float there)
 *   t           the text area (ToneHost_SendText): the sound name
 *   l           the command message's own lParam
 * So PlayB's "0t1234" is IPlayB(slot 0, text, slot 1, slot 2, slot 3,
 * slot 4), and SetListen takes its rolloff from slot 9, then the listener's
 * position, front and top from slots 0-8. An effect start (PlaySE, PlaySEB)
 * whose kind (slot 4) is 0 passes null for the three position pointers.
 * Slots keep their values between commands, and so does the text.
 *
 * With logging on, the server writes each command before its call as
 * "Call(arguments)" in the argument order of ICall: integers in decimal,
 * floats as %f, the name as it is; an effect start of kind 0 as
 * "PlaySE(name,0,0,0,kind,loop)". */
#define TONEHOST_COMMANDS(X)                                                                   \
    X(PLAYFADE, 512, PlayFade, "0t1234")        /* slot, name, start, loop start, end, loop */ \
    X(FADEOUT, 513, FadeOut, "0")               /* slot */                                     \
    X(PLAYFADEB, 514, PlayFadeB, "0t1234")      /* as PLAYFADE */                              \
    X(PLAYSE, 515, PlaySE, "t123405")           /* name, x y z, kind, loop, scale */           \
    X(PLAYSEB, 516, PlaySEB, "t123405")         /* as PLAYSE */                                \
    X(PLAYFADEEX, 517, PlayFadeEx, "0t12345")   /* as PLAYFADE, then fade ms */                \
    X(PLAYFADEBEX, 518, PlayFadeBEx, "0t12345") /* as PLAYFADEEX */                            \
    X(PLAY, 519, Play, "0t1234")                /* as PLAYFADE */                              \
    X(PLAYB, 520, PlayB, "0t1234")              /* as PLAYFADE */                              \
    X(FADEOUTEX, 530, FadeOutEx, "01")          /* slot, ms */                                 \
    X(PLAYSTOP, 531, PlayStop, "0")             /* slot */                                     \
    X(VOLFADE, 540, VolFade, "012")             /* slot, level, ms */                          \
    X(STOPALLSE, 545, StopAllSE, "")            /* no argument */                              \
    X(STOPSE, 548, StopSE, "l")                 /* channel */                                  \
    X(GETPOS, 549, GetPos, "l")                 /* slot; answers the position in frames */     \
    X(SETSEVOL, 550, SetSEVol, "l")             /* level */                                    \
    X(SETBGMVOL, 551, SetBGMVol, "l")           /* level */                                    \
    X(SETMEM, 560, SetMem, "01")                /* bgm mode, effect mode */                    \
    X(SETLISTEN, 565, SetListen, "9012345678")  /* rolloff, position, front, top */            \
    X(SETSEPOS, 615, SetSEPos, "0123456")       /* channel, x y z, vx vy vz */

enum {
#define TONEHOST_COMMAND_CODE(name, code, call, slots) TONEHOST_##name = code,
    TONEHOST_COMMANDS(TONEHOST_COMMAND_CODE)
#undef TONEHOST_COMMAND_CODE
    /* Registers lParam as the game's window; the first time, the server loads
     * and starts the engine (IInit, then MixOpen). Answers 1 when lParam is
     * the game's window the server serves, 0 for another window. */
    TONEHOST_INIT = 1024,
    /* Makes lParam the game's window, without loading anything. Answers 0. */
    TONEHOST_SETCLIENT = 1025
};

/* The items of the server's tray menu (ToneHost_MenuItem). */
enum {
    TONEHOST_ITEM_AUTOEXIT = 32771, /* end when the game's window goes (a check mark) */
    TONEHOST_ITEM_LOG = 130,        /* the call log on or off (a check mark) */
    TONEHOST_ITEM_ABOUT = 104,
    TONEHOST_ITEM_EXIT = 105 /* refused while the game's window is shown */
};

/* The server's window ("TONEHOST"/"ToneHost"), or 0 when none runs. */
TONEHOST_API uint32_t ToneHost_FindServer(void);
/* Why no window of this user can be reached (the user's window folder was
 * refused: it names the folder), or "" when windows can be. */
TONEHOST_API const char* ToneHost_Problem(void);
/* A window of this process with the given title, shown or hidden; 0 on
 * failure. The process answers the server's questions about it from a
 * thread of its own, so the game need not pump messages. */
TONEHOST_API uint32_t ToneHost_CreateWindow(const char* title, int visible);
TONEHOST_API int ToneHost_SetVisible(uint32_t window, int visible);
TONEHOST_API int ToneHost_SetTitle(uint32_t window, const char* title);
TONEHOST_API int ToneHost_DestroyWindow(uint32_t window);
TONEHOST_API int ToneHost_IsWindow(uint32_t window);

/* Slot n (0-511) := value, or a float's bit pattern. */
TONEHOST_API int32_t ToneHost_WriteSlot(uint32_t server, int slot, int32_t value);
TONEHOST_API int32_t ToneHost_WriteSlotFloat(uint32_t server, int slot, float value);
/* The text area := text with its terminating NUL (WM_COPYDATA). */
TONEHOST_API int32_t ToneHost_SendText(uint32_t server, const char* text);
/* The text area := size raw bytes (no terminator added). */
TONEHOST_API int32_t ToneHost_SendBytes(uint32_t server, const void* bytes, uint32_t size);
/* Command code with its lParam; the server's result. */
TONEHOST_API int32_t ToneHost_Command(uint32_t server, int code, int32_t lParam);
/* Chooses an item of the server's tray menu (a WM_COMMAND). */
TONEHOST_API int32_t ToneHost_MenuItem(uint32_t server, int item);
/* Runs messages sent to this process's windows for up to ms milliseconds. */
TONEHOST_API void ToneHost_Pump(int ms);

#ifdef __cplusplus
}
#endif

#endif
