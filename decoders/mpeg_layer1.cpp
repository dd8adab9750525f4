// Layer I: bit allocation, scale factors and 12 blocks of samples per channel.
#include <cstring>

#include "decoders/mpeg_internal.h"

// Reads every subband's 4-bit allocation, then a 6-bit scale-factor index for each allocated
// subband, then 12 blocks of samples, scales them and runs them through the filter bank.
void MpegDecodeLayer1(MpegDecoder* d, const MpegFrameHeader& h, const uint8_t* frame, int32_t frameSize, uint8_t* out) {
    const MpegDerivedTables& t = MpegTables();
    MpegSubbands subbands;
    // Reading starts past the 32-bit header and, when present, the 16-bit CRC.
    MpegBits bits{frame, frameSize, 32 + (h.crcPresent ? 16 : 0)};
    int32_t channels = h.mode == kMpegModeSingleChannel ? 1 : 2;
    // In joint stereo, modeExtension 0..3 gives bound 4, 8, 12 or 16; above it the second channel
    // takes the first's allocation and samples but keeps its own scale factor.
    int32_t bound = h.mode == kMpegModeJointStereo ? 4 * (h.modeExtension + 1) : 32;
    uint8_t alloc[2][32];
    float scale[2][32];
    for (int32_t sb = 0; sb < 32; sb++) {
        for (int32_t ch = 0; ch < channels; ch++) {
            if (sb >= bound && ch == 1) {
                alloc[1][sb] = alloc[0][sb];
                continue;
            }
            alloc[ch][sb] = (uint8_t)bits.Get(4);
            if (alloc[ch][sb] == 15) alloc[ch][sb] = 0;  // forbidden value: nothing follows
        }
    }
    for (int32_t sb = 0; sb < 32; sb++)
        for (int32_t ch = 0; ch < channels; ch++) scale[ch][sb] = alloc[ch][sb] ? t.layer12Scale[bits.Get(6)] : 0.0f;

    for (int32_t s = 0; s < 12; s++) {
        for (int32_t sb = 0; sb < 32; sb++) {
            float value[2] = {0.0f, 0.0f};
            for (int32_t ch = 0; ch < channels; ch++) {
                // nb is the sample width; for example, allocation 3 gives nb 4 and 15 levels, so
                // code 7 maps to (14 - 14) / 15 = 0.
                int32_t nb = alloc[ch][sb] + 1;
                if (nb == 1) continue;
                if (sb >= bound && ch == 1) {
                    value[1] = value[0];
                    continue;
                }
                int32_t levels = (1 << nb) - 1;
                int32_t v = (int32_t)bits.Get(nb);
                value[ch] = (float)(2 * v - (levels - 1)) / (float)levels;
            }
            for (int32_t ch = 0; ch < channels; ch++)
                subbands[ch][sb][s] = sb < d->limit ? value[ch] * scale[ch][sb] : 0.0f;
        }
    }
    // For one output channel, channelMode 1 sums both channels and 3 keeps the right; any other
    // mode keeps the left.
    if (d->outChannels == 1 && channels == 2) {
        for (int32_t s = 0; s < 12; s++)
            for (int32_t sb = 0; sb < 32; sb++) {
                if (d->channelMode == 1) subbands[0][sb][s] += subbands[1][sb][s];
                if (d->channelMode == 3) subbands[0][sb][s] = subbands[1][sb][s];
            }
        channels = 1;
    }
    MpegSynthesize(d, subbands, channels, 12, out);
}
