// The Ogg Vorbis stream reader on files encoded at test time: the header and
// its exact length (the estimate where granule positions cannot be trusted),
// agreement with oggdec, reads in every piece size, moves that read exactly
// what a straight decode reads and cost a packet or two of decoding, the end
// of the audio, large headers, streams without a nominal bit rate, chained
// streams, damaged or foreign files, and decoders kept for the next open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "decoders/ogg_vorbis_stream.h"
#include "common/tracked_alloc.h"
#include "ogg_test_util.h"

namespace {

struct Stream {
    OggVorbisStream s{};
    ~Stream() { s.Close(); }
};

// Everything the stream serves from position 44 to its end, read in pieces
// of the given size.
Bytes ReadToEnd(OggVorbisStream& s, uint32_t piece = 176400) {
    Bytes all;
    Bytes buffer(piece);
    s.SetPosition(kWavHeaderBytes);
    for (;;) {
        uint32_t before = s.GetPosition();
        int32_t r = s.Read(buffer.data(), piece);
        uint32_t got = s.GetPosition() - before;
        all.insert(all.end(), buffer.begin(), buffer.begin() + got);
        if (r == 0) break;
        EXPECT_EQ((uint32_t)r, piece);
    }
    return all;
}

// n bytes from position p, as delivered.
Bytes ReadAt(OggVorbisStream& s, uint32_t p, uint32_t n) {
    Bytes b(n);
    s.SetPosition(p);
    s.Read(b.data(), n);
    b.resize(s.GetPosition() - p);
    return b;
}

WavHeader HeaderOf(OggVorbisStream& s) {
    WavHeader h{};
    s.SetPosition(0);
    EXPECT_EQ(s.Read(&h, sizeof h), (int32_t)kWavHeaderBytes);
    return h;
}

void PadTo(const std::string& path, size_t size) {
    Bytes b = ReadBytes(path);
    b.resize(size, 0);
    WriteBytes(path, b);
}

}  // namespace

// The header announces the file's own format and the exact length of its
// audio, oggdec's, taken from the last page: also where the nominal bit rate
// is far above the real one (an estimate from it said 4 s of the 10), with
// bytes after the last page, and at the end of the engine's mono and 48 kHz
// formats.
TEST(OggVorbisStream, HeaderAndExactLength) {
    ScratchDir dir;
    struct Case {
        uint32_t frames;
        uint16_t channels;
        uint32_t rate;
        const char* args;
        int32_t nominal;  // written over the encoder's; 0 keeps it
        size_t padTo;     // zero bytes after the last page; 0 none
    } cases[] = {
        {10 * 44100 + 17, 2, 44100, "-q 0", 500000, 0},
        {44100, 2, 44100, "-b 128", 0, 1000000},
        {48000 + 5, 1, 48000, "-b 64", 0, 0},
        {700, 2, 22050, "", 0, 0},  // a single audio page
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        MakeOgg("h.ogg", c.frames, c.channels, c.rate, c.args);
        if (c.nominal) {
            std::vector<Bytes> pages = OggPages(ReadBytes("h.ogg"));
            SetNominalBitRate(pages, c.nominal);
            WriteBytes("h.ogg", JoinPages(pages));
        }
        if (c.padTo) PadTo("h.ogg", c.padTo);
        const uint32_t pcm = (uint32_t)OggdecPcm("h.ogg").size();
        ASSERT_EQ(pcm, c.frames * 2u * c.channels);
        Stream st;
        ASSERT_EQ(st.s.Open("h.ogg"), 1);
        EXPECT_EQ(st.s.lengthExact, 1);
        EXPECT_EQ(st.s.totalSize, pcm + 44);
        WavHeader h = HeaderOf(st.s);
        EXPECT_EQ(memcmp(h.riff, "RIFF", 4), 0);
        EXPECT_EQ(memcmp(h.wave, "WAVE", 4), 0);
        EXPECT_EQ(memcmp(h.data, "data", 4), 0);
        EXPECT_EQ(h.riffLength, pcm + 36);
        EXPECT_EQ(h.dataLength, pcm);
        EXPECT_EQ(h.channels, c.channels);
        EXPECT_EQ(h.samplesPerSec, c.rate);
        EXPECT_EQ(h.bytesPerSec, c.rate * 2 * c.channels);
        EXPECT_EQ(h.blockAlign, 2 * c.channels);
        EXPECT_EQ(h.bitsPerSample, 16);
        EXPECT_EQ(ReadToEnd(st.s).size(), pcm);
    }
}

// A stream with a page missing (its sequence numbers jump): granule positions
// no longer say where the straight decode stands, so the length is the
// estimate from the nominal bit rate (whole seconds, rounded down, plus 3),
// and moves resume from page boundaries met while decoding.
TEST(OggVorbisStream, EstimateAndRememberedPagesWhereAPageIsMissing) {
    ScratchDir dir;
    MakeOgg("a.ogg", 6 * 44100, 2, 44100, "-b 128");
    std::vector<Bytes> pages = OggPages(ReadBytes("a.ogg"));
    ASSERT_GT(pages.size(), 12u);
    pages.erase(pages.begin() + 6);
    WriteBytes("gap.ogg", JoinPages(pages));
    const uint32_t fileSize = (uint32_t)ReadBytes("gap.ogg").size();
    Bytes straight;
    {
        Stream st;
        ASSERT_EQ(st.s.Open("gap.ogg"), 1);
        straight = ReadToEnd(st.s, 4096);
    }
    Stream st;
    ASSERT_EQ(st.s.Open("gap.ogg"), 1);
    EXPECT_EQ(st.s.lengthExact, 0);
    const uint32_t estimate = (fileSize * 8 / 128000 + 3) * 176400;
    EXPECT_EQ(st.s.totalSize, estimate + 44);
    WavHeader h = HeaderOf(st.s);
    EXPECT_EQ(h.riffLength, estimate);
    EXPECT_EQ(h.dataLength, estimate / 2);
    ASSERT_LT(straight.size(), estimate);
    uint32_t x = 12345;
    const uint32_t targets[] = {800001, 44, 900000, 45, 1000003, 44 + (uint32_t)straight.size() - 10};
    for (int i = 0; i < 30; i++) {
        x = x * 1664525u + 1013904223u;
        uint32_t p = i < 6 ? targets[i] : 44 + (x >> 8) % (uint32_t)straight.size();
        uint32_t n = 1 + (x >> 3) % 30000;
        Bytes got = ReadAt(st.s, p, n);
        size_t from = p - 44;
        ASSERT_EQ(got.size(), std::min<size_t>(n, straight.size() - from)) << "at " << p;
        ASSERT_TRUE(std::equal(got.begin(), got.end(), straight.begin() + from)) << "at " << p;
    }
    EXPECT_GT(st.s.pointCount, 10);
}

TEST(OggVorbisStream, HeaderReadWritesOnlyTheHeader) {
    ScratchDir dir;
    MakeOgg("a.ogg", 22050, 2, 44100);
    Stream st;
    ASSERT_EQ(st.s.Open("a.ogg"), 1);
    Bytes buffer(4096, 0xEE);
    EXPECT_EQ(st.s.Read(buffer.data(), 4096), 44);
    EXPECT_EQ(st.s.GetPosition(), 44u);
    for (size_t i = 44; i < buffer.size(); i++) ASSERT_EQ(buffer[i], 0xEE) << i;
    // A destination too small for the header gets nothing.
    st.s.SetPosition(0);
    EXPECT_EQ(st.s.Read(buffer.data(), 43), 0);
    EXPECT_EQ(st.s.GetPosition(), 0u);
}

// The decode against oggdec -b 16: the same length and alignment, and sample
// differences that the conversion explains. oggdec rounds x * 32768; the
// stream truncates x * 32767, so a sample may differ by |x| (at most 1) plus
// the rounding against truncation (less than 1): never more than 2, and
// within 1.5 of oggdec's value scaled by 32767 / 32768.
TEST(OggVorbisStream, AgreesWithOggdec) {
    ScratchDir dir;
    struct Case {
        const char* name;
        uint32_t frames;
        uint16_t channels;
        uint32_t rate;
        const char* args;
    } cases[] = {
        {"stereo.ogg", 3 * 44100, 2, 44100, "-q 4"},
        {"mono.ogg", 2 * 44100, 1, 44100, "-q 2"},
        {"48k.ogg", 2 * 48000, 2, 48000, "-q 6"},
        {"small.ogg", 9000, 2, 44100, "-q 0"},  // at most 12 288 bytes: one input step after the first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeOgg(c.name, c.frames, c.channels, c.rate, c.args);
        if (std::string(c.name) == "small.ogg") {
            ASSERT_LE(ReadBytes(c.name).size(), 12288u);
        }
        Bytes reference = OggdecPcm(c.name);
        Stream st;
        ASSERT_EQ(st.s.Open(c.name), 1);
        Bytes ours = ReadToEnd(st.s);
        ASSERT_EQ(ours.size(), reference.size());
        ASSERT_EQ(ours.size(), (size_t)c.frames * 2 * c.channels);
        std::vector<int16_t> a = Samples(ours), b = Samples(reference);
        int maxDiff = 0;
        double maxScaled = 0, sum = 0;
        for (size_t i = 0; i < a.size(); i++) {
            int d = std::abs(a[i] - b[i]);
            maxDiff = std::max(maxDiff, d);
            maxScaled = std::max(maxScaled, std::fabs(a[i] - b[i] * 32767.0 / 32768.0));
            sum += (double)d * d;
        }
        double rms = std::sqrt(sum / a.size());
        EXPECT_LE(maxDiff, 2);
        EXPECT_LE(maxScaled, 1.5);
        printf("%s: %zu samples, max difference %d, RMS %.4f, max against scaled reference %.3f\n", c.name, a.size(),
               maxDiff, rms, maxScaled);
    }
}

// Reads of every size, across packet, page and block boundaries, give the
// bytes of the straight decode.
TEST(OggVorbisStream, PiecesOfAnySizeReadTheSameBytes) {
    ScratchDir dir;
    MakeOgg("a.ogg", 2 * 44100, 2, 44100, "-q 3");
    Stream st;
    ASSERT_EQ(st.s.Open("a.ogg"), 1);
    Bytes straight = ReadToEnd(st.s);
    for (uint32_t piece : {1u, 7u, 4095u, 4096u, 4099u, 65537u, 240001u}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(ReadToEnd(st.s, piece), straight);
    }
}

// Moves to a table of positions (the first sample, page ends and the frames
// either side, an odd byte, the last frame, the end, random places), each on
// a fresh stream and then all on one stream in an order that wraps back,
// read exactly the straight decode's bytes there. A fresh move away from the
// file's first and last pages synthesises at most three packets for its
// first bytes: it resumes from the packet before, not from the first page.
// Streams: a usual one, a low-rate mono one with long pages, one whose
// granule positions start late, one whose first page trims its start.
TEST(OggVorbisStream, MovesReadTheStraightDecodeAndResumeNearby) {
    ScratchDir dir;
    struct Case {
        const char* name;
        uint32_t frames;
        uint16_t channels;
        uint32_t rate;
        const char* args;
        int64_t shift;  // added to the audio pages' granule positions
    } cases[] = {
        {"q4.ogg", 6 * 44100 + 333, 2, 44100, "-q 4", 0},
        {"low.ogg", 5 * 22050 + 71, 1, 22050, "-q 0", 0},
        {"late.ogg", 3 * 44100, 2, 44100, "", 30000},
        {"trimmed.ogg", 3 * 44100, 2, 44100, "", -1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeOgg(c.name, c.frames, c.channels, c.rate, c.args);
        std::vector<Bytes> pages = OggPages(ReadBytes(c.name));
        if (c.shift) {
            ShiftGranules(pages, c.shift);
            WriteBytes(c.name, JoinPages(pages));
        }
        const uint32_t frame = 2u * c.channels;
        Bytes straight;
        {
            Stream st;
            ASSERT_EQ(st.s.Open(c.name), 1);
            straight = ReadToEnd(st.s, 4096);
        }
        // A late start is served whole; a trimmed one loses its first frames,
        // as oggdec's decode does.
        const uint32_t frames = c.shift < 0 ? c.frames + (uint32_t)c.shift : c.frames;
        ASSERT_EQ(straight.size(), frames * frame);
        ASSERT_EQ(OggdecPcm(c.name).size(), straight.size());
        const uint32_t end = 44 + (uint32_t)straight.size();
        const int64_t first = c.shift > 0 ? c.shift : 0;  // granule of the first sample

        std::vector<uint32_t> targets = {44, 45, 44 + frame, end - frame, end - 1};
        std::vector<int64_t> ends;  // page ends with a granule position, in order
        for (const Bytes& page : pages)
            if (PageGranule(page) > 0) ends.push_back(PageGranule(page));
        ASSERT_GT(ends.size(), 4u);
        for (int64_t g : ends)
            for (int64_t d : {-1, 0, 1}) {
                int64_t p = 44 + (g - first + d) * frame;
                if (p >= 44 && p < end) targets.push_back((uint32_t)p);
            }
        uint32_t x = 777;
        for (int i = 0; i < 20; i++) {
            x = x * 1664525u + 1013904223u;
            targets.push_back(44 + (x >> 8) % (end - 44));
        }
        // Away from the first and last pages: past the second page end, short
        // of the one before the last.
        const uint32_t nearbyFrom = 44 + (uint32_t)(ends[1] - first) * frame;
        const uint32_t nearbyTo = 44 + (uint32_t)(ends[ends.size() - 2] - first) * frame;

        for (uint32_t p : targets) {
            Stream st;
            ASSERT_EQ(st.s.Open(c.name), 1);
            Bytes got = ReadAt(st.s, p, 4);
            if (p >= nearbyFrom && p + 4 <= nearbyTo) {
                EXPECT_LE(st.s.packetsSynthesized, 3u) << "at " << p;
            }
            Bytes more = ReadAt(st.s, p + (uint32_t)got.size(), 6000);
            got.insert(got.end(), more.begin(), more.end());
            ASSERT_EQ(got.size(), std::min<size_t>(6004, end - p)) << "at " << p;
            ASSERT_TRUE(std::equal(got.begin(), got.end(), straight.begin() + (p - 44))) << "at " << p;
        }
        // One stream: the table backwards (every move goes back, as a loop
        // wrap does), then forwards.
        Stream st;
        ASSERT_EQ(st.s.Open(c.name), 1);
        std::sort(targets.begin(), targets.end());
        std::vector<uint32_t> order(targets.rbegin(), targets.rend());
        order.insert(order.end(), targets.begin(), targets.end());
        for (uint32_t p : order) {
            Bytes got = ReadAt(st.s, p, 3000);
            ASSERT_EQ(got.size(), std::min<size_t>(3000, end - p)) << "at " << p;
            ASSERT_TRUE(std::equal(got.begin(), got.end(), straight.begin() + (p - 44))) << "at " << p;
        }
    }
}

// At the end of the audio a read delivers what is left and returns 0; a
// position beyond the end delivers nothing and stays where it was set, and the
// stream still serves earlier positions.
TEST(OggVorbisStream, EndOfTheAudio) {
    ScratchDir dir;
    MakeOgg("a.ogg", 44100, 2, 44100);
    Stream st;
    ASSERT_EQ(st.s.Open("a.ogg"), 1);
    Bytes straight = ReadToEnd(st.s);
    const uint32_t end = 44 + (uint32_t)straight.size();
    Bytes buffer(1000, 0xEE);
    st.s.SetPosition(end - 300);
    EXPECT_EQ(st.s.Read(buffer.data(), 1000), 0);
    EXPECT_EQ(st.s.GetPosition(), end);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 300, straight.end() - 300));
    EXPECT_EQ(buffer[300], 0xEE);
    EXPECT_EQ(st.s.Read(buffer.data(), 4), 0);
    for (uint32_t beyond : {end + 1, end + 5000000}) {
        st.s.SetPosition(beyond);
        EXPECT_EQ(st.s.Read(buffer.data(), 4), 0);
        EXPECT_EQ(st.s.GetPosition(), beyond);
    }
    EXPECT_EQ(ReadAt(st.s, 1000, 64), Bytes(straight.begin() + 956, straight.begin() + 1020));
}

// Comment headers far larger than one input step (cover art) are read; a file
// that ends inside its headers is refused.
TEST(OggVorbisStream, LargeHeadersAndFilesEndingInThem) {
    ScratchDir dir;
    MakeOgg("plain.ogg", 44100, 2, 44100);
    WriteBytes("comments.txt", Bytes());
    {
        std::string art(100000, 'A');
        FILE* f = fopen("comments.txt", "w");
        fprintf(f, "TITLE=piece\nCOVERART=%s\n", art.c_str());
        fclose(f);
    }
    std::string out;
    ASSERT_EQ(RunCommand("vorbiscomment -w -c comments.txt plain.ogg big.ogg", &out), 0) << out;
    Bytes big = ReadBytes("big.ogg");
    ASSERT_GT(big.size(), 100000u);
    Bytes reference;
    {
        Stream st;
        ASSERT_EQ(st.s.Open("plain.ogg"), 1);
        reference = ReadToEnd(st.s);
    }
    {
        Stream st;
        ASSERT_EQ(st.s.Open("big.ogg"), 1);
        EXPECT_EQ(ReadToEnd(st.s), reference);
    }
    int live = Tracked_LiveCount();
    for (size_t cut : {(size_t)0, (size_t)20, (size_t)3000, (size_t)50000, (size_t)100000}) {
        SCOPED_TRACE(cut);
        WriteBytes("cut.ogg", Bytes(big.begin(), big.begin() + cut));
        Stream st;
        EXPECT_EQ(st.s.Open("cut.ogg"), 0);
        st.s.Close();
        EXPECT_EQ(Tracked_LiveCount(), live);
    }
}

// A stream that names no nominal bit rate is sized from its last granule
// position like any other: exactly its audio.
TEST(OggVorbisStream, NoNominalBitRateSizesFromTheLastPage) {
    ScratchDir dir;
    MakeOgg("a.ogg", 30000, 2, 44100);
    std::vector<Bytes> pages = OggPages(ReadBytes("a.ogg"));
    for (int32_t nominal : {0, -1}) {
        SetNominalBitRate(pages, nominal);
        WriteBytes("n.ogg", JoinPages(pages));
        Stream st;
        ASSERT_EQ(st.s.Open("n.ogg"), 1);
        EXPECT_EQ(st.s.decoder->info.bitrate_nominal, nominal);
        EXPECT_EQ(st.s.totalSize, 44u + 30000 * 4);
        EXPECT_EQ(HeaderOf(st.s).dataLength, 30000u * 4);
        EXPECT_EQ(ReadToEnd(st.s).size(), 30000u * 4);
    }
}

// Two logical streams one after the other: the first plays to its end and
// the sound ends there, whatever format the second has.
TEST(OggVorbisStream, ChainedStreamsEndAtTheFirstStreamsEnd) {
    ScratchDir dir;
    MakeOgg("a.ogg", 30000, 2, 44100);
    Bytes first;
    {
        Stream st;
        ASSERT_EQ(st.s.Open("a.ogg"), 1);
        first = ReadToEnd(st.s);
    }
    struct Case {
        uint16_t channels;
        uint32_t rate;
    } seconds[] = {{2, 44100}, {1, 22050}};
    for (const Case& c : seconds) {
        MakeOgg("b.ogg", 40000, c.channels, c.rate, "", 2);
        Bytes chain = ReadBytes("a.ogg");
        Bytes b = ReadBytes("b.ogg");
        chain.insert(chain.end(), b.begin(), b.end());
        WriteBytes("chain.ogg", chain);
        Stream st;
        ASSERT_EQ(st.s.Open("chain.ogg"), 1);
        EXPECT_EQ(st.s.lengthExact, 1);
        EXPECT_EQ(st.s.totalSize, 44 + first.size());
        EXPECT_EQ(ReadToEnd(st.s), first);
        // And after moves back into the first stream.
        EXPECT_EQ(ReadAt(st.s, 44 + 4000, 200000), Bytes(first.begin() + 4000, first.end()));
    }
}

// Pages of another logical stream between the pages of the played one are
// dropped: the audio is unchanged.
TEST(OggVorbisStream, PagesOfAnotherStreamAreDropped) {
    ScratchDir dir;
    MakeOgg("a.ogg", 3 * 44100, 2, 44100);
    MakeOgg("b.ogg", 44100, 2, 44100, "--serial 99", 3);
    std::vector<Bytes> a = OggPages(ReadBytes("a.ogg"));
    std::vector<Bytes> b = OggPages(ReadBytes("b.ogg"));
    ASSERT_GT(a.size(), 6u);
    std::vector<Bytes> mixed(a.begin(), a.begin() + 5);
    mixed.push_back(b[4]);
    mixed.insert(mixed.end(), a.begin() + 5, a.end());
    WriteBytes("mixed.ogg", JoinPages(mixed));
    Stream plain, withForeign;
    ASSERT_EQ(plain.s.Open("a.ogg"), 1);
    ASSERT_EQ(withForeign.s.Open("mixed.ogg"), 1);
    EXPECT_EQ(ReadToEnd(withForeign.s), ReadToEnd(plain.s));
}

// Damaged files: cut anywhere, bytes flipped anywhere. Opening either fails or
// the reads end or go on; nothing reads outside the image (the sanitizer
// builds check that) and every position delivered is counted.
TEST(OggVorbisStream, DamagedFilesNeverBreakTheReader) {
    ScratchDir dir;
    MakeOgg("a.ogg", 44100, 2, 44100);
    const Bytes good = ReadBytes("a.ogg");
    uint32_t x = 99;
    for (int i = 0; i < 60; i++) {
        x = x * 1664525u + 1013904223u;
        Bytes damaged = good;
        if (i < 20) {
            damaged.resize((x >> 8) % good.size());
        } else {
            for (int k = 0; k < 1 + i % 8; k++) {
                x = x * 1664525u + 1013904223u;
                damaged[(x >> 8) % damaged.size()] ^= (uint8_t)(1 << (x % 8));
            }
        }
        WriteBytes("d.ogg", damaged);
        Stream st;
        if (!st.s.Open("d.ogg")) continue;
        Bytes all = ReadToEnd(st.s, 10000);
        EXPECT_LE(all.size(), 44100u * 4 + 8192);
        EXPECT_LE(ReadAt(st.s, 44 + 2000, 100).size(), 100u);
    }
}

// A closed stream's decoder serves the next open of a piece with the same
// identification and setup headers, restarted: that open reads exactly what a
// decoder built afresh reads, after a move and from the start, also when the
// decoder last served the end of a piece or damaged packets. A piece still
// open, or one with other headers, builds its own; a few are kept.
TEST(OggVorbisStream, AClosedPiecesDecoderServesTheNextOpenOfItsKind) {
    ScratchDir dir;
    VorbisDecoders_FreeKept();
    MakeOgg("a.ogg", 3 * 44100 + 11, 2, 44100, "-q 2");
    std::vector<Bytes> pages = OggPages(ReadBytes("a.ogg"));
    for (size_t i = pages.size() / 2; i < pages.size() / 2 + 3; i++) {
        for (size_t k = 40; k < pages[i].size(); k += 7) pages[i][k] ^= 0x5A;
        ResealPage(pages[i]);
    }
    WriteBytes("damaged.ogg", JoinPages(pages));
    const uint32_t at = 44 + 4 * 70001;
    Bytes whole, middle;
    VorbisDecoder* first;
    {
        Stream fresh;
        ASSERT_EQ(fresh.s.Open("a.ogg"), 1);
        first = fresh.s.decoder;
        middle = ReadAt(fresh.s, at, 20000);
        whole = ReadToEnd(fresh.s);
    }
    ASSERT_EQ(VorbisDecoders_KeptCount(), 1);
    const char* lastUse[] = {"a.ogg", "damaged.ogg"};
    for (const char* name : lastUse) {
        SCOPED_TRACE(name);
        {
            Stream st;
            ASSERT_EQ(st.s.Open(name), 1);
            EXPECT_EQ(st.s.decoder, first);
            ReadToEnd(st.s);
        }
        Stream again, alongside;
        ASSERT_EQ(again.s.Open("a.ogg"), 1);
        ASSERT_EQ(alongside.s.Open("a.ogg"), 1);
        EXPECT_EQ(again.s.decoder, first);
        EXPECT_NE(alongside.s.decoder, first);
        EXPECT_EQ(ReadAt(again.s, at, 20000), middle);
        EXPECT_EQ(ReadToEnd(again.s), whole);
        EXPECT_EQ(ReadToEnd(alongside.s), whole);
    }

    // Other headers (quality, channels, rate) build their own; the oldest
    // kept beyond the bound is freed.
    VorbisDecoders_FreeKept();
    std::vector<Stream> kinds(kVorbisDecodersKept + 1);
    for (int q = 0; q <= kVorbisDecodersKept; q++) {
        std::string name = "q" + std::to_string(q) + ".ogg";
        MakeOgg(name, 11025, 1, 22050, "-q " + std::to_string(q));
        ASSERT_EQ(kinds[q].s.Open(name.c_str()), 1);
    }
    kinds[0].s.Close();
    Stream other;
    ASSERT_EQ(other.s.Open("a.ogg"), 1);
    EXPECT_EQ(VorbisDecoders_KeptCount(), 1);
    EXPECT_EQ(ReadToEnd(other.s), whole);
    for (Stream& k : kinds) k.s.Close();
    EXPECT_EQ(VorbisDecoders_KeptCount(), kVorbisDecodersKept);
    VorbisDecoders_FreeKept();
    EXPECT_EQ(VorbisDecoders_KeptCount(), 0);
}

// What is not a playable Vorbis stream is refused at Open and leaves nothing
// allocated.
TEST(OggVorbisStream, RefusesWhatIsNotVorbis) {
    ScratchDir dir;
    WriteBytes("empty.ogg", Bytes());
    WriteBytes("wave.ogg", PcmWavImage(TestMusic(1000), 2, 44100));
    Bytes opus = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2, 0, 0, 0x80, 0xBB, 0, 0, 0, 0, 0};
    WriteBytes("other.ogg", OggOfPackets({opus, Bytes(40, 1), Bytes(300, 2)}, 5));
    MakeOgg("six.ogg", 4000, 2, 44100);
    {
        // A six-channel identification header: the engine plays mono and stereo.
        std::vector<Bytes> pages = OggPages(ReadBytes("six.ogg"));
        pages[0][27 + pages[0][26] + 11] = 6;
        ResealPage(pages[0]);
        WriteBytes("six.ogg", JoinPages(pages));
    }
    int live = Tracked_LiveCount();
    for (const char* name : {"empty.ogg", "wave.ogg", "other.ogg", "six.ogg", "missing.ogg"}) {
        SCOPED_TRACE(name);
        Stream st;
        EXPECT_EQ(st.s.Open(name), 0);
        Bytes b(64);
        EXPECT_EQ(st.s.Read(b.data(), 64), 0);
        EXPECT_EQ(st.s.Close(), 1);
        EXPECT_EQ(Tracked_LiveCount(), live);
    }
}
