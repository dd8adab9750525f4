// The MPEG audio kind: an MpegAudioStream of its own behind the source's
// decoder pointer; the canonical position is the stream's position.
#include <cstdlib>

#include "sources/mpeg_audio_stream.h"
#include "sources/sound_source.h"

namespace {

MpegAudioStream* Stream(SoundSource& s) { return (MpegAudioStream*)s.decoder; }

int32_t CloseMpeg(SoundSource& s) {
    MpegAudioStream* m = Stream(s);
    if (!m) return 0;
    m->Close();  // the file itself closed at the end of the load
    std::free(m);
    s.decoder = nullptr;
    return 1;
}

int32_t OpenMpeg(SoundSource& s, const char* name) {
    CloseMpeg(s);
    // Zeroed: the stream starts with its file closed and no buffers.
    MpegAudioStream* m = (MpegAudioStream*)std::calloc(1, sizeof(MpegAudioStream));
    if (!m) {
        s.failure = kSourceNoMemory;
        return 0;
    }
    s.decoder = m;
    // The file is loaded whole and closed again by Load.
    if (!s.OpenBytes(m->file, name) || !m->Open() || !m->Load()) {
        CloseMpeg(s);
        return 0;
    }
    s.totalSize = m->totalSize;
    return 1;
}

int32_t ReadMpeg(SoundSource& s, uint8_t* destination, uint32_t bytes, uint32_t* delivered) {
    MpegAudioStream* m = Stream(s);
    if (!m) return 0;
    *delivered = m->Read(destination, bytes);
    return 1;
}

void SeekMpeg(SoundSource& s, uint32_t position) {
    if (Stream(s)) Stream(s)->position = position;
}

uint32_t TellMpeg(SoundSource& s) { return Stream(s) ? Stream(s)->position : 0; }

}  // namespace

extern const SourceKind kMpegAudioKind = {"MPEG audio", 1, OpenMpeg, ReadMpeg, SeekMpeg, TellMpeg, CloseMpeg, 1};
