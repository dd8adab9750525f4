// The ADPCM stream kind: a 44-byte header, then blocks of [compressed length,
// data]. Each block decodes on its own; the first 5824 decoded bytes are a
// lead-in and dropped, the next 81440 are the block's audio. The length is
// the header's data length, or else estimated at open (11 x the file's size):
// a file that ends earlier shows it as a failed read, with Tell at the last
// byte delivered.
#include <cstring>

#include "platform/le_bytes.h"
#include "sources/sound_source.h"

namespace {

int32_t OpenAdpcmStream(SoundSource& s, const char* name) {
    s.opened = 0;
    if (s.file.IsOpen()) return 0;
    if (!s.OpenBytes(s.file, name)) return 0;
    s.decodePos = 0;
    s.file.Seek(0, 2);
    int32_t length = s.file.Tell();
    s.totalSize = (uint32_t)length * 11;
    // The last block decodes to more than the piece holds: the header's data
    // length (0: unknown) marks the real end, so that a loop to the end wraps
    // at the last real frame.
    uint8_t claim[4];
    if (s.file.Seek((int32_t)kWavDataLengthAt, 0) >= 0 && s.file.Read(claim, 1, 4) == 4) {
        uint64_t end = kWavHeaderBytes + ((uint64_t)(uint32_t)Le32(claim) & ~3ull);
        if (end > kWavHeaderBytes && end < s.totalSize) s.totalSize = (uint32_t)end;
    }
    s.opened = 1;
    s.needResync = 1;
    s.leftover = 0;
    return 1;
}

// Returns 0 at the end of the file, on a truncated block, on a length larger
// than the source buffer, or when the codec refuses.
int32_t DecodeStreamBlock(SoundSource& s) {
    uint8_t raw[4];
    if (s.file.Read(raw, 1, 4) != 4) return 0;
    uint32_t compressed = (uint32_t)Le32(raw);
    if (compressed > kCodecBufferBytes) return 0;
    if (s.file.Read(s.srcBuffer, 1, (int32_t)compressed) != (int32_t)compressed) return 0;
    ACMSTREAMHEADER& h = s.streamHeader;
    h.cbSrcLength = compressed;
    if (acmStreamOpen(&s.streamCodec, nullptr, s.streamSrcFormat, s.streamDstFormat, nullptr, 0, 0, 0) !=
        MMSYSERR_NOERROR) {
        s.streamCodec = nullptr;
        return 0;
    }
    h.cbSrcLengthUsed = 0;
    h.cbDstLengthUsed = 0;
    acmStreamPrepareHeader(s.streamCodec, &h, 0);
    acmStreamConvert(s.streamCodec, &h,
                     ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END);
    // A short block is followed by silence, not by an earlier block's audio.
    const uint32_t end = kStreamLeadInBytes + kAdpcmBlockPcmBytes;
    if (h.cbDstLengthUsed < end) memset(s.pcmBuffer + h.cbDstLengthUsed, 0, end - h.cbDstLengthUsed);
    h.cbDstLengthUsed = kAdpcmBlockPcmBytes;
    s.needResync = 0;
    acmStreamUnprepareHeader(s.streamCodec, &h, 0);
    acmStreamClose(s.streamCodec, 0);
    s.streamCodec = nullptr;
    return 1;
}

int32_t ReadAdpcmStream(SoundSource& s, uint8_t* destination, uint32_t bytes, uint32_t* delivered) {
    if (s.decodePos < kWavHeaderBytes) {
        s.file.Seek((int32_t)s.decodePos, 0);
        int32_t got = s.file.Read(destination, 1, bytes > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)bytes);
        *delivered = got > 0 ? (uint32_t)got : 0;
        s.decodePos += kWavHeaderBytes;
        return 1;
    }
    if (!s.codecsReady) return 0;  // no buffers to decode into
    // Nothing past the end the header gives.
    if (s.decodePos >= s.totalSize) return 1;
    if (bytes > s.totalSize - s.decodePos) bytes = s.totalSize - s.decodePos;
    const uint8_t* audio = s.pcmBuffer + kStreamLeadInBytes;
    uint32_t& leftover = s.leftover;
    auto deliver = [&](const uint8_t* from, uint32_t m) {
        memcpy(destination, from, m);
        destination += m;
        s.decodePos += m;
        s.readPos += m;
        *delivered += m;
        bytes -= m;
    };
    while (bytes > 0) {
        if (leftover > 0) {
            uint32_t a = kAdpcmBlockPcmBytes - leftover;
            if (bytes <= a) {
                uint32_t m = bytes;
                deliver(audio + leftover, m);
                leftover += m;
                return 1;
            }
            deliver(audio + leftover, a);
            leftover = 0;
        }
        if (s.needResync) {
            uint32_t j = (s.decodePos - kWavHeaderBytes) / kAdpcmBlockPcmBytes;
            uint32_t r = (s.decodePos - kWavHeaderBytes) % kAdpcmBlockPcmBytes;
            s.file.Seek((int32_t)kWavHeaderBytes, 0);
            for (uint32_t i = 0; i < j; i++) {
                uint8_t raw[4];
                if (s.file.Read(raw, 1, 4) != 4) return 0;
                int32_t skip = Le32(raw);
                if (skip < 0 || (uint32_t)skip > kCodecBufferBytes || s.file.Seek(skip, 1) < 0) return 0;
            }
            if (r > 0) {
                if (!DecodeStreamBlock(s)) return 0;
                uint32_t a = kAdpcmBlockPcmBytes - r;
                if (bytes < a) {
                    uint32_t m = bytes;
                    deliver(audio + r, m);
                    leftover = r + m;
                    return 1;
                }
                deliver(audio + r, a);
                leftover = 0;
                if (bytes == 0) return 1;
            }
        }
        if (!DecodeStreamBlock(s)) return 0;
        if (bytes < kAdpcmBlockPcmBytes) {
            uint32_t m = bytes;
            deliver(audio, m);
            leftover = m;
            return 1;
        }
        deliver(audio, kAdpcmBlockPcmBytes);
        leftover = 0;
    }
    return 1;
}

}  // namespace

extern const SourceKind kAdpcmStreamKind = {"ADPCM stream", 1, OpenAdpcmStream, ReadAdpcmStream,
                                            Source_SeekDecoded, Source_TellDecoded, Source_CloseFile, 0};
