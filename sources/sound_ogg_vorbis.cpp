// The Ogg Vorbis kind: an OggVorbisStream of its own, loaded whole from the
// sound's bytes at open; the canonical position is the stream's position.
#include <cstdlib>
#include <cstring>

#include "common/tracked_alloc.h"
#include "decoders/ogg_vorbis_stream.h"
#include "sources/sound_source.h"

namespace {

void CloseOggVorbis(void* state) {
    OggVorbisStream* o = (OggVorbisStream*)state;
    o->Close();
    Tracked_Free(o);
}

// A stream that fails to open is destroyed at once: nothing stays behind.
void* OpenOggVorbis(SoundFile& file, const char*, SourceOpening& out) {
    OggVorbisStream* o = (OggVorbisStream*)Tracked_Alloc(sizeof *o, "ogg stream");
    if (!o) {
        out.failure = kSourceNoMemory;
        return nullptr;
    }
    memset(o, 0, sizeof *o);
    ByteSource memory;
    uint8_t* copy = nullptr;
    ByteSource* bytes = file.WholeBytes(memory, &copy);
    int32_t loaded = bytes && o->Load(*bytes);
    if (bytes == &memory) memory.Close();
    std::free(copy);
    // The file is not read again.
    file.Close();
    if (!loaded) {
        CloseOggVorbis(o);
        if (!bytes) out.failure = kSourceNoMemory;
        return nullptr;
    }
    out.header = o->header;
    out.end = o->totalSize;
    out.lengthExact = o->lengthExact;
    o->SetPosition(kWavHeaderBytes);
    return o;
}

// The position counts what was delivered, so the music position never runs
// ahead of the audio at the end of the piece.
uint32_t ReadOggVorbis(void* state, uint8_t* destination, uint32_t bytes) {
    OggVorbisStream* o = (OggVorbisStream*)state;
    uint32_t before = o->GetPosition();
    o->Read(destination, bytes);
    return o->GetPosition() - before;
}

void SeekOggVorbis(void* state, uint32_t position) { ((OggVorbisStream*)state)->SetPosition(position); }

}  // namespace

extern const SourceKind kOggVorbisKind = {"Ogg Vorbis", OpenOggVorbis, ReadOggVorbis, SeekOggVorbis, CloseOggVorbis};
