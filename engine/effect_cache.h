// The effect cache: 48 decoded effects, found by name without case, the one
// unused longest replaced on a miss. Used only under the effect lock.
#pragma once

#include <cstdint>

#include "engine/engine_state.h"
#include "common/riff_wav.h"
#include "common/shared_samples.h"

constexpr int kCacheSlots = 48;
constexpr uint32_t kCipherScratchBytes = 2097152;
// Larger effects are refused rather than decoded into memory whole.
constexpr uint32_t kEffectMaxBytes = 100000000;

// A slot's samples are shared with the sound buffers playing them: a buffer
// keeps them alive after the slot moves on to another effect.
struct EffectCacheSlot {
    char name[256];
    WavHeader header;     // dataLength is the length of data
    const uint8_t* data;  // the bytes of samples; null: the slot is empty
    SharedSamples* samples;
    SharedSamples* mono;  // the first channel of every frame, made when first asked for
    uint32_t age;
};

// The slot holding name, loading it on a miss; -1 when it cannot be loaded,
// and then *why (when given) says why, for the engine's message.
int32_t EffectCache_Lookup(const char* name, const char** why = nullptr) REQUIRES(g_engine.effectLock);
const EffectCacheSlot& EffectCache_Slot(int32_t slot) REQUIRES(g_engine.effectLock);
// A stereo slot's samples folded to mono (the first channel of every frame),
// dataLength / 2 bytes; null when out of memory.
SharedSamples* EffectCache_Mono(int32_t slot) REQUIRES(g_engine.effectLock);
