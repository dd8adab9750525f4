/*
 * Whole-file input and output for the tools, plus a WAV reader. Writes go through one ToolOutput
 * that is opened, written, and then committed or abandoned. FileNameCp932 converts a path's last
 * component. ParseWave walks RIFF chunks and fills a PcmWave from the first fmt chunk and the data
 * chunk after it.
 */
#include "tools/common/tool_files.h"

#include <cstdio>
#include <cstring>

#include "common/le_bytes.h"
#include "common/riff_wav.h"
#include "platform/text.h"
#include "platform/tool_output.h"

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    out->clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

bool Tool_WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string* why) {
    // A single shared object, so calls must not overlap.
    static ToolOutput file;  // large: kept off the stack
    if (!ToolOutput_Open(&file, path.c_str()) || !ToolOutput_Write(&file, bytes.data(), bytes.size()) ||
        !ToolOutput_Commit(&file)) {
        // Any failed step abandons the output and reports its error text.
        ToolOutput_Abandon(&file);
        *why = file.error;
        return false;
    }
    return true;
}

bool FileNameCp932(const std::string& path, std::string* out) {
    // Only '/' separates components, so a backslash stays inside the name.
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char text[1024];
    if (name.empty() || !Text_Utf8ToCp932(name.c_str(), text, sizeof text)) return false;
    *out = text;
    return true;
}

std::string ParseWave(const std::vector<uint8_t>& image, PcmWave* wave) {
    if (image.size() < 12 || memcmp(image.data(), "RIFF", 4) != 0 ||
        memcmp(image.data() + offsetof(WavHeader, wave), "WAVE", 4) != 0)
        return "not a RIFF/WAVE file";
    // The walk starts right after the 12-byte RIFF/WAVE header.
    size_t at = offsetof(WavHeader, fmt);  // the first chunk
    bool haveFmt = false;
    while (at + kRiffChunkHeadBytes <= image.size()) {
        uint32_t len = (uint32_t)Le32(image.data() + at + kRiffTagBytes);
        const uint8_t* body = image.data() + at + kRiffChunkHeadBytes;
        size_t room = image.size() - at - kRiffChunkHeadBytes;
        if (memcmp(image.data() + at, "fmt ", 4) == 0) {
            // The chunk must hold at least the fixed format fields and must fit in the file.
            if (len < kWavFmtBodyBytes || len > room) return "damaged fmt chunk";
            // The fields as the canonical header places them.
            WavHeader h;
            // The body is copied to its offset inside a WavHeader so the fields are read from
            // their canonical places.
            memcpy((uint8_t*)&h + kWavFmtBodyAt, body, kWavFmtBodyBytes);
            wave->formatTag = h.formatTag;
            wave->channels = h.channels;
            wave->samplesPerSec = (int)h.samplesPerSec;
            wave->bitsPerSample = h.bitsPerSample;
            wave->fmt.assign(body, body + len);
            haveFmt = true;
        } else if (memcmp(image.data() + at, "data", 4) == 0) {
            if (!haveFmt) return "data chunk before fmt chunk";
            // A data chunk that overruns the file is cut to the bytes present.
            if (len > room) len = (uint32_t)room;  // a truncated file keeps what it has
            wave->data.assign(body, body + len);
            return "";
        }
        // Any other chunk that overruns the file ends the walk with "no data chunk".
        if (len > room) break;
        // Chunks are padded to even length, so a 3-byte chunk advances 8 + 3 + 1 = 12 bytes.
        at += kRiffChunkHeadBytes + (size_t)len + (len & 1);
    }
    return "no data chunk";
}
