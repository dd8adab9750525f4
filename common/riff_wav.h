// The RIFF/WAVE format as the system writes and finds it. Every sound source
// serves the canonical 44-byte PCM header at positions 0-43 of its stream and
// every WAV file the system writes starts with it (integers little-endian);
// the engine finds a PCM WAV file's audio by scanning its first bytes for the
// "data" tag.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

constexpr uint32_t kWavHeaderBytes = 44;
constexpr uint16_t kWavFormatPcm = 1;  // the format tag of plain PCM
// The tag of a format chunk whose real format is the sub-format GUID at the
// end of its 40-byte body.
constexpr uint16_t kWavFormatExtensible = 0xFFFE;

#pragma pack(push, 1)
struct WavHeader {
    char riff[4];         // "RIFF"
    uint32_t riffLength;  // bytes after this field: 36 + dataLength
    char wave[4];         // "WAVE"
    char fmt[4];          // "fmt "
    uint32_t fmtLength;   // 16
    uint16_t formatTag;   // kWavFormatPcm
    uint16_t channels;
    uint32_t samplesPerSec;
    uint32_t bytesPerSec;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    char data[4];  // "data"
    uint32_t dataLength;
};
#pragma pack(pop)
static_assert(sizeof(WavHeader) == kWavHeaderBytes);
// The header's bytes are served and written as they lie in memory.
static_assert(std::endian::native == std::endian::little, "WAV headers are little-endian");

// Where the fields lie in a header (and so in a WAV file's first bytes).
constexpr uint32_t kRiffTagBytes = 4;        // a chunk's tag, then its 32-bit length
constexpr uint32_t kRiffChunkHeadBytes = 8;  // a chunk's tag and length
constexpr uint32_t kWavFmtBodyAt = offsetof(WavHeader, formatTag);
constexpr uint32_t kWavFmtBodyBytes = 16;
constexpr uint32_t kWavBitsPerSampleAt = offsetof(WavHeader, bitsPerSample);
constexpr uint32_t kWavDataTagAt = offsetof(WavHeader, data);
constexpr uint32_t kWavDataLengthAt = offsetof(WavHeader, dataLength);
static_assert(kWavDataTagAt + kRiffChunkHeadBytes == kWavHeaderBytes);

// A canonical header for PCM of this format and data length.
WavHeader WavHeader_Make(uint16_t channels, uint32_t samplesPerSec, uint16_t bitsPerSample, uint32_t dataLength);

// Whether sounds of this format are played at all: 8- or 16-bit PCM (tag 1),
// mono or stereo. Anything else is refused as the file's format, whatever the
// device. The one rule of the engine and the tools: every source's header
// passes it (an extensible file's header carries its sub-format's tag, see
// Wav_ReadLayout).
bool WavHeader_IsPlayable(const WavHeader& h);

// "format tag T, B-bit, C channels, R Hz": how a refused format is named.
void WavHeader_Describe(const WavHeader& h, char* text, size_t size);

// The engine's readers look for the "data" tag within the first bytes of a
// file, from offset 2 on, whatever chunks come before it; the audio follows
// the tag's length field. The tag's offset, or -1 when the first
// min(count, kWavDataScanBytes) bytes hold none.
constexpr uint32_t kWavDataScanBytes = 120;
int32_t Wav_FindDataTag(const uint8_t* bytes, uint32_t count);

// Where a WAV file's audio lies, from its first bytes.
struct WavLayout {
    // The canonical header of the audio: the format chunk's fields (an
    // extensible format's sub-format tag in place of 0xFFFE when the GUID is
    // one of the standard ones), the file's RIFF length and the data chunk's
    // length as the file gives them.
    WavHeader header;
    uint32_t dataAt;  // file offset of the first audio byte
};

// Reads the layout from the first count bytes of a WAV file (the data tag is
// found by Wav_FindDataTag; its length field may lie up to 4 bytes past the
// scan). The format fields are those of the "fmt " chunk before "data", else
// of the fixed offsets of the canonical header. False without a data tag.
bool Wav_ReadLayout(const uint8_t* bytes, uint32_t count, WavLayout* out);

// The audio bytes of a data chunk at dataAt that claims `claimed` bytes in a
// file of fileBytes: the claim, bounded by the file. Chunks after the data
// ("LIST", "id3 ", "cue "...) are never audio. A claim of 0 is taken as
// unknown (a writer that never came back to fill it in): the rest of the file.
uint32_t Wav_DataBytes(uint32_t dataAt, uint32_t claimed, uint64_t fileBytes);
