// The PCM WAV kind: the header and the data chunk as Wav_ReadLayout finds
// them; canonical position p >= 44 lies at file offset p + extraHeader, up to
// the end of the data chunk.
#include "common/tracked_alloc.h"
#include "sources/sound_source.h"

namespace {

struct Wave {
    SoundFile* file;
    int32_t extraHeader;  // file offset of the first PCM byte - 44
    uint32_t position;    // of the next read
    uint32_t end;         // just past the data chunk's last byte
};

void SeekWave(void* state, uint32_t position) {
    Wave& w = *(Wave*)state;
    w.position = position;
    w.file->Seek((int32_t)(w.extraHeader + position), 0);
}

void* OpenWave(SoundFile& file, const char*, SourceOpening& out) {
    file.Seek(0, 2);
    int32_t length = file.Tell();
    file.Seek(0, 0);
    // The scan, and the length field of a data tag at its very end.
    uint8_t scan[kWavDataScanBytes + kRiffTagBytes];
    int32_t got = file.Read(scan, 1, sizeof scan);
    WavLayout layout;
    if (!Wav_ReadLayout(scan, got > 0 ? (uint32_t)got : 0, &layout)) return nullptr;
    Wave* w = (Wave*)Tracked_Alloc(sizeof(Wave), "wave source");
    if (!w) {
        out.failure = kSourceNoMemory;
        return nullptr;
    }
    w->file = &file;
    // The file's audio lies where the canonical header's would, moved by
    // whatever chunks come before "data".
    w->extraHeader = (int32_t)layout.dataAt - (int32_t)kWavHeaderBytes;
    out.header = layout.header;
    // The audio ends with its chunk: what follows it is not sound.
    uint32_t pcm = Wav_DataBytes(layout.dataAt, layout.header.dataLength, length > 0 ? (uint64_t)length : 0);
    uint64_t end = (uint64_t)kWavHeaderBytes + pcm;
    out.end = end > 0xFFFFFFFF ? 0xFFFFFFFFu : (uint32_t)end;
    out.lengthExact = 1;
    w->end = out.end;
    SeekWave(w, kWavHeaderBytes);
    return w;
}

uint32_t ReadWave(void* state, uint8_t* destination, uint32_t bytes) {
    Wave& w = *(Wave*)state;
    uint32_t left = w.position < w.end ? w.end - w.position : 0;
    if (bytes > left) bytes = left;
    int32_t got = w.file->Read(destination, 1, bytes > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)bytes);
    uint32_t delivered = got > 0 ? (uint32_t)got : 0;
    w.position += delivered;
    return delivered;
}

void CloseWave(void* state) { Tracked_Free(state); }

}  // namespace

extern const SourceKind kPcmWaveKind = {"PCM WAV", OpenWave, ReadWave, SeekWave, CloseWave};
