// Writes the mix to a 44100 Hz stereo 16-bit WAV file. The header is written
// with zero lengths at open and fixed up at close.
#include <cstdio>

#include "platform/audio/audio_output.h"
#include "platform/audio/backends/backend.h"
#include "common/riff_wav.h"

static FILE* s_file = nullptr;
static uint64_t s_dataBytes = 0;
// The RIFF length field is 32 bits: the data stops there (about 6.7 hours).
constexpr uint64_t kMaxData = 0xFFFFFFFFull - (kWavHeaderBytes - kRiffChunkHeadBytes) - 3;

static bool WriteHeader(uint32_t dataBytes) {
    WavHeader h = WavHeader_Make(kOutputChannels, kOutputRate, kOutputBitsPerSample, dataBytes);
    return std::fwrite(&h, 1, kWavHeaderBytes, s_file) == kWavHeaderBytes;
}

static bool WavOpen(const char* path, char* why, size_t whySize) {
    s_file = std::fopen(path, "wb");
    if (!s_file) {
        std::snprintf(why, whySize, "cannot create %s", path);
        return false;
    }
    if (!WriteHeader(0)) {
        std::snprintf(why, whySize, "cannot write %s", path);
        std::fclose(s_file);
        s_file = nullptr;
        return false;
    }
    s_dataBytes = 0;
    return true;
}

static void WavWrite(const int16_t* frames, size_t count) {
    if (!s_file) return;
    uint64_t bytes = (uint64_t)count * kOutputFrameBytes;
    if (s_dataBytes + bytes > kMaxData) bytes = (kMaxData - s_dataBytes) & ~3ull;
    s_dataBytes += std::fwrite(frames, 1, bytes, s_file);  // little-endian, as the header
}

static void WavClose() {
    if (!s_file) return;
    std::fseek(s_file, 0, SEEK_SET);
    WriteHeader((uint32_t)s_dataBytes);
    std::fclose(s_file);
    s_file = nullptr;
}

const AudioBackend kWavBackend = {"wav", true, true, WavOpen, WavWrite, WavClose};
