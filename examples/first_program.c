/* A first program with the sound engine: music that loops, an effect placed
 * in 3D, then a clean stop.
 *
 *   first_program MUSIC.wav EFFECT.wav [SECONDS]
 *
 * Names are relative to the current folder. Exit status 0 when every call
 * did what it reports. */
#include <stdio.h>
#include <stdlib.h>
#include <threads.h>

#include <tonecore.h>

static void Wait(double seconds) {
    struct timespec t = {(time_t)seconds, (long)((seconds - (time_t)seconds) * 1e9)};
    thrd_sleep(&t, NULL);
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s MUSIC.wav EFFECT.wav [SECONDS]\n", argv[0]);
        return 2;
    }
    double seconds = argc > 3 ? atof(argv[3]) : 3.0;

    /* Any non-null value identifies the caller on this platform. */
    static int window;
    if (IInit(&window) != 1) {
        fprintf(stderr, "the engine did not start\n");
        return 1;
    }
    /* Slot 0, from frame 0, looping the whole piece (end -1: to its end). */
    if (IPlayB(0, argv[1], 0, 0, -1, 1) != 1) {
        fprintf(stderr, "%s did not start\n", argv[1]);
        IRelease();
        return 1;
    }
    /* The listener at the origin facing +y; the effect 100 units to its right,
     * placed by the engine (kind 2: software 3D), at its own scale. */
    ISetListen(1.0f, 0, 0, 0, 0, 1, 0, 0, 0, 1);
    float x = 100, y = 0, z = 0;
    int channel = IPlaySEB(argv[2], &x, &y, &z, 2, 0, 1.0f);
    if (channel < 0) {
        fprintf(stderr, "%s did not start\n", argv[2]);
        IRelease();
        return 1;
    }
    Wait(seconds / 2);
    int position = IGetPos(0);
    printf("music at frame %d, effect on channel %d\n", position, channel);
    IFadeOutEx(0, 500);
    Wait(seconds / 2);
    if (IRelease() != 1) return 1;
    return position > 0 ? 0 : 1;
}
