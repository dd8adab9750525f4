// SoundSource: codec resources and the dispatch to the kinds.
#include "sources/sound_source.h"

#include <cstring>

#include "platform/audio/audio_output.h"
#include "platform/tracked_alloc.h"
#include "sources/sound_archive.h"

void SoundSource::Reset() {
    file.bytes = ByteSource{};
    file.loose = 0;
    opened = 0;
    decodePos = 0;
    streamSrcFormat = streamDstFormat = blockSrcFormat = blockDstFormat = nullptr;
    dataStart = 0;
    streamCodec = blockCodec = nullptr;
    pcmBuffer = srcBuffer = nullptr;
    blockInPcm = 0;
    image = nullptr;
    imageSize = 0;
}

static void FillPcmFormat(WAVEFORMATEX* f) {
    f->wFormatTag = WAVE_FORMAT_PCM;
    f->nChannels = kOutputChannels;
    f->nSamplesPerSec = kOutputRate;
    f->nAvgBytesPerSec = kOutputBytesPerSec;
    f->nBlockAlign = kOutputFrameBytes;
    f->wBitsPerSample = kOutputBitsPerSample;
    f->cbSize = 0;
}

static void SetUpHeader(ACMSTREAMHEADER* h, uint8_t* src, uint8_t* dst) {
    memset(h, 0, sizeof *h);
    h->cbStruct = kAcmStreamHeaderBytes;
    h->pbSrc = src;
    h->cbSrcLength = kCodecSrcBytes;
    h->pbDst = dst;
    h->cbDstLength = kCodecDstBytes;
}

int32_t SoundSource::PrepareCodecs(int32_t onlyClear) {
    codecsReady = 0;
    streamSrcFormat = streamDstFormat = blockSrcFormat = blockDstFormat = nullptr;
    streamCodec = blockCodec = nullptr;
    pcmBuffer = srcBuffer = nullptr;
    blockInPcm = 0;
    if (onlyClear) return 0;

    void* blocks[6];
    const uint32_t sizes[6] = {kCodecFormatBytes, kCodecFormatBytes, kCodecFormatBytes,
                               kCodecFormatBytes, kCodecBufferBytes, kCodecBufferBytes};
    for (int i = 0; i < 6; i++) {
        blocks[i] = Tracked_Alloc(sizes[i], "");
        if (!blocks[i]) {
            // Out of memory: give back what was taken and stay unprepared.
            for (int j = 0; j < i; j++) Tracked_Free(blocks[j]);
            return 0;
        }
        // Zeroed, so no codec ever reads stale bytes (the stream format's
        // extra bytes are deliberately left unfilled).
        memset(blocks[i], 0, sizes[i]);
    }
    streamSrcFormat = (WAVEFORMATEX*)blocks[0];
    streamDstFormat = (WAVEFORMATEX*)blocks[1];
    blockSrcFormat = (WAVEFORMATEX*)blocks[2];
    blockDstFormat = (WAVEFORMATEX*)blocks[3];
    pcmBuffer = (uint8_t*)blocks[4];
    srcBuffer = (uint8_t*)blocks[5];

    FillPcmFormat(blockDstFormat);
    FillPcmFormat(streamDstFormat);
    streamSrcFormat->wFormatTag = WAVE_FORMAT_ADPCM;
    streamSrcFormat->nChannels = kOutputChannels;
    streamSrcFormat->nSamplesPerSec = kOutputRate;
    streamSrcFormat->nAvgBytesPerSec = 44359;
    streamSrcFormat->nBlockAlign = 2048;
    streamSrcFormat->wBitsPerSample = 4;
    streamSrcFormat->cbSize = 32;
    acmFormatSuggest(nullptr, streamSrcFormat, streamDstFormat, kCodecFormatBytes,
                     ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS);
    memset(blockSrcFormat, 0, kCodecFormatBytes);
    blockSrcFormat->wFormatTag = WAVE_FORMAT_ADPCM;
    // Without a codec this fails and the codec layer remembers it
    // (Acm_AdpcmCodecMissing).
    acmFormatSuggest(nullptr, blockDstFormat, blockSrcFormat, kCodecFormatBytes, ACM_FORMATSUGGESTF_WFORMATTAG);

    SetUpHeader(&streamHeader, srcBuffer, pcmBuffer);
    SetUpHeader(&blockHeader, srcBuffer, pcmBuffer);
    codecsReady = 1;
    return 1;
}

int32_t SoundSource::ReleaseCodecs() {
    if (!codecsReady) return 0;
    if (streamCodec) {
        acmStreamUnprepareHeader(streamCodec, &streamHeader, 0);
        acmStreamClose(streamCodec, 0);
        streamCodec = nullptr;
    }
    if (blockCodec) {
        acmStreamUnprepareHeader(blockCodec, &blockHeader, 0);
        acmStreamClose(blockCodec, 0);
        blockCodec = nullptr;
    }
    Tracked_Free(streamSrcFormat);
    Tracked_Free(streamDstFormat);
    Tracked_Free(blockSrcFormat);
    Tracked_Free(blockDstFormat);
    Tracked_Free(pcmBuffer);
    Tracked_Free(srcBuffer);
    streamSrcFormat = streamDstFormat = blockSrcFormat = blockDstFormat = nullptr;
    pcmBuffer = srcBuffer = nullptr;
    blockInPcm = 0;
    codecsReady = 0;
    return 1;
}

// The kinds by the name's last character. A new kind is one file defining its
// SourceKind (see sound_source.h) and one row here; a character whose kind is
// not built yet has a null kind and refuses to open. Characters without a row
// are ADPCM streams; '?' is handled before the table (it tries two names).
struct KindRow {
    const char* characters;
    const SourceKind* kind;
};
static const KindRow kKinds[] = {
    {"2", &kSignedBlockAdpcmKind},
    {"vV", &kPcmWaveKind},
    {"cC", &kBlockAdpcmKind},
    {"3", &kMpegAudioKind},
    {"gG", &kOggVorbisKind},
};

int32_t SoundSource::Open(const char* name) {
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
        if (strchr(row.characters, c)) return row.kind ? OpenAs(*row.kind, name) : 0;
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

int32_t SoundSource::OpenAs(const SourceKind& k, const char* name) {
    kind = &k;
    failure = nullptr;
    if (k.open(*this, name)) {
        failure = nullptr;
        return 1;
    }
    kind = nullptr;
    if (!failure) failure = kSourceDamagedHeader;
    return 0;
}

int32_t SoundSource::OpenBytes(SoundFile& f, const char* name) {
    int32_t opened = image ? f.OpenMemory(image, imageSize) : f.Open(name, "rb");
    if (!opened) failure = kSourceNoFile;
    return opened;
}

int32_t SoundSource::Read(void* destination, uint32_t bytes, uint32_t* delivered) {
    uint32_t got = 0;
    // A source that never opened has nothing to read.
    int32_t result = kind ? kind->read(*this, (uint8_t*)destination, bytes, &got) : 0;
    if (delivered) *delivered = got;
    return result;
}

void SoundSource::Seek(uint32_t position) { (kind ? kind->seek : Source_SeekDecoded)(*this, position); }

uint32_t SoundSource::Tell() { return (kind ? kind->tell : Source_TellDecoded)(*this); }

int32_t SoundSource::Close() { return (kind ? kind->close : Source_CloseFile)(*this); }

void Source_SeekDecoded(SoundSource& s, uint32_t position) {
    s.decodePos = position;
    s.needResync = 1;
    s.leftover = 0;
    s.readPos = position;
}

uint32_t Source_TellDecoded(SoundSource& s) { return s.decodePos; }

uint32_t SoundSource::StreamEnd() const {
    uint64_t end = (uint64_t)totalSize + (kind && !kind->totalCountsHeader ? kWavHeaderBytes : 0);
    return end > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)end;
}

int32_t Source_CloseFile(SoundSource& s) {
    if (!s.file.IsOpen()) return 0;
    s.file.Close();
    s.opened = 0;
    return 1;
}

void SoundSource::Destroy() {
    // A kind's own object (MPEG audio) goes with its close.
    if (decoder && kind) kind->close(*this);
    ReleaseCodecs();
    if (file.IsOpen()) file.Close();
}
