// Files as the sound data tools read and write them: whole-file reads, whole
// outputs through the output file (never a partial file), names as the
// system's text, and the PCM WAV reader of the encoders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out);

// Writes bytes as the whole output at path ("-" for standard output). False,
// with the reason in why and nothing left behind, on failure.
bool Tool_WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* why);

// The last component of a host path, as the system's CP932 text.
bool FileNameCp932(const std::string& path, std::string* out);

struct PcmWave {
    int channels = 0;
    int samplesPerSec = 0;
    int bitsPerSample = 0;
    int formatTag = 0;
    std::vector<uint8_t> fmt;  // the whole fmt chunk (the format and any extra bytes)
    std::vector<uint8_t> data;
};

// Walks the RIFF chunks of a WAV image for "fmt " and "data". Returns an
// error text, empty on success.
std::string ParseWave(const std::vector<uint8_t>& image, PcmWave* wave);
