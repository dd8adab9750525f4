// OggPageMap and OggPacketWalk: page headers and lacing values read in place.
#include "decoders/ogg_page_map.h"

#include <ogg/ogg.h>

#include <cstring>

#include "common/le_bytes.h"
#include "common/tracked_alloc.h"

namespace {

constexpr uint32_t kPageHeaderBytes = 27;

struct PageHeader {
    uint32_t length;
    int64_t granule;
    int32_t serial;
    uint32_t sequence;
    uint8_t flags;
};

// The page at offset at, when its header, lacing values and body all lie
// inside the image.
int32_t ReadPage(const uint8_t* image, uint32_t size, uint32_t at, PageHeader* h) {
    if (at >= size || size - at < kPageHeaderBytes) return 0;
    const uint8_t* p = image + at;
    if (memcmp(p, "OggS", 4) != 0 || p[4] != 0) return 0;
    const uint32_t segments = p[26];
    if (size - at < kPageHeaderBytes + segments) return 0;
    uint32_t body = 0;
    for (uint32_t i = 0; i < segments; i++) body += p[kPageHeaderBytes + i];
    const uint32_t length = kPageHeaderBytes + segments + body;
    if (size - at < length) return 0;
    h->length = length;
    h->granule = (int64_t)((uint64_t)(uint32_t)Le32(p + 6) | (uint64_t)(uint32_t)Le32(p + 10) << 32);
    h->serial = Le32(p + 14);
    h->sequence = (uint32_t)Le32(p + 18);
    h->flags = p[5];
    return 1;
}

// The next capture pattern at or after at; size when there is none.
uint32_t NextCapture(const uint8_t* image, uint32_t size, uint32_t at) {
    while (at + 4 <= size) {
        const void* o = memchr(image + at, 'O', size - at - 3);
        if (!o) break;
        at = (uint32_t)((const uint8_t*)o - image);
        if (memcmp(image + at, "OggS", 4) == 0) return at;
        at++;
    }
    return size;
}

}  // namespace

// Two passes over the headers, one to count the pages and one to fill the
// map: the stream ends at its end-of-stream page, or where a stream chained
// after it begins (a first page after the stream has had data pages).
int32_t OggPageMap::Build(const uint8_t* image, int32_t size, int32_t serial) {
    Free();
    const uint32_t n = size > 0 ? (uint32_t)size : 0;
    int32_t room = 0;
    for (int pass = 0; pass < 2; pass++) {
        int32_t found = 0, sawData = 0;
        uint32_t at = 0, sequence = 0;
        int64_t reached = -1;
        chainEnd = (int32_t)n;
        ordered = 1;
        lastGranule = 0;
        while (at < n) {
            PageHeader h;
            if (!ReadPage(image, n, at, &h)) {
                at = NextCapture(image, n, at + 1);
                continue;
            }
            if ((h.flags & kOggPageFirst) && sawData) {
                chainEnd = (int32_t)at;
                break;
            }
            if (h.serial == serial) {
                if (!(h.flags & kOggPageFirst)) sawData = 1;
                if (found > 0 && h.sequence != sequence + 1) ordered = 0;
                if (h.granule != -1) {
                    if (h.granule < 0 || h.granule < reached) ordered = 0;
                    lastGranule = h.granule;
                    if (h.granule > reached) reached = h.granule;
                }
                sequence = h.sequence;
                if (pass == 1) {
                    if (found >= room) break;
                    pages[found] = {at, h.length, h.granule, reached, h.flags};
                }
                found++;
                if (h.flags & kOggPageLast) break;
            }
            at += h.length;
        }
        if (pass == 0) {
            if (found == 0) return 1;
            pages = (OggPageEntry*)Tracked_Alloc((size_t)found * sizeof *pages, "ogg page map");
            if (!pages) return 0;
            room = found;
        } else {
            count = found;
        }
    }
    return 1;
}

void OggPageMap::Free() {
    Tracked_Free(pages);
    pages = nullptr;
    count = 0;
}

int32_t OggPageMap::LastReachedBy(int64_t granule) const {
    int32_t lo = 0, hi = count;  // first page whose key is beyond granule
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        if (pages[mid].reached <= granule)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo - 1;
}

int32_t OggPageMap::ChecksumMatches(const uint8_t* image, int32_t index) const {
    const OggPageEntry& e = pages[index];
    uint8_t header[kPageHeaderBytes + 255];
    const uint32_t headerLength = kPageHeaderBytes + image[e.offset + 26];
    memcpy(header, image + e.offset, headerLength);
    ogg_page p;
    p.header = header;
    p.header_len = (long)headerLength;
    p.body = const_cast<uint8_t*>(image + e.offset + headerLength);
    p.body_len = (long)(e.length - headerLength);
    ogg_page_checksum_set(&p);
    return memcmp(header + 22, image + e.offset + 22, 4) == 0;
}

// A page's lacing values: where the walk stands and the last packet end.
static void EnterPage(OggPacketWalk& w) {
    const uint8_t* p = w.image + w.map->pages[w.page].offset;
    w.segments = p[26];
    w.segment = 0;
    w.bodyAt = w.map->pages[w.page].offset + kPageHeaderBytes + w.segments;
    w.lastEnd = -1;
    for (int32_t i = 0; i < w.segments; i++)
        if (p[kPageHeaderBytes + i] < 255) w.lastEnd = i;
}

void OggPacketWalk::Start(const uint8_t* bytes, const OggPageMap* pageMap, int32_t index) {
    image = bytes;
    map = pageMap;
    page = index;
    open = 0;
    broken = 0;
    first = nullptr;
    firstBytes = 0;
    EnterPage(*this);
    if (!(map->pages[page].flags & kOggPageContinued)) return;
    // The packet layer, reset, drops the rest of a packet begun before.
    const uint8_t* lacing = image + map->pages[page].offset + kPageHeaderBytes;
    while (segment < segments) {
        uint8_t v = lacing[segment++];
        bodyAt += v;
        if (v < 255) break;
    }
}

int32_t OggPacketWalk::Next(OggPacketSeen* out) {
    for (;;) {
        if (broken) return 0;
        if (segment >= segments) {
            if (page + 1 >= map->count) return 0;
            page++;
            EnterPage(*this);
            // A page that continues a packet must follow one that left a
            // packet open, and the other way round; the packet layer would
            // drop or join bytes here that this walk does not follow.
            if (((map->pages[page].flags & kOggPageContinued) != 0) != (open != 0)) broken = 1;
            continue;
        }
        const uint8_t v = image[map->pages[page].offset + kPageHeaderBytes + segment];
        if (!open) {
            open = 1;
            first = image + bodyAt;
            firstBytes = v < 8 ? v : 8;
        }
        bodyAt += v;
        segment++;
        if (v == 255) continue;
        open = 0;
        out->first = first;
        out->firstBytes = firstBytes;
        out->page = page;
        out->lastOnPage = segment - 1 == lastEnd;
        return 1;
    }
}
