// OggVorbisStream: the whole file in memory, decoded page by page and packet
// by packet, moves resumed from remembered page boundaries.
#include "decoders/ogg_vorbis_stream.h"

#include <cstring>

#include "common/tracked_alloc.h"

namespace {

// Playback positions are signed 32-bit in the engine: decoding stops short of
// that range, and the length estimate is kept inside it.
constexpr uint32_t kOggMaxPosition = 0x7FF00000u;
constexpr int32_t kOggLastSteps = 8192;  // the file's tail goes in at once
constexpr uint32_t kOggScanStep = 65536;

}  // namespace

// The file image: read whole, once; playback never touches the file again.
int32_t OggVorbisStream::LoadImage(ByteSource& file) {
    int32_t size = file.Seek(0, 2);
    file.Seek(0, 0);
    fileImage = size > 0 ? (uint8_t*)Tracked_Alloc((size_t)size, "ogg image") : nullptr;
    int32_t ok = fileImage && file.Read(fileImage, size) == size && !file.failed;
    fileSize = ok ? size : 0;
    return ok;
}

// One input step: 4096 bytes, or the whole rest when at most 8192 are left.
int32_t OggVorbisStream::FeedInput() {
    int32_t rest = fileSize - feedOffset;
    if (rest <= 0) return 0;
    int32_t step = rest > kOggLastSteps ? kOggFeedBytes : rest;
    char* room = ogg_sync_buffer(&pageLayer, step);
    if (!room) return 0;
    memcpy(room, fileImage + feedOffset, (size_t)step);
    ogg_sync_wrote(&pageLayer, step);
    feedOffset += step;
    return 1;
}

// The three header packets of the first page's stream, fed as far as they
// reach (cover art makes comment headers large); the end of the image bounds
// the search. Fails, with every state it initialised cleared again, for
// anything that is not a Vorbis stream the engine can play.
int32_t OggVorbisStream::ReadHeaders() {
    ogg_sync_init(&pageLayer);
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    feedOffset = syncOffset = 0;
    int32_t streamReady = 0, headers = 0;
    long n;
    while ((n = ogg_sync_pageseek(&pageLayer, &page)) == 0)
        if (!FeedInput()) goto fail;
    if (n < 0) goto fail;  // not a page at the start of the file
    syncOffset += (int32_t)n;
    serial = ogg_page_serialno(&page);
    if (ogg_stream_init(&packetLayer, serial) != 0) goto fail;
    streamReady = 1;
    if (ogg_stream_pagein(&packetLayer, &page) < 0) goto fail;
    if (ogg_stream_packetout(&packetLayer, &packet) != 1) goto fail;
    if (vorbis_synthesis_headerin(&info, &comment, &packet) < 0) goto fail;
    headers = 1;
    while (headers < 3) {
        int r = ogg_stream_packetout(&packetLayer, &packet);
        if (r < 0) goto fail;
        if (r == 1) {
            // A setup header that did not parse leaves nothing to decode with.
            if (vorbis_synthesis_headerin(&info, &comment, &packet) < 0) goto fail;
            headers++;
            continue;
        }
        n = ogg_sync_pageseek(&pageLayer, &page);
        if (n == 0) {
            if (!FeedInput()) goto fail;
        } else if (n < 0) {
            syncOffset -= (int32_t)n;
        } else {
            syncOffset += (int32_t)n;
            if (ogg_page_serialno(&page) == serial && ogg_stream_pagein(&packetLayer, &page) < 0) goto fail;
        }
    }
    // The engine's buffers are mono or stereo.
    if (info.channels < 1 || info.channels > 2 || info.rate < 1 || info.rate > 200000) goto fail;
    if (vorbis_synthesis_init(&synthesis, &info) != 0) goto fail;
    vorbis_block_init(&synthesis, &block);
    frameBytes = 2 * info.channels;
    decoderReady = 1;
    return 1;
fail:
    if (streamReady) ogg_stream_clear(&packetLayer);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    ogg_sync_clear(&pageLayer);
    return 0;
}

// One pass over the pages of the played stream, before any decoding: how many
// there are (the restart points' room), where the stream ends (its
// end-of-stream page, or the first page of a stream chained after it) and
// the granule position of its last page.
int32_t OggVorbisStream::ScanPages(int64_t* lastGranule) {
    ogg_sync_state scan;
    ogg_sync_init(&scan);
    ogg_page p;
    int32_t fed = 0, pages = 0, sawData = 0;
    uint32_t offset = 0;
    chainEnd = fileSize;
    for (;;) {
        long n = ogg_sync_pageseek(&scan, &p);
        if (n == 0) {
            if (fed >= fileSize) break;
            uint32_t step = (uint32_t)(fileSize - fed) < kOggScanStep ? (uint32_t)(fileSize - fed) : kOggScanStep;
            char* room = ogg_sync_buffer(&scan, (long)step);
            if (!room) break;
            memcpy(room, fileImage + fed, step);
            ogg_sync_wrote(&scan, (long)step);
            fed += (int32_t)step;
            continue;
        }
        uint32_t at = offset;
        offset += (uint32_t)(n < 0 ? -n : n);
        if (n < 0) continue;
        if (ogg_page_bos(&p) && sawData) {
            chainEnd = (int32_t)at;
            break;
        }
        if (ogg_page_serialno(&p) != serial) continue;
        if (!ogg_page_bos(&p)) sawData = 1;
        pages++;
        if (ogg_page_granulepos(&p) > 0) *lastGranule = ogg_page_granulepos(&p);
        if (ogg_page_eos(&p)) break;
    }
    ogg_sync_clear(&scan);
    return pages;
}

// The next page of the played stream into the packet layer; 0 at its end.
int32_t OggVorbisStream::NextPage() {
    for (;;) {
        if (lastPage) return 0;
        long n = ogg_sync_pageseek(&pageLayer, &page);
        if (n == 0) {
            if (!FeedInput()) return 0;
            continue;
        }
        int32_t at = syncOffset;
        syncOffset += (int32_t)(n < 0 ? -n : n);
        if (n < 0) continue;  // damaged bytes skipped
        if (at >= chainEnd) {
            lastPage = 1;
            return 0;
        }
        if (ogg_page_serialno(&page) != serial) continue;
        if (ogg_stream_pagein(&packetLayer, &page) < 0) continue;
        if (ogg_page_eos(&page)) {
            lastPage = 1;  // no restart point here: see NotePacket
        } else if (ogg_page_granulepos(&page) > 0 && !ogg_page_bos(&page)) {
            armedOffset = at;
            armedPackets = 0;
            armedSkip = ogg_page_continued(&page) ? 1 : 0;
        }
        return 1;
    }
}

// Decoding resumed at a page drops the packet continued from the page before
// (armedSkip), and the first whole packet only primes the overlap. So once the
// packet after that one is taken, decodedEnd is exactly where resumed output
// starts. Pages of the end-of-stream are never armed: the padding trimmed
// there needs the granule position of an earlier page.
void OggVorbisStream::NotePacket() {
    if (armedOffset < 0) return;
    if (++armedPackets < 2 + armedSkip) return;
    uint32_t offset = (uint32_t)armedOffset;
    armedOffset = -1;
    if (pointCount >= pointCapacity) return;
    if (pointCount > 0 && (points[pointCount - 1].reached >= decodedEnd || points[pointCount - 1].offset >= offset))
        return;
    points[pointCount].offset = offset;
    points[pointCount].reached = decodedEnd;
    pointCount++;
}

int32_t OggVorbisStream::NextPacket() {
    for (;;) {
        int r = ogg_stream_packetout(&packetLayer, &packet);
        if (r == 1) {
            NotePacket();
            return 1;
        }
        // r < 0 is a gap; the synthesis state sees it in the packet numbers.
        if (r == 0 && !NextPage()) return 0;
    }
}

// Decodes into the block buffer what the next packets yield (at least one
// byte unless the stream has ended) and returns the byte count. Samples that
// do not fit stay in the synthesis state for the next block.
int32_t OggVorbisStream::DecodeBlock() {
    blockStart = decodedEnd;
    blockLength = 0;
    blockOffset = 0;
    const int channels = info.channels;
    for (;;) {
        float** pcm;
        int s;
        while ((s = vorbis_synthesis_pcmout(&synthesis, &pcm)) > 0) {
            int room = (kOggBlockBytes - blockLength) / frameBytes;
            if (room == 0) return blockLength;
            int k = s < room ? s : room;
            int16_t* out = (int16_t*)(blockBuffer + blockLength);
            for (int c = 0; c < channels; c++) {
                const float* in = pcm[c];
                for (int j = 0; j < k; j++) {
                    // x 32767 in single precision, truncated toward zero; the
                    // clip comes first so that no value (nor NaN) overflows.
                    float v = in[j] * 32767.0f;
                    v = v >= -32768.0f ? v : -32768.0f;
                    v = v <= 32767.0f ? v : 32767.0f;
                    out[j * channels + c] = (int16_t)(int32_t)v;
                }
            }
            vorbis_synthesis_read(&synthesis, k);
            blockLength += k * frameBytes;
            decodedEnd += (uint32_t)(k * frameBytes);
        }
        if (blockLength > 0) return blockLength;
        if (ended || decodedEnd >= kOggMaxPosition || !NextPacket()) {
            ended = 1;
            return 0;
        }
        // Header and damaged packets are refused here and yield nothing.
        if (vorbis_synthesis(&block, &packet) == 0) vorbis_synthesis_blockin(&synthesis, &block);
    }
}

// Page and packet layers to the page at offset, synthesis state reset: the
// output from there is the same as that of a decode from the file's start.
void OggVorbisStream::RestartAt(uint32_t offset, uint32_t reached) {
    ogg_sync_reset(&pageLayer);
    ogg_stream_reset_serialno(&packetLayer, serial);
    vorbis_synthesis_restart(&synthesis);
    feedOffset = syncOffset = (int32_t)offset;
    blockStart = decodedEnd = reached;
    blockOffset = blockLength = 0;
    lastPage = ended = 0;
    armedOffset = -1;
    stateValid = 1;
}

// Brings the block buffer to target: within what is decoded, from the current
// state when no restart point lies between it and target, else from the
// nearest restart point at or before target. 0 when the audio ends first.
int32_t OggVorbisStream::MoveTo(uint32_t target) {
    if (stateValid && target >= blockStart && target <= decodedEnd) {
        blockOffset = (int32_t)(target - blockStart);
        return 1;
    }
    uint32_t offset = 0, reached = kWavHeaderBytes;
    int32_t lo = 0, hi = pointCount;  // first point beyond target
    while (lo < hi) {
        int32_t mid = (lo + hi) / 2;
        if (points[mid].reached <= target) lo = mid + 1;
        else hi = mid;
    }
    if (lo > 0) offset = points[lo - 1].offset, reached = points[lo - 1].reached;
    if (!stateValid || target < decodedEnd || reached > decodedEnd) RestartAt(offset, reached);
    while (decodedEnd < target)
        if (DecodeBlock() == 0) return 0;
    blockOffset = (int32_t)(target - blockStart);
    return 1;
}

int32_t OggVorbisStream::Read(void* destination, uint32_t n) {
    if (!decoderReady || n > 0x7FFFFFFFu) return 0;
    uint8_t* out = (uint8_t*)destination;
    if (position < kWavHeaderBytes) {
        if (n < kWavHeaderBytes) return 0;
        memcpy(out, &header, kWavHeaderBytes);
        position = kWavHeaderBytes;
        return (int32_t)kWavHeaderBytes;
    }
    if (!stateValid || position != blockStart + (uint32_t)blockOffset)
        if (!MoveTo(position)) return 0;
    uint32_t done = 0;
    while (done < n) {
        if (blockOffset == blockLength && DecodeBlock() == 0) {
            position += done;
            return 0;
        }
        uint32_t take = (uint32_t)(blockLength - blockOffset);
        if (take > n - done) take = n - done;
        memcpy(out + done, blockBuffer + blockOffset, take);
        blockOffset += (int32_t)take;
        done += take;
    }
    position += n;
    return (int32_t)n;
}

int32_t OggVorbisStream::Open(const char* name) {
    Close();
    ByteSource file = {};
    if (!file.OpenFile(name, MMIO_READ | MMIO_ALLOCBUF | MMIO_DENYWRITE)) return 0;
    int32_t loaded = Load(file);
    file.Close();
    return loaded;
}

int32_t OggVorbisStream::Load(ByteSource& file) {
    blockBuffer = (uint8_t*)Tracked_Alloc(kOggBlockBytes, "ogg block");
    if (!blockBuffer) return 0;
    if (!LoadImage(file) || !ReadHeaders()) return 0;

    int64_t lastGranule = 0;
    int32_t pages = ScanPages(&lastGranule);
    points = pages > 0 ? (OggRestartPoint*)Tracked_Alloc((size_t)pages * sizeof *points, "ogg restart points")
                       : nullptr;
    pointCapacity = points ? pages : 0;
    pointCount = 0;

    // PCM length: estimated from the nominal bit rate with 3 seconds to
    // spare, or, where the stream names none, the last page's granule
    // position. The reads end at the real end either way.
    const int64_t byteRate = (int64_t)info.rate * frameBytes;
    int64_t estimate;
    if (info.bitrate_nominal > 0)
        estimate = ((int64_t)fileSize * 8 / info.bitrate_nominal + 3) * byteRate;
    else
        estimate = lastGranule * frameBytes;
    if (estimate > (int64_t)kOggMaxPosition) estimate = (int64_t)kOggMaxPosition / frameBytes * frameBytes;
    const uint32_t e = (uint32_t)estimate;
    header = WavHeader_Make((uint16_t)info.channels, (uint32_t)info.rate, 16, e >> 1);
    header.riffLength = e;
    totalSize = e + kWavHeaderBytes;

    position = 0;
    stateValid = 0;
    lastPage = ended = 0;
    armedOffset = -1;
    return 1;
}

int32_t OggVorbisStream::Close() {
    Tracked_Free(blockBuffer);
    Tracked_Free(fileImage);
    Tracked_Free(points);
    blockBuffer = fileImage = nullptr;
    points = nullptr;
    pointCount = pointCapacity = 0;
    if (decoderReady) {
        ogg_stream_clear(&packetLayer);
        ogg_sync_clear(&pageLayer);
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&synthesis);
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
        decoderReady = 0;
    }
    stateValid = 0;
    return 1;
}
