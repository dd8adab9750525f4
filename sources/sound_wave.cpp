// The PCM WAV kind: the file's own header, with the data chunk found by
// Wav_FindDataTag; canonical position p >= 44 lies at file offset
// p + extraHeader.
#include <cstring>

#include "common/tracked_alloc.h"
#include "sources/sound_source.h"

namespace {

struct Wave {
    SoundFile* file;
    int32_t extraHeader;  // file offset of the first PCM byte - 44
};

void SeekWave(void* state, uint32_t position) {
    Wave& w = *(Wave*)state;
    w.file->Seek((int32_t)(w.extraHeader + position), 0);
}

void* OpenWave(SoundFile& file, const char*, SourceOpening& out) {
    file.Seek(0, 2);
    int32_t length = file.Tell();
    file.Seek(0, 0);
    uint8_t local[kWavHeaderBytes] = {};
    file.Read(local, 1, kWavHeaderBytes);
    file.Seek(0, 0);

    uint8_t scan[kWavDataScanBytes];
    int32_t got = file.Read(scan, 1, kWavDataScanBytes);
    int32_t at = Wav_FindDataTag(scan, got > 0 ? (uint32_t)got : 0);
    if (at < 0) return nullptr;
    Wave* w = (Wave*)Tracked_Alloc(sizeof(Wave), "wave source");
    if (!w) {
        out.failure = kSourceNoMemory;
        return nullptr;
    }
    w->file = &file;
    // The file's audio lies where the canonical header's would, moved by
    // whatever chunks come before "data".
    w->extraHeader = at - (int32_t)kWavDataTagAt;
    file.Seek(at + (int32_t)kRiffTagBytes, 0);
    file.Read(local + kWavDataLengthAt, 1, 4);
    memcpy(&out.header, local, kWavHeaderBytes);
    // A file that ends inside its header has no PCM rather than a length
    // that wraps around.
    int64_t pcm = (int64_t)length - (int64_t)kWavHeaderBytes - w->extraHeader;
    int64_t end = (int64_t)kWavHeaderBytes + (pcm < 0 ? 0 : pcm);
    out.end = end > 0xFFFFFFFF ? 0xFFFFFFFFu : (uint32_t)end;
    out.lengthExact = 1;
    SeekWave(w, kWavHeaderBytes);
    return w;
}

uint32_t ReadWave(void* state, uint8_t* destination, uint32_t bytes) {
    Wave& w = *(Wave*)state;
    int32_t got = w.file->Read(destination, 1, bytes > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)bytes);
    return got > 0 ? (uint32_t)got : 0;
}

void CloseWave(void* state) { Tracked_Free(state); }

}  // namespace

extern const SourceKind kPcmWaveKind = {"PCM WAV", OpenWave, ReadWave, SeekWave, CloseWave};
