// Memory for whole-file images of compressed music (a few megabytes each).
// Fresh pages cost a fault each on first touch, and the C heap gives large
// freed blocks back to the system, so every start of a piece would fault its
// image in again: ten milliseconds and more for a 3 MB piece, inside the tick
// that starts it. Released images are kept instead (a few, bounded) and a
// later image that fits takes one. Blocks of 2 MB and more ask for large
// pages where the system has them, one fault each, which is why tonecat
// takes its long reads' buffer here too.
#pragma once

#include <cstddef>

constexpr int kImageKept = 3;  // two music slots, and the start replacing one
constexpr size_t kImageKeptMaxBytes = 64u << 20;
// Blocks the engine's start reserves: pieces up to 3.2 MB (a 3-minute MP3
// at 128 kbit/s, 6 minutes of Ogg Vorbis at quality 4) fit.
constexpr size_t kImageReservedBytes = 4u << 20;

// At least bytes of memory, not cleared; null for 0 bytes, more than
// kTrackedMaxBytes, or an exhausted heap.
void* ImageMemory_Take(size_t bytes);
// Gives back a block from ImageMemory_Take (null is ignored).
void ImageMemory_Give(void* block);
// Keeps count blocks of capacity bytes each, touched now so that the first
// pieces that fit find their pages ready (the engine's start, for its music
// slots). 0 when the heap is exhausted first.
int ImageMemory_Reserve(int count, size_t capacity);
// Frees the kept blocks (the engine's release).
void ImageMemory_FreeKept();
// Tests: blocks kept, and blocks taken and not given back.
int ImageMemory_KeptCount();
int ImageMemory_LiveCount();
