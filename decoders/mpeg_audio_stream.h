// The MPEG audio kind: a file of MPEG audio frames (Layers I, II and III)
// served as the canonical stream, a 44-byte WAV header and 16-bit PCM of the
// stream's own channels and rate.
//
// The file is read once, whole, when it is loaded; tags around the audio (a
// leading ID3v2 tag, a trailing ID3v1 or APE tag) are left out of the image.
// The first frame is one whose next frame follows it (MpegFrameStartsStream).
// Every stream owns its decoder, so two pieces decoded in alternation (two
// music slots cross-fading) never disturb each other. A move restarts the
// decoder a few frames before the target, found from a table of frame starts
// built from the headers alone, and decodes forward from there: the few
// frames before the target refill the bit reservoir and the filters' memory,
// so the bytes served after any move equal those of a straight decode.
#pragma once

#include <cstdint>

#include "decoders/mpeg_audio.h"
#include "platform/bytes.h"
#include "common/riff_wav.h"

// Bytes of the ID3v2 tags at the file's start (0 without one): a 10-byte
// header with a sync-safe size, and a 10-byte footer when flagged. Cover art
// makes them far larger than the probe. Leaves the file's position anywhere.
int32_t Mpeg_LeadingTagBytes(ByteSource* file, int32_t fileSize);

// Bytes probed for the first frame, after any leading ID3v2 tag.
constexpr int32_t kMpegProbeBytes = 512;
// Reads with at least this much left decode frames straight into the
// caller's buffer (it exceeds the largest frame's PCM, 4608 bytes); smaller
// remainders go through the frame buffer, pausing before each frame.
constexpr uint32_t kMpegDirectReadBytes = 6000;
constexpr uint32_t kMpegSmallReadPauseMs = 2;
// Largest PCM of one frame: 1152 samples of two 16-bit channels.
constexpr int32_t kMpegMaxFramePcmBytes = 4608;

struct MpegAudioStream {
    uint32_t totalSize;  // 44 + the PCM bytes of the announced frames; set by Load
    int32_t syncOffset;  // file offset of the first frame (past a Xing frame)
    int32_t audioSize;   // bytes from syncOffset to the end of the audio (trailing tags left out)
    MpegStreamInfo info;
    // Open: the Xing frame count, else the file's bytes over the first frame's
    // size; Load: the frames there are, or the Xing count when it is fewer.
    uint32_t announcedFrames;

    uint8_t* image;        // the audio bytes, loaded whole
    int32_t loadedSize;    // bytes the file delivered into the image
    int32_t* frameStarts;  // image offset of every frame the decoder takes, in order
    int32_t frames;        // entries in frameStarts
    int32_t nextFrame;     // next frame to decode; -1 until a read places the decoder

    uint32_t position;          // next byte to serve: 0-43 header, 44 on PCM
    uint32_t expectedPosition;  // where the last read ended; any other position is a move
    int32_t pendingOffset;      // first unserved byte of frameBuffer; info.outputSize when none
    uint8_t frameBuffer[kMpegMaxFramePcmBytes];
    WavHeader header;
    MpegDecoder decoder;

    // Probes the sound's bytes, which the caller keeps open until Load: 1
    // when the first frame was recognised. The stream starts zeroed (calloc)
    // or closed.
    int32_t Open(ByteSource& file);
    // Loads the audio from the same bytes, builds the frame table (a walk
    // over the headers) and fixes the header and the total size from it. 0
    // when memory ran out (nothing is served).
    int32_t Load(ByteSource& file);
    // Serves bytes from position: the header (only its bytes, even when more
    // are asked), else PCM. Returns the bytes delivered; the rest of the
    // request, past the announced end or the last frame, is written as
    // silence and position stays at the end of what was delivered.
    uint32_t Read(void* destination, uint32_t bytes);
    // Frees the buffers.
    void Close();
    // The PCM bytes the frames in the image hold (more than the announced
    // length when a Xing count ends the audio earlier).
    uint32_t DecodedBytes() const;

    void RestartAt(uint32_t pcmOffset);
    void DecodeNext(uint8_t* out);
};
