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

    // The coded subbands in the order of their samples in the frame, each
    // with its levels, the bits of one sample (or of a group of three), the
    // split of a group, and either the table of its values (small level
    // counts) or 1 / levels. In double, (2v - (levels - 1)) * (1 / levels)
    // rounds to the same float as the float quotient for every level count of
    // the tables (checked for each value), without a division per sample.
    // The second channel above the bound takes the first's values at its own
    // scale. Subbands above the limit are read, not heard: their scale is 0.
    struct Coded {
        float* out;
        const float* scale;
        const uint8_t (*group)[4];
        const float* values;
        double inverse;
        int32_t levels, codeBits;
        bool shared;
    };
    Coded coded[64];
    int32_t count = 0;
    static const float kSilent[3] = {0.0f, 0.0f, 0.0f};
    int32_t heard = sblimit < d->limit ? sblimit : d->limit;
    for (int32_t ch = 0; ch < 2; ch++)
        for (int32_t sb = 0; sb < 32; sb++)
            if (ch >= channels || sb >= sblimit || !alloc[ch][sb]) memset(subbands[ch][sb], 0, sizeof subbands[ch][sb]);
    for (int32_t sb = 0; sb < sblimit; sb++)
        for (int32_t ch = 0; ch < channels; ch++) {
            if (!alloc[ch][sb]) continue;
            Coded& c = coded[count++];
            int32_t levels = table.levels[sb][alloc[ch][sb]];
            c.out = subbands[ch][sb];
            c.scale = sb < heard ? scale[ch][sb] : kSilent;
            c.shared = ch == 1 && sb >= bound;
            c.levels = levels;
            c.group = levels == 3   ? t.layer2Group3
                      : levels == 5 ? t.layer2Group5
                      : levels == 9 ? t.layer2Group9
                                    : nullptr;
            c.codeBits = levels == 3 ? 5 : levels == 5 ? 7 : levels == 9 ? 10 : 32 - __builtin_clz((uint32_t)levels);
            c.values = nullptr;
            for (int32_t i = 0; i < 7; i++)
                if (levels == kMpegLayer2SmallLevels[i]) c.values = t.layer2Values[i];
            c.inverse = 1.0 / levels;
        }
    MpegBitCache cache(bits);
    for (int32_t gr = 0; gr < 12; gr++) {
        float value[3] = {0.0f, 0.0f, 0.0f};
        for (int32_t e = 0; e < count; e++) {
            const Coded& c = coded[e];
            if (!c.shared) {
                if (cache.held < 3 * 16) cache.Refill();  // three samples of at most 16 bits
                int32_t v[3];
                if (c.group) {
                    const uint8_t* split = c.group[cache.Get(c.codeBits)];
                    for (int32_t i = 0; i < 3; i++) v[i] = split[i];
                } else {
                    for (int32_t i = 0; i < 3; i++) v[i] = (int32_t)cache.Get(c.codeBits);
                }
                if (c.values)
                    for (int32_t i = 0; i < 3; i++) value[i] = c.values[v[i]];
                else
                    for (int32_t i = 0; i < 3; i++) value[i] = (float)((double)(2 * v[i] - (c.levels - 1)) * c.inverse);
            }
            float s = c.scale[gr >> 2];
            for (int32_t i = 0; i < 3; i++) c.out[gr * 3 + i] = value[i] * s;
        }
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
