// The PCM WAV kind of SoundSource: the header as served, the data chunk scan,
// canonical positions against file offsets, the end of the data chunk, and
// the one format rule (files written here as other programs write them).
#include "sound_test_util.h"
#include "sources/sound_source.h"

static Bytes WavWithChunk(const Bytes& pcm, const char* id, size_t chunkLen) {
    WavHeader h = WavHeader_Make(2, 44100, 16, (uint32_t)pcm.size());
    Bytes out((uint8_t*)&h, (uint8_t*)&h + 36);
    if (id) {
        uint8_t head[8];
        memcpy(head, id, 4);
        PutLe32(head + 4, (uint32_t)chunkLen);
        out.insert(out.end(), head, head + 8);
        out.resize(out.size() + chunkLen, 'z');
    }
    out.insert(out.end(), (uint8_t*)&h + 36, (uint8_t*)&h + 44);
    out.insert(out.end(), pcm.begin(), pcm.end());
    return out;
}

class WavSourceTest : public ::testing::Test {
protected:
    void TearDown() override { source.Close(); }
    ScratchDir dir;
    SoundSource source{};
};

TEST_F(WavSourceTest, CanonicalFileServesItsOwnHeaderAndPcm) {
    Bytes pcm = Pattern(4000, 1);
    Bytes file = WavWithChunk(pcm, nullptr, 0);
    WriteBytes("se/door.wav", file);
    ASSERT_EQ(source.Open("se\\door.wav"), 1);
    EXPECT_EQ(source.kind, &kPcmWaveKind);
    EXPECT_EQ(source.StreamEnd(), 44u + 4000);
    uint8_t header[44];
    ASSERT_EQ(source.Read(header, 44), 44u);
    EXPECT_EQ(memcmp(header, file.data(), 44), 0);
    EXPECT_EQ(Le32(header + 40), 4000);
    EXPECT_EQ(source.Tell(), 44u);
    uint8_t buf[100];
    ASSERT_EQ(source.Read(buf, 100), 100u);
    EXPECT_EQ(memcmp(buf, pcm.data(), 100), 0);
    EXPECT_EQ(source.Tell(), 144u);
    source.Seek(1000);
    EXPECT_EQ(source.Tell(), 1000u);
    ASSERT_EQ(source.Read(buf, 100), 100u);
    EXPECT_EQ(memcmp(buf, pcm.data() + 956, 100), 0);
    EXPECT_EQ(source.Close(), 1);
    EXPECT_EQ(source.Close(), 0);
    EXPECT_EQ(source.Read(buf, 100), 0u);  // not open
}

TEST_F(WavSourceTest, ChunkBeforeDataShiftsTheFileOffsets) {
    Bytes pcm = Pattern(1000, 2);
    WriteBytes("se/list.wav", WavWithChunk(pcm, "LIST", 18));  // 26 bytes with its head
    ASSERT_EQ(source.Open("se\\list.wav"), 1);
    EXPECT_EQ(source.StreamEnd(), 44u + 1000);
    uint8_t header[44];
    source.Seek(0);
    ASSERT_EQ(source.Read(header, 44), 44u);
    EXPECT_EQ(Le32(header + 40), 1000);  // the data length, found behind the chunk
    EXPECT_EQ(header[22], 2);            // the format fields as the file has them
    source.Seek(44);
    EXPECT_EQ(source.file.Tell(), 70);
    EXPECT_EQ(source.Tell(), 44u);
    uint8_t buf[8];
    ASSERT_EQ(source.Read(buf, 8), 8u);
    EXPECT_EQ(memcmp(buf, pcm.data(), 8), 0);
}

TEST_F(WavSourceTest, DataTagMustEndWithinTheFirst120Bytes) {
    struct Case {
        size_t chunkLen;  // "data" ends at 36 + 8 + chunkLen + 3
        int32_t opens;
    } cases[] = {{72, 1}, {73, 0}, {200, 0}};
    for (const Case& c : cases) {
        WriteBytes("se/far.wav", WavWithChunk(Pattern(100, 3), "junk", c.chunkLen));
        EXPECT_EQ(source.Open("se\\far.wav"), c.opens) << c.chunkLen;
        if (c.opens) {
            source.Seek(44);
            EXPECT_EQ(source.file.Tell(), (int32_t)(44 + 8 + c.chunkLen));
        }
        source.Close();
        EXPECT_EQ(Mmio_OpenCount(), 0);
    }
}

TEST_F(WavSourceTest, OddFilesStayInsideTheirBuffers) {
    // A header read with a small buffer gets only what it asked for.
    WriteBytes("se/a.wav", WavWithChunk(Pattern(50, 4), nullptr, 0));
    ASSERT_EQ(source.Open("se\\a.wav"), 1);
    uint8_t small[8 + 4];
    memset(small, 0xAB, sizeof small);
    ASSERT_EQ(source.Read(small, 8), 8u);
    EXPECT_EQ(memcmp(small, "RIFF", 4), 0);
    for (int i = 8; i < 12; i++) EXPECT_EQ(small[i], 0xAB);
    source.Close();

    // A file that ends right after its "data" tag has no PCM rather than a
    // length that wraps around.
    WavHeader h = WavHeader_Make(1, 22050, 16, 1000);
    WriteBytes("se/cut.wav", Bytes((uint8_t*)&h, (uint8_t*)&h + 40));
    ASSERT_EQ(source.Open("se\\cut.wav"), 1);
    EXPECT_EQ(source.PcmBytes(), 0u);
    source.Close();
    WriteBytes("se/empty.wav", Bytes{});
    EXPECT_EQ(source.Open("se\\empty.wav"), 0);
}

namespace {

Bytes ReadAll(SoundSource& s) {
    Bytes all(s.PcmBytes() + 4096, 0xEE);
    s.Seek(44);
    uint32_t got = s.Read(all.data(), (uint32_t)all.size());
    all.resize(got);
    return all;
}

}  // namespace

// What follows the data chunk (metadata the writing program adds) is never
// played: the piece ends where its data chunk does, or where the file does.
TEST_F(WavSourceTest, AudioEndsWithTheDataChunk) {
    Bytes pcm = Pattern(1001, 5);  // odd: a pad byte follows
    Bytes fmt = Chunk("fmt ", FormatBody(1, 1, 22050, 8));
    Bytes text(40, 'm');
    struct Case {
        const char* what;
        Bytes file;
        size_t audio;
    } cases[] = {
        {"LIST", Riff({fmt, Chunk("data", pcm), Chunk("LIST", text)}), pcm.size()},
        {"id3", Riff({fmt, Chunk("data", pcm), Chunk("id3 ", text)}), pcm.size()},
        {"smpl and cue", Riff({fmt, Chunk("data", pcm), Chunk("smpl", text), Chunk("cue ", text)}), pcm.size()},
        {"LIST before and after", Riff({fmt, Chunk("LIST", text), Chunk("data", pcm), Chunk("LIST", text)}),
         pcm.size()},
        {"nothing after but the pad", Riff({fmt, Chunk("data", pcm)}), pcm.size()},
    };
    for (const Case& c : cases) {
        WriteBytes("se/tail.wav", c.file);
        ASSERT_EQ(source.Open("se\\tail.wav"), 1) << c.what;
        EXPECT_EQ(source.StreamEnd(), 44 + c.audio) << c.what;
        Bytes got = ReadAll(source);
        ASSERT_EQ(got.size(), c.audio) << c.what;
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), got.begin())) << c.what;
        source.Close();
    }

    // A length that claims more than the file holds ends with the file; one
    // of 0 (never filled in) means the rest of the file.
    for (uint32_t claim : {0u, 5000u, 0xFFFFFFFFu}) {
        Bytes file = Riff({fmt, Chunk("data", pcm)});
        PutLe32(file.data() + 40, claim);
        WriteBytes("se/claim.wav", file);
        ASSERT_EQ(source.Open("se\\claim.wav"), 1) << claim;
        EXPECT_EQ(source.StreamEnd(), 44 + pcm.size() + 1) << claim;
        EXPECT_EQ(ReadAll(source).size(), pcm.size() + 1) << claim;
        source.Close();
    }
}

// One rule, whatever the layout of the header: PCM (tag 1 or extensible with
// the PCM sub-format), 8 or 16 bits, 1 or 2 channels opens and serves the
// canonical header of its format; anything else is refused with its reason.
TEST_F(WavSourceTest, OnlyPcmOfEightOrSixteenBitsOpens) {
    Bytes pcm = Pattern(400, 6);
    struct Case {
        const char* what;
        Bytes format;
        const char* refusal;  // null: opens
    } cases[] = {
        {"PCM", FormatBody(1, 2, 44100, 16), nullptr},
        {"PCM, 18-byte format", FormatBody(1, 1, 8000, 8, 18), nullptr},
        {"extensible PCM", FormatBody(0xFFFE, 2, 48000, 16, 40), nullptr},
        {"A-law", FormatBody(6, 1, 8000, 8, 18), "unsupported format (format tag 6, 8-bit, 1 channels, 8000 Hz)"},
        {"mu-law", FormatBody(7, 1, 8000, 8, 18), "unsupported format (format tag 7, 8-bit, 1 channels, 8000 Hz)"},
        {"float", FormatBody(3, 1, 22050, 32, 18), "unsupported format (format tag 3, 32-bit, 1 channels, 22050 Hz)"},
        {"16-bit float is no PCM", FormatBody(3, 1, 22050, 16),
         "unsupported format (format tag 3, 16-bit, 1 channels, 22050 Hz)"},
        {"extensible float", FormatBody(0xFFFE, 2, 44100, 32, 40, 3),
         "unsupported format (format tag 3, 32-bit, 2 channels, 44100 Hz)"},
        {"extensible A-law, 8-bit", FormatBody(0xFFFE, 1, 8000, 8, 40, 6),
         "unsupported format (format tag 6, 8-bit, 1 channels, 8000 Hz)"},
        {"extensible, own GUID", FormatBody(0xFFFE, 2, 44100, 16, 40, 1, false),
         "unsupported format (format tag 65534, 16-bit, 2 channels, 44100 Hz)"},
        {"extensible, cut short", FormatBody(0xFFFE, 2, 44100, 16, 22),
         "unsupported format (format tag 65534, 16-bit, 2 channels, 44100 Hz)"},
        {"24-bit PCM", FormatBody(1, 2, 44100, 24), "unsupported format (format tag 1, 24-bit, 2 channels, 44100 Hz)"},
        {"six channels", FormatBody(1, 6, 44100, 16),
         "unsupported format (format tag 1, 16-bit, 6 channels, 44100 Hz)"},
    };
    for (const Case& c : cases) {
        // The format chunk behind another one: its fields are taken from it.
        for (bool junkFirst : {false, true}) {
            std::vector<Bytes> chunks = {Chunk("fmt ", c.format), Chunk("fact", Bytes(4, 1)), Chunk("data", pcm)};
            if (junkFirst) chunks.insert(chunks.begin(), Chunk("JUNK", Bytes(28, 0)));
            WriteBytes("se/f.wav", Riff(chunks));
            std::string what = std::string(c.what) + (junkFirst ? " behind JUNK" : "");
            if (c.refusal) {
                EXPECT_EQ(source.Open("se\\f.wav"), 0) << what;
                EXPECT_STREQ(source.failure, c.refusal) << what;
                EXPECT_FALSE(source.IsOpen()) << what;
                EXPECT_EQ(Mmio_OpenCount(), 0) << what;
                continue;
            }
            ASSERT_EQ(source.Open("se\\f.wav"), 1) << what;
            const WavHeader& h = source.Header();
            WavHeader expected = WavHeader_Make(h.channels, h.samplesPerSec, h.bitsPerSample, (uint32_t)pcm.size());
            expected.riffLength = h.riffLength;
            EXPECT_EQ(memcmp(&h, &expected, sizeof h), 0) << what;
            EXPECT_EQ(h.channels, c.format[2]) << what;
            EXPECT_EQ(h.bitsPerSample, c.format[14]) << what;
            EXPECT_EQ(h.samplesPerSec, (uint32_t)Le32(c.format.data() + 4)) << what;
            EXPECT_EQ(ReadAll(source), pcm) << what;
            source.Close();
        }
    }
}
