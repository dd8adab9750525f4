// The pages of one logical stream in an Ogg file image, read from their
// headers alone: no copy and no checksum over the whole file, so a map of a
// long piece costs microseconds. The map gives the stream's last granule
// position (its length) and lets a reader find the page to resume decoding
// at by bisecting on granule positions; OggPacketWalk then goes through the
// packets from such a page as the packet layer would hand them out after a
// reset there.
#pragma once

#include <cstdint>

constexpr uint8_t kOggPageContinued = 1;  // header type bits
constexpr uint8_t kOggPageFirst = 2;
constexpr uint8_t kOggPageLast = 4;

struct OggPageEntry {
    uint32_t offset;  // in the image
    uint32_t length;  // header and body
    int64_t granule;  // -1 when no packet ends on the page
    int64_t reached;  // the highest granule position up to this page: the bisect key
    uint8_t flags;
};

struct OggPageMap {
    OggPageEntry* pages;  // the stream's pages in file order
    int32_t count;
    // Image offset where the stream's pages end: the first page of a stream
    // chained after it, else the image's end.
    int32_t chainEnd;
    // 1 when page sequence numbers follow on without a gap and granule
    // positions never go back: only then do granule positions say where a
    // straight decode stands.
    int32_t ordered;
    int64_t lastGranule;  // of the last page that has one; 0 when none does

    // Maps the pages of the stream serial that begins the image; 0 when the
    // map cannot be allocated (pages stays null). Bytes between pages that
    // do not form one are passed over, as the page layer does.
    int32_t Build(const uint8_t* image, int32_t size, int32_t serial);
    void Free();
    // The last page whose key is at most granule, -1 when none.
    int32_t LastReachedBy(int64_t granule) const;
    // 1 when the page's stored checksum matches its bytes (the page layer
    // drops a page whose does not).
    int32_t ChecksumMatches(const uint8_t* image, int32_t index) const;
};

// One packet as the walk meets it: its first bytes (enough for the Vorbis
// packet type and mode), the page it ends on, and whether it is the last
// packet ending there (the one the page's granule position belongs to).
struct OggPacketSeen {
    const uint8_t* first;
    uint32_t firstBytes;
    int32_t page;
    int32_t lastOnPage;
};

struct OggPacketWalk {
    const uint8_t* image;
    const OggPageMap* map;
    int32_t page;     // map index of the page being read
    int32_t segment;  // next lacing value of that page
    int32_t segments;
    uint32_t bodyAt;  // image offset of that segment's bytes
    int32_t lastEnd;  // the page's last lacing value below 255, -1 none
    int32_t open;     // a packet has begun and not ended
    const uint8_t* first;
    uint32_t firstBytes;
    int32_t broken;  // the pages do not follow on as packets; stop trusting

    // From the page at index, as after a reset of the packet layer: a packet
    // continued from the page before is dropped.
    void Start(const uint8_t* image, const OggPageMap* map, int32_t index);
    // The next packet that ends; 0 at the stream's end or when broken.
    int32_t Next(OggPacketSeen* out);
};
