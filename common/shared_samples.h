// Samples that several owners read: the effect cache and every sound buffer
// playing the cached effect. Read-only once shared; freed with the last
// reference. References may be taken and dropped on any thread.
#pragma once

#include <cstdint>

struct SharedSamples;

// Takes over data (from malloc, bytes long) with one reference; null when
// out of memory, and then data is freed.
SharedSamples* SharedSamples_Adopt(uint8_t* data, uint32_t bytes);
void SharedSamples_Retain(SharedSamples* s);
// Drops one reference; a null pointer is ignored.
void SharedSamples_Release(SharedSamples* s);
const uint8_t* SharedSamples_Data(const SharedSamples* s);
uint32_t SharedSamples_Bytes(const SharedSamples* s);
