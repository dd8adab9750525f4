// The Ogg Vorbis kind in the engine and the tools: tonecat at any start,
// loose and from an archive; a BGM loop through tonerun that repeats the
// piece's own audio at every wrap; BGM slots at the file's own format;
// effects read to the real end of their audio; bad files refused cleanly.
#include "decoders/ogg_vorbis_stream.h"
#include "engine/effect_cache.h"
#include "common/tracked_alloc.h"
#include "engine_fixture.h"
#include "ogg_test_util.h"

namespace {

std::string Tool(const char* name) { return ToolPath(name); }

// The straight decode of a file, as the stream serves it.
Bytes StraightDecode(const std::string& name) {
    OggVorbisStream s{};
    Bytes all;
    if (!s.Open(name.c_str())) return all;
    Bytes piece(65536);
    s.SetPosition(kWavHeaderBytes);
    for (;;) {
        uint32_t before = s.GetPosition();
        int32_t r = s.Read(piece.data(), (uint32_t)piece.size());
        all.insert(all.end(), piece.begin(), piece.begin() + (s.GetPosition() - before));
        if (!r) break;
    }
    s.Close();
    return all;
}

// The data chunk of a canonical WAV file (without the pad byte of odd ones).
Bytes PcmOfWav(const std::string& path) {
    Bytes wav = ReadBytes(path);
    if (wav.size() < 44) return Bytes();
    uint32_t data = (uint32_t)Le32(wav.data() + 40);
    return Bytes(wav.begin() + 44, wav.begin() + 44 + std::min<size_t>(data, wav.size() - 44));
}

class OggKind : public EngineTest {
protected:
    ScratchDir dir;
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(IInit(TestWindow()), 1);
    }
};

}  // namespace

// tonecat writes the straight decode, and from any start exactly its slice;
// the same from the folder's archive.
TEST(OggVorbisKind, TonecatAtAnyStartLooseAndFromAnArchive) {
    ScratchDir dir;
    MakeOgg("bgm/piece.ogg", 3 * 44100, 2, 44100);
    const Bytes straight = StraightDecode("bgm/piece.ogg");
    ASSERT_EQ(straight.size(), 3u * 44100 * 4);
    std::string out;
    for (int fromArchive = 0; fromArchive < 2; fromArchive++) {
        if (fromArchive) {
            ASSERT_EQ(RunCommand(Tool("tonepack") + " create bgm.arc bgm/piece.ogg", &out), 0) << out;
            std::filesystem::remove("bgm/piece.ogg");
        }
        for (uint32_t start : {44u, 45u, 176444u, 300003u, 44u + 3 * 44100 * 4 - 8}) {
            SCOPED_TRACE(start);
            ASSERT_EQ(
                RunCommand(Tool("tonecat") + " 'bgm\\piece.ogg' -o cat.wav --start " + std::to_string(start), &out), 0)
                << out;
            Bytes wav = ReadBytes("cat.wav");
            ASSERT_GE(wav.size(), 44u);
            EXPECT_EQ(Le32(wav.data() + 24), 44100);
            EXPECT_EQ(wav[22], 2);
            EXPECT_EQ(wav[20], 1) << "PCM format tag";
            EXPECT_EQ(PcmOfWav("cat.wav"), Bytes(straight.begin() + (start - 44), straight.end()));
        }
    }
}

// A looping piece on a BGM slot: the output is the piece, then from the loop
// start to its end again and again, sample for sample; no click at a wrap.
TEST(OggVorbisKind, BgmLoopRepeatsThePiecesOwnAudio) {
    ScratchDir dir;
    const uint32_t frames = 66150, loopStart = 20000;  // 1.5 s, loop from 0.45 s
    MakeOgg("bgm/loop.ogg", frames, 2, 44100, "-q 5", 4);
    const Bytes straight = StraightDecode("bgm/loop.ogg");
    ASSERT_EQ(straight.size(), frames * 4u);
    WriteBytes("s.txt", Bytes());
    {
        FILE* f = fopen("s.txt", "w");
        fprintf(f, "@0 Init()\n@0 PlayB(0,bgm\\loop.ogg,0,%u,-1,1)\n@5000 end\n", loopStart);
        fclose(f);
    }
    std::string out;
    ASSERT_EQ(RunCommand(Tool("tonerun") + " s.txt -o mix.wav", &out), 0) << out;
    EXPECT_NE(out.find("= 1"), std::string::npos) << out;
    Bytes mix = PcmOfWav("mix.wav");
    ASSERT_EQ(mix.size(), 5u * 44100 * 4);
    Bytes expected(straight);
    while (expected.size() < mix.size())
        expected.insert(expected.end(), straight.begin() + loopStart * 4, straight.end());
    expected.resize(mix.size());
    for (size_t i = 0; i < mix.size(); i += 4)
        ASSERT_EQ(memcmp(&mix[i], &expected[i], 4), 0) << "first difference at frame " << i / 4;
}

// The slot's buffer takes the file's own rate and channel count, and the
// music reaches the device as decoded.
TEST_F(OggKind, BgmSlotsPlayAtTheFilesOwnFormat) {
    struct Case {
        uint16_t channels;
        uint32_t rate;
    } cases[] = {{1, 44100}, {2, 48000}, {1, 22050}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        MakeOgg("bgm/f.ogg", c.rate, c.channels, c.rate);
        // A fresh engine: a slot keeps the buffer of its first start.
        IRelease();
        ASSERT_EQ(IInit(TestWindow()), 1);
        ASSERT_EQ(IPlayB(1, "bgm\\f.ogg", 0, 0, -1, 0), 1);
        DsBufferInfo info = {};
        ASSERT_TRUE(DsInspect_Of(g_engine.bgm[1].buffer, &info));
        EXPECT_EQ(info.format.nSamplesPerSec, c.rate);
        EXPECT_EQ(info.format.nChannels, c.channels);
        EXPECT_EQ(info.format.nAvgBytesPerSec, c.rate * 2 * c.channels);
    }
}

// The cache holds the effect's whole audio and nothing after it, whatever
// the estimate in the stream's header; a plain start plays exactly that.
TEST_F(OggKind, EffectsAreReadToTheRealEndOfTheirAudio) {
    struct Case {
        const char* name;
        uint32_t frames;
        uint16_t channels;
        uint32_t rate;
        const char* args;
    } cases[] = {{"se/hit.ogg", 13000, 1, 22050, "-b 64"}, {"se/long.ogg", 5 * 44100 + 77, 2, 44100, "-b 320"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeOgg(c.name, c.frames, c.channels, c.rate, c.args);
        const Bytes straight = StraightDecode(c.name);
        ASSERT_EQ(straight.size(), (size_t)c.frames * 2 * c.channels);
        std::string engineName = c.name;
        engineName[2] = '\\';
        int32_t slot = EffectCache_Lookup(engineName.c_str());
        ASSERT_GE(slot, 0);
        const EffectCacheSlot& s = EffectCache_Slot(slot);
        EXPECT_EQ(s.header.dataLength, straight.size());
        EXPECT_EQ(s.header.samplesPerSec, c.rate);
        EXPECT_EQ(s.header.channels, c.channels);
        EXPECT_EQ(memcmp(s.data, straight.data(), straight.size()), 0);
    }
    // At the output's own format the effect arrives bit for bit, then silence.
    const Bytes straight = StraightDecode("se/long.ogg");
    AudioOutput_StartCapture();
    ASSERT_EQ(IPlaySEB("se\\long.ogg", nullptr, nullptr, nullptr, 0, 0, 1.0f), 0);
    Clock_Advance(6000);
    size_t n = 0;
    const int16_t* out = AudioOutput_Captured(&n);
    ASSERT_GE(n * 4, straight.size() + 4000);
    const int16_t* first = std::find_if(out, out + 2 * n, [](int16_t v) { return v != 0; });
    size_t at = (size_t)(first - out) & ~(size_t)1;
    ASSERT_LE(at * 2 + straight.size(), n * 4);
    EXPECT_EQ(memcmp(out + at, straight.data(), straight.size()), 0);
    EXPECT_TRUE(std::all_of(out + at + straight.size() / 2, out + 2 * n, [](int16_t v) { return v == 0; }));
    AudioOutput_StopCapture();
}

// A piece whose identification header names a nominal bit rate far above its
// real one (an estimate from it gave 4 s of the 10) is heard whole: tonecat
// writes all of it, a BGM slot ends where the audio does, the effect cache
// holds it all.
TEST_F(OggKind, HighNominalBitRatePlaysWhole) {
    MakeOgg("bgm/long.ogg", 10 * 44100, 2, 44100, "-q 0");
    std::vector<Bytes> pages = OggPages(ReadBytes("bgm/long.ogg"));
    SetNominalBitRate(pages, 500000);
    WriteBytes("bgm/long.ogg", JoinPages(pages));
    const Bytes reference = OggdecPcm("bgm/long.ogg");
    ASSERT_EQ(reference.size(), 10u * 44100 * 4);
    const Bytes straight = StraightDecode("bgm/long.ogg");
    ASSERT_EQ(straight.size(), reference.size());
    std::string out;
    ASSERT_EQ(RunCommand(Tool("tonecat") + " 'bgm\\long.ogg' -o cat.wav", &out), 0) << out;
    EXPECT_EQ(PcmOfWav("cat.wav"), straight);
    ASSERT_EQ(IPlayB(0, "bgm\\long.ogg", 0, 0, -1, 0), 1);
    EXPECT_EQ((uint32_t)g_engine.bgm[0].endOffset, straight.size());
    int32_t slot = EffectCache_Lookup("bgm\\long.ogg");
    ASSERT_GE(slot, 0);
    EXPECT_EQ(EffectCache_Slot(slot).header.dataLength, straight.size());
    EXPECT_EQ(memcmp(EffectCache_Slot(slot).data, straight.data(), straight.size()), 0);
}

// Files that are not playable Vorbis streams: the BGM start and the effect
// load are refused, and nothing stays allocated.
TEST_F(OggKind, BadFilesAreRefusedCleanly) {
    MakeOgg("ok.ogg", 20000, 2, 44100);
    Bytes good = ReadBytes("ok.ogg");
    WriteBytes("bgm/cut.ogg", Bytes(good.begin(), good.begin() + 3000));  // ends inside its headers
    WriteBytes("bgm/wave.ogg", PcmWavImage(TestMusic(2000), 2, 44100));
    WriteBytes("bgm/other.ogg", OggOfPackets({Bytes{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2}, Bytes(50, 3)}, 9));
    WriteBytes("bgm/empty.ogg", Bytes());
    // The slot prepares its codec buffers at its first start; they stay.
    EXPECT_EQ(IPlayB(0, "bgm\\none.ogg", 0, 0, -1, 1), 0);
    int live = Tracked_LiveCount();
    for (const char* name : {"bgm\\cut.ogg", "bgm\\wave.ogg", "bgm\\other.ogg", "bgm\\empty.ogg", "bgm\\none.ogg"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(IPlayB(0, name, 0, 0, -1, 1), 0);
        EXPECT_EQ(g_engine.bgm[0].streaming, 0);
        EXPECT_EQ(EffectCache_Lookup(name), -1);
        EXPECT_EQ(IPlaySEB(name, nullptr, nullptr, nullptr, 0, 0, 1.0f), -1);
        EXPECT_EQ(g_engine.effects[0].Busy(), 0);
        EXPECT_EQ(Tracked_LiveCount(), live);
    }
}
