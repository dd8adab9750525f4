// SoundSource: the choice of kind, the header, the position.
#include "sources/sound_source.h"

#include <cstdio>
#include <cstring>

#include "sources/sound_archive.h"

// The kinds by the name's last character. A new kind is one file defining its
// SourceKind (see sound_source.h) and one row here. Characters without a row
// are ADPCM streams; '?' is handled before the table (it tries two names).
struct KindRow {
    const char* characters;
    const SourceKind* kind;
};
static const KindRow kKinds[] = {
    {"2", &kSignedBlockAdpcmKind}, {"vV", &kPcmWaveKind},   {"cC", &kBlockAdpcmKind},
    {"3", &kMpegAudioKind},        {"gG", &kOggVorbisKind},
};

int32_t SoundSource::Open(const char* name) {
    Close();
    kind = nullptr;
    failure = kSourceNoFile;
    // An empty name has no last character to choose a kind by.
    if (!name || !name[0]) return 0;
    size_t len = strlen(name);
    char c = name[len - 1];
    if (c == '?') {
        char candidate[kArchiveNameBytes];
        if (len + 2 >= sizeof candidate) return 0;
        memcpy(candidate, name, len - 1);
        memcpy(candidate + len - 1, "wav", 4);
        if (OpenAs(kPcmWaveKind, candidate)) return 1;
        const char* waveFailure = failure;
        memcpy(candidate + len - 1, "dec", 4);
        if (OpenAs(kBlockAdpcmKind, candidate)) return 1;
        // A damaged WAV file says more than the missing ADPCM one.
        if (failure == kSourceNoFile) failure = waveFailure;
        return 0;
    }
    for (const KindRow& row : kKinds)
        if (strchr(row.characters, c)) return OpenAs(*row.kind, name);
    return OpenAs(kAdpcmStreamKind, name);
}

int32_t SoundSource::OpenImage(const char* name, const void* data, int32_t size) {
    image = (const uint8_t*)data;
    imageSize = size;
    int32_t result = Open(name);
    image = nullptr;
    imageSize = 0;
    return result;
}

// The engine and the tools report a refused format at once.
static thread_local char t_unsupportedFormat[128];

const char* SoundSource_FormatRefusal(const WavHeader& h) {
    char format[96];
    WavHeader_Describe(h, format, sizeof format);
    std::snprintf(t_unsupportedFormat, sizeof t_unsupportedFormat, "unsupported format (%s)", format);
    return t_unsupportedFormat;
}

int32_t SoundSource::OpenAs(const SourceKind& k, const char* name) {
    Close();
    kind = nullptr;
    failure = kSourceNoFile;
    if (!(image ? file.OpenMemory(image, imageSize) : file.Open(name, "rb"))) return 0;
    opening = SourceOpening{};
    state = k.open(file, name, opening);
    if (!state) {
        // A file that cannot be read is not damaged.
        failure = opening.failure ? opening.failure : file.Failed() ? kSourceReadError : kSourceDamagedHeader;
        file.Close();
        return 0;
    }
    // One rule for every kind and every caller: audio the device would play
    // as something else (A-law, float, 24-bit) is refused here. A header that
    // could not be read whole is a read error, which reading shows.
    if (!WavHeader_IsPlayable(opening.header) && !file.Failed()) {
        k.close(state);
        state = nullptr;
        if (file.IsOpen()) file.Close();
        failure = SoundSource_FormatRefusal(opening.header);
        return 0;
    }
    kind = &k;
    failure = nullptr;
    position = 0;
    kindPosition = kWavHeaderBytes;
    return 1;
}

uint32_t SoundSource::Read(void* destination, uint32_t bytes) {
    if (!state) return 0;
    uint8_t* out = (uint8_t*)destination;
    uint32_t done = 0;
    if (position < kWavHeaderBytes) {
        done = kWavHeaderBytes - position < bytes ? kWavHeaderBytes - position : bytes;
        memcpy(out, (const uint8_t*)&opening.header + position, done);
        position += done;
        if (done == bytes) return done;
    }
    if (kindPosition != position) {
        kind->seek(state, position);
        kindPosition = position;
    }
    uint32_t got = kind->read(state, out + done, bytes - done);
    position += got;
    kindPosition = position;
    return done + got;
}

void SoundSource::Seek(uint32_t to) {
    position = to;
    // Positions in the header are served here; the kind moves when its PCM
    // is read again.
    if (!state || to < kWavHeaderBytes) return;
    kind->seek(state, to);
    kindPosition = to;
}

int32_t SoundSource::Close() {
    if (!state) return 0;
    kind->close(state);
    state = nullptr;
    if (file.IsOpen()) file.Close();
    return 1;
}
