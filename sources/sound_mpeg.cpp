// The MPEG audio kind: an MpegAudioStream of its own, loaded whole from the
// sound's bytes at open; the canonical position is the stream's position.
#include <cstdlib>

#include "decoders/mpeg_audio_stream.h"
#include "sources/sound_source.h"

namespace {

void CloseMpeg(void* state) {
    MpegAudioStream* m = (MpegAudioStream*)state;
    m->Close();
    std::free(m);
}

void* OpenMpeg(SoundFile& file, const char*, SourceOpening& out) {
    // Zeroed: the stream starts with no buffers.
    MpegAudioStream* m = (MpegAudioStream*)std::calloc(1, sizeof(MpegAudioStream));
    ByteSource memory;
    uint8_t* copy = nullptr;
    ByteSource* bytes = m ? file.WholeBytes(memory, &copy) : nullptr;
    if (!bytes) {
        std::free(copy);
        std::free(m);
        out.failure = kSourceNoMemory;
        return nullptr;
    }
    int32_t loaded = m->Open(*bytes) && m->Load(*bytes);
    if (bytes == &memory) memory.Close();
    std::free(copy);
    // The file is not read again.
    file.Close();
    if (!loaded) {
        CloseMpeg(m);
        return nullptr;
    }
    out.header = m->header;
    out.end = m->totalSize;
    // The frames were counted at load.
    out.lengthExact = 1;
    m->position = kWavHeaderBytes;
    return m;
}

uint32_t ReadMpeg(void* state, uint8_t* destination, uint32_t bytes) {
    return ((MpegAudioStream*)state)->Read(destination, bytes);
}

void SeekMpeg(void* state, uint32_t position) { ((MpegAudioStream*)state)->position = position; }

}  // namespace

extern const SourceKind kMpegAudioKind = {"MPEG audio", OpenMpeg, ReadMpeg, SeekMpeg, CloseMpeg};
