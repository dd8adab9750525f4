/*
 * Computes SHA-256 over bytes fed in pieces. Sha256_Start sets the state. Sha256_Add gathers bytes
 * into 64-byte blocks and hands every full block to Compress. Sha256_Finish pads through
 * Sha256_Add and writes the digest big-endian. Compress picks between the portable rounds and the
 * processor's SHA instructions on each call; both update the same eight-word state, so the choice
 * never changes a digest.
 */
#include "installer/sha256.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define SHA256_HAS_X86 1
#define SHA256_TARGET_SHA __attribute__((target("sha,sse4.1")))
#endif

// One constant per round, added in round i by both compress paths; the SHA path loads four at a
// time from index 4*i, so the order must stay.
static const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Valid for n from 1 to 31, since n of 0 would shift by 32; every call here passes 2 to 25.
static uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

static void CompressOne(uint32_t h[8], const uint8_t* p) {
    uint32_t w[64];
    for (int i = 0; i < 16; i++)
        w[i] = (uint32_t)p[4 * i] << 24 | (uint32_t)p[4 * i + 1] << 16 | (uint32_t)p[4 * i + 2] << 8 | p[4 * i + 3];
    for (int i = 16; i < 64; i++) {
        uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // Working copies of the state; the sums go back into h only after all 64 rounds.
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; i++) {
        uint32_t t1 = k + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += k;
}

static void CompressPortable(uint32_t h[8], const uint8_t* p, size_t blocks) {
    for (; blocks > 0; blocks--, p += 64) CompressOne(h, p);
}

#ifdef SHA256_HAS_X86
// The processor's SHA instructions, five to six times the portable code: the
// state is kept as the two halves the instructions take (A B E F and C D G
// H), four rounds per pair of sha256rnds2 and four message words per
// sha256msg1/msg2.
SHA256_TARGET_SHA static void CompressSha(uint32_t h[8], const uint8_t* p, size_t blocks) {
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // Vector names read from the highest lane down. 0xB1 swaps neighbouring words, so A B C D in
    // lanes 0 to 3 reads C D A B. 0x1B reverses them, so the loaded E to H reads E F G H. The
    // alignr and blend then pick out A B E F and C D G H.
    __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i*)&h[0]), 0xB1);
    __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128((const __m128i*)&h[4]), 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; blocks > 0; blocks--, p += 64) {
        const __m128i abefBefore = abef, cdghBefore = cdgh;
        __m128i w[4];
        for (int i = 0; i < 4; i++) w[i] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(p + 16 * i)), byteSwap);
#pragma GCC unroll 16
        for (int i = 0; i < 16; i++) {
            // Each step covers four rounds with four words plus their constants; sha256rnds2 takes
            // the two low words, and 0x0E brings the upper two down for the second pair.
            __m128i words = _mm_add_epi32(w[i & 3], _mm_loadu_si128((const __m128i*)&kRound[4 * i]));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, words);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(words, 0x0E));
            // Step i writes the words of step i+4 into the slot it just used, so steps 12 to 15
            // need none: 16 steps of four rounds cover all 64 words.
            if (i < 12) {
                // The words of four rounds on: w[t-16] + s0(w[t-15]) + w[t-7] + s1(w[t-2]).
                __m128i next = _mm_sha256msg1_epu32(w[i & 3], w[(i + 1) & 3]);
                next = _mm_add_epi32(next, _mm_alignr_epi8(w[(i + 3) & 3], w[(i + 2) & 3], 4));
                w[i & 3] = _mm_sha256msg2_epu32(next, w[(i + 3) & 3]);
            }
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128((__m128i*)&h[0], _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128((__m128i*)&h[4], _mm_alignr_epi8(dchg, feba, 8));
}

// Asked of the processor itself: not every compiler knows "sha" as a name.
static bool HasShaInstructions() {
    static const bool has = [] {
        unsigned a, b, c, d;
        // Leaf 1 must show SSSE3 and SSE4.1, which the byte shuffle, blend and alignr need, before
        // leaf 7 is asked for the SHA bit; the first caller computes the answer once.
        if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1) || !(c & bit_SSSE3)) return false;
        return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA);
    }();
    return has;
}
#else
static bool HasShaInstructions() { return false; }
static void CompressSha(uint32_t h[8], const uint8_t* p, size_t blocks) { CompressPortable(h, p, blocks); }
#endif

// Read on every Compress call, so changing it between calls changes only which code compresses
// later blocks.
static bool s_portableOnly = false;

static void Compress(uint32_t h[8], const uint8_t* p, size_t blocks) {
    if (!s_portableOnly && HasShaInstructions())
        CompressSha(h, p, blocks);
    else
        CompressPortable(h, p, blocks);
}

bool Sha256_UsesShaInstructions() { return !s_portableOnly && HasShaInstructions(); }

void Sha256_PortableOnly(bool portable) { s_portableOnly = portable; }

void Sha256_Start(Sha256* s) {
    static const uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(s->h, kInitial, sizeof s->h);
    s->length = 0;
    s->used = 0;
}

void Sha256_Add(Sha256* s, const void* bytes, size_t n) {
    const uint8_t* p = (const uint8_t*)bytes;
    s->length += n;
    // A partly filled block is completed first; if the input runs out first, nothing is
    // compressed. For used 60 and n 100: 4 bytes complete the block, one block is compressed
    // straight from the input, and 32 bytes wait in block.
    if (s->used > 0) {
        size_t take = n < 64 - s->used ? n : 64 - s->used;
        memcpy(s->block + s->used, p, take);
        s->used += take;
        p += take;
        n -= take;
        if (s->used < 64) return;
        Compress(s->h, s->block, 1);
        s->used = 0;
    }
    Compress(s->h, p, n / 64);
    p += n / 64 * 64;
    n %= 64;
    // Leaves used below 64, which the next call relies on.
    memcpy(s->block, p, n);
    s->used = n;
}

void Sha256_Finish(Sha256* s, uint8_t digest[kSha256Bytes]) {
    uint64_t bits = s->length * 8;
    uint8_t pad[72] = {0x80};
    // The padding is 0x80, zeros, then the bit length big-endian, ending on a block boundary. Used
    // 10 adds 46 + 8 to reach 64; used 60 adds 60 + 8 to reach 128; used 56 needs all 72 bytes of
    // pad.
    size_t padLength = (s->used < 56 ? 56 : 120) - s->used;
    for (int i = 0; i < 8; i++) pad[padLength + i] = (uint8_t)(bits >> (56 - 8 * i));
    // bits was taken before this call, which grows length too; s is not reset, so Sha256_Start
    // must run before it hashes again.
    Sha256_Add(s, pad, padLength + 8);
    for (int i = 0; i < 8; i++)
        for (int j = 0; j < 4; j++) digest[4 * i + j] = (uint8_t)(s->h[i] >> (24 - 8 * j));
}
