// The decoding source of one sound: opened by name, it serves the canonical
// stream (the 44-byte WAV header at positions 0-43, PCM from 44 on) whatever
// the file's kind, chosen by the name's last character (the table in
// sound_source.cpp):
//
//   '?'      PCM WAV under "<name>wav", else block ADPCM under "<name>dec"
//   '2'      signed block ADPCM      'v' 'V'  PCM WAV
//   'c' 'C'  block ADPCM             '3'      MPEG audio
//   'g' 'G'  Ogg Vorbis              other    ADPCM stream
//
// Each kind is one SourceKind: its open, read, seek, tell and close over the
// source's members, in a file of its own.
#pragma once

#include <cstdint>

#include "platform/codec/acm.h"
#include "sources/sound_file.h"
#include "platform/riff_wav.h"

constexpr uint32_t kCodecFormatBytes = 1024;
constexpr uint32_t kCodecBufferBytes = 121440;
constexpr uint32_t kCodecSrcBytes = 20480;   // ten 2048-byte ADPCM blocks
constexpr uint32_t kCodecDstBytes = 116440;
constexpr uint32_t kAdpcmBlockPcmBytes = 81440;  // 20360 stereo frames
constexpr uint32_t kStreamLeadInBytes = 5824;    // decoded and discarded per stream block

// Why an open failed, as the engine's messages say it (SoundSource::failure).
inline constexpr const char* kSourceNoFile = "no such file";
inline constexpr const char* kSourceDamagedHeader = "damaged header";
inline constexpr const char* kSourceRefusedSignature = "refused signature (the name does not match the file)";
inline constexpr const char* kSourceNoMemory = "out of memory";

struct SoundSource;

// One kind of sound file. Every operation gets the source it works on; the
// kind keeps its state in the source's members (the ones its file names) or
// in an object of its own behind decoder.
struct SourceKind {
    const char* name;  // for messages: "PCM WAV", "block ADPCM", ...
    // 1 when the kind's totalSize counts the 44 header bytes, 0 when it counts
    // the PCM alone.
    int32_t totalCountsHeader;
    // Opens the sound's bytes (SoundSource::OpenBytes) and reads what the kind
    // needs to serve the stream: the header, totalSize. On failure returns 0
    // with nothing left open.
    int32_t (*open)(SoundSource& s, const char* name);
    // Reads up to bytes at the current position; the result is Read's, and
    // *delivered the bytes really written to destination.
    int32_t (*read)(SoundSource& s, uint8_t* destination, uint32_t bytes, uint32_t* delivered);
    void (*seek)(SoundSource& s, uint32_t position);
    uint32_t (*tell)(SoundSource& s);
    // 1 when something was closed, else 0.
    int32_t (*close)(SoundSource& s);
    // 1 when the header's length is an estimate: the audio really ends where
    // a read first delivers less than it asked.
    int32_t lengthIsEstimate;
};

extern const SourceKind kPcmWaveKind;          // sound_wave.cpp
extern const SourceKind kBlockAdpcmKind;       // sound_adpcm_block.cpp
extern const SourceKind kSignedBlockAdpcmKind; // sound_adpcm_block.cpp
extern const SourceKind kAdpcmStreamKind;      // sound_adpcm_stream.cpp
extern const SourceKind kMpegAudioKind;        // sound_mpeg.cpp
extern const SourceKind kOggVorbisKind;        // sound_ogg_vorbis.cpp

struct SoundSource {
    int32_t codecsReady;
    WAVEFORMATEX* streamSrcFormat;
    WAVEFORMATEX* streamDstFormat;
    WAVEFORMATEX* blockSrcFormat;
    WAVEFORMATEX* blockDstFormat;
    WavHeader header;  // PCM WAV: the header served at position 0
    HACMSTREAM streamCodec;
    HACMSTREAM blockCodec;
    ACMSTREAMHEADER streamHeader;
    ACMSTREAMHEADER blockHeader;
    uint8_t* pcmBuffer;
    uint8_t* srcBuffer;
    uint32_t readPos;  // position reached by the last Read or Seek
    // The kind chosen by the last Open; null before any and after a failed
    // one. Close leaves it.
    const SourceKind* kind;
    SoundFile file;
    // The length the kind reports at open:
    //   PCM WAV        the file's bytes after its header (header not counted)
    //   block kinds    44 + the PCM really held, in whole frames: the header's
    //                  data length, never past what the blocks carry
    //   ADPCM stream   44 + the header's data length in whole frames, at most
    //                  file length x 11 (the estimate, also when the header
    //                  says 0); a file that ends earlier shows it by a read
    //                  that delivers less than it asked
    //   MPEG audio     44 + the Xing frame count, else the audio bytes over
    //                  the smallest frame size, times one frame's PCM: an
    //                  estimate too, ending where the frames end
    // StreamEnd() gives it as a position for every kind; the block and stream
    // kinds deliver nothing past it.
    uint32_t totalSize;
    uint32_t decodePos;
    int32_t opened;
    uint32_t leftover;   // ADPCM stream: bytes of the current block delivered
    int32_t needResync;  // ADPCM stream: find the block from the file's start
    int32_t blockSize;    // block kinds: compressed length of every block
    uint32_t blockInPcm;  // block kinds: 1 + the block whose audio pcmBuffer holds; 0 none
    int32_t extraHeader;  // PCM WAV: file offset of the first PCM byte - 44
    int32_t dataStart;    // block kinds: file offset of the block ADPCM image
    void* decoder;        // the MPEG audio or Ogg Vorbis stream object
    // Why the last Open failed (one of the kSource... texts); null after one
    // that succeeded. A kind that refuses for another reason than a damaged
    // header sets it; a sound whose bytes do not open is kSourceNoFile.
    const char* failure;
    // While opening from memory (OpenImage): the sound's bytes.
    const uint8_t* image;
    int32_t imageSize;

    void Reset();
    int32_t PrepareCodecs(int32_t onlyClear);
    int32_t ReleaseCodecs();
    int32_t Open(const char* name);
    // Open on a sound image in memory instead of the named file; the name
    // still chooses the kind (and signs the signed kind). The bytes must stay
    // alive until Close.
    int32_t OpenImage(const char* name, const void* data, int32_t size);
    // Opens as the given kind, whatever the name ends with.
    int32_t OpenAs(const SourceKind& k, const char* name);
    // Read's result; delivered (when given) receives the bytes really written
    // to destination, which is less than asked at the end of the sound.
    int32_t Read(void* destination, uint32_t bytes, uint32_t* delivered = nullptr);
    void Seek(uint32_t position);
    uint32_t Tell();
    int32_t Close();
    void Destroy();
    // The position just past the stream's last byte as the kind reports it
    // (totalSize, with the header counted).
    uint32_t StreamEnd() const;
    // The most PCM bytes the source can deliver from position 44 on, whatever
    // its header claims (for PCM WAV what the file holds after its header).
    // Size buffers by this, not by the header's data length.
    uint32_t PcmBytes() const { return StreamEnd() > kWavHeaderBytes ? StreamEnd() - kWavHeaderBytes : 0; }
    // A read of the sound's file failed (not its end): what was delivered is
    // not the whole sound. The engine plays on in silence; tools fail.
    bool ReadFailed() const { return file.Failed(); }

    // For the kinds: opens f on the sound's bytes, the image while one is
    // given, else the named file.
    int32_t OpenBytes(SoundFile& f, const char* name);
};

// Operations the kinds share. The file-based kinds' close: 0 when no file is
// open, else closes it.
int32_t Source_CloseFile(SoundSource& s);
// The ADPCM kinds' seek and tell, on decodePos.
void Source_SeekDecoded(SoundSource& s, uint32_t position);
uint32_t Source_TellDecoded(SoundSource& s);
