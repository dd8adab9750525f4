#include "common/riff_wav.h"

#include <cstdio>
#include <cstring>

WavHeader WavHeader_Make(uint16_t channels, uint32_t samplesPerSec, uint16_t bitsPerSample,
                         uint32_t dataLength) {
    WavHeader h;
    memcpy(h.riff, "RIFF", 4);
    h.riffLength = dataLength + (kWavHeaderBytes - kRiffChunkHeadBytes);
    memcpy(h.wave, "WAVE", 4);
    memcpy(h.fmt, "fmt ", 4);
    h.fmtLength = kWavFmtBodyBytes;
    h.formatTag = kWavFormatPcm;
    h.channels = channels;
    h.samplesPerSec = samplesPerSec;
    h.blockAlign = (uint16_t)(channels * (bitsPerSample / 8));
    h.bytesPerSec = samplesPerSec * h.blockAlign;
    h.bitsPerSample = bitsPerSample;
    memcpy(h.data, "data", 4);
    h.dataLength = dataLength;
    return h;
}

bool WavHeader_IsPlayable(const WavHeader& h) {
    return h.formatTag == kWavFormatPcm && (h.bitsPerSample == 8 || h.bitsPerSample == 16) && (h.channels == 1 || h.channels == 2);
}

void WavHeader_Describe(const WavHeader& h, char* text, size_t size) {
    std::snprintf(text, size, "format tag %u, %u-bit, %u channels, %u Hz", (unsigned)h.formatTag,
                  (unsigned)h.bitsPerSample, (unsigned)h.channels, (unsigned)h.samplesPerSec);
}

int32_t Wav_FindDataTag(const uint8_t* bytes, uint32_t count) {
    uint32_t limit = count < kWavDataScanBytes ? count : kWavDataScanBytes;
    for (uint32_t at = 2; at + 4 <= limit; at++)
        if (memcmp(bytes + at, "data", 4) == 0) return (int32_t)at;
    return -1;
}
