// The block ADPCM kinds: a 44-byte header, then blocks of [compressed length,
// PCM length, Microsoft ADPCM data], each decoding on its own to 81440 PCM
// bytes. Every block but the last has block 0's compressed length, so block
// k is found by multiplication. The signed kind puts the same image behind a
// 16-byte header that carries its base name's signature.
#include <cstring>

#include "platform/le_bytes.h"
#include "sources/sound_archive.h"
#include "sources/sound_cipher.h"
#include "sources/sound_source.h"

namespace {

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

// Reads blockSize and works out totalSize. A first block length outside
// 1..20480 is refused: no block can hold more, and the length divides the
// file's size.
int32_t FinishBlockOpen(SoundSource& s) {
    SoundFile& file = s.file;
    int32_t& dataStart = s.dataStart;
    int32_t& blockSize = s.blockSize;
    uint8_t raw[4];
    if (file.Seek(dataStart + (int32_t)kWavHeaderBytes, 0) < 0 || file.Read(raw, 1, 4) != 4) {
        file.Close();
        return 0;
    }
    blockSize = Le32(raw);
    if (blockSize <= 0 || blockSize > (int32_t)kCodecSrcBytes) {
        file.Close();
        return 0;
    }
    file.Seek(0, 2);
    s.totalSize = kWavHeaderBytes + RealPcmBytes(file, dataStart, blockSize, file.Tell());
    s.opened = 1;
    return 1;
}

int32_t OpenBlockAdpcm(SoundSource& s, const char* name) {
    s.opened = 0;
    if (s.file.IsOpen()) return 0;
    if (!s.OpenBytes(s.file, name)) return 0;
    s.decodePos = 0;
    s.blockInPcm = 0;  // another file's blocks
    s.dataStart = 0;
    return FinishBlockOpen(s);
}

int32_t OpenSignedBlockAdpcm(SoundSource& s, const char* name) {
    s.opened = 0;
    SoundFile& file = s.file;
    if (file.IsOpen()) return 0;
    if (!s.OpenBytes(file, name)) return 0;
    uint8_t head[kSignedHeaderBytes];
    char base[kArchiveNameBytes];
    if (file.Read(head, 1, kSignedHeaderBytes) != kSignedHeaderBytes) {
        file.Close();
        return 0;
    }
    if (!SoundName_BaseName(name, base, sizeof base) || !CheckNameSignature(base, Le32(head), Le32(head + 4))) {
        s.failure = kSourceRefusedSignature;
        file.Close();
        return 0;
    }
    // The image lies (keyedOffset XOR signatureXor) bytes behind the header;
    // a distance that leaves the file's 32-bit range is refused.
    int64_t start = (int64_t)(Le32(head + 12) ^ Le32(head + 4)) + kSignedHeaderBytes;
    if (start < kSignedHeaderBytes || start > 0x7FFFFFFF - (int64_t)kWavHeaderBytes) {
        file.Close();
        return 0;
    }
    s.dataStart = (int32_t)start;
    s.decodePos = 0;
    s.blockInPcm = 0;  // another file's blocks
    return FinishBlockOpen(s);
}

int32_t ReadBlockAdpcm(SoundSource& s, uint8_t* destination, uint32_t bytes, uint32_t* delivered) {
    SoundFile& file = s.file;
    uint32_t& decodePos = s.decodePos;
    const int32_t dataStart = s.dataStart;
    if (bytes > 0x7FFFFFFF) bytes = 0x7FFFFFFF;
    if (decodePos < kWavHeaderBytes) {
        file.Seek(dataStart + (int32_t)decodePos, 0);
        int32_t got = file.Read(destination, 1, (int32_t)bytes);
        *delivered = got > 0 ? (uint32_t)got : 0;
        s.readPos = 0;
        return 1;
    }
    if (!s.codecsReady) return 0;  // no buffers to decode into
    uint32_t c = decodePos - kWavHeaderBytes;
    while (bytes > 0) {
        uint32_t k = c / kAdpcmBlockPcmBytes;
        if (decodePos >= s.totalSize) break;
        // A read that ends inside a block leaves its audio for the next one:
        // a block is decoded once however the reads cut it.
        if (s.blockInPcm != k + 1) {
            s.blockInPcm = 0;
            int64_t at = (int64_t)dataStart + kWavHeaderBytes + (int64_t)k * (s.blockSize + 8);
            if (at > 0x7FFFFFFF) break;
            file.Seek((int32_t)at, 0);
            uint8_t lengths[8];
            if (file.Read(lengths, 1, 8) != 8) break;
            uint32_t compressed = (uint32_t)Le32(lengths);
            if (compressed > kCodecSrcBytes) break;
            // The codec always takes 20480 bytes: what the block does not fill
            // is zero (silence), never the bytes of an earlier block.
            int32_t got = file.Read(s.srcBuffer, 1, (int32_t)compressed);
            memset(s.srcBuffer + got, 0, kCodecSrcBytes - (uint32_t)got);

            ACMSTREAMHEADER& h = s.blockHeader;
            if (acmStreamOpen(&s.blockCodec, nullptr, s.blockSrcFormat, s.blockDstFormat, nullptr, 0, 0,
                              ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR) {
                s.blockCodec = nullptr;
                return 0;
            }
            h.cbSrcLength = kCodecSrcBytes;
            h.cbDstLengthUsed = 0;
            acmStreamPrepareHeader(s.blockCodec, &h, 0);
            acmStreamConvert(s.blockCodec, &h, 0);
            if (h.cbDstLengthUsed < kAdpcmBlockPcmBytes)
                memset(s.pcmBuffer + h.cbDstLengthUsed, 0, kAdpcmBlockPcmBytes - h.cbDstLengthUsed);
            acmStreamUnprepareHeader(s.blockCodec, &h, 0);
            acmStreamClose(s.blockCodec, 0);
            s.blockCodec = nullptr;
            s.blockInPcm = k + 1;
        }

        uint32_t o = c - k * kAdpcmBlockPcmBytes;
        uint32_t m = kAdpcmBlockPcmBytes - o;
        if (m > bytes) m = bytes;
        if (m > s.totalSize - decodePos) m = s.totalSize - decodePos;  // nothing past the real end
        memcpy(destination, s.pcmBuffer + o, m);
        destination += m;
        bytes -= m;
        c += m;
        decodePos += m;
        s.readPos += m;
        *delivered += m;
    }
    return 1;
}

}  // namespace

extern const SourceKind kBlockAdpcmKind = {"block ADPCM", 1, OpenBlockAdpcm, ReadBlockAdpcm,
                                           Source_SeekDecoded, Source_TellDecoded, Source_CloseFile, 0};
extern const SourceKind kSignedBlockAdpcmKind = {"signed block ADPCM", 1, OpenSignedBlockAdpcm,
                                                 ReadBlockAdpcm, Source_SeekDecoded,
                                                 Source_TellDecoded, Source_CloseFile, 0};
