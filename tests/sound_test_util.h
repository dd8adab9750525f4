// Helpers of the sound data tests: a scratch folder that is also the current
// directory, files written from byte vectors, deterministic test audio, and
// running the tools and oracles.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/le_bytes.h"
#include "common/riff_wav.h"
#include "tools/common/tool_files.h"

typedef std::vector<uint8_t> Bytes;

struct ScratchDir {
    std::string path;
    std::string previous;
    ScratchDir() {
        char tmpl[] = "/tmp/tone_sources_XXXXXX";
        path = mkdtemp(tmpl);
        previous = std::filesystem::current_path().string();
        std::filesystem::current_path(path);
    }
    ~ScratchDir() {
        std::filesystem::current_path(previous);
#ifdef _WIN32
        // Windows deletes no file that is open, and the engine of a fixture
        // still holds its sounds until the fixture ends: those folders go
        // when the program does.
        std::error_code error;
        std::filesystem::remove_all(path, error);
        if (error) RemoveAtExit(path);
#else
        std::filesystem::remove_all(path);
#endif
    }
#ifdef _WIN32
    static void RemoveAtExit(const std::string& folder) {
        static std::vector<std::string> left;
        if (left.empty())
            atexit([] {
                for (const std::string& f : left) {
                    std::error_code ignored;
                    std::filesystem::remove_all(f, ignored);
                }
            });
        left.push_back(folder);
    }
#endif
};

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// The file's bytes; empty when it cannot be read.
inline Bytes ReadBytes(const std::string& path) {
    Bytes out;
    if (!ReadWholeFile(path, &out)) out.clear();
    return out;
}

inline Bytes Pattern(size_t n, uint32_t seed) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1664525u + 1013904223u;
        b[i] = (uint8_t)(x >> 24);
    }
    return b;
}

// Stereo music-like material: two detuned tones with decaying plucks and a
// little noise, so that ADPCM blocks meet both tones and transients.
inline std::vector<int16_t> TestMusic(uint32_t frames, uint32_t seed = 1) {
    std::vector<int16_t> pcm(2 * (size_t)frames);
    uint32_t x = seed;
    for (uint32_t i = 0; i < frames; i++) {
        double t = i / 44100.0;
        double env = std::exp(-3.0 * std::fmod(t, 0.7));
        x = x * 1664525u + 1013904223u;
        double noise = ((int32_t)(x >> 16) - 32768) / 32768.0;
        double l = 9000 * env * std::sin(2 * M_PI * 220 * t) + 4000 * std::sin(2 * M_PI * 1375 * t) + 500 * noise;
        double r = 8000 * env * std::sin(2 * M_PI * 330 * t + 1) + 3000 * std::sin(2 * M_PI * 2750 * t) + 500 * noise;
        pcm[2 * i] = (int16_t)l;
        pcm[2 * i + 1] = (int16_t)r;
    }
    return pcm;
}

inline Bytes PcmWavImage(const std::vector<int16_t>& pcm, uint16_t channels, uint32_t rate) {
    uint32_t data = (uint32_t)(pcm.size() * 2);
    WavHeader h = WavHeader_Make(channels, rate, 16, data);
    Bytes out(sizeof h + data);
    memcpy(out.data(), &h, sizeof h);
    if (data) memcpy(out.data() + sizeof h, pcm.data(), data);
    return out;
}

// A 44100 Hz stereo piece whose frame i carries i: the low 15 bits on the
// left, the rest on the right, so the output tells which frame it is playing.
inline void CountingPiece(const char* path, uint32_t frames) {
    std::vector<int16_t> pcm(2 * (size_t)frames);
    for (uint32_t i = 0; i < frames; i++) {
        pcm[2 * i] = (int16_t)(i & 0x7FFF);
        pcm[2 * i + 1] = (int16_t)(i >> 15);
    }
    WriteBytes(path, PcmWavImage(pcm, 2, 44100));
}

// WAV files as other programs write them, chunk by chunk.
inline Bytes Chunk(const char* id, const Bytes& body) {
    Bytes out(8);
    memcpy(out.data(), id, 4);
    PutLe32(out.data() + 4, (uint32_t)body.size());
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() & 1) out.push_back(0);  // the pad of an odd chunk
    return out;
}

// The format chunk's body: 16 bytes, or 18 with cbSize, or the 40 of an
// extensible format with the sub-format GUID {subTag-0000-0010-8000-00aa00389b71}
// (guidTail false: a GUID of somebody's own).
inline Bytes FormatBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, size_t size = 16,
                        uint16_t subTag = 1, bool guidTail = true) {
    Bytes b(size, 0);
    uint16_t align = (uint16_t)(channels * ((bits + 7) / 8));
    b[0] = (uint8_t)tag, b[1] = (uint8_t)(tag >> 8);
    b[2] = (uint8_t)channels;
    PutLe32(b.data() + 4, rate);
    PutLe32(b.data() + 8, rate * align);
    b[12] = (uint8_t)align;
    b[14] = (uint8_t)bits;
    if (size >= 18) b[16] = (uint8_t)(size - 18);
    if (size >= 40) {
        b[18] = (uint8_t)bits;  // valid bits
        b[24] = (uint8_t)subTag, b[25] = (uint8_t)(subTag >> 8);
        const uint8_t tail[] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        memcpy(b.data() + 28, tail, sizeof tail);
        if (!guidTail) b[39] ^= 0xFF;
    }
    return b;
}

// "RIFF" + "WAVE" + the chunks, the RIFF length counting them.
inline Bytes Riff(const std::vector<Bytes>& chunks) {
    Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
    PutLe32(out.data() + 4, (uint32_t)out.size() - 8);
    return out;
}

inline std::vector<int16_t> Samples(const Bytes& b, size_t from = 0) {
    std::vector<int16_t> s((b.size() - from) / 2);
    memcpy(s.data(), b.data() + from, s.size() * 2);
    return s;
}

inline std::string ToolPath(const char* tool) { return std::string(TONE_BUILD_DIR) + "/tools/" + tool; }

// True when no temporary file of a tool's output path (path.XXXXXX.partial
// beside it) is left.
inline bool NoTemporaryOf(const std::string& path) {
    std::filesystem::path p(path);
    std::filesystem::path folder = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
    if (!std::filesystem::is_directory(folder)) return true;
    std::string prefix = p.filename().string() + ".";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.size() > prefix.size() + 8 &&
            name.compare(name.size() - 8, 8, ".partial") == 0)
            return false;
    }
    return true;
}

// True when a tool left nothing at path: neither the file nor a temporary.
inline bool NoOutput(const std::string& path) {
    return !std::filesystem::exists(std::filesystem::symlink_status(path)) && NoTemporaryOf(path);
}

// Runs a shell command; returns its exit status and what it wrote to stdout
// and stderr together.
inline int RunCommand(const std::string& command, std::string* output = nullptr) {
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int status = pclose(p);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Signal-to-noise ratio in dB of decoded against reference over n samples.
inline double SnrDb(const int16_t* reference, const int16_t* decoded, size_t n) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < n; i++) {
        signal += (double)reference[i] * reference[i];
        double e = (double)reference[i] - decoded[i];
        noise += e * e;
    }
    return 10 * std::log10(signal / (noise > 0 ? noise : 1e-9));
}
