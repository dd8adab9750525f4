// The Ogg Vorbis kind: an OggVorbisStream behind the source's decoder,
// created at open and destroyed at close.
#include <cstring>

#include "decoders/ogg_vorbis_stream.h"
#include "platform/tracked_alloc.h"
#include "sources/sound_source.h"

static OggVorbisStream* StreamOf(SoundSource& s) { return (OggVorbisStream*)s.decoder; }

static void DestroyStream(SoundSource& s) {
    if (!s.decoder) return;
    StreamOf(s)->Close();
    Tracked_Free(s.decoder);
    s.decoder = nullptr;
}

// A stream that fails to open is destroyed at once: nothing stays behind.
static int32_t OpenOggVorbis(SoundSource& s, const char* name) {
    DestroyStream(s);
    OggVorbisStream* o = (OggVorbisStream*)Tracked_Alloc(sizeof *o, "ogg stream");
    if (!o) {
        s.failure = kSourceNoMemory;
        return 0;
    }
    memset(o, 0, sizeof *o);
    s.decoder = o;
    if (!s.OpenBytes(o->file, name) || !o->Load()) {
        DestroyStream(s);
        return 0;
    }
    s.totalSize = o->totalSize;
    s.readPos = 0;
    s.opened = 1;
    return 1;
}

// The position counts what was delivered, so the music position never runs
// ahead of the audio at the end of the piece.
static int32_t ReadOggVorbis(SoundSource& s, uint8_t* destination, uint32_t bytes, uint32_t* delivered) {
    if (!s.decoder) return 0;
    OggVorbisStream* o = StreamOf(s);
    uint32_t before = o->GetPosition();
    int32_t result = o->Read(destination, bytes);
    // The header read serves the header whatever the position below 44 was.
    *delivered = before < kWavHeaderBytes ? (uint32_t)result : o->GetPosition() - before;
    s.readPos += *delivered;
    return result;
}

static void SeekOggVorbis(SoundSource& s, uint32_t position) {
    if (s.decoder) StreamOf(s)->SetPosition(position);
    Source_SeekDecoded(s, position);
}

static uint32_t TellOggVorbis(SoundSource& s) { return s.decoder ? StreamOf(s)->GetPosition() : s.decodePos; }

static int32_t CloseOggVorbis(SoundSource& s) {
    if (!s.decoder) return 0;
    DestroyStream(s);
    s.opened = 0;
    return 1;
}

extern const SourceKind kOggVorbisKind = {"Ogg Vorbis", 1, OpenOggVorbis, ReadOggVorbis,
                                          SeekOggVorbis, TellOggVorbis, CloseOggVorbis, 1};
