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

/* Command codes (the wParam of the command message). */
enum {
    TONEHOST_PLAYFADE = 512,
    TONEHOST_FADEOUT = 513,
    TONEHOST_PLAYFADEB = 514,
    TONEHOST_PLAYSE = 515,
    TONEHOST_PLAYSEB = 516,
    TONEHOST_PLAYFADEEX = 517,
    TONEHOST_PLAYFADEBEX = 518,
    TONEHOST_PLAY = 519,
    TONEHOST_PLAYB = 520,
    TONEHOST_FADEOUTEX = 530,
    TONEHOST_PLAYSTOP = 531,
    TONEHOST_VOLFADE = 540,
    TONEHOST_STOPALLSE = 545,
    TONEHOST_STOPSE = 548,
    TONEHOST_GETPOS = 549,
    TONEHOST_SETSEVOL = 550,
    TONEHOST_SETBGMVOL = 551,
    TONEHOST_SETMEM = 560,
    TONEHOST_SETLISTEN = 565,
    TONEHOST_SETSEPOS = 615,
    TONEHOST_INIT = 1024,
    TONEHOST_SETCLIENT = 1025
};

/* The items of the server's tray menu. */
enum {
    TONEHOST_ITEM_AUTOEXIT = 32771,
    TONEHOST_ITEM_LOG = 130,
    TONEHOST_ITEM_ABOUT = 104,
    TONEHOST_ITEM_EXIT = 105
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
