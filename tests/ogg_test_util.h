// Ogg Vorbis fixtures made at test time: encoded with oggenc from the test
// music, decoded by oggdec as the independent reference, and edited page by
// page with libogg (header fields, foreign streams).
#pragma once

#include <ogg/ogg.h>

#include <string>
#include <vector>

#include "sound_test_util.h"

// Encodes frames of test music at this format into path (quality-mode
// encoding unless args say otherwise). The serial number is fixed so that the
// files are the same on every run.
inline void MakeOgg(const std::string& path, uint32_t frames, uint16_t channels, uint32_t rate,
                    const std::string& args = "", uint32_t seed = 1) {
    std::vector<int16_t> stereo = TestMusic(frames, seed);
    std::vector<int16_t> pcm;
    if (channels == 1) {
        for (uint32_t i = 0; i < frames; i++) pcm.push_back(stereo[2 * i]);
    } else {
        pcm = stereo;
    }
    std::string wav = path + ".src.wav";
    WriteBytes(wav, PcmWavImage(pcm, channels, rate));
    std::string out;
    int rc = RunCommand("oggenc -Q --serial 77 " + args + " -o '" + path + "' '" + wav + "'", &out);
    ASSERT_EQ(rc, 0) << out;
    std::remove(wav.c_str());
}

// oggdec's 16-bit little-endian decode of the file (raw, no header).
inline Bytes OggdecPcm(const std::string& path) {
    std::string raw = path + ".ref.raw";
    std::string out;
    int rc = RunCommand("oggdec -Q -b 16 -R -o '" + raw + "' '" + path + "'", &out);
    EXPECT_EQ(rc, 0) << out;
    Bytes pcm = ReadBytes(raw);
    std::remove(raw.c_str());
    return pcm;
}

// A file image cut into its pages, each as its bytes.
inline std::vector<Bytes> OggPages(const Bytes& image) {
    std::vector<Bytes> pages;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* room = ogg_sync_buffer(&sync, (long)image.size());
    memcpy(room, image.data(), image.size());
    ogg_sync_wrote(&sync, (long)image.size());
    ogg_page page;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        Bytes b(page.header, page.header + page.header_len);
        b.insert(b.end(), page.body, page.body + page.body_len);
        pages.push_back(b);
    }
    ogg_sync_clear(&sync);
    return pages;
}

inline Bytes JoinPages(const std::vector<Bytes>& pages) {
    Bytes out;
    for (const Bytes& p : pages) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Sets the page's checksum after its bytes were edited.
inline void ResealPage(Bytes& page) {
    ogg_page p;
    p.header = page.data();
    p.header_len = 27 + page[26];
    p.body = page.data() + p.header_len;
    p.body_len = (long)page.size() - p.header_len;
    ogg_page_checksum_set(&p);
}

// A page's granule position (bytes 6-13 of its header).
inline int64_t PageGranule(const Bytes& page) {
    uint64_t g = 0;
    for (int i = 7; i >= 0; i--) g = g << 8 | page[6 + i];
    return (int64_t)g;
}

// Moves every audio page's granule position by delta (the header pages keep
// their 0, pages where no packet ends their -1) and reseals the pages: a
// stream that starts late (delta > 0) or whose first page claims fewer
// samples than its packets make (delta < 0, trimmed from the start).
inline void ShiftGranules(std::vector<Bytes>& pages, int64_t delta) {
    for (Bytes& page : pages) {
        int64_t g = PageGranule(page);
        if (g <= 0) continue;
        uint64_t moved = (uint64_t)(g + delta);
        for (int i = 0; i < 8; i++) page[6 + i] = (uint8_t)(moved >> (8 * i));
        ResealPage(page);
    }
}

// Sets the nominal bit rate of the identification header (the first page's
// body, 20 bytes in) and reseals the page.
inline void SetNominalBitRate(std::vector<Bytes>& pages, int32_t nominal) {
    Bytes& id = pages[0];
    size_t body = 27 + id[26];
    memcpy(&id[body + 20], &nominal, 4);
    ResealPage(id);
}

// An Ogg file whose single logical stream carries packets of another codec.
inline Bytes OggOfPackets(const std::vector<Bytes>& packets, int serial) {
    ogg_stream_state os;
    ogg_stream_init(&os, serial);
    Bytes out;
    for (size_t i = 0; i < packets.size(); i++) {
        ogg_packet p{};
        p.packet = (unsigned char*)packets[i].data();
        p.bytes = (long)packets[i].size();
        p.b_o_s = i == 0;
        p.e_o_s = i + 1 == packets.size();
        p.granulepos = (ogg_int64_t)i;
        p.packetno = (ogg_int64_t)i;
        ogg_stream_packetin(&os, &p);
        ogg_page page;
        while (ogg_stream_flush(&os, &page)) {
            out.insert(out.end(), page.header, page.header + page.header_len);
            out.insert(out.end(), page.body, page.body + page.body_len);
        }
    }
    ogg_stream_clear(&os);
    return out;
}
