// The ADPCM stream kind: a 44-byte header, then blocks of [compressed length,
// data]. Each block decodes on its own; the first 5824 decoded bytes are a
// lead-in and dropped, the next 81440 are the block's audio. The length is
// the header's data length, or else estimated at open (11 x the file's size):
// a file that ends earlier shows it by a read that delivers less.
#include <cstring>

#include "common/le_bytes.h"
#include "common/tracked_alloc.h"
#include "sources/adpcm_codec.h"
#include "sources/sound_source.h"

namespace {

struct AdpcmStream {
    SoundFile* file;
    uint32_t end;
    uint32_t decodePos;  // next position to serve
    uint32_t leftover;   // bytes of the current block delivered; 0: none pending
    int32_t needResync;  // find the block from the file's start
    AdpcmCodec codec;
};

void* OpenAdpcmStream(SoundFile& file, const char*, SourceOpening& out) {
    file.Seek(0, 2);
    int32_t length = file.Tell();
    // A file without a whole header has nothing to serve.
    if (file.Seek(0, 0) < 0 || file.Read(&out.header, 1, kWavHeaderBytes) != (int32_t)kWavHeaderBytes) return nullptr;
    AdpcmStream* a = (AdpcmStream*)Tracked_Alloc(sizeof(AdpcmStream), "ADPCM stream source");
    if (!a || !AdpcmCodec_Prepare(a->codec, kAdpcmStream)) {
        Tracked_Free(a);
        out.failure = kSourceNoMemory;
        return nullptr;
    }
    a->file = &file;
    a->end = (uint32_t)length * 11;
    // The last block decodes to more than the piece holds: the header's data
    // length (0: unknown) marks the real end, so that a loop to the end wraps
    // at the last real frame.
    uint64_t end = kWavHeaderBytes + ((uint64_t)out.header.dataLength & ~3ull);
    if (end > kWavHeaderBytes && end < a->end) a->end = (uint32_t)end;
    a->decodePos = kWavHeaderBytes;
    a->needResync = 1;
    a->leftover = 0;
    out.end = a->end;
    // The file may end before either length.
    out.lengthExact = 0;
    return a;
}

// Decodes the block at the file's position; 0 at the end of the file, on a
// truncated block, on a length larger than the source buffer, or when the
// codec refuses.
int32_t DecodeStreamBlock(AdpcmStream& a) {
    uint8_t raw[4];
    if (a.file->Read(raw, 1, 4) != 4) return 0;
    uint32_t compressed = (uint32_t)Le32(raw);
    if (compressed > kCodecBufferBytes) return 0;
    if (a.file->Read(a.codec.srcBuffer, 1, (int32_t)compressed) != (int32_t)compressed) return 0;
    int32_t pcm = AdpcmCodec_Convert(a.codec, compressed);
    if (pcm < 0) return 0;
    // A short block is followed by silence, not by an earlier block's audio.
    const uint32_t end = kStreamLeadInBytes + kAdpcmBlockPcmBytes;
    if ((uint32_t)pcm < end) memset(a.codec.pcmBuffer + pcm, 0, end - (uint32_t)pcm);
    a.needResync = 0;
    return 1;
}

uint32_t ReadAdpcmStream(void* state, uint8_t* destination, uint32_t bytes) {
    AdpcmStream& a = *(AdpcmStream*)state;
    uint32_t delivered = 0;
    // Nothing past the end the header gives.
    if (a.decodePos >= a.end) return 0;
    if (bytes > a.end - a.decodePos) bytes = a.end - a.decodePos;
    const uint8_t* audio = a.codec.pcmBuffer + kStreamLeadInBytes;
    uint32_t& leftover = a.leftover;
    auto deliver = [&](const uint8_t* from, uint32_t m) {
        memcpy(destination, from, m);
        destination += m;
        a.decodePos += m;
        delivered += m;
        bytes -= m;
    };
    while (bytes > 0) {
        if (leftover > 0) {
            uint32_t left = kAdpcmBlockPcmBytes - leftover;
            if (bytes <= left) {
                uint32_t m = bytes;
                deliver(audio + leftover, m);
                leftover += m;
                return delivered;
            }
            deliver(audio + leftover, left);
            leftover = 0;
        }
        if (a.needResync) {
            uint32_t j = (a.decodePos - kWavHeaderBytes) / kAdpcmBlockPcmBytes;
            uint32_t r = (a.decodePos - kWavHeaderBytes) % kAdpcmBlockPcmBytes;
            a.file->Seek((int32_t)kWavHeaderBytes, 0);
            for (uint32_t i = 0; i < j; i++) {
                uint8_t raw[4];
                if (a.file->Read(raw, 1, 4) != 4) return delivered;
                int32_t skip = Le32(raw);
                if (skip < 0 || (uint32_t)skip > kCodecBufferBytes || a.file->Seek(skip, 1) < 0) return delivered;
            }
            if (r > 0) {
                if (!DecodeStreamBlock(a)) return delivered;
                uint32_t left = kAdpcmBlockPcmBytes - r;
                if (bytes < left) {
                    uint32_t m = bytes;
                    deliver(audio + r, m);
                    leftover = r + m;
                    return delivered;
                }
                deliver(audio + r, left);
                leftover = 0;
                if (bytes == 0) return delivered;
            }
        }
        if (!DecodeStreamBlock(a)) return delivered;
        if (bytes < kAdpcmBlockPcmBytes) {
            uint32_t m = bytes;
            deliver(audio, m);
            leftover = m;
            return delivered;
        }
        deliver(audio, kAdpcmBlockPcmBytes);
        leftover = 0;
    }
    return delivered;
}

void SeekAdpcmStream(void* state, uint32_t position) {
    AdpcmStream& a = *(AdpcmStream*)state;
    a.decodePos = position;
    a.needResync = 1;
    a.leftover = 0;
}

void CloseAdpcmStream(void* state) {
    AdpcmStream* a = (AdpcmStream*)state;
    AdpcmCodec_Release(a->codec);
    Tracked_Free(a);
}

}  // namespace

extern const SourceKind kAdpcmStreamKind = {"ADPCM stream", OpenAdpcmStream, ReadAdpcmStream, SeekAdpcmStream,
                                            CloseAdpcmStream};
