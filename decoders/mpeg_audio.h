// The MPEG audio decoder: Layers I, II and III at the MPEG-1, MPEG-2 and
// MPEG-2.5 sampling rates, decoded to interleaved 16-bit or 8-bit PCM.
//
// All decoding state lives in one MpegDecoder, small enough (about 15 KB) for
// every stream to own one, so that streams decoded side by side (two music
// slots cross-fading) never disturb each other. A frame's scratch lives on
// the stack of the call that decodes it.
#pragma once

#include <cstdint>

// Error codes kept as the last error.
constexpr int32_t kMpegErrorNotSync = 3;      // not a frame header
constexpr int32_t kMpegErrorUnsupported = 4;  // reserved or unsupported field
constexpr int32_t kMpegErrorShortInput = 5;   // too little input

// Bits of MpegOptions::conversion.
constexpr int32_t kMpegConvertChannelMask = 3;  // 1 sum, 2 first, 3 second channel
constexpr int32_t kMpegConvert8Bit = 8;

// MpegFrameHeader::mode, as the frame header codes it.
constexpr int32_t kMpegModeStereo = 0;
constexpr int32_t kMpegModeJointStereo = 1;
constexpr int32_t kMpegModeDualChannel = 2;
constexpr int32_t kMpegModeSingleChannel = 3;
// Bits of a layer III joint stereo frame's MpegFrameHeader::modeExtension.
constexpr int32_t kMpegExtensionIntensity = 1;
constexpr int32_t kMpegExtensionMidSide = 2;

struct MpegFrameHeader {
    int32_t version;  // 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5
    int32_t layer;    // 1, 2 or 3
    int32_t crcPresent;
    int32_t bitRateIndex;
    int32_t sampleRateIndex;
    int32_t padding;
    int32_t privateBit;
    int32_t mode;  // kMpegMode*
    // Joint stereo only: layer III's kMpegExtension* bits; layers I and II
    // code stereo subbands below 4 * (modeExtension + 1).
    int32_t modeExtension;
    int32_t copyrightBit;
    int32_t originalBit;
    int32_t emphasis;
};

struct MpegStreamInfo {
    MpegFrameHeader header;
    int32_t channels;
    int32_t bitsPerSample;
    int32_t sampleRate;
    int32_t bitRate;  // 0 when a Xing header was found
    int32_t frameCount;
    int32_t skipSize;
    int32_t dataSize;
    int32_t minInputSize;
    int32_t maxInputSize;
    int32_t outputSize;
};

struct MpegOptions {
    int32_t reduction;       // 0 full, 1 half, 2 quarter rate
    int32_t conversion;      // kMpegConvert* bits
    int32_t frequencyLimit;  // Hz
};

struct MpegFrameRequest {
    MpegFrameHeader header;
    int32_t bitRate;
    const uint8_t* input;
    int32_t inputSize;  // in: bytes at input; out: the frame size
    void* output;
    int32_t outputSize;  // out: PCM bytes written
};

// Largest Layer III frame (320 kbit/s at 32 kHz, or 160 kbit/s at 8 kHz).
constexpr int32_t kMpegMaxFrameBytes = 1441;
// Reservoir: a frame's main data begins at most this far back (9 bits of
// main_data_begin), so that much of the past plus one frame is all it holds.
constexpr int32_t kMpegReservoirBackBytes = 511;
constexpr int32_t kMpegReservoirBytes = kMpegReservoirBackBytes + kMpegMaxFrameBytes;

// Largest frame of any layer and rate (Layer II at 160 kbit/s and 8 kHz).
constexpr int32_t kMpegLargestFrameBytes = 2881;

// Whether the header at frame starts a stream rather than being a sync
// pattern that turned up in other data: the frame it describes is followed
// by a header of the same layer, version, rate and channel count, or is the
// input's only frame (it ends exactly at available and inputEnds). Headers
// only; frame needs kMpegLargestFrameBytes + 4 bytes, or the rest of the
// input, to be judged.
int32_t MpegFrameStartsStream(const uint8_t* frame, int32_t available, int32_t inputEnds);

// Builds the tables every decoder shares now; otherwise the first frame
// decoded in the process builds them.
void MpegAudio_BuildTables();

struct MpegDecoder;
typedef void (*MpegFrameRoutine)(MpegDecoder* d, const MpegFrameHeader& h, const uint8_t* frame, int32_t frameSize,
                                 uint8_t* out);

// Granule-local Layer III state kept across granules of one frame.
struct MpegLayer3Channel {
    uint8_t scalefactorsLong[22];  // MPEG-1 scfsi reuses granule 0's
    uint8_t scalefactorsShort[13][3];
    uint8_t illegalLong[22];  // LSF intensity: the "not intensity" position
    uint8_t illegalShort[13];
};

struct MpegDecoder {
    MpegOptions options;
    float equalizer[32];
    int32_t equalizerOn;
    int32_t lastError;

    // Remembered by the last ReadStreamInfo.
    int32_t streamRate;
    int32_t outputSize;

    // The stream prepared by StartDecoding.
    MpegFrameRoutine frameRoutine;  // null until a stream is prepared
    int32_t layer;
    int32_t version;
    int32_t limit;          // subbands decoded (L)
    int32_t reduction;      // 0..2
    int32_t outChannels;    // 1 or 2
    int32_t outBits;        // 16 or 8
    int32_t channelMode;    // conversion bits 0-1
    int32_t frameOutBytes;  // bytes one frame writes
    int32_t allocTable;     // Layer II table (index into the allocation tables)
    int32_t allocSubbands;  // Layer II sblimit

    // Synthesis: per channel 16 blocks of the 64-value matrixing output V.
    float history[2][16 * 64];
    int32_t historyIndex;

    // Layer III.
    uint8_t reservoir[kMpegReservoirBytes];
    int32_t reservoirSize;
    float overlap[2][32 * 18];
    MpegLayer3Channel l3[2];

    void Init();
    int32_t FindSync(const uint8_t* buffer, int32_t length, int32_t* offset);
    int32_t ReadStreamInfo(const uint8_t* buffer, int32_t length, MpegStreamInfo* info);
    int32_t StartDecoding(const uint8_t* buffer, int32_t length);
    int32_t DecodeFrame(MpegFrameRequest* request);
    // What DecodeFrame would make of the bytes at input, from the header
    // alone: 1 when it would decode them as a frame of the started stream,
    // with the frame's size and the Layer III main data bytes it appends to
    // the reservoir (0 for Layers I and II). Changes no state.
    int32_t MeasureFrame(const uint8_t* input, int32_t inputSize, int32_t* frameSize, int32_t* mainBytes) const;
    int32_t GetOptions(MpegOptions* out);
    int32_t SetOptions(const MpegOptions* in);
    int32_t GetLastError();
    int32_t EnableEqualizer(int32_t flag);
    int32_t SetEqualizerBands(const double bands[10]);
};
