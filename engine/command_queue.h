// The command ring between the queued exports (any number of client threads,
// the producers) and the timer tick (the only consumer).
#pragma once

#include <cstdint>

#include "platform/win_types.h"

constexpr int kQueueRecords = 256;
constexpr int kNameChars = 256;

enum CommandCode : int32_t {
    kCommandNone = 0,
    QueuedPlayFade = 100,
    QueuedPlay = 101,
    QueuedPlayFadeEx = 102,
    QueuedSetListen = 150,
    QueuedPlaySE = 200,
};

// One queued command; each code uses the fields named for it.
struct CommandRecord {
    char name[kNameChars];  // music and effect starts
    int32_t command;        // 0 = none, or dropped
    uint32_t timestamp;     // GetTickCount() when queued; 0 = never expires
    // Music starts.
    int32_t slot;
    int32_t startFrame;
    int32_t loopStartFrame;
    int32_t endFrame;
    int32_t fadeMs;  // QueuedPlayFadeEx
    int32_t loop;    // music and effect starts
    // Effect starts: kind, position (zeros without one) and scale.
    int32_t kind;
    float position[3];  // also the listener's position
    float scale;
    // Listener changes.
    float front[3];
    float top[3];
    float rolloff;
};

// Copies name into the record's name field; false when it does not fit.
bool Command_SetName(CommandRecord& record, const char* name);

// Empties the ring (IInit).
void Queue_Reset();
// Fills the record at the tail and publishes it; safe from any thread.
// Returns false, changing nothing, when the ring is full or the name does not
// fit its field.
bool Queue_Push(const CommandRecord& record);
// Pending records (tests).
int Queue_Pending();
// The record at ring index i (tests).
const CommandRecord& Queue_Record(int i);

// Diagnostics and tests: called on the tick's thread with each command just
// before it is carried out (expired and dropped ones are not shown).
typedef void (*Tick_ObserverFn)(const CommandRecord& record);
void Tick_SetObserver(Tick_ObserverFn observer);

// The 10 ms timer callback: drains the ring, then updates both BGM slots.
void Tick_TimerCallback(UINT id, UINT msg, DWORD_PTR user, DWORD_PTR dw1, DWORD_PTR dw2);
void Tick();
