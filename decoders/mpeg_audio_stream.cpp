#include "decoders/mpeg_audio_stream.h"

#include <cstdlib>
#include <cstring>

#include "common/image_memory.h"
#include "common/le_bytes.h"
#include "platform/clock.h"

int32_t Mpeg_LeadingTagBytes(ByteSource* file, int32_t fileSize) {
    int32_t start = 0;
    for (int32_t tags = 0; tags < 4; tags++) {
        uint8_t h[10];
        if (file->Seek(start, 0) < 0 || file->Read(h, 10) != 10) break;
        if (memcmp(h, "ID3", 3) != 0 || ((h[6] | h[7] | h[8] | h[9]) & 0x80)) break;
        int64_t tag = 10 + ((int64_t)h[6] << 21 | h[7] << 14 | h[8] << 7 | h[9]) + ((h[5] & 0x10) ? 10 : 0);
        if (tag > fileSize - start) break;
        start += (int32_t)tag;
    }
    return start;
}

namespace {

constexpr uint32_t kLargestStream = 0xFFFFFFFFu - kWavHeaderBytes;

// Bytes of an ID3v1 tag and an APE tag at the end of [start, end): they are
// not audio, and a frame search running into them could decode noise.
int32_t TrailingTagBytes(ByteSource* file, int32_t start, int32_t end) {
    int32_t cut = 0;
    uint8_t t[32];
    if (end - start >= 128 && file->Seek(end - 128, 0) >= 0 && file->Read(t, 3) == 3 && memcmp(t, "TAG", 3) == 0)
        cut += 128;
    if (end - cut - start >= 32 && file->Seek(end - cut - 32, 0) >= 0 && file->Read(t, 32) == 32 &&
        memcmp(t, "APETAGEX", 8) == 0) {
        // The size counts the items and this footer; a header of 32 more is
        // flagged, and counted only when it is there: a claim alone must not
        // cut into the audio.
        int64_t tag = (int64_t)(uint32_t)Le32(t + 12);
        if (((uint32_t)Le32(t + 20) >> 31) && tag + 32 <= end - cut - start &&
            file->Seek((int32_t)(end - cut - tag - 32), 0) >= 0 && file->Read(t, 8) == 8 &&
            memcmp(t, "APETAGEX", 8) == 0)
            tag += 32;
        if (tag >= 32 && tag <= end - cut - start) cut += (int32_t)tag;
    }
    return cut;
}

// The probe offset of the stream's first frame in the n bytes probe holds
// (read from file offset start), with info filled; -1 without one. A sync
// pattern counts only when MpegFrameStartsStream says so, judged on the
// file's bytes up to end (where the audio ends): leading junk, or a WAV
// file's samples, holds sync patterns whose next frame is not there.
int32_t FirstFrame(MpegDecoder* decoder, ByteSource& file, const uint8_t* probe, int32_t n, int32_t start, int32_t end,
                   MpegStreamInfo* info) {
    uint8_t frame[kMpegLargestFrameBytes + 4];
    for (int32_t from = 0; from < n;) {
        int32_t at = 0;
        if (!decoder->FindSync(probe + from, n - from, &at)) break;
        at += from;
        if (decoder->ReadStreamInfo(probe + at, n - at, info)) {
            int32_t want = end - (start + at);
            if (want > (int32_t)sizeof frame) want = (int32_t)sizeof frame;
            int32_t got = want > 0 && file.Seek(start + at, 0) >= 0 ? file.Read(frame, want) : 0;
            if (got > 0 && MpegFrameStartsStream(frame, got, start + at + got == end)) return at;
        }
        from = at + 1;
    }
    return -1;
}

// Walks the image as reading does (a frame the decoder takes, else the next
// sync from the following byte) and stores each frame's start when starts
// is given. Returns the frame count.
int32_t ScanFrames(MpegDecoder* decoder, const uint8_t* image, int32_t size, int32_t* starts) {
    int32_t at = 0, count = 0;
    while (at < size) {
        int32_t frameSize = 0, mainBytes = 0;
        if (decoder->MeasureFrame(image + at, size - at, &frameSize, &mainBytes)) {
            if (starts) starts[count] = at;
            count++;
            at += frameSize;
            continue;
        }
        int32_t found = 0;
        if (at + 1 >= size || !decoder->FindSync(image + at + 1, size - at - 1, &found)) break;
        at += 1 + found;
    }
    return count;
}

}  // namespace

int32_t MpegAudioStream::Open(ByteSource& file) {
    ImageMemory_Give(image);
    image = nullptr;
    std::free(frameStarts);
    frameStarts = nullptr;
    frames = 0;
    decoder.Init();
    decoder.EnableEqualizer(0);
    totalSize = 0;
    position = expectedPosition = 0;
    nextFrame = -1;
    loadedSize = 0;
    pendingOffset = 0;
    if (!file.open) return 0;
    int32_t fileSize = file.Seek(0, 2) >= 0 ? file.Tell() : -1;
    int32_t start = fileSize > 0 ? Mpeg_LeadingTagBytes(&file, fileSize) : 0;
    uint8_t probe[kMpegProbeBytes];
    int32_t n = fileSize > 0 && file.Seek(start, 0) >= 0 ? file.Read(probe, kMpegProbeBytes) : 0;
    int32_t found =
        FirstFrame(&decoder, file, probe, n, start, fileSize - TrailingTagBytes(&file, start, fileSize), &info);
    if (found < 0) return 0;
    // The Xing frame carries counts, not audio: the audio starts after it.
    syncOffset = start + found + info.skipSize;
    int32_t end = fileSize - TrailingTagBytes(&file, syncOffset, fileSize);
    audioSize = end > syncOffset ? end - syncOffset : 0;
    // A first guess until Load counts the frames.
    announcedFrames = info.frameCount != 0 ? (uint32_t)info.frameCount
                                           : (uint32_t)(audioSize / (info.minInputSize > 0 ? info.minInputSize : 1));
    return 1;
}

int32_t MpegAudioStream::Load(ByteSource& file) {
    image = (uint8_t*)ImageMemory_Take(audioSize > 0 ? (size_t)audioSize : 1);
    bool ok = image != nullptr;
    if (ok && audioSize > 0 && file.Seek(syncOffset, 0) >= 0) {
        int32_t got = file.Read(image, audioSize);
        loadedSize = got > 0 ? got : 0;
    }

    frames = 0;
    // The frames must be those the first header announced: audio whose
    // frames are of another size than the stream's is not played (each
    // frame would leave part of its output unwritten, or write past it).
    if (ok && decoder.StartDecoding(image, loadedSize) && decoder.frameOutBytes == info.outputSize) {
        int32_t count = ScanFrames(&decoder, image, loadedSize, nullptr);
        frameStarts = (int32_t*)std::malloc((size_t)(count > 0 ? count : 1) * sizeof(int32_t));
        ok = frameStarts != nullptr;
        if (ok) frames = ScanFrames(&decoder, image, loadedSize, frameStarts);
    }
    // The length is what the frames really hold: a Xing count when it is not
    // more (its encoder's word for where the audio ends), else the frames
    // counted (without a count, a guess from the first frame's size cuts a
    // variable-rate piece short).
    if (info.frameCount == 0 || (uint32_t)frames < announcedFrames) announcedFrames = (uint32_t)frames;
    uint64_t announced = (uint64_t)announcedFrames * (uint32_t)info.outputSize;
    uint32_t bytes = announced > kLargestStream ? kLargestStream : (uint32_t)announced;
    header = WavHeader_Make((uint16_t)info.channels, (uint32_t)info.sampleRate, 16, bytes);
    totalSize = bytes + kWavHeaderBytes;
    pendingOffset = info.outputSize;
    nextFrame = -1;
    return ok ? 1 : 0;
}

uint32_t MpegAudioStream::DecodedBytes() const {
    uint64_t bytes = (uint64_t)frames * (uint32_t)info.outputSize;
    return bytes > kLargestStream ? kLargestStream : (uint32_t)bytes;
}

void MpegAudioStream::DecodeNext(uint8_t* out) {
    MpegFrameRequest request{};
    int32_t at = frameStarts[nextFrame++];
    request.input = image + at;
    request.inputSize = loadedSize - at;
    request.output = out;
    // The table holds only frames the decoder takes; should one fail all the
    // same, it is heard as silence rather than as stale bytes.
    if (!decoder.DecodeFrame(&request)) memset(out, 0, (size_t)info.outputSize);
}

void MpegAudioStream::RestartAt(uint32_t pcmOffset) {
    int32_t outputSize = info.outputSize;
    uint32_t target = pcmOffset / (uint32_t)outputSize;
    pendingOffset = outputSize;
    if (target >= (uint32_t)frames) {
        nextFrame = frames;
        return;
    }
    // The target frame's output rests on the two frames before it (the
    // hybrid filter's overlap and the synthesis window reach back less than
    // a frame each); Layer III also needs their main data, up to 511 bytes
    // back, in the reservoir: decode from where the frames before those two
    // hold that much.
    int32_t first = (int32_t)target - 2 > 0 ? (int32_t)target - 2 : 0;
    if (info.header.layer == 3) {
        int32_t held = 0;
        while (first > 0 && held < kMpegReservoirBackBytes) {
            first--;
            int32_t frameSize = 0, mainBytes = 0;
            decoder.MeasureFrame(image + frameStarts[first], loadedSize - frameStarts[first], &frameSize, &mainBytes);
            held += mainBytes;
        }
    }
    decoder.StartDecoding(image, loadedSize);
    nextFrame = first;
    while (nextFrame <= (int32_t)target) DecodeNext(frameBuffer);
    pendingOffset = (int32_t)(pcmOffset % (uint32_t)outputSize);
}

uint32_t MpegAudioStream::Read(void* destination, uint32_t bytes) {
    uint8_t* d = (uint8_t*)destination;
    if (position < kWavHeaderBytes) {
        uint32_t n = kWavHeaderBytes - position < bytes ? kWavHeaderBytes - position : bytes;
        memcpy(d, (const uint8_t*)&header + position, n);
        position += n;
        expectedPosition = position;
        nextFrame = -1;  // the PCM after the header starts from the first frame
        return n;
    }
    if (frames > 0 && (nextFrame < 0 || position != expectedPosition)) RestartAt(position - kWavHeaderBytes);
    uint32_t done = 0;
    uint32_t outputSize = (uint32_t)info.outputSize;
    while (done < bytes && position < totalSize) {
        uint32_t left = bytes - done < totalSize - position ? bytes - done : totalSize - position;
        if ((uint32_t)pendingOffset < outputSize) {
            uint32_t n = outputSize - (uint32_t)pendingOffset < left ? outputSize - (uint32_t)pendingOffset : left;
            memcpy(d + done, frameBuffer + pendingOffset, n);
            pendingOffset += (int32_t)n;
            done += n;
            position += n;
            continue;
        }
        if (nextFrame < 0 || nextFrame >= frames) break;  // out of frames: silence from here
        if (bytes - done >= kMpegDirectReadBytes && left >= outputSize) {
            DecodeNext(d + done);
            done += outputSize;
            position += outputSize;
            continue;
        }
        // Small remainders spread their decoding over time.
        if (bytes - done < kMpegDirectReadBytes) Sleep(kMpegSmallReadPauseMs);
        DecodeNext(frameBuffer);
        pendingOffset = 0;
    }
    if (done < bytes) memset(d + done, 0, bytes - done);
    expectedPosition = position;
    return done;
}

void MpegAudioStream::Close() {
    ImageMemory_Give(image);
    image = nullptr;
    std::free(frameStarts);
    frameStarts = nullptr;
    frames = 0;
    nextFrame = -1;
}
