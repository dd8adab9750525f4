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
// Each kind is one SourceKind in a file of its own, with its state (decode
// buffers included) in a record of that file. The source serves the header
// the kind filled at open itself, keeps the position, and hands the kind the
// PCM reads and moves.
#pragma once

#include <cstdint>

#include "common/riff_wav.h"
#include "sources/sound_file.h"

// Why an open failed, as the engine's messages say it (SoundSource::failure).
inline constexpr const char* kSourceNoFile = "no such file";
inline constexpr const char* kSourceDamagedHeader = "damaged header";
inline constexpr const char* kSourceRefusedSignature = "refused signature (the name does not match the file)";
inline constexpr const char* kSourceNoMemory = "out of memory";
inline constexpr const char* kSourceReadError = "read error";

// What a kind's open tells the source besides its state.
struct SourceOpening {
    WavHeader header;  // served at positions 0-43
    // The position just past the last PCM byte the kind can deliver.
    uint32_t end;
    // 0 when end is an estimate (an upper bound): the audio then really ends
    // where a read first delivers less than it asked.
    int32_t lengthExact;
    // Why the open failed, when the reason is not a damaged header.
    const char* failure;
};

// "unsupported format (...)" for a header WavHeader_IsPlayable refuses: the
// reason every caller gives. The text lasts until the thread's next call.
const char* SoundSource_FormatRefusal(const WavHeader& h);

// One kind of sound file. A new kind is a file of its own that defines one of
// these, and a row in the table of sound_source.cpp.
struct SourceKind {
    const char* name;  // for messages: "PCM WAV", "block ADPCM", ...
    // Opens the kind on file, open on the sound's bytes (name chooses nothing
    // more; the signed kind checks its signature against it). Returns the
    // kind's state, positioned at 44, with out filled; null on failure, with
    // nothing of the kind's left. The kind may close file when it has read
    // what it needs; the source closes it otherwise.
    void* (*open)(SoundFile& file, const char* name, SourceOpening& out);
    // Reads up to bytes of PCM from the kind's position (44 or more) and
    // returns the bytes delivered: fewer than asked only at the end of the
    // audio or when the file fails. The position moves by what was delivered.
    uint32_t (*read)(void* state, uint8_t* destination, uint32_t bytes);
    // Moves to a position of 44 or more; the work waits for the next read.
    void (*seek)(void* state, uint32_t position);
    // Frees the state.
    void (*close)(void* state);
};

extern const SourceKind kPcmWaveKind;           // sound_wave.cpp
extern const SourceKind kBlockAdpcmKind;        // sound_adpcm_block.cpp
extern const SourceKind kSignedBlockAdpcmKind;  // sound_adpcm_block.cpp
extern const SourceKind kAdpcmStreamKind;       // sound_adpcm_stream.cpp
extern const SourceKind kMpegAudioKind;         // sound_mpeg.cpp
extern const SourceKind kOggVorbisKind;         // sound_ogg_vorbis.cpp

// A zero-filled source is closed and ready to open.
struct SoundSource {
    // The kind of the open sound, else of the last one opened (null before
    // any and after a failed open).
    const SourceKind* kind;
    void* state;  // the kind's; null while closed
    SoundFile file;
    SourceOpening opening;
    uint32_t position;      // next byte to serve
    uint32_t kindPosition;  // where the kind's next read starts
    // Why the last Open failed (one of the kSource... texts, or
    // SoundSource_FormatRefusal's); null after one that succeeded.
    const char* failure;
    // While opening from memory (OpenImage): the sound's bytes.
    const uint8_t* image;
    int32_t imageSize;

    // Opens by name; a source still open is closed first. 1 on success.
    int32_t Open(const char* name);
    // Open on a sound image in memory instead of the named file; the name
    // still chooses the kind (and signs the signed kind). The bytes must stay
    // alive until Close.
    int32_t OpenImage(const char* name, const void* data, int32_t size);
    // Opens as the given kind, whatever the name ends with.
    int32_t OpenAs(const SourceKind& k, const char* name);
    // Serves up to bytes from the position (the header below 44, PCM from
    // there on) and returns the bytes delivered: fewer than asked at the end
    // of the sound or when its file fails.
    uint32_t Read(void* destination, uint32_t bytes);
    void Seek(uint32_t position);
    uint32_t Tell() const { return position; }
    // 1 when a sound was open and is closed now, else 0.
    int32_t Close();
    bool IsOpen() const { return state != nullptr; }
    const WavHeader& Header() const { return opening.header; }
    // The position just past the stream's last byte as the kind reports it.
    uint32_t StreamEnd() const { return opening.end; }
    // 1 when StreamEnd is exact; 0 when it is an upper bound and the audio
    // ends where a read first delivers less than asked.
    int32_t LengthExact() const { return opening.lengthExact; }
    // The most PCM bytes the source can deliver from position 44 on, whatever
    // its header claims. Size buffers by this, not by the header's length.
    uint32_t PcmBytes() const { return StreamEnd() > kWavHeaderBytes ? StreamEnd() - kWavHeaderBytes : 0; }
    // A read of the sound's file failed (not its end): what was delivered is
    // not the whole sound. The engine plays on in silence; tools fail.
    bool ReadFailed() const { return file.Failed(); }
};
