// OggVorbisStream: the whole file in memory, decoded page by page and packet
// by packet, moves resumed from remembered page boundaries.
#include "decoders/ogg_vorbis_stream.h"

#include <cstring>

#include "common/image_memory.h"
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
    fileImage = size > 0 ? (uint8_t*)ImageMemory_Take((size_t)size) : nullptr;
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
// the search. The decoder is a kept one where the identification and setup
// headers are those of a piece opened before. Fails, with every state it
// initialised cleared again, for anything that is not a Vorbis stream the
// engine can play.
int32_t OggVorbisStream::ReadHeaders() {
    ogg_sync_init(&pageLayer);
    vorbis_info info;
    vorbis_comment comment;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    // Synthesis reads the identification header's first 30 bytes only.
    uint8_t id[64];
    uint32_t idBytes;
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
    idBytes = packet.bytes < (long)sizeof id ? (uint32_t)packet.bytes : (uint32_t)sizeof id;
    memcpy(id, packet.packet, idBytes);
    headers = 1;
    while (headers < 3) {
        int r = ogg_stream_packetout(&packetLayer, &packet);
        if (r < 0) goto fail;
        if (r == 1 && headers == 1) {
            if (vorbis_synthesis_headerin(&info, &comment, &packet) < 0) goto fail;
            headers++;
        } else if (r == 1) {
            decoder = VorbisDecoders_Take(id, idBytes, packet.packet, (uint32_t)packet.bytes);
            if (decoder) {
                vorbis_info_clear(&info);
            } else {
                // A setup header that did not parse leaves nothing to decode
                // with; the engine's buffers are mono or stereo.
                if (vorbis_synthesis_headerin(&info, &comment, &packet) < 0) goto fail;
                if (info.channels < 1 || info.channels > 2 || info.rate < 1 || info.rate > 200000) goto fail;
                decoder = VorbisDecoders_Make(&info, id, idBytes, packet.packet, (uint32_t)packet.bytes);
                if (!decoder) goto fail_info_cleared;
            }
            headers++;
        } else {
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
    }
    vorbis_comment_clear(&comment);
    frameBytes = 2 * decoder->info.channels;
    decoderReady = 1;
    return 1;
fail:
    vorbis_info_clear(&info);
fail_info_cleared:
    if (streamReady) ogg_stream_clear(&packetLayer);
    vorbis_comment_clear(&comment);
    ogg_sync_clear(&pageLayer);
    return 0;
}

// The block size of an audio packet from its first bytes, read as synthesis
// reads them (type bit, mode, window flags) but decoding nothing; 0 for a
// packet synthesis would refuse.
long OggVorbisStream::PacketBlockSize(const OggPacketSeen& p) {
    ogg_packet op = {};
    op.packet = const_cast<unsigned char*>(p.first);
    op.bytes = (long)p.firstBytes;
    if (vorbis_synthesis_trackonly(&decoder->block, &op) != 0) return 0;
    return vorbis_info_blocksize(&decoder->info, decoder->block.W);
}

// The granule position of the first sample a straight decode serves. The
// first audio packet only primes the overlap; each later one yields a
// quarter of its block and a quarter of the one before. Where the first page
// with a granule position claims fewer samples than that, the synthesis trims
// the surplus from the start and output begins at 0; where it claims more,
// the stream starts late and output begins at the difference. 0 when the
// packets cannot be followed (moves and length then do without granules).
int32_t OggVorbisStream::FindStartGranule() {
    OggPacketWalk walk;
    walk.Start(fileImage, &map, 0);
    OggPacketSeen p;
    int32_t packets = 0;
    long previous = 0;
    int64_t produced = 0;
    while (walk.Next(&p)) {
        if (++packets <= 3) {
            if (packets == 3) firstAudioPage = p.page + 1;
            continue;
        }
        long size = PacketBlockSize(p);
        if (size <= 0) return 0;
        if (previous) produced += previous / 4 + size / 4;
        previous = size;
        const int64_t granule = map.pages[p.page].granule;
        if (p.lastOnPage && granule != -1) {
            startGranule = produced > granule ? 0 : granule - produced;
            return 1;
        }
    }
    return 0;
}

// A resume from the page at index for granule position target: the last
// packet ending at or before target primes, so that the output starts at its
// end. The page's granule position is where its last packet ends, and each
// packet after it ends a quarter of its block and a quarter of the one
// before further on. Every later page's granule position is checked against
// that count, and a prime is only taken once the next page's position has
// confirmed it: one whose next position is on the end-of-stream page would
// lose the trim of the padding there (the synthesis trims against a position
// it has counted from). 0 when no packet of the page can prime.
int32_t OggVorbisStream::PlanFrom(int32_t index, int64_t target, OggResume* out) {
    const OggPageEntry& start = map.pages[index];
    if (!map.ChecksumMatches(fileImage, index)) return 0;
    OggPacketWalk walk;
    walk.Start(fileImage, &map, index);
    OggPacketSeen p;
    int32_t taken = -1, prime = -1, safe = -1, checked = index;
    int64_t end = 0, primeEnd = 0, safeEnd = 0;
    long previous = 0;
    bool settled = false;  // a packet ending past target was met
    while (walk.Next(&p)) {
        taken++;
        for (; checked < p.page; checked++)
            if (!map.ChecksumMatches(fileImage, checked + 1)) goto done;
        if (p.page == index) {
            // Only the last packet ending on the page has a known end.
            if (!p.lastOnPage) continue;
            previous = PacketBlockSize(p);
            if (previous <= 0) return 0;
            end = primeEnd = safeEnd = start.granule;
            prime = safe = taken;
            continue;
        }
        if (safe < 0) return 0;
        long size = PacketBlockSize(p);
        if (size <= 0) break;
        end += previous / 4 + size / 4;
        previous = size;
        if (!settled) {
            if (end <= target)
                prime = taken, primeEnd = end;
            else
                settled = true;
        }
        if (p.lastOnPage) {
            const OggPageEntry& page = map.pages[p.page];
            if (page.flags & kOggPageLast) break;
            if (page.granule != end) break;
            safe = prime;
            safeEnd = primeEnd;
            if (settled) break;
        }
    }
done:
    if (safe < 0) return 0;
    out->offset = start.offset;
    out->drop = safe;
    out->granule = safeEnd;
    return 1;
}

// The resume for granule position target from the last suitable page at or
// before it: after the headers, with a granule position, not the last page
// (its padding trim needs a position counted before it). A few pages back
// at most; 0 sends the move the way of the remembered page boundaries.
int32_t OggVorbisStream::PlanResume(int64_t target, OggResume* out) {
    int32_t tries = 0;
    for (int32_t i = map.LastReachedBy(target); i >= firstAudioPage && tries < 4; i--) {
        const OggPageEntry& e = map.pages[i];
        if (e.granule == -1 || e.granule > target || e.granule < startGranule || (e.flags & kOggPageLast)) continue;
        tries++;
        if (PlanFrom(i, target, out)) return 1;
    }
    return 0;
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
        } else if (!granuleMoves && ogg_page_granulepos(&page) > 0 && !ogg_page_bos(&page)) {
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
    const int channels = decoder->info.channels;
    for (;;) {
        float** pcm;
        int s;
        while ((s = vorbis_synthesis_pcmout(&decoder->synthesis, &pcm)) > 0) {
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
            vorbis_synthesis_read(&decoder->synthesis, k);
            blockLength += k * frameBytes;
            decodedEnd += (uint32_t)(k * frameBytes);
        }
        if (blockLength > 0) return blockLength;
        if (ended || decodedEnd >= kOggMaxPosition || !NextPacket()) {
            ended = 1;
            return 0;
        }
        if (dropPackets > 0) {
            dropPackets--;  // before the packet that primes a resumed decode
            continue;
        }
        // Header and damaged packets are refused here and yield nothing.
        packetsSynthesized++;
        if (vorbis_synthesis(&decoder->block, &packet) == 0)
            vorbis_synthesis_blockin(&decoder->synthesis, &decoder->block);
    }
}

// Page and packet layers to the page at offset, synthesis state reset: the
// output from there is the same as that of a decode from the file's start.
void OggVorbisStream::RestartAt(uint32_t offset, uint32_t reached) {
    ogg_sync_reset(&pageLayer);
    ogg_stream_reset_serialno(&packetLayer, serial);
    vorbis_synthesis_restart(&decoder->synthesis);
    feedOffset = syncOffset = (int32_t)offset;
    blockStart = decodedEnd = reached;
    blockOffset = blockLength = 0;
    lastPage = ended = 0;
    armedOffset = -1;
    dropPackets = 0;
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
    OggResume resume;
    if (granuleMoves && PlanResume(startGranule + (target - kWavHeaderBytes) / (uint32_t)frameBytes, &resume)) {
        const uint32_t reached = kWavHeaderBytes + (uint32_t)(resume.granule - startGranule) * (uint32_t)frameBytes;
        // Decoding on from where it stands is cheaper when that is past the
        // resume point already.
        if (!stateValid || target < decodedEnd || reached > decodedEnd) {
            RestartAt(resume.offset, reached);
            dropPackets = resume.drop;
        }
        while (decodedEnd < target)
            if (DecodeBlock() == 0) return 0;
        blockOffset = (int32_t)(target - blockStart);
        return 1;
    }
    uint32_t offset = 0, reached = kWavHeaderBytes;
    int32_t lo = 0, hi = pointCount;  // first point beyond target
    while (lo < hi) {
        int32_t mid = (lo + hi) / 2;
        if (points[mid].reached <= target)
            lo = mid + 1;
        else
            hi = mid;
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

    // The page map replaces a scan through the page layer; pages of the
    // played stream bound the restart points remembered during decoding.
    if (!map.Build(fileImage, fileSize, serial)) return 0;
    chainEnd = map.chainEnd;
    firstAudioPage = 0;
    startGranule = 0;
    granuleMoves = map.ordered && map.count > 0 && FindStartGranule() && map.lastGranule >= startGranule;
    points = map.count > 0 ? (OggRestartPoint*)Tracked_Alloc((size_t)map.count * sizeof *points, "ogg restart points")
                           : nullptr;
    pointCapacity = points ? map.count : 0;
    pointCount = 0;

    // PCM length: where granule positions can be trusted, exactly the last
    // page's less the first sample's. Otherwise estimated from the nominal
    // bit rate with 3 seconds to spare, or, where the stream names none,
    // from the last page's granule position; the reads end at the real end
    // either way.
    const vorbis_info& info = decoder->info;
    const int64_t byteRate = (int64_t)info.rate * frameBytes;
    int64_t length;
    lengthExact = 0;
    if (granuleMoves) {
        length = (map.lastGranule - startGranule) * frameBytes;
        lengthExact = length <= (int64_t)kOggMaxPosition - kWavHeaderBytes;
        granuleMoves = lengthExact;  // positions past the engine's range are not planned
    } else if (info.bitrate_nominal > 0) {
        length = ((int64_t)fileSize * 8 / info.bitrate_nominal + 3) * byteRate;
    } else {
        length = map.lastGranule * frameBytes;
    }
    if (length > (int64_t)kOggMaxPosition) length = (int64_t)kOggMaxPosition / frameBytes * frameBytes;
    const uint32_t e = (uint32_t)length;
    if (lengthExact) {
        header = WavHeader_Make((uint16_t)info.channels, (uint32_t)info.rate, 16, e);
    } else {
        header = WavHeader_Make((uint16_t)info.channels, (uint32_t)info.rate, 16, e >> 1);
        header.riffLength = e;
    }
    totalSize = e + kWavHeaderBytes;

    position = 0;
    stateValid = 0;
    lastPage = ended = 0;
    armedOffset = -1;
    dropPackets = 0;
    packetsSynthesized = 0;
    return 1;
}

int32_t OggVorbisStream::Close() {
    Tracked_Free(blockBuffer);
    ImageMemory_Give(fileImage);
    Tracked_Free(points);
    map.Free();
    blockBuffer = fileImage = nullptr;
    points = nullptr;
    pointCount = pointCapacity = 0;
    if (decoderReady) {
        ogg_stream_clear(&packetLayer);
        ogg_sync_clear(&pageLayer);
        VorbisDecoders_Give(decoder);
        decoder = nullptr;
        decoderReady = 0;
    }
    stateValid = 0;
    return 1;
}
