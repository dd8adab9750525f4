// The Ogg Vorbis kind on any bytes: open (the page map), straight reads to
// the end, then moves back and forward (resumes planned on granule positions,
// or from remembered pages). The input's last 8 bytes choose the moves. Pages that the input
// carries are resealed with their checksums first (unless the first byte is
// odd), so that mutations reach the page, packet and synthesis layers instead
// of stopping at checksum failures.
#include <ogg/ogg.h>

#include <cstring>
#include <vector>

#include "sound_fuzz.h"
#include "sources/sound_source.h"

static void ResealPages(uint8_t* data, size_t size) {
    for (size_t i = 0; i + 27 <= size; i++) {
        if (memcmp(data + i, "OggS", 4) != 0) continue;
        size_t headerLength = 27 + data[i + 26];
        if (i + headerLength > size) return;
        size_t bodyLength = 0;
        for (size_t s = 0; s < data[i + 26]; s++) bodyLength += data[i + 27 + s];
        if (i + headerLength + bodyLength > size) return;
        ogg_page page;
        page.header = data + i;
        page.header_len = (long)headerLength;
        page.body = data + i + headerLength;
        page.body_len = (long)bodyLength;
        ogg_page_checksum_set(&page);
        i += headerLength + bodyLength - 1;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t moves[2] = {0, 0};
    if (size >= 8) {
        memcpy(moves, data + size - 8, 8);
        size -= 8;
    }
    std::vector<uint8_t> image(data, data + size);
    if (size > 0 && !(data[0] & 1)) ResealPages(image.data(), image.size());
    SoundSource& s = FuzzSource();
    static uint8_t out[300000];
    if (!s.OpenImage("bgm\\x.ogg", image.data(), (int32_t)image.size())) return 0;
    s.Read(out, kWavHeaderBytes);
    s.Seek(kWavHeaderBytes);
    for (int i = 0; i < 400 && s.Read(out, 4000 + 50000 * (i % 3)); i++) {
    }
    const uint32_t end = s.Tell();
    const uint32_t span = end > kWavHeaderBytes ? end - kWavHeaderBytes + 1000 : 1000;
    s.Seek(kWavHeaderBytes + moves[0] % span);
    s.Read(out, (moves[1] >> 8) % sizeof out);
    s.Seek(kWavHeaderBytes + moves[1] % span);
    s.Read(out, 3000);
    s.Seek(kWavHeaderBytes + (moves[0] >> 5) % span);
    s.Read(out, 3000);
    s.Seek(0);
    s.Read(out, kWavHeaderBytes);
    s.Close();
    return 0;
}
