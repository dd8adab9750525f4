// Music on the BGM slots: streaming through the three thirds, loops, the end
// of a piece, fades and cross-fades, positions; asserted on the PCM that
// reaches the output and on what the device holds.
#include <algorithm>
#include <vector>

#include "engine_fixture.h"
#include "sound_test_util.h"

namespace {

constexpr uint32_t kRate = 44100;

class Bgm : public EngineTest {
protected:
    ScratchDir dir;
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(IInit(TestWindow()), 1);
        AudioOutput_StartCapture();
    }
    void TearDown() override {
        AudioOutput_StopCapture();
        EngineTest::TearDown();
    }
    // Writes bgm/<name> as 16-bit PCM and returns its samples.
    std::vector<int16_t> Music(const char* name, uint32_t frames, uint16_t channels = 2, uint32_t seed = 1) {
        std::vector<int16_t> pcm = TestMusic(frames, seed);
        if (channels == 1) pcm.resize(frames);
        WriteBytes(std::string("bgm/") + name, PcmWavImage(pcm, channels, kRate));
        return pcm;
    }
    size_t CapturedFrames() {
        size_t n = 0;
        AudioOutput_Captured(&n);
        return n;
    }
    // Output frame i, channel c.
    int16_t Out(size_t i, int c) {
        size_t n = 0;
        const int16_t* f = AudioOutput_Captured(&n);
        return i < n ? f[2 * i + c] : 0;
    }
    DsBufferInfo SlotBuffer(int slot) {
        DsBufferInfo info = {};
        EXPECT_TRUE(DsInspect_Of(g_engine.bgm[slot].buffer, &info));
        return info;
    }
    // Counts output frames of [from, to) that differ from the expected stereo PCM
    // frame f(i - from).
    template <typename F>
    size_t Mismatches(size_t from, size_t to, F expected) {
        size_t bad = 0;
        for (size_t i = from; i < to; i++) {
            int16_t l, r;
            expected(i - from, &l, &r);
            if (Out(i, 0) != l || Out(i, 1) != r) bad++;
        }
        return bad;
    }
};

}  // namespace

TEST_F(Bgm, ANonLoopingPiecePlaysBitExactToItsLastSampleAndStops) {
    const uint32_t frames = 5 * kRate + kRate / 2;  // 5.5 s
    std::vector<int16_t> pcm = Music("a.wav", frames);
    size_t start = CapturedFrames();
    ASSERT_EQ(IPlayB(0, "bgm\\a.wav", 0, 0, -1, 0), 1);
    DsBufferInfo info = SlotBuffer(0);
    EXPECT_EQ(info.flags, 0x100C0u);
    EXPECT_EQ(info.bytes, 3u * 176400u);
    EXPECT_EQ(info.volume, 0);

    Clock_Advance(5400);
    EXPECT_EQ(g_engine.bgm[0].streaming, 1) << "still playing its last tenth of a second";
    Clock_Advance(300);
    EXPECT_EQ(g_engine.bgm[0].streaming, 0);
    EXPECT_EQ(IPlayStop(0), 0) << "a stopped slot is not sounding";

    EXPECT_EQ(Mismatches(start, start + frames,
                         [&](size_t i, int16_t* l, int16_t* r) { *l = pcm[2 * i], *r = pcm[2 * i + 1]; }),
              0u);
    // Silence after the end: nothing stale from the buffer.
    EXPECT_EQ(Mismatches(start + frames, CapturedFrames(), [](size_t, int16_t* l, int16_t* r) { *l = 0, *r = 0; }), 0u);
}

TEST_F(Bgm, AWholePieceLoopsWithoutAGapAndStartFramesSkipIn) {
    const uint32_t frames = kRate + 1234;
    std::vector<int16_t> pcm = Music("loop.wav", frames);
    size_t start = CapturedFrames();
    ASSERT_EQ(IPlayB(1, "bgm\\loop.wav", 1000, 0, frames, 1), 1);
    Clock_Advance(4500);
    size_t heard = CapturedFrames() - start - 1000;
    EXPECT_EQ(Mismatches(start, start + heard,
                         [&](size_t i, int16_t* l, int16_t* r) {
                             size_t k = (i + 1000) % frames;
                             *l = pcm[2 * k], *r = pcm[2 * k + 1];
                         }),
              0u);
}

TEST_F(Bgm, ALoopShorterThanARefillWrapsAsOftenAsItNeeds) {
    // Loop from 0.25 s to 0.55 s of a 2 s piece: 0.3 s sections, three or four
    // of them in every one-second refill.
    const uint32_t frames = 2 * kRate, loopFrom = 11025, loopTo = 24255;
    std::vector<int16_t> pcm = Music("short.wav", frames);
    size_t start = CapturedFrames();
    ASSERT_EQ(IPlayB(0, "bgm\\short.wav", 0, loopFrom, loopTo, 1), 1);
    Clock_Advance(5000);
    size_t heard = CapturedFrames() - start - 10;
    EXPECT_EQ(Mismatches(start, start + heard,
                         [&](size_t i, int16_t* l, int16_t* r) {
                             size_t k = i < loopTo ? i : loopFrom + (i - loopTo) % (loopTo - loopFrom);
                             *l = pcm[2 * k], *r = pcm[2 * k + 1];
                         }),
              0u);
}

TEST_F(Bgm, ALoopStartOfMinusOneMeansTheFirstSampleInEveryFormat) {
    struct Case {
        uint16_t channels, bits;
    } cases[] = {{2, 16}, {1, 8}, {1, 16}};
    for (const Case& c : cases) {
        // 0.7 s of material, looping to its first sample.
        const uint32_t frames = 30870;
        Bytes data;
        std::vector<int16_t> left, right;  // what each frame should sound as
        for (uint32_t i = 0; i < frames; i++) {
            for (uint16_t ch = 0; ch < c.channels; ch++) {
                int16_t v = (int16_t)(((i * 37 + ch * 1000) % 20000) - 10000);
                if (c.bits == 8) {
                    uint8_t b = (uint8_t)(128 + v / 256);
                    data.push_back(b);
                    v = (int16_t)((b - 128) * 256);
                } else {
                    data.push_back((uint8_t)v), data.push_back((uint8_t)(v >> 8));
                }
                (ch == 0 ? left : right).push_back(v);
            }
            if (c.channels == 1) right.push_back(left.back());
        }
        WavHeader h = WavHeader_Make(c.channels, kRate, c.bits, (uint32_t)data.size());
        Bytes image((uint8_t*)&h, (uint8_t*)&h + sizeof h);
        image.insert(image.end(), data.begin(), data.end());
        WriteBytes("bgm/ramp.wav", image);
        size_t start = CapturedFrames();
        ASSERT_EQ(IPlayB(0, "bgm\\ramp.wav", 0, -1, -1, 1), 1);
        Clock_Advance(3000);
        size_t heard = CapturedFrames() - start - 10;
        EXPECT_EQ(Mismatches(start, start + heard,
                             [&](size_t i, int16_t* l, int16_t* r) { *l = left[i % frames], *r = right[i % frames]; }),
                  0u)
            << c.channels << " channels, " << c.bits << " bits";
        IPlayStop(0);
        IRelease();  // the next format needs a buffer of its own
        ASSERT_EQ(IInit(TestWindow()), 1);
    }
}

TEST_F(Bgm, StartsThatCannotPlayStopTheOldStreamAndLeaveNoFileOpen) {
    Music("a.wav", kRate);
    WriteBytes("bgm/empty.wav", PcmWavImage({}, 2, kRate));
    ASSERT_EQ(IPlayB(0, "bgm\\a.wav", 0, 0, -1, 1), 1);
    EXPECT_EQ(IPlayB(0, "bgm\\a.wav", 0, 0, 0, 1), 0) << "end frame 0";
    EXPECT_EQ(g_engine.bgm[0].streaming, 0);
    // Each failed start says why, in one line naming the file.
    Bytes deep = PcmWavImage(std::vector<int16_t>(300, 1), 2, kRate);
    deep[34] = 24;  // 24-bit samples
    WriteBytes("bgm/deep.wav", deep);
    Bytes floats = PcmWavImage(std::vector<int16_t>(300, 1), 1, kRate);
    floats[20] = 3;  // IEEE float samples
    floats[34] = 32;
    WriteBytes("bgm/float.wav", floats);
    Bytes alaw = PcmWavImage(std::vector<int16_t>(300, 1), 1, kRate);
    alaw[20] = 6;  // A-law: 8-bit samples the device would play as PCM noise
    alaw[34] = 8;
    alaw[32] = 1;  // one byte a frame
    PutLe32(alaw.data() + 28, kRate);
    WriteBytes("bgm/alaw.wav", alaw);
    WriteBytes("bgm/bad.wav", Bytes(20, 'x'));
    WriteBytes("bgm/forged.dc2", Bytes(64, 'x'));  // a signature no name makes
    struct Case {
        const char* name;
        const char* line;
    } cases[] = {
        {"bgm\\missing.wav", "tonecore: cannot play bgm\\missing.wav: no such file\n"},
        {"bgm\\empty.wav", "tonecore: cannot play bgm\\empty.wav: no audio in it\n"},
        {"bgm\\bad.wav", "tonecore: cannot play bgm\\bad.wav: damaged header\n"},
        {"bgm\\bad.?", "tonecore: cannot play bgm\\bad.?: damaged header\n"},  // the WAV file tried first
        {"bgm\\forged.dc2",
         "tonecore: cannot play bgm\\forged.dc2: refused signature (the name does not match the file)\n"},
        {"bgm\\deep.wav",
         "tonecore: cannot play bgm\\deep.wav: unsupported format (format tag 1, 24-bit, 2 channels, 44100 Hz)\n"},
        {"bgm\\float.wav",
         "tonecore: cannot play bgm\\float.wav: unsupported format (format tag 3, 32-bit, 1 channels, 44100 Hz)\n"},
        {"bgm\\alaw.wav",
         "tonecore: cannot play bgm\\alaw.wav: unsupported format (format tag 6, 8-bit, 1 channels, 44100 Hz)\n"},
    };
    for (const Case& c : cases) {
        DebugOutput_StartCapture();
        EXPECT_EQ(IPlayB(0, c.name, 0, 0, -1, 1), 0) << c.name;
        EXPECT_EQ(DebugOutput_StopCapture(), c.line);
    }
    EXPECT_FALSE(g_engine.bgm[0].source.IsOpen());

    DsTest_FailNext(DS_FAIL_SECONDARY_BUFFER);
    EXPECT_EQ(IPlayB(1, "bgm\\a.wav", 0, 0, -1, 1), 0);
    EXPECT_EQ(g_engine.bgm[1].buffer, nullptr);
    EXPECT_FALSE(g_engine.bgm[1].source.IsOpen()) << "a failed buffer leaves no file open";

    // The queued start of a missing file is consumed and reported nowhere.
    EXPECT_EQ(IPlay(1, "bgm\\missing.wav", 0, 0, -1, 1), -1);
    Clock_Advance(10);
    EXPECT_EQ(Queue_Pending(), 0);
}

TEST_F(Bgm, PlacementModeChoosesTheBufferFlagsOnTheFirstStartOnly) {
    Music("a.wav", kRate);
    struct Case {
        int32_t mode;
        DWORD flags;
    } cases[] = {{12, 0x100C4}, {1, 0x100C8}, {7, 0x100C0}};
    for (const Case& c : cases) {
        IRelease();
        ASSERT_EQ(IInit(TestWindow()), 1);
        ISetMem(c.mode, 0);
        ASSERT_EQ(IPlayB(0, "bgm\\a.wav", 0, 0, -1, 1), 1);
        EXPECT_EQ(SlotBuffer(0).flags, c.flags) << c.mode;
        ISetMem(0, 0);
        ASSERT_EQ(IPlayB(0, "bgm\\a.wav", 0, 0, -1, 1), 1);
        EXPECT_EQ(SlotBuffer(0).flags, c.flags) << "the buffer is kept";
    }
}

TEST_F(Bgm, FadeInOutAndACrossFadeBetweenSlots) {
    Music("a.wav", 4 * kRate);
    Music("b.wav", 4 * kRate, 2, 7);
    ISetBGMVol(0);
    ASSERT_EQ(IPlayB(0, "bgm\\a.wav", 0, 0, -1, 1), 1);
    Clock_Advance(200);
    // Slot 0 fades out while slot 1 fades in through the queue.
    EXPECT_EQ(IFadeOut(0), 1);
    EXPECT_EQ(IPlayFade(1, "bgm\\b.wav", 0, 0, -1, 1), -1);
    Clock_Advance(500);
    LONG out = SlotBuffer(0).volume, in = SlotBuffer(1).volume;
    // Halfway in level: -14.06 dB (level 5200) to -10.38 dB (4700) going out,
    // -14.88 dB (5300) to -11.05 dB (4800) coming in.
    EXPECT_GE(out, -1406);
    EXPECT_LE(out, -1038);
    EXPECT_GE(in, -1488);
    EXPECT_LE(in, -1105);
    Clock_Advance(520);
    EXPECT_EQ(g_engine.bgm[0].streaming, 0) << "faded out and stopped";
    EXPECT_EQ(g_engine.bgm[1].level, 0);
    EXPECT_EQ(SlotBuffer(1).volume, 0);
}

TEST_F(Bgm, VolumeChangesDuringAFadeOutJumpAndTheFadeGoesOn) {
    Music("a.wav", 4 * kRate);
    ASSERT_EQ(IPlayB(0, "bgm\\a.wav", 0, 0, -1, 1), 1);
    IFadeOutEx(0, 2000);
    Clock_Advance(1000);
    int32_t before = g_engine.bgm[0].level;
    EXPECT_NEAR(before, 5000, 60);
    ISetBGMVol(1000);
    EXPECT_EQ(g_engine.bgm[0].level, 1000);
    EXPECT_EQ(SlotBuffer(0).volume, -10);
    Clock_Advance(1010);
    EXPECT_EQ(g_engine.bgm[0].streaming, 0);

    // A timed level fade, and one of 0 ms that sets the level at once.
    ASSERT_EQ(IPlayB(1, "bgm\\a.wav", 0, 0, -1, 1), 1);
    EXPECT_EQ(IVolFade(1, 3000, 0), 1);
    EXPECT_EQ(SlotBuffer(1).volume, -270);
    EXPECT_EQ(IVolFade(1, 9000, 600), 1);
    Clock_Advance(610);
    EXPECT_EQ(g_engine.bgm[1].level, 9000);
    EXPECT_EQ(g_engine.bgm[1].streaming, 1);
}

TEST_F(Bgm, PositionIsTheFrameUnderTheCursorAcrossLoopWraps) {
    // IGetPos counts the 11 frames of the header; the frame under the cursor
    // of the last tick is the one after the last frame heard, or the loop
    // start after the loop's last frame.
    CountingPiece("bgm/count.wav", 4 * kRate + 123);
    struct Case {
        int32_t loopStart, end, loop;
    } cases[] = {
        {0, -1, 0},           // to the end, once
        {0, -1, 1},           // the whole piece, looped
        {30000, 43000, 1},    // a loop of 0.3 s: several wraps per refill
        {-1, 70001, 1},       // 1.6 s from the first frame
        {100000, 150000, 1},  // 1.1 s, starting past the first refill
    };
    for (const Case& c : cases) {
        ASSERT_EQ(IPlayB(0, "bgm\\count.wav", 0, c.loopStart, c.end, c.loop), 1);
        const int64_t last = c.end < 0 ? 4 * kRate + 123 : c.end;  // one past the end
        const int64_t loopFrom = c.loopStart < 0 ? 0 : c.loopStart;
        int checked = 0, wraps = 0;
        int64_t previous = -1;
        for (int tick = 0; tick < 700; tick++) {
            Clock_Advance(10);
            if (!g_engine.bgm[0].streaming) break;  // the piece has ended
            size_t n = CapturedFrames();
            int64_t heard = (int64_t)(uint16_t)Out(n - 1, 0) | (int64_t)Out(n - 1, 1) << 15;
            int64_t next = heard + 1;
            if (next == last && c.loop) next = loopFrom;
            if (heard < previous) wraps++;
            previous = heard;
            int32_t pos = IGetPos(0);
            ASSERT_EQ(pos, next + 11) << "loop " << c.loopStart << ".." << c.end << " tick " << tick;
            checked++;
        }
        EXPECT_GT(checked, 300) << c.loopStart << ".." << c.end;
        EXPECT_EQ(wraps > 0, c.loop != 0) << c.loopStart << ".." << c.end;
        IPlayStop(0);
        EXPECT_EQ(IGetPos(0), 0) << "nothing streams";
    }
}

TEST_F(Bgm, WildFrameNumbersGivePositionsInsideThePiece) {
    const int32_t frames = 2 * kRate;
    CountingPiece("bgm/count.wav", frames);
    const int32_t cases[][3] = {
        {1 << 29, 0, -1},
        {0, 1 << 29, 1 << 30},
        {INT32_MAX, INT32_MIN, INT32_MAX},
        {INT32_MIN, INT32_MAX, INT32_MIN + 1},
        {-1, -1, 1 << 29},
    };
    for (const auto& c : cases) {
        for (int32_t loop : {0, 1}) {
            if (IPlayB(0, "bgm\\count.wav", c[0], c[1], c[2], loop) != 1) continue;
            EXPECT_LE((uint32_t)g_engine.bgm[0].endOffset, g_engine.bgm[0].source.PcmBytes());
            for (int tick = 0; tick < 300; tick++) {
                Clock_Advance(10);
                int32_t pos = IGetPos(0);
                ASSERT_GE(pos, 0) << c[0] << " " << c[1] << " " << c[2] << " loop " << loop;
                ASSERT_LE(pos, frames + 11) << c[0] << " " << c[1] << " " << c[2] << " loop " << loop;
            }
        }
    }
    // Moving the end point takes effect at the next refill.
    ISetLoopPos(0, 0, kRate);
    EXPECT_EQ(g_engine.bgm[0].endOffset, 176400);
    EXPECT_EQ(g_engine.bgm[0].loopEnd, 176400 + 44);
    ISetLoopPos(0, INT32_MIN, INT32_MAX);
    EXPECT_EQ(g_engine.bgm[0].loopEnd, INT32_MAX) << "the end and its header offset stay 32-bit";
}

TEST_F(Bgm, AStartInAnotherFormatGetsABufferOfItsOwnAndPlaysAtItsSpeed) {
    Music("a.wav", 2 * kRate);
    std::vector<int16_t> mono(11025, 3000);  // half a second at 22050 Hz
    WriteBytes("bgm/slow.wav", PcmWavImage(mono, 1, 22050));
    ASSERT_EQ(IPlayB(0, "bgm\\a.wav", 0, 0, -1, 1), 1);
    const int created = DsInspect_CreatedCount();
    Clock_Advance(300);
    ASSERT_EQ(IPlayB(0, "bgm\\slow.wav", 0, 0, -1, 0), 1);
    EXPECT_EQ(DsInspect_CreatedCount(), created + 1);
    EXPECT_EQ(SlotBuffer(0).format.nSamplesPerSec, 22050u);
    EXPECT_EQ(SlotBuffer(0).format.nChannels, 1u);
    size_t start = CapturedFrames();
    Clock_Advance(1500);
    // Half a second of the mono piece is 22050 output frames, on both sides.
    size_t heard = 0;
    for (size_t i = start; i < CapturedFrames(); i++) heard += Out(i, 0) != 0 && Out(i, 1) != 0;
    EXPECT_NEAR((double)heard, 22050.0, 2.0);
    EXPECT_EQ(g_engine.bgm[0].streaming, 0);

    // A start in the same format keeps the slot's buffer.
    ASSERT_EQ(IPlayB(0, "bgm\\slow.wav", 0, 0, -1, 0), 1);
    EXPECT_EQ(DsInspect_CreatedCount(), created + 1);
}

TEST_F(Bgm, CompressedPiecesLoopedToTheirEndWrapAtTheirLastFrame) {
    // Odd lengths that end inside a block: the wrap comes at the piece's last
    // frame, so every lap is the piece's own audio, sample for sample.
    const uint32_t frames = kRate + 20360 / 2 + 1;
    std::vector<int16_t> pcm = TestMusic(frames, 6);
    WriteBytes("in.wav", PcmWavImage(pcm, 2, kRate));
    std::filesystem::create_directories("bgm");
    for (const char* kind : {"block", "stream"}) {
        std::string file = std::string("bgm/loop.") + (kind[0] == 'b' ? "dec" : "snd");
        std::string name = std::string("bgm\\loop.") + (kind[0] == 'b' ? "dec" : "snd");
        ASSERT_EQ(RunCommand(ToolPath("toneenc") + " " + kind + " in.wav " + file), 0);
        ASSERT_EQ(RunCommand(ToolPath("tonecat") + " '" + name + "' -o decoded.wav"), 0);
        std::vector<int16_t> decoded = Samples(ReadBytes("decoded.wav"), kWavHeaderBytes);
        EXPECT_EQ(decoded.size(), 2u * frames) << kind << ": the piece decodes to its own length";
        ASSERT_GE(decoded.size(), 2u * frames) << kind;

        size_t start = CapturedFrames();
        ASSERT_EQ(IPlayB(0, name.c_str(), 0, 0, -1, 1), 1) << kind;
        Clock_Advance(5000);  // more than three laps
        IPlayStop(0);
        size_t end = start + 4 * frames;
        ASSERT_GE(CapturedFrames(), end) << kind;
        EXPECT_EQ(Mismatches(start, end,
                             [&](size_t i, int16_t* l, int16_t* r) {
                                 size_t j = i % frames;
                                 *l = decoded[2 * j], *r = decoded[2 * j + 1];
                             }),
                  0u)
            << kind;
    }
}

TEST_F(Bgm, CompressedPiecesPlayAsTheirSourceDecodesThemAndEndInSilence) {
    // An ADPCM stream only estimates its length: its real end shows when the
    // source runs dry, and nothing stale may play after it.
    std::vector<int16_t> pcm = TestMusic(2 * kRate + 5000, 4);
    WriteBytes("in.wav", PcmWavImage(pcm, 2, kRate));
    std::filesystem::create_directories("bgm");
    struct Case {
        const char* kind;
        const char* file;
        const char* name;
    } cases[] = {{"stream", "bgm/jingle.snd", "bgm\\jingle.snd"}, {"block", "bgm/jingle.dec", "bgm\\jingle.dec"}};
    for (const Case& c : cases) {
        ASSERT_EQ(RunCommand(ToolPath("toneenc") + " " + c.kind + " in.wav " + c.file), 0);
        ASSERT_EQ(RunCommand(ToolPath("tonecat") + " '" + c.name + "' -o decoded.wav"), 0);
        std::vector<int16_t> decoded = Samples(ReadBytes("decoded.wav"), kWavHeaderBytes);
        size_t frames = decoded.size() / 2;
        ASSERT_GT(frames, 2u * kRate) << c.kind;

        size_t start = CapturedFrames();
        ASSERT_EQ(IPlayB(0, c.name, 0, 0, -1, 0), 1) << c.kind;
        Clock_Advance(6000);
        EXPECT_EQ(g_engine.bgm[0].streaming, 0) << c.kind << ": the piece ended";
        size_t end = CapturedFrames();
        EXPECT_EQ(Mismatches(start, start + frames,
                             [&](size_t i, int16_t* l, int16_t* r) { *l = decoded[2 * i], *r = decoded[2 * i + 1]; }),
                  0u)
            << c.kind;
        EXPECT_EQ(Mismatches(start + frames, end, [](size_t, int16_t* l, int16_t* r) { *l = 0, *r = 0; }), 0u)
            << c.kind << ": silence after the end";
    }
}

// A start from the queue writes its first seconds over the following ticks,
// ahead of the cursor; what is heard must be what a start from the game's own
// call (written at once) gives, frame for frame: across loops that wrap
// inside those seconds, ends inside them, the compressed kinds, and loop
// points changed just after the start.
TEST_F(Bgm, QueuedStartsWrittenOverTicksSoundAsStartsWrittenAtOnce) {
    std::vector<int16_t> pcm = TestMusic(2 * kRate + 5000, 4);
    WriteBytes("in.wav", PcmWavImage(pcm, 2, kRate));
    std::filesystem::create_directories("bgm");
    ASSERT_EQ(RunCommand(ToolPath("toneenc") + " block in.wav bgm/piece.dec"), 0);
    ASSERT_EQ(RunCommand(ToolPath("toneenc") + " stream in.wav bgm/piece.snd"), 0);
    Music("long.wav", 5 * kRate + kRate / 2);
    Music("blip.wav", kRate / 5);
    Music("short.wav", kRate + kRate / 10);
    struct Case {
        const char* name;
        int32_t loop, loopFrom, loopTo;
        int32_t laterFrom, laterTo;  // ISetLoopPos right after the start, when laterTo != 0
    } cases[] = {
        {"bgm\\long.wav", 0, 0, -1, 0, 0},        {"bgm\\blip.wav", 0, 0, -1, 0, 0},
        {"bgm\\short.wav", 0, 0, -1, 0, 0},       {"bgm\\long.wav", 1, 11025, 24255, 0, 0},
        {"bgm\\long.wav", 1, 0, -1, 5000, 22050}, {"bgm\\piece.dec", 1, 0, -1, 0, 0},
        {"bgm\\piece.snd", 0, 0, -1, 0, 0},
    };
    const size_t heard = 5 * kRate;
    for (const Case& c : cases) {
        std::vector<int16_t> out[2];
        for (int queued = 0; queued < 2; queued++) {
            IPlayStop(0);
            Clock_Advance(20);
            AudioOutput_StartCapture();
            if (queued) {
                ASSERT_EQ(IPlay(0, c.name, 0, c.loopFrom, c.loopTo, c.loop), -1);
                for (int ms = 0; ms < 20 && !g_engine.bgm[0].streaming; ms++) Clock_Advance(1);
                ASSERT_EQ(g_engine.bgm[0].streaming, 1) << c.name;
            } else {
                ASSERT_EQ(IPlayB(0, c.name, 0, c.loopFrom, c.loopTo, c.loop), 1) << c.name;
            }
            size_t start = CapturedFrames();
            // The loop points change once the first tick has seen the slot,
            // as a game's next call would find it either way.
            for (int ms = 0; ms < 20 && g_engine.bgm[0].armed[0]; ms++) Clock_Advance(1);
            if (c.laterTo) ISetLoopPos(0, c.laterFrom, c.laterTo);
            Clock_Advance(5100);
            ASSERT_GE(CapturedFrames(), start + heard) << c.name;
            for (size_t i = start; i < start + heard; i++) {
                out[queued].push_back(Out(i, 0));
                out[queued].push_back(Out(i, 1));
            }
        }
        size_t differ = 0, sounding = 0;
        for (size_t i = 0; i < out[0].size(); i++) {
            differ += out[0][i] != out[1][i];
            sounding += out[0][i] != 0;
        }
        EXPECT_EQ(differ, 0u) << c.name << " loop " << c.loopFrom << ".." << c.loopTo;
        EXPECT_GT(sounding, (size_t)kRate / 10) << c.name;
    }
}

// A tick that comes late finds the cursor past what was written: it writes up
// to beyond the cursor at once, so from that tick on the slot sounds as a
// start written whole does.
TEST_F(Bgm, ALateTickCatchesUpWithTheCursorAtOnce) {
    Music("long.wav", 5 * kRate);
    const DWORD jump = 3 * kRate / 2 * 4;  // 1.5 s of 16-bit stereo
    std::vector<int16_t> out[2];
    for (int queued = 0; queued < 2; queued++) {
        IPlayStop(0);
        Clock_Advance(20);
        if (queued) {
            ASSERT_EQ(IPlay(0, "bgm\\long.wav", 0, 0, -1, 0), -1);
            for (int ms = 0; ms < 20 && !g_engine.bgm[0].streaming; ms++) Clock_Advance(1);
        } else {
            ASSERT_EQ(IPlayB(0, "bgm\\long.wav", 0, 0, -1, 0), 1);
        }
        for (int ms = 0; ms < 20 && g_engine.bgm[0].armed[0]; ms++) Clock_Advance(1);
        // The cursor moves on as if many ticks had been missed.
        ASSERT_EQ(g_engine.bgm[0].buffer->SetCurrentPosition(jump), DS_OK);
        for (int ms = 0; ms < 10 && g_engine.bgm[0].lastPlayCursor < jump; ms++) Clock_Advance(1);
        ASSERT_GE(g_engine.bgm[0].lastPlayCursor, jump) << "a tick has seen the cursor";
        AudioOutput_StartCapture();
        Clock_Advance(1000);
        for (size_t i = 0; i < kRate; i++) {
            out[queued].push_back(Out(i, 0));
            out[queued].push_back(Out(i, 1));
        }
    }
    size_t differ = 0;
    for (size_t i = 0; i < out[0].size(); i++) differ += out[0][i] != out[1][i];
    EXPECT_EQ(differ, 0u);
}

// While a queued start's first seconds are still being written, positions
// are those of a start written at once, across loop wraps inside them.
TEST_F(Bgm, PositionsWhileAQueuedStartIsWrittenAreThoseOfAStartWrittenAtOnce) {
    Music("long.wav", 5 * kRate);
    std::vector<int32_t> positions[2];
    for (int queued = 0; queued < 2; queued++) {
        IPlayStop(0);
        Clock_Advance(20);
        if (queued) {
            ASSERT_EQ(IPlay(0, "bgm\\long.wav", 0, 11025, 24255, 1), -1);
            for (int ms = 0; ms < 20 && !g_engine.bgm[0].streaming; ms++) Clock_Advance(1);
        } else {
            ASSERT_EQ(IPlayB(0, "bgm\\long.wav", 0, 11025, 24255, 1), 1);
        }
        for (int tick = 0; tick < 300; tick++) {
            Clock_Advance(10);
            positions[queued].push_back(IGetPos(0));
        }
    }
    EXPECT_EQ(positions[0], positions[1]);
    EXPECT_GT(*std::max_element(positions[0].begin(), positions[0].end()), 20000) << "the positions moved";
}
