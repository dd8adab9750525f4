// The decoder's interface: options, equaliser, sync search, stream
// information (with the Xing and Info headers), stream start and frame decoding.
#include <cmath>
#include <cstring>

#include "decoders/mpeg_internal.h"

namespace {

// Assembles four bytes with the most significant first, the order in which the Xing and Info
// counts and flags are read below.
uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

int32_t SideInfoBytes(const MpegFrameHeader& h) {
    if (h.layer != 3) return 0;
    if (h.version == 1) return h.mode == kMpegModeSingleChannel ? 17 : 32;
    return h.mode == kMpegModeSingleChannel ? 9 : 17;
}

bool IsXingTag(const uint8_t* p) { return memcmp(p, "Xing", 4) == 0 || memcmp(p, "Info", 4) == 0; }

// Keeps the rate reduction within 0 to 2. Each step halves the samples and the rate, and only
// three scaled synthesis windows are built, one for each step.
int32_t ClampReduction(int32_t r) { return r < 0 ? 0 : r > 2 ? 2 : r; }

}  // namespace

// Builds the shared tables on the first call only. Resets the options to full rate, no conversion
// flags and a 24000 Hz limit, with a flat, disabled equaliser. Clears frameRoutine, so
// MeasureFrame and DecodeFrame refuse every frame until StartDecoding succeeds.
void MpegDecoder::Init() {
    MpegTables();
    options.reduction = 0;
    options.conversion = 0;
    options.frequencyLimit = 24000;
    for (float& f : equalizer) f = 1.0f;
    equalizerOn = 0;
    frameRoutine = nullptr;
}

// Reports the first 0xFF byte whose next byte has the high nibble F or E; those are the two sync
// forms MpegParseHeader accepts. The bound i < length - 3 leaves four header bytes after every
// offset reported. With length 4 only offset 0 is tested, and lengths below 4 always fail.
int32_t MpegDecoder::FindSync(const uint8_t* buffer, int32_t length, int32_t* offset) {
    *offset = 0;
    for (int32_t i = 0; i < length - 3; i++) {
        if (buffer[i] == 0xFF && ((buffer[i + 1] >> 4) == 0xF || (buffer[i + 1] >> 4) == 0xE)) {
            *offset = i;
            return 1;
        }
    }
    lastError = kMpegErrorShortInput;
    return 0;
}

// Fills info from the frame at buffer and any Xing or Info tag in it. It also stores the full
// sampling rate and output size in the decoder, and MeasureFrame and DecodeFrame size frames with
// that rate.
int32_t MpegDecoder::ReadStreamInfo(const uint8_t* buffer, int32_t length, MpegStreamInfo* info) {
    if (length < 156) {
        lastError = kMpegErrorShortInput;
        return 0;
    }
    MpegFrameHeader& h = info->header;
    int32_t error = MpegParseHeader(buffer, &h);
    if (error) {
        lastError = error;
        return 0;
    }
    // The tag offset is 4 header bytes, 2 CRC bytes when flagged, then the side information. For
    // version 1 Layer III stereo with CRC this is 4 + 2 + 32 = 38.
    int32_t xing = 4 + (h.crcPresent ? 2 : 0) + SideInfoBytes(h);
    // Encoders that protect their frames with a CRC differ on whether the
    // tag comes after the CRC's 2 bytes or where it would lie without them.
    if (h.crcPresent && !IsXingTag(buffer + xing) && IsXingTag(buffer + xing - 2)) xing -= 2;
    int32_t bitRate = MpegBitRate(h);
    int32_t fs = MpegSampleRate(h);
    int32_t lsf = h.version == 1 ? 0 : 1;
    int32_t extra = h.layer == 1 ? 4 : 1;
    int32_t hasXing = memcmp(buffer + xing, "Xing", 4) == 0;
    if (hasXing) {
        uint32_t flags = BigEndian32(buffer + xing + 4);
        // A Xing tag that flags neither a frame count nor a byte count is refused, and the stream
        // is refused with it.
        if ((flags & 3) == 0) {
            lastError = kMpegErrorUnsupported;
            return 0;
        }
        info->frameCount = (int32_t)BigEndian32(buffer + xing + 8);
        info->dataSize = (int32_t)BigEndian32(buffer + xing + 12);
        int32_t bmin = 0, bmax = 0;
        // Takes the lowest and highest rates among indexes 1 to 14, the only ones MpegParseHeader
        // accepts, to get the smallest and largest frame a variable-rate stream can hold.
        for (int32_t i = 1; i <= 14; i++) {
            int32_t b = kMpegBitRates[lsf][h.layer - 1][i] * 1000;
            if (bmin == 0 || b < bmin) bmin = b;
            if (b > bmax) bmax = b;
        }
        // The tag frame's whole size, including its padding, so that Open's syncOffset lands on
        // the frame that follows it.
        info->skipSize = MpegFrameBytes(h.layer, h.version, bitRate, fs, h.padding);
        info->minInputSize = MpegFrameBytes(h.layer, h.version, bmin, fs, 0);
        info->maxInputSize = MpegFrameBytes(h.layer, h.version, bmax, fs, 0) + extra;
    } else {
        info->frameCount = 0;
        info->dataSize = 0;
        info->skipSize = 0;
        info->minInputSize = MpegFrameBytes(h.layer, h.version, bitRate, fs, 0);
        info->maxInputSize = info->minInputSize + extra;
        // The "Info" frame encoders put before constant-rate audio has the
        // Xing layout: it is skipped the same way, its counts are taken where
        // its flags give them, and the stream keeps its one bit rate.
        if (memcmp(buffer + xing, "Info", 4) == 0) {
            uint32_t flags = BigEndian32(buffer + xing + 4);
            if (flags & 1) info->frameCount = (int32_t)BigEndian32(buffer + xing + 8);
            if (flags & 2) info->dataSize = (int32_t)BigEndian32(buffer + xing + 12);
            info->skipSize = MpegFrameBytes(h.layer, h.version, bitRate, fs, h.padding);
        }
    }
    int32_t reduction = ClampReduction(options.reduction);
    int32_t samples = h.layer == 1 ? 384 >> reduction : 1152 >> reduction;
    if (h.layer == 3 && h.version != 1) samples /= 2;
    info->channels = (h.mode == kMpegModeSingleChannel || (options.conversion & kMpegConvertChannelMask)) ? 1 : 2;
    if (options.conversion & kMpegConvert8Bit) {
        info->bitsPerSample = 8;
        info->outputSize = samples * info->channels;
    } else {
        info->bitsPerSample = 16;
        // Example: 288 samples in two 16-bit channels give 1152 bytes per frame.
        info->outputSize = samples * info->channels * 2;
    }
    // streamRate keeps the header's full rate because frame sizes depend on it; only the reported
    // sampleRate is reduced.
    streamRate = fs;
    outputSize = info->outputSize;
    info->sampleRate = fs >> reduction;
    // When a Xing tag is present the bit rate is reported as 0; otherwise it is the first frame's
    // rate.
    info->bitRate = hasXing ? 0 : bitRate;
    return 1;
}

// Re-reads the stream info from the frame at buffer, clears the synthesis history and the
// per-layer state, and chooses the layer's routine. frameRoutine is cleared first, so a failure
// leaves every frame refused. A restart at any frame makes the following output depend only on the
// frames decoded after it.
int32_t MpegDecoder::StartDecoding(const uint8_t* buffer, int32_t length) {
    MpegStreamInfo info;
    frameRoutine = nullptr;
    if (!ReadStreamInfo(buffer, length, &info)) return 0;
    const MpegFrameHeader& h = info.header;
    memset(history, 0, sizeof history);
    historyIndex = 0;

    layer = h.layer;
    version = h.version;
    reduction = ClampReduction(options.reduction);
    outChannels = info.channels;
    outBits = info.bitsPerSample;
    channelMode = h.mode == kMpegModeSingleChannel ? 0 : (options.conversion & kMpegConvertChannelMask);
    frameOutBytes = info.outputSize;

    // Subband limit: the subband nearest the frequency limit, within what the
    // rate reduction keeps. The highest subband kept is left out only where
    // it lies wholly above hearing (from 20 kHz up: 44.1 and 48 kHz at full
    // rate); at lower rates it carries audible sound, 3.875 to 4 kHz at 8 kHz.
    int64_t fs = streamRate;
    // Each of the 32 subbands spans fs/64 Hz, so this rounds the limit to a subband count.
    // Example: 24000 Hz at 48000 gives (1536000 + 24000) / 48000 = 32.
    int64_t nearest = ((int64_t)options.frequencyLimit * 64 + fs / 2) / fs;
    int32_t cap = 32 >> reduction;
    // Example: at 44100 Hz, 31 * 44100 = 1367100 is at least 1280000, so cap becomes 31. At 32000
    // Hz, 992000 falls short and all 32 subbands are kept.
    if (cap > 8 && (cap - 1) * fs >= 20000 * 64) cap -= 1;
    limit = nearest < cap ? (int32_t)nearest : cap;
    if (limit < 0) limit = 0;

    if (h.layer == 1) {
        frameRoutine = MpegDecodeLayer1;
    } else if (h.layer == 2) {
        // The allocation table comes from the header; a negative index marks a combination that
        // has no table. The limit is then capped at the table's subband count.
        allocTable = MpegLayer2TableFor(h);
        if (allocTable < 0) {
            lastError = kMpegErrorUnsupported;
            return 0;
        }
        allocSubbands = kMpegAllocTables[allocTable].subbands;
        if (limit > allocSubbands) limit = allocSubbands;
        frameRoutine = MpegDecodeLayer2;
    } else {
        // The reservoir and the Layer III overlap are zeroed, so the first frames after a start
        // decode against silence and an empty reservoir.
        reservoirSize = 0;
        memset(reservoir, 0, sizeof reservoir);
        memset(overlap, 0, sizeof overlap);
        memset(l3, 0, sizeof l3);
        frameRoutine = MpegDecodeLayer3;
    }
    return 1;
}

// Applies the same tests as DecodeFrame, sizing the frame with the started stream's rate. A frame
// it accepts therefore passes DecodeFrame's checks on the same input. mainBytes is what a Layer
// III frame adds to the reservoir. Example: version 1, 128 kbps, 44100 Hz, stereo, no CRC: 417 - 4
// - 32 = 381.
int32_t MpegDecoder::MeasureFrame(const uint8_t* input, int32_t inputSize, int32_t* frameSize,
                                  int32_t* mainBytes) const {
    MpegFrameHeader h;
    if (inputSize <= 4 || MpegParseHeader(input, &h) != 0) return 0;
    int32_t size = MpegFrameBytes(h.layer, h.version, MpegBitRate(h), streamRate, h.padding);
    if (inputSize < size || !frameRoutine || h.layer != layer || h.version != version) return 0;
    *frameSize = size;
    int32_t main = h.layer == 3 ? size - 4 - (h.crcPresent ? 2 : 0) - SideInfoBytes(h) : 0;
    *mainBytes = main < 0 ? 0 : main;
    return 1;
}

int32_t MpegDecoder::DecodeFrame(MpegFrameRequest* request) {
    if (request->inputSize <= 4) {
        lastError = kMpegErrorShortInput;
        return 0;
    }
    MpegFrameHeader& h = request->header;
    int32_t error = MpegParseHeader(request->input, &h);
    if (error) {
        lastError = error;
        return 0;
    }
    request->bitRate = MpegBitRate(h);
    int32_t frameSize = MpegFrameBytes(h.layer, h.version, request->bitRate, streamRate, h.padding);
    if (request->inputSize < frameSize) {
        lastError = kMpegErrorShortInput;
        return 0;
    }
    // A frame of another layer or version than the started stream would be
    // parsed by the wrong routine and could write past the frame's output.
    if (!frameRoutine || h.layer != layer || h.version != version) {
        lastError = kMpegErrorUnsupported;
        return 0;
    }
    // The routine writes frameOutBytes bytes. The request's sizes are then replaced with the bytes
    // consumed and produced.
    frameRoutine(this, h, request->input, frameSize, (uint8_t*)request->output);
    request->inputSize = frameSize;
    request->outputSize = frameOutBytes;
    return 1;
}

int32_t MpegDecoder::GetOptions(MpegOptions* out) {
    *out = options;
    return 1;
}

int32_t MpegDecoder::SetOptions(const MpegOptions* in) {
    options = *in;
    return 1;
}

int32_t MpegDecoder::GetLastError() { return lastError; }

int32_t MpegDecoder::EnableEqualizer(int32_t flag) {
    equalizerOn = flag != 0;
    return 0;
}

// Each band value b is a power of ten, so the gain is 10^b: 0 gives 1 and -1 gives 0.1. kBandOf
// gives subbands 0 to 5 a band each, then 2, 4, 8 and 12 subbands share bands 6 to 9.
int32_t MpegDecoder::SetEqualizerBands(const double bands[10]) {
    static const uint8_t kBandOf[32] = {0, 1, 2, 3, 4, 5, 6, 6, 7, 7, 7, 7, 8, 8, 8, 8,
                                        8, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    for (int32_t i = 0; i < 32; i++) equalizer[i] = (float)std::pow(10.0, bands[kBandOf[i]]);
    return 1;
}

// Every MpegAudioStream embeds a whole decoder, which is why its size is bounded here.
static_assert(sizeof(MpegDecoder) <= 16 * 1024, "each stream owns a decoder: keep its state small");
