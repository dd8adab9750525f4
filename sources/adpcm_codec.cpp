/*
 * Sets up and runs the ACM conversion that turns the ADPCM kinds' data into 44.1 kHz 16-bit stereo
 * PCM. AdpcmCodec_Prepare takes two format blocks and two buffers, fills the PCM target, and gets
 * the ADPCM source format by hand for the stream layout or from the codec's suggestion for the
 * block layout. AdpcmCodec_Convert then opens a new stream over those buffers for each call, and
 * AdpcmCodec_Release frees them. AdpcmCodec_Check only asks for the suggestion, so that a missing
 * codec is noted early.
 */
#include "sources/adpcm_codec.h"

#include <cstring>

#include "common/tracked_alloc.h"

static void FillPcmFormat(WAVEFORMATEX* f) {
    f->wFormatTag = WAVE_FORMAT_PCM;
    f->nChannels = kAdpcmChannels;
    f->nSamplesPerSec = kAdpcmRate;
    // 44100 frames of 4 bytes give 176400 bytes a second, and one frame is the block alignment.
    f->nAvgBytesPerSec = kAdpcmRate * kAdpcmPcmFrameBytes;
    f->nBlockAlign = kAdpcmPcmFrameBytes;
    f->wBitsPerSample = kAdpcmPcmBits;
    f->cbSize = 0;
}

// The block format is the codec's suggestion for the PCM format; without a
// codec the request fails and the codec layer remembers it.
static void SuggestBlockFormat(const WAVEFORMATEX* pcm, WAVEFORMATEX* adpcm) {
    memset(adpcm, 0, kCodecFormatBytes);
    adpcm->wFormatTag = WAVE_FORMAT_ADPCM;
    // The result is not checked here: on failure the block keeps only the tag set above over
    // zeroes.
    acmFormatSuggest(nullptr, pcm, adpcm, kCodecFormatBytes, ACM_FORMATSUGGESTF_WFORMATTAG);
}

int32_t AdpcmCodec_Prepare(AdpcmCodec& c, AdpcmLayout layout) {
    // Reset first, so that a Prepare that fails leaves null pointers rather than stale ones.
    c = AdpcmCodec{};
    c.layout = layout;
    void* blocks[4];
    const uint32_t sizes[4] = {kCodecFormatBytes, kCodecFormatBytes, kCodecBufferBytes, kCodecBufferBytes};
    for (int i = 0; i < 4; i++) {
        blocks[i] = Tracked_Alloc(sizes[i], "adpcm codec");
        if (!blocks[i]) {
            // Frees only the blocks already taken, so a 0 result holds nothing.
            for (int j = 0; j < i; j++) Tracked_Free(blocks[j]);
            return 0;
        }
        // Zeroed, so no codec ever reads stale bytes (the stream format's
        // extra bytes are deliberately left unfilled).
        memset(blocks[i], 0, sizes[i]);
    }
    c.src = (WAVEFORMATEX*)blocks[0];
    c.dst = (WAVEFORMATEX*)blocks[1];
    c.srcBuffer = (uint8_t*)blocks[2];
    c.pcmBuffer = (uint8_t*)blocks[3];

    FillPcmFormat(c.dst);
    if (layout == kAdpcmStream) {
        c.src->wFormatTag = WAVE_FORMAT_ADPCM;
        c.src->nChannels = kAdpcmChannels;
        c.src->nSamplesPerSec = kAdpcmRate;
        c.src->nAvgBytesPerSec = kAdpcmStreamAvgBytes;
        c.src->nBlockAlign = kAdpcmBlockAlign;
        c.src->wBitsPerSample = 4;
        c.src->cbSize = 32;
        // The codec fills the PCM target from the hand-made ADPCM source, kept to the PCM tag and
        // the 2 channels already written into dst.
        acmFormatSuggest(nullptr, c.src, c.dst, kCodecFormatBytes,
                         ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS);
    } else {
        SuggestBlockFormat(c.dst, c.src);
    }
    ACMSTREAMHEADER& h = c.header;
    h.cbStruct = kAcmStreamHeaderBytes;
    h.pbSrc = c.srcBuffer;
    // The 20480-byte default is replaced by each Convert. The 116440-byte PCM length is below the
    // 121440 bytes each buffer has.
    h.cbSrcLength = kCodecSrcBytes;
    h.pbDst = c.pcmBuffer;
    h.cbDstLength = kCodecDstBytes;
    return 1;
}

void AdpcmCodec_Release(AdpcmCodec& c) {
    Tracked_Free(c.src);
    Tracked_Free(c.dst);
    Tracked_Free(c.srcBuffer);
    Tracked_Free(c.pcmBuffer);
    // Leaves every pointer null after freeing, so the struct no longer points at freed blocks.
    c = AdpcmCodec{};
}

int32_t AdpcmCodec_Convert(AdpcmCodec& c, uint32_t srcLength) {
    // Blocks convert non-realtime with no flags. The stream layout converts whole-block-aligned
    // from start to end, so no codec state carries from one call to the next.
    const bool blocks = c.layout == kAdpcmBlocks;
    HACMSTREAM stream = nullptr;
    if (acmStreamOpen(&stream, nullptr, c.src, c.dst, nullptr, 0, 0, blocks ? ACM_STREAMOPENF_NONREALTIME : 0) !=
        MMSYSERR_NOERROR)
        return -1;
    ACMSTREAMHEADER& h = c.header;
    h.cbSrcLength = srcLength;
    // Reset before each call: if the conversion writes nothing, the result is 0 and not the count
    // from the last call.
    h.cbSrcLengthUsed = 0;
    h.cbDstLengthUsed = 0;
    acmStreamPrepareHeader(stream, &h, 0);
    acmStreamConvert(stream, &h,
                     blocks ? 0 : ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END);
    acmStreamUnprepareHeader(stream, &h, 0);
    acmStreamClose(stream, 0);
    return (int32_t)h.cbDstLengthUsed;
}

void AdpcmCodec_Check() {
    // The suggestion gets the full 1024 bytes because the codec may write past the base header.
    // The format itself is thrown away.
    alignas(WAVEFORMATEX) uint8_t pcm[sizeof(WAVEFORMATEX)];
    alignas(WAVEFORMATEX) uint8_t adpcm[kCodecFormatBytes];
    memset(pcm, 0, sizeof pcm);
    FillPcmFormat((WAVEFORMATEX*)pcm);
    SuggestBlockFormat((const WAVEFORMATEX*)pcm, (WAVEFORMATEX*)adpcm);
}
