// SHA-256 (FIPS 180-4) of a byte stream fed in pieces: the checksum an
// installer carries over its entries.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kSha256Bytes = 32;

struct Sha256 {
    uint32_t h[8];
    uint64_t length;  // bytes fed so far
    uint8_t block[64];
    size_t used;  // bytes waiting in block
};

void Sha256_Start(Sha256* s);
void Sha256_Add(Sha256* s, const void* bytes, size_t n);
void Sha256_Finish(Sha256* s, uint8_t digest[kSha256Bytes]);

// The processor's SHA instructions are used when it has them; tests check
// both ways by asking for the portable code alone.
bool Sha256_UsesShaInstructions();
void Sha256_PortableOnly(bool portable);
