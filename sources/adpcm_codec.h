// The Microsoft ADPCM conversion both ADPCM kinds decode through: the format
// their files hold, and the buffers one conversion reads and writes. Each open
// ADPCM sound has its own.
#pragma once

#include <cstdint>

#include "platform/codec/acm.h"

// The files' audio, fixed by the files whatever the output plays: 44.1 kHz
// 16-bit stereo, compressed in 2048-byte blocks.
constexpr uint16_t kAdpcmChannels = 2;
constexpr uint32_t kAdpcmRate = 44100;
constexpr uint16_t kAdpcmPcmBits = 16;
constexpr uint16_t kAdpcmPcmFrameBytes = kAdpcmChannels * kAdpcmPcmBits / 8;
constexpr uint16_t kAdpcmBlockAlign = 2048;
constexpr uint32_t kAdpcmStreamAvgBytes = 44359;  // the stream format's nAvgBytesPerSec

constexpr uint32_t kCodecFormatBytes = 1024;
constexpr uint32_t kCodecBufferBytes = 121440;
constexpr uint32_t kCodecSrcBytes = 20480;  // ten 2048-byte ADPCM blocks
constexpr uint32_t kCodecDstBytes = 116440;
constexpr uint32_t kAdpcmBlockPcmBytes = 81440;  // 20360 stereo frames
constexpr uint32_t kStreamLeadInBytes = 5824;    // decoded and discarded per stream block

// How a kind's file cuts its ADPCM data.
enum AdpcmLayout {
    kAdpcmBlocks,  // 20480-byte blocks decoded whole (the block kinds)
    kAdpcmStream,  // blocks of any length with a lead-in (the stream kind)
};

struct AdpcmCodec {
    AdpcmLayout layout;
    WAVEFORMATEX* src;  // kCodecFormatBytes each: the codec may write that far
    WAVEFORMATEX* dst;
    uint8_t* srcBuffer;  // kCodecBufferBytes each
    uint8_t* pcmBuffer;
    ACMSTREAMHEADER header;
};

// Takes the formats and buffers (zeroed, from the tracked allocator) and has
// the codec fill the ADPCM format of the layout. 0 when out of memory, with
// nothing held.
int32_t AdpcmCodec_Prepare(AdpcmCodec& c, AdpcmLayout layout);
void AdpcmCodec_Release(AdpcmCodec& c);
// Converts srcLength bytes of srcBuffer into pcmBuffer, in one conversion
// stream opened for it; the PCM bytes written, or -1 when the codec refuses.
int32_t AdpcmCodec_Convert(AdpcmCodec& c, uint32_t srcLength);
// Asks the codec for the block format as a BGM start does: on a system
// without the codec, Acm_AdpcmCodecMissing is raised from then on.
void AdpcmCodec_Check();
