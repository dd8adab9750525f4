// Vorbis decoders kept for the next open of the same piece.
//
// Setting a decoder up costs more than the eighth of a second of music a
// start decodes: the setup header's codebooks are unpacked and expanded into
// lookup tables, and the transforms and floor and residue tables are built
// (about 3.5 M instructions for a typical piece). Games start the same few
// pieces again and again, so a closed stream's decoder is kept, keyed by the
// identification and setup headers it was built from, and an open whose
// headers are the same bytes takes it, restarted, instead of building one.
// Restarted synthesis decodes exactly as a fresh one: moves within a stream
// rely on the same restart.
#pragma once

#include <vorbis/codec.h>

#include <cstdint>

constexpr int kVorbisDecodersKept = 4;  // two music slots and the pieces they alternate with

struct VorbisDecoder {
    vorbis_info info;
    vorbis_dsp_state synthesis;
    vorbis_block block;
    uint8_t* key;  // identification header, then setup header
    uint32_t idBytes;
    uint32_t setupBytes;
};

// A kept decoder built from these headers, restarted and now the caller's;
// null when none is kept.
VorbisDecoder* VorbisDecoders_Take(const uint8_t* id, uint32_t idBytes, const uint8_t* setup, uint32_t setupBytes);
// Builds a decoder from headers info has taken in (the caller's vorbis_info
// is moved into it and must not be cleared by the caller); null when
// synthesis cannot start on them, with info cleared.
VorbisDecoder* VorbisDecoders_Make(vorbis_info* info, const uint8_t* id, uint32_t idBytes, const uint8_t* setup,
                                   uint32_t setupBytes);
// Gives a decoder back to be kept (null is ignored); the oldest kept one
// beyond kVorbisDecodersKept is freed.
void VorbisDecoders_Give(VorbisDecoder* decoder);
// Frees the kept decoders (the engine's release).
void VorbisDecoders_FreeKept();
// Tests: decoders kept.
int VorbisDecoders_KeptCount();
