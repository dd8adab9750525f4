// The Ogg Vorbis stream reader: loads the whole compressed file at Load and
// serves the canonical stream (a 44-byte WAV header, then 16-bit PCM in the
// file's own channel count and rate) by byte position.
//
// Decoding goes page by page through libogg and packet by packet through
// libvorbis into a block buffer that reads are copied from. A move of the
// position restarts decoding with a freshly reset synthesis state a little
// before the target, and reads the same bytes as a straight decode from the
// file's start:
//
// - In a well-formed stream (page sequence numbers without a gap, granule
//   positions that never go back) granule positions say where the straight
//   decode stands. The page map, read from the page headers at Load, is
//   bisected for the last page at or before the target; the packets from
//   there on are counted out by their block sizes (no synthesis) to the last
//   one that ends at or before the target, and decoding resumes with that
//   packet priming the overlap. A move costs at most a packet of decoding
//   besides the bytes read.
// - Otherwise every page boundary met during decoding is remembered with the
//   stream position its output resumes at, and a move resumes from the
//   nearest one at or before the target (from the file's first page when
//   none is known yet).
//
// The header announces the file's own channel count and rate. Its lengths
// are exact in a well-formed stream: the last page's granule position less
// the first sample's. Otherwise they hold an estimate (riff length E, data
// length E / 2, with E from the nominal bit rate plus 3 seconds), and
// totalSize is E + 44; the reads end at the real end either way.
//
// Only the first logical stream of a chained file is played: its end (the
// end-of-stream page, or the start of another stream) is the end of the
// sound.
#pragma once

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstdint>

#include "decoders/ogg_page_map.h"
#include "decoders/vorbis_decoders.h"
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

// Where a move resumes decoding: the page to submit first, the packets to
// pass over after it, and the granule position at which the output of the
// packet after those begins.
struct OggResume {
    uint32_t offset;
    int32_t drop;
    int64_t granule;
};

struct OggVorbisStream {
    uint32_t totalSize;   // canonical stream length, header included
    int32_t lengthExact;  // totalSize is the straight decode's length
    uint8_t* blockBuffer;
    WavHeader header;
    VorbisDecoder* decoder;  // kept for the next open of the piece at Close
    ogg_sync_state pageLayer;
    ogg_page page;
    ogg_stream_state packetLayer;
    ogg_packet packet;
    uint8_t decoderReady;  // the page and packet layers and the decoder are ready
    uint32_t position;     // next byte to serve
    uint8_t stateValid;    // the fields below describe a decode in progress
    int32_t blockOffset;   // first unread byte of the block buffer
    int32_t blockLength;   // bytes decoded into the block buffer
    uint32_t blockStart;   // stream position of the block buffer's first byte
    uint32_t decodedEnd;   // stream position just past the last decoded byte
    uint8_t* fileImage;
    int32_t fileSize;
    int32_t feedOffset;       // next image byte to submit to the page layer
    int32_t syncOffset;       // image offset of the page layer's next unread byte
    int32_t serial;           // the played logical stream
    int32_t chainEnd;         // image offset where the played stream's pages end
    int32_t frameBytes;       // 2 x channels
    int32_t lastPage;         // the end-of-stream page has been submitted
    int32_t ended;            // the played stream has no more audio
    OggRestartPoint* points;  // ascending in both offset and reached
    int32_t pointCount;
    int32_t pointCapacity;
    int32_t armedOffset;          // page whose restart point is being measured, -1 none
    int32_t armedPackets;         // packets taken since that page was submitted
    int32_t armedSkip;            // 1 when the page begins with a continued packet
    OggPageMap map;               // the played stream's pages
    int32_t granuleMoves;         // moves are planned on granule positions
    int64_t startGranule;         // granule position of the first sample served
    int32_t firstAudioPage;       // first page after the one ending the headers
    int32_t dropPackets;          // packets to pass over before synthesis
    uint32_t packetsSynthesized;  // since Load: what reads and moves cost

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
    int32_t FindStartGranule();
    long PacketBlockSize(const OggPacketSeen& p);
    int32_t PlanFrom(int32_t page, int64_t target, OggResume* out);
    int32_t PlanResume(int64_t target, OggResume* out);
    int32_t FeedInput();
    int32_t NextPage();
    int32_t NextPacket();
    int32_t DecodeBlock();
    void RestartAt(uint32_t offset, uint32_t reached);
    int32_t MoveTo(uint32_t target);
    void NotePacket();
};
