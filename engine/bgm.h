// Music on the two BGM slots. Every operation runs under the BGM lock,
// taken by the caller (checked by the thread-safety analysis).
#pragma once

#include <cstdint>

#include "engine/engine_state.h"
#include "engine/sound_channel.h"

// How much of a start's first seconds is written before its buffer plays.
// A queued start, in the tick, writes two pieces and leaves the rest to the
// following ticks, ahead of the cursor, to keep the tick short. The game's own
// call writes them all: a game holding IEnter after it would keep the tick away.
enum BgmFill { kBgmFillByTicks, kBgmFillWhole };

int32_t Bgm_PlayNow(SoundChannel& slot, const char* name, int32_t loop, int32_t startFrame, int32_t loopStartFrame,
                    int32_t endFrame, BgmFill fill) REQUIRES(g_engine.bgmLock);
int32_t Bgm_PlayFadeIn(SoundChannel& slot, const char* name, int32_t loop, int32_t startFrame, int32_t loopStartFrame,
                       int32_t endFrame, BgmFill fill) REQUIRES(g_engine.bgmLock);
int32_t Bgm_PlayTimedFadeIn(SoundChannel& slot, const char* name, int32_t loop, int32_t startFrame,
                            int32_t loopStartFrame, int32_t endFrame, int32_t fadeMs, BgmFill fill)
    REQUIRES(g_engine.bgmLock);
// The per-tick work of a slot: fade step, then streaming refill.
int32_t Bgm_Update(SoundChannel& slot) REQUIRES(g_engine.bgmLock);
void Bgm_SetLoopPosition(SoundChannel& slot, int32_t loopStartFrame, int32_t endFrame) REQUIRES(g_engine.bgmLock);
int32_t Bgm_Position(SoundChannel& slot) REQUIRES(g_engine.bgmLock);
