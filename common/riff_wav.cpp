/*
 * Builds, checks and names the canonical 44-byte PCM header, and recovers a WAV file's audio
 * layout from its first bytes. Wav_ReadLayout finds the "data" tag through Wav_FindDataTag, walks
 * the chunks before it for a "fmt " chunk, and folds that chunk's 16 format bytes into a canonical
 * WavHeader. Wav_DataBytes then bounds the data chunk's claimed length by the file's size.
 */
#include "common/riff_wav.h"

#include "common/le_bytes.h"

#include <cstdio>
#include <cstring>

WavHeader WavHeader_Make(uint16_t channels, uint32_t samplesPerSec, uint16_t bitsPerSample, uint32_t dataLength) {
    WavHeader h;
    memcpy(h.riff, "RIFF", 4);
    // The RIFF length counts the bytes after its own field: 44 - 8 = 36 plus the data, so 1000
    // data bytes give 1036.
    h.riffLength = dataLength + (kWavHeaderBytes - kRiffChunkHeadBytes);
    memcpy(h.wave, "WAVE", 4);
    memcpy(h.fmt, "fmt ", 4);
    h.fmtLength = kWavFmtBodyBytes;
    h.formatTag = kWavFormatPcm;
    h.channels = channels;
    h.samplesPerSec = samplesPerSec;
    // For 16-bit stereo this is 2 * 2 = 4 bytes a frame, so 44100 Hz gives 176400 bytes a second.
    h.blockAlign = (uint16_t)(channels * (bitsPerSample / 8));
    h.bytesPerSec = samplesPerSec * h.blockAlign;
    h.bitsPerSample = bitsPerSample;
    memcpy(h.data, "data", 4);
    h.dataLength = dataLength;
    return h;
}

bool WavHeader_IsPlayable(const WavHeader& h) {
    return h.formatTag == kWavFormatPcm && (h.bitsPerSample == 8 || h.bitsPerSample == 16) &&
           (h.channels == 1 || h.channels == 2);
}

void WavHeader_Describe(const WavHeader& h, char* text, size_t size) {
    std::snprintf(text, size, "format tag %u, %u-bit, %u channels, %u Hz", (unsigned)h.formatTag,
                  (unsigned)h.bitsPerSample, (unsigned)h.channels, (unsigned)h.samplesPerSec);
}

int32_t Wav_FindDataTag(const uint8_t* bytes, uint32_t count) {
    uint32_t limit = count < kWavDataScanBytes ? count : kWavDataScanBytes;
    // The whole four-byte tag must lie inside the scanned bytes; its length field after it may
    // not.
    for (uint32_t at = 2; at + 4 <= limit; at++)
        if (memcmp(bytes + at, "data", 4) == 0) return (int32_t)at;
    return -1;
}

namespace {

// The standard sub-format GUIDs are {tag-0000-0010-8000-00aa00389b71}.
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr uint32_t kExtensibleBodyBytes = 40;
constexpr uint32_t kSubFormatAt = 24;  // in the format chunk's body

}  // namespace

bool Wav_ReadLayout(const uint8_t* bytes, uint32_t count, WavLayout* out) {
    int32_t tag = Wav_FindDataTag(bytes, count);
    if (tag < 0) return false;
    // Files of the canonical layout keep every field; others get the fields
    // of their format chunk in the canonical places.
    uint8_t first[kWavHeaderBytes] = {};
    // An input shorter than 44 bytes leaves zeros in the rest of first.
    memcpy(first, bytes, count < kWavHeaderBytes ? count : kWavHeaderBytes);
    const uint8_t* format = first + kWavFmtBodyAt;
    uint32_t formatBytes = kWavFmtBodyBytes;
    // The chunks before "data", from the first after "WAVE".
    for (uint64_t at = 12; at + kRiffChunkHeadBytes <= (uint64_t)tag;) {
        uint32_t length = (uint32_t)Le32(bytes + at + kRiffTagBytes);
        if (memcmp(bytes + at, "fmt ", 4) == 0) {
            // A "fmt " chunk shorter than 16 bytes or running past count is passed over, and the
            // canonical offsets stay in use; either way the walk ends here.
            if (length >= kWavFmtBodyBytes && at + kRiffChunkHeadBytes + length <= count) {
                format = bytes + at + kRiffChunkHeadBytes;
                formatBytes = length;
            }
            break;
        }
        // An odd-length chunk is followed by a pad byte: a 25-byte chunk advances 8 + 25 + 1 = 34.
        at += kRiffChunkHeadBytes + (uint64_t)length + (length & 1);
    }
    WavHeader& h = out->header;
    memcpy(&h, first, kWavHeaderBytes);
    memcpy(h.fmt, "fmt ", 4);
    h.fmtLength = kWavFmtBodyBytes;
    // The 16 bytes from formatTag to bitsPerSample lie contiguous in the packed header.
    memcpy(&h.formatTag, format, kWavFmtBodyBytes);
    // The first two GUID bytes, little-endian, are the real tag; the other 14 must match the
    // standard tail.
    if (h.formatTag == kWavFormatExtensible && formatBytes >= kExtensibleBodyBytes &&
        memcmp(format + kSubFormatAt + 2, kSubFormatTail, sizeof kSubFormatTail) == 0)
        h.formatTag = (uint16_t)(format[kSubFormatAt] | format[kSubFormatAt + 1] << 8);
    memcpy(h.data, "data", 4);
    // The length is read only when its field lies within count; otherwise 0, which Wav_DataBytes
    // takes as unknown.
    h.dataLength = (uint32_t)tag + kRiffChunkHeadBytes <= count ? (uint32_t)Le32(bytes + tag + kRiffTagBytes) : 0;
    out->dataAt = (uint32_t)tag + kRiffChunkHeadBytes;
    return true;
}

uint32_t Wav_DataBytes(uint32_t dataAt, uint32_t claimed, uint64_t fileBytes) {
    uint64_t there = fileBytes > dataAt ? fileBytes - dataAt : 0;
    // With dataAt 44 in a 1044-byte file there are 1000 bytes: a claim of 0 or 5000 gives 1000,
    // and a claim of 600 gives 600.
    return claimed == 0 || claimed > there ? (uint32_t)(there > 0xFFFFFFFFu ? 0xFFFFFFFFu : there) : claimed;
}
