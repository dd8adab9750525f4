// Layer II: the allocation table of the stream, scale-factor selection,
// scale factors and 36 blocks of (possibly grouped) samples per channel.
#include <cstring>

#include "decoders/mpeg_internal.h"

int32_t MpegLayer2TableFor(const MpegFrameHeader& h) {
    if (h.version != 1) return 4;
    int32_t total = kMpegBitRates[0][1][h.bitRateIndex];
    bool mono = h.mode == kMpegModeSingleChannel;
    // Combinations the standard does not allow.
    if (!mono && (total == 32 || total == 48 || total == 56 || total == 80)) return -1;
    if (mono && total >= 224) return -1;
    int32_t perChannel = mono ? total : total / 2;
    if (perChannel <= 48) return h.sampleRateIndex == 2 ? 3 : 2;
    if (h.sampleRateIndex == 1 || perChannel <= 80) return 0;
    return 1;
}

void MpegDecodeLayer2(MpegDecoder* d, const MpegFrameHeader& h, const uint8_t* frame, int32_t frameSize, uint8_t* out) {
    const MpegDerivedTables& t = MpegTables();
    const MpegAllocTable& table = kMpegAllocTables[d->allocTable];
    MpegSubbands subbands;
    int32_t sblimit = table.subbands;
    MpegBits bits{frame, frameSize, 32 + (h.crcPresent ? 16 : 0)};
    int32_t channels = h.mode == kMpegModeSingleChannel ? 1 : 2;
    int32_t bound = h.mode == kMpegModeJointStereo ? 4 * (h.modeExtension + 1) : sblimit;
    if (bound > sblimit) bound = sblimit;

    uint8_t alloc[2][32];
    uint8_t scfsi[2][32];
    float scale[2][32][3];
    for (int32_t sb = 0; sb < sblimit; sb++) {
        int32_t nbal = table.bits[sb];
        alloc[0][sb] = (uint8_t)bits.Get(nbal);
        if (channels == 2) alloc[1][sb] = sb < bound ? (uint8_t)bits.Get(nbal) : alloc[0][sb];
    }
    for (int32_t sb = 0; sb < sblimit; sb++)
        for (int32_t ch = 0; ch < channels; ch++) scfsi[ch][sb] = alloc[ch][sb] ? (uint8_t)bits.Get(2) : 0;
    for (int32_t sb = 0; sb < sblimit; sb++)
        for (int32_t ch = 0; ch < channels; ch++) {
            float* s = scale[ch][sb];
            if (!alloc[ch][sb]) {
                s[0] = s[1] = s[2] = 0.0f;
                continue;
            }
            switch (scfsi[ch][sb]) {
                case 0:
                    s[0] = t.layer12Scale[bits.Get(6)];
                    s[1] = t.layer12Scale[bits.Get(6)];
                    s[2] = t.layer12Scale[bits.Get(6)];
                    break;
                case 1:
                    s[0] = s[1] = t.layer12Scale[bits.Get(6)];
                    s[2] = t.layer12Scale[bits.Get(6)];
                    break;
                case 2: s[0] = s[1] = s[2] = t.layer12Scale[bits.Get(6)]; break;
                default:
                    s[0] = t.layer12Scale[bits.Get(6)];
                    s[1] = s[2] = t.layer12Scale[bits.Get(6)];
                    break;
            }
        }

    // Per coded subband: its levels, the bits of one sample (or of a group
    // of three), and either the table of its values (small level counts) or
    // 1 / levels. In double, (2v - (levels - 1)) * (1 / levels) rounds to the
    // same float as the float quotient for every level count of the tables
    // (checked for each value), without a division per sample.
    int32_t levelsOf[2][32], codeBits[2][32];
    const float* valuesOf[2][32];
    double inverse[2][32];
    for (int32_t sb = 0; sb < sblimit; sb++)
        for (int32_t ch = 0; ch < channels; ch++) {
            if (!alloc[ch][sb]) continue;
            int32_t levels = table.levels[sb][alloc[ch][sb]];
            levelsOf[ch][sb] = levels;
            codeBits[ch][sb] = levels == 3   ? 5
                               : levels == 5 ? 7
                               : levels == 9 ? 10
                                             : 32 - __builtin_clz((uint32_t)levels);
            valuesOf[ch][sb] = nullptr;
            for (int32_t i = 0; i < 7; i++)
                if (levels == kMpegLayer2SmallLevels[i]) valuesOf[ch][sb] = t.layer2Values[i];
            inverse[ch][sb] = 1.0 / levels;
        }
    int32_t coded = sblimit < d->limit ? sblimit : d->limit;  // subbands above the limit are read, not heard
    MpegBitCache cache(bits);
    for (int32_t gr = 0; gr < 12; gr++) {
        for (int32_t sb = 0; sb < sblimit; sb++) {
            float value[3] = {0.0f, 0.0f, 0.0f};  // the second channel shares the first's above the bound
            for (int32_t ch = 0; ch < channels; ch++) {
                float* out = &subbands[ch][sb][gr * 3];
                if (!alloc[ch][sb]) {
                    out[0] = out[1] = out[2] = 0.0f;
                    continue;
                }
                if (sb < bound || ch == 0) {
                    int32_t levels = levelsOf[ch][sb], nb = codeBits[ch][sb];
                    if (cache.held < 3 * 16) cache.Refill();  // three samples of at most 16 bits
                    int32_t v[3];
                    if (levels == 3 || levels == 5 || levels == 9) {
                        int32_t code = (int32_t)cache.Get(nb);
                        for (int32_t i = 0; i < 3; i++) {
                            v[i] = code % levels;
                            code /= levels;
                        }
                    } else {
                        for (int32_t i = 0; i < 3; i++) v[i] = (int32_t)cache.Get(nb);
                    }
                    if (const float* values = valuesOf[ch][sb])
                        for (int32_t i = 0; i < 3; i++) value[i] = values[v[i]];
                    else
                        for (int32_t i = 0; i < 3; i++)
                            value[i] = (float)((double)(2 * v[i] - (levels - 1)) * inverse[ch][sb]);
                }
                float s = scale[ch][sb][gr >> 2];
                for (int32_t i = 0; i < 3; i++) out[i] = sb < coded ? value[i] * s : 0.0f;
            }
        }
        for (int32_t ch = 0; ch < channels; ch++)
            for (int32_t i = 0; i < 3; i++)
                for (int32_t sb = sblimit; sb < 32; sb++) subbands[ch][sb][gr * 3 + i] = 0.0f;
    }
    if (d->outChannels == 1 && channels == 2) {
        for (int32_t s = 0; s < 36; s++)
            for (int32_t sb = 0; sb < 32; sb++) {
                if (d->channelMode == 1) subbands[0][sb][s] += subbands[1][sb][s];
                if (d->channelMode == 3) subbands[0][sb][s] = subbands[1][sb][s];
            }
        channels = 1;
    }
    MpegSynthesize(d, subbands, channels, 36, out);
}
