// The MPEG audio kind: an MpegAudioStream of its own; the canonical position
// is the stream's position.
#include <cstdlib>

#include "sources/mpeg_audio_stream.h"
#include "sources/sound_source.h"

namespace {

void CloseMpeg(void* state) {
    MpegAudioStream* m = (MpegAudioStream*)state;
    m->Close();
    std::free(m);
}

void* OpenMpeg(SoundFile& file, const char*, SourceOpening& out) {
    // Zeroed: the stream starts with its file closed and no buffers.
    MpegAudioStream* m = (MpegAudioStream*)std::calloc(1, sizeof(MpegAudioStream));
    if (!m) {
        out.failure = kSourceNoMemory;
        return nullptr;
    }
    // The stream takes the file over: it is loaded whole and closed by Load.
    m->file = file;
    file = SoundFile{};
    if (!m->Open() || !m->Load()) {
        CloseMpeg(m);
        return nullptr;
    }
    out.header = m->header;
    out.end = m->totalSize;
    out.lengthExact = 0;
    m->position = kWavHeaderBytes;
    return m;
}

uint32_t ReadMpeg(void* state, uint8_t* destination, uint32_t bytes) {
    return ((MpegAudioStream*)state)->Read(destination, bytes);
}

void SeekMpeg(void* state, uint32_t position) { ((MpegAudioStream*)state)->position = position; }

}  // namespace

extern const SourceKind kMpegAudioKind = {"MPEG audio", OpenMpeg, ReadMpeg, SeekMpeg, CloseMpeg};
