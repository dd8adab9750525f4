// Memory for whole-file images of compressed music (a few megabytes each).
// Fresh pages cost a fault each on first touch, and the C heap gives large
// freed blocks back to the system, so every start of a piece would fault its
// image in again: ten milliseconds and more for a 3 MB piece, inside the tick
// that starts it. Released images are kept instead (a few, bounded) and a
// later image that fits takes one.
#pragma once

#include <cstddef>

constexpr int kImageKept = 3;  // two music slots, and the start replacing one
constexpr size_t kImageKeptMaxBytes = 64u << 20;

// At least bytes of memory, not cleared; null for 0 bytes, more than
// kTrackedMaxBytes, or an exhausted heap.
void* ImageMemory_Take(size_t bytes);
// Gives back a block from ImageMemory_Take (null is ignored).
void ImageMemory_Give(void* block);
// Frees the kept blocks (the engine's release).
void ImageMemory_FreeKept();
// Tests: blocks kept, and blocks taken and not given back.
int ImageMemory_KeptCount();
int ImageMemory_LiveCount();
