// The Ogg Vorbis stream reader: loads the whole compressed file at Load and
// serves the canonical stream (a 44-byte WAV header, then 16-bit PCM in the
// file's own channel count and rate) by byte position.
//
// Decoding goes page by page through libogg and packet by packet through
// libvorbis into a block buffer that reads are copied from. A move of the
// position restarts decoding with a freshly reset synthesis state from the
// nearest restart point at or before the target: every page boundary met
// during decoding is remembered with the stream position its output resumes
// at, so a loop wrap decodes at most a page or so instead of the whole file
// up to the loop start, and reads the same bytes as a straight decode.
//
// The header announces the file's own channel count and rate; its length
// fields hold an estimate (riff length E, data length E / 2, with E from the
// nominal bit rate plus 3 seconds), and totalSize is E + 44.
//
// Only the first logical stream of a chained file is played: its end (the
// end-of-stream page, or the start of another stream) is the end of the
// sound.
#pragma once

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstdint>

#include "platform/bytes.h"
#include "common/riff_wav.h"

constexpr int32_t kOggBlockBytes = 240000;
constexpr int32_t kOggFeedBytes = 4096;

// A page where decoding can resume: offset of the page in the file image and
// the stream position of the first byte that resuming there yields.
struct OggRestartPoint {
    uint32_t offset;
    uint32_t reached;
};

struct OggVorbisStream {
    uint32_t totalSize;  // canonical stream length, header included
    uint8_t* blockBuffer;
    WavHeader header;
    vorbis_dsp_state synthesis;
    vorbis_block block;
    ogg_sync_state pageLayer;
    ogg_page page;
    ogg_stream_state packetLayer;
    ogg_packet packet;
    vorbis_info info;
    vorbis_comment comment;
    uint8_t decoderReady;  // every libogg and libvorbis state above is initialised
    uint32_t position;          // next byte to serve
    uint8_t stateValid;         // the fields below describe a decode in progress
    int32_t blockOffset;        // first unread byte of the block buffer
    int32_t blockLength;        // bytes decoded into the block buffer
    uint32_t blockStart;        // stream position of the block buffer's first byte
    uint32_t decodedEnd;        // stream position just past the last decoded byte
    uint8_t* fileImage;
    int32_t fileSize;
    int32_t feedOffset;  // next image byte to submit to the page layer
    int32_t syncOffset;  // image offset of the page layer's next unread byte
    int32_t serial;      // the played logical stream
    int32_t chainEnd;    // image offset where the played stream's pages end
    int32_t frameBytes;  // 2 x channels
    int32_t lastPage;    // the end-of-stream page has been submitted
    int32_t ended;       // the played stream has no more audio
    OggRestartPoint* points;  // ascending in both offset and reached
    int32_t pointCount;
    int32_t pointCapacity;
    int32_t armedOffset;   // page whose restart point is being measured, -1 none
    int32_t armedPackets;  // packets taken since that page was submitted
    int32_t armedSkip;     // 1 when the page begins with a continued packet

    // Opens the file name (a host file, through the platform's names) and
    // loads it; 1 on success. Whatever a failed open allocated stays until
    // Close.
    int32_t Open(const char* name);
    // The same on the sound's bytes, which the caller has opened and closes:
    // reads them whole, then the headers.
    int32_t Load(ByteSource& file);
    // n bytes into destination: 44 for the header read at positions 0-43, n
    // when the request was filled, 0 when the audio ends first (the bytes
    // delivered before that are in destination and position covers them).
    int32_t Read(void* destination, uint32_t n);
    void SetPosition(uint32_t p) { position = p; }
    uint32_t GetPosition() const { return position; }
    int32_t Close();

    // Internal steps.
    int32_t LoadImage(ByteSource& file);
    int32_t ReadHeaders();
    int32_t ScanPages(int64_t* lastGranule);
    int32_t FeedInput();
    int32_t NextPage();
    int32_t NextPacket();
    int32_t DecodeBlock();
    void RestartAt(uint32_t offset, uint32_t reached);
    int32_t MoveTo(uint32_t target);
    void NotePacket();
};
