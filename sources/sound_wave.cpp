// The PCM WAV kind: the file's own header, with the data chunk found by
// Wav_FindDataTag; canonical position p >= 44 lies at file offset
// p + extraHeader.
#include <cstring>

#include "sources/sound_source.h"

namespace {

int32_t OpenWave(SoundSource& s, const char* name) {
    s.opened = 0;
    SoundFile& file = s.file;
    if (!s.OpenBytes(file, name)) return 0;
    file.Seek(0, 2);
    int32_t length = file.Tell();
    file.Seek(0, 0);
    uint8_t local[kWavHeaderBytes] = {};
    file.Read(local, 1, kWavHeaderBytes);
    s.extraHeader = 0;
    file.Seek(0, 0);

    uint8_t scan[kWavDataScanBytes];
    int32_t got = file.Read(scan, 1, kWavDataScanBytes);
    int32_t at = Wav_FindDataTag(scan, got > 0 ? (uint32_t)got : 0);
    if (at < 0) {
        file.Close();
        return 0;
    }
    // The file's audio lies where the canonical header's would, moved by
    // whatever chunks come before "data".
    s.extraHeader = at - (int32_t)kWavDataTagAt;
    file.Seek(at + (int32_t)kRiffTagBytes, 0);
    file.Read(local + kWavDataLengthAt, 1, 4);
    file.Seek(0, 0);
    memcpy(&s.header, local, kWavHeaderBytes);
    // A file that ends inside its header has no PCM rather than a length
    // that wraps around.
    int64_t total = (int64_t)length - (int64_t)kWavHeaderBytes - s.extraHeader;
    s.totalSize = total < 0 ? 0 : (uint32_t)total;
    s.opened = 1;
    return 1;
}

int32_t ReadWave(SoundSource& s, uint8_t* destination, uint32_t bytes, uint32_t* delivered) {
    if (!s.opened) return 0;
    uint32_t p = (uint32_t)s.file.Tell();
    s.readPos = p;
    if (p == 0) {
        // The caller asks for the 44-byte header here; never more than it asked.
        s.file.Seek((int32_t)kWavHeaderBytes + s.extraHeader, 0);
        *delivered = bytes < kWavHeaderBytes ? bytes : kWavHeaderBytes;
        memcpy(destination, &s.header, *delivered);
        s.readPos += kWavHeaderBytes + s.extraHeader;
        return 1;
    }
    int32_t got = s.file.Read(destination, 1, bytes > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)bytes);
    *delivered = got > 0 ? (uint32_t)got : 0;
    s.readPos += bytes;
    return 1;
}

void SeekWave(SoundSource& s, uint32_t position) {
    if (position < kWavHeaderBytes) {
        s.file.Seek((int32_t)position, 0);
        s.readPos = position;
        return;
    }
    s.file.Seek((int32_t)(s.extraHeader + position), 0);
    s.readPos = s.extraHeader + position;
}

uint32_t TellWave(SoundSource& s) {
    int32_t p = s.file.Tell() - s.extraHeader;
    return p < 0 ? 0 : (uint32_t)p;
}

}  // namespace

extern const SourceKind kPcmWaveKind = {"PCM WAV", 0, OpenWave, ReadWave, SeekWave, TellWave,
                                     Source_CloseFile, 0};
