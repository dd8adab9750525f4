// The block ADPCM kinds: a 44-byte header, then blocks of [compressed length,
// PCM length, Microsoft ADPCM data], each decoding on its own to 81440 PCM
// bytes. Every block but the last has block 0's compressed length, so block
// k is found by multiplication. The signed kind puts the same image behind a
// 16-byte header that carries its base name's signature.
#include <cstring>

#include "common/le_bytes.h"
#include "common/tracked_alloc.h"
#include "sources/adpcm_codec.h"
#include "sources/sound_archive.h"
#include "sources/sound_cipher.h"
#include "sources/sound_source.h"

namespace {

struct BlockAdpcm {
    SoundFile* file;
    int32_t dataStart;    // file offset of the block ADPCM image
    int32_t blockSize;    // compressed length of every block
    uint32_t end;         // 44 + the PCM the image really holds
    uint32_t decodePos;   // next position to serve
    uint32_t blockInPcm;  // 1 + the block whose audio the codec's PCM buffer holds; 0 none
    AdpcmCodec codec;
};

// The PCM the image really holds, in whole frames: the header's data length,
// never past what the blocks carry (every block but the last 81440 bytes, the
// last its PCM length field, each bounded by the ADPCM data really there). A
// header length of 0 is taken as unknown. Looping to the end wraps here.
uint32_t RealPcmBytes(SoundFile& file, int32_t dataStart, int32_t blockSize, int64_t fileLength) {
    const int64_t stride = (int64_t)blockSize + 8;
    const int64_t first = (int64_t)dataStart + kWavHeaderBytes;  // block 0
    int64_t blocks = fileLength > first ? (fileLength - first + stride - 1) / stride : 0;
    uint64_t pcm = 0;
    if (blocks > 0) {
        int64_t last = first + (blocks - 1) * stride;
        uint8_t lengths[8];
        uint64_t lastPcm = 0;
        if (file.Seek((int32_t)last, 0) >= 0 && file.Read(lengths, 1, 8) == 8) {
            int64_t carried = fileLength - last - 8;
            int64_t compressed = (uint32_t)Le32(lengths);
            if (compressed < carried) carried = compressed;
            // Each 2048 bytes of ADPCM data decodes to 8144 PCM bytes.
            const int64_t piece = kCodecSrcBytes / 10, piecePcm = kAdpcmBlockPcmBytes / 10;
            uint64_t bound = (uint64_t)((carried + piece - 1) / piece * piecePcm);
            lastPcm = (uint32_t)Le32(lengths + 4);
            if (lastPcm > bound) lastPcm = bound;
            if (lastPcm > kAdpcmBlockPcmBytes) lastPcm = kAdpcmBlockPcmBytes;
        }
        pcm = (uint64_t)(blocks - 1) * kAdpcmBlockPcmBytes + lastPcm;
    }
    uint8_t claim[4];
    if (file.Seek(dataStart + (int32_t)kWavDataLengthAt, 0) >= 0 && file.Read(claim, 1, 4) == 4) {
        uint32_t header = (uint32_t)Le32(claim);
        if (header > 0 && header < pcm) pcm = header;
    }
    const uint64_t most = 0xFFFFFFFFull - kWavHeaderBytes;
    if (pcm > most) pcm = most;
    return (uint32_t)pcm & ~3u;  // 16-bit stereo frames
}

// The image at dataStart: its header, the first block's length (outside
// 1..20480 is refused: no block can hold more, and the length divides the
// file's size) and the real length.
void* OpenImageAt(SoundFile& file, int32_t dataStart, SourceOpening& out) {
    uint8_t raw[4];
    if (file.Seek(dataStart, 0) < 0 || file.Read(&out.header, 1, kWavHeaderBytes) != (int32_t)kWavHeaderBytes ||
        file.Read(raw, 1, 4) != 4)
        return nullptr;
    int32_t blockSize = Le32(raw);
    if (blockSize <= 0 || blockSize > (int32_t)kCodecSrcBytes) return nullptr;
    BlockAdpcm* b = (BlockAdpcm*)Tracked_Alloc(sizeof(BlockAdpcm), "block ADPCM source");
    if (!b || !AdpcmCodec_Prepare(b->codec, kAdpcmBlocks)) {
        Tracked_Free(b);
        out.failure = kSourceNoMemory;
        return nullptr;
    }
    b->file = &file;
    b->dataStart = dataStart;
    b->blockSize = blockSize;
    b->decodePos = kWavHeaderBytes;
    b->blockInPcm = 0;
    file.Seek(0, 2);
    b->end = kWavHeaderBytes + RealPcmBytes(file, dataStart, blockSize, file.Tell());
    out.end = b->end;
    out.lengthExact = 1;
    return b;
}

void* OpenBlockAdpcm(SoundFile& file, const char*, SourceOpening& out) { return OpenImageAt(file, 0, out); }

void* OpenSignedBlockAdpcm(SoundFile& file, const char* name, SourceOpening& out) {
    uint8_t head[kSignedHeaderBytes];
    char base[kArchiveNameBytes];
    if (file.Read(head, 1, kSignedHeaderBytes) != kSignedHeaderBytes) return nullptr;
    if (!SoundName_BaseName(name, base, sizeof base) || !CheckNameSignature(base, Le32(head), Le32(head + 4))) {
        out.failure = kSourceRefusedSignature;
        return nullptr;
    }
    // The image lies (keyedOffset XOR signatureXor) bytes behind the header;
    // a distance that leaves the file's 32-bit range is refused.
    int64_t start = (int64_t)(Le32(head + 12) ^ Le32(head + 4)) + kSignedHeaderBytes;
    if (start < kSignedHeaderBytes || start > 0x7FFFFFFF - (int64_t)kWavHeaderBytes) return nullptr;
    return OpenImageAt(file, (int32_t)start, out);
}

// Decodes block k into the codec's PCM buffer; 0 when it cannot be read.
bool DecodeBlock(BlockAdpcm& b, uint32_t k) {
    b.blockInPcm = 0;
    int64_t at = (int64_t)b.dataStart + kWavHeaderBytes + (int64_t)k * (b.blockSize + 8);
    if (at > 0x7FFFFFFF) return false;
    b.file->Seek((int32_t)at, 0);
    uint8_t lengths[8];
    if (b.file->Read(lengths, 1, 8) != 8) return false;
    uint32_t compressed = (uint32_t)Le32(lengths);
    if (compressed > kCodecSrcBytes) return false;
    // The codec always takes 20480 bytes: what the block does not fill is
    // zero (silence), never the bytes of an earlier block.
    int32_t got = b.file->Read(b.codec.srcBuffer, 1, (int32_t)compressed);
    memset(b.codec.srcBuffer + got, 0, kCodecSrcBytes - (uint32_t)got);
    int32_t pcm = AdpcmCodec_Convert(b.codec, kCodecSrcBytes);
    if (pcm < 0) return false;
    if ((uint32_t)pcm < kAdpcmBlockPcmBytes) memset(b.codec.pcmBuffer + pcm, 0, kAdpcmBlockPcmBytes - (uint32_t)pcm);
    b.blockInPcm = k + 1;
    return true;
}

uint32_t ReadBlockAdpcm(void* state, uint8_t* destination, uint32_t bytes) {
    BlockAdpcm& b = *(BlockAdpcm*)state;
    uint32_t delivered = 0;
    uint32_t c = b.decodePos - kWavHeaderBytes;
    while (bytes > 0 && b.decodePos < b.end) {
        uint32_t k = c / kAdpcmBlockPcmBytes;
        // A read that ends inside a block leaves its audio for the next one:
        // a block is decoded once however the reads cut it.
        if (b.blockInPcm != k + 1 && !DecodeBlock(b, k)) break;
        uint32_t o = c - k * kAdpcmBlockPcmBytes;
        uint32_t m = kAdpcmBlockPcmBytes - o;
        if (m > bytes) m = bytes;
        if (m > b.end - b.decodePos) m = b.end - b.decodePos;  // nothing past the real end
        memcpy(destination, b.codec.pcmBuffer + o, m);
        destination += m;
        bytes -= m;
        c += m;
        b.decodePos += m;
        delivered += m;
    }
    return delivered;
}

void SeekBlockAdpcm(void* state, uint32_t position) { ((BlockAdpcm*)state)->decodePos = position; }

void CloseBlockAdpcm(void* state) {
    BlockAdpcm* b = (BlockAdpcm*)state;
    AdpcmCodec_Release(b->codec);
    Tracked_Free(b);
}

}  // namespace

extern const SourceKind kBlockAdpcmKind = {"block ADPCM", OpenBlockAdpcm, ReadBlockAdpcm, SeekBlockAdpcm,
                                           CloseBlockAdpcm};
extern const SourceKind kSignedBlockAdpcmKind = {"signed block ADPCM", OpenSignedBlockAdpcm, ReadBlockAdpcm,
                                                 SeekBlockAdpcm, CloseBlockAdpcm};
