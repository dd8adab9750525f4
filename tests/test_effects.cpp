// Sound effects: the cache, the three kinds of start, the listener, channel
// allocation and the effect exports, on the software device.
#include <cmath>
#include <filesystem>
#include <vector>

#include "engine/effect_cache.h"
#include "engine_fixture.h"
#include "ogg_test_util.h"
#include "sound_test_util.h"
#include "sources/sound_cipher.h"
#include "sources/sound_source.h"

namespace {

// Fixture for every test below: each test begins with an engine that IInit has accepted. The
// helpers write effect files under relative "se/" paths, which the tests then play through
// backslash names such as "se\\shot.wav". Of reads back what the device buffer behind a channel
// was given.
class Effects : public EngineTest {
protected:
    ScratchDir dir;
    void SetUp() override {
        EngineTest::SetUp();
        // Every effect call below needs an initialized engine. IInit returning anything but 1
        // stops the test here, before any effect is played.
        ASSERT_EQ(IInit(TestWindow()), 1);
    }
    // A 16-bit effect of `frames` frames at 22050 Hz.
    std::vector<int16_t> Effect(const std::string& name, uint32_t frames, uint16_t channels = 1) {
        // TestMusic yields interleaved stereo: the stereo tests read pcm[2 * j] as the left sample
        // of frame j. So the returned vector is exactly the samples written to the file, which the
        // tests compare with what the device buffers hold.
        std::vector<int16_t> pcm = TestMusic(frames, 5);
        // For a mono effect, the first `frames` samples become its own mono stream.
        if (channels == 1) pcm.resize(frames);
        WriteBytes(name, PcmWavImage(pcm, channels, 22050));
        return pcm;
    }
    // The EXPECT names the failing channel. Starting from a zeroed info means a failed inspection
    // gives values that fail the caller's checks instead of leaving fields unset.
    DsBufferInfo Of(int channel) {
        DsBufferInfo info = {};
        EXPECT_TRUE(DsInspect_Of(g_engine.effects[channel].buffer, &info)) << channel;
        return info;
    }
};

}  // namespace

// Level comes from both ISetSEVol and the scale. A scale of 0 gives -10000, DirectSound's silent
// minimum. With level 0, scale 1.0 and scale 2.5 both stay at 0, the DirectSound maximum, so a
// scale above 1 adds no gain.
TEST_F(Effects, PlainEffectsTakeTheirLevelFromTheEffectLevelAndScale) {
    Effect("se/shot.wav", 2205);
    struct Case {
        int32_t effectLevel;
        float scale;
        LONG volume;
    } cases[] = {{2000, 0.5f, -2160}, {2000, 0.0f, -10000}, {0, 1.0f, 0}, {5000, 1.0f, -1250}, {0, 2.5f, 0}};
    for (const Case& c : cases) {
        ISetSEVol(c.effectLevel);
        // Kind 0 with null coordinates is a plain effect. The sixth argument 0 plays it once,
        // which is why the play flags below carry no DSBPLAY_LOOPING.
        int32_t ch = IPlaySEB("se\\shot.wav", nullptr, nullptr, nullptr, 0, 0, c.scale);
        ASSERT_GE(ch, 0);
        DsBufferInfo info = Of(ch);
        EXPECT_EQ(info.volume, c.volume) << c.effectLevel << " " << c.scale;
        EXPECT_EQ(info.flags, 0x400C0u);
        EXPECT_EQ(info.playFlags, DSBPLAY_TERMINATEBY_TIME);
        // 2205 frames of 16-bit mono is 4410 bytes.
        EXPECT_EQ(info.bytes, 2205u * 2);
        // Every case stops all effects, so the next case plays on a fresh channel with the new
        // level.
        IStopAllSE();
    }
}

// The mode set through ISetMem(0, ...) and the kind passed to IPlaySEB together pick the buffer's
// creation flags and play flags. The same mode 1 gives different flags under kind 0 and kind 1.
// The sixth argument 1 makes every case loop.
TEST_F(Effects, PlacementModesChooseBufferAndPlayFlags) {
    Effect("se/shot.wav", 2205);
    float x = 0, y = 100, z = 0;
    struct Case {
        int32_t mode;
        int32_t kind;
        DWORD flags;
        DWORD playFlags;
    } cases[] = {
        {0, 0, 0x400C0, DSBPLAY_TERMINATEBY_TIME | DSBPLAY_LOOPING},
        {1, 0, 0xC8, DSBPLAY_LOOPING},
        {2, 0, 0xC4, DSBPLAY_LOOPING},
        {10, 1, 0x60010, DSBPLAY_TERMINATEBY_TIME | DSBPLAY_LOOPING},
        {22, 1, 0x20014, DSBPLAY_LOOPING},
        {1, 1, 0x20018, DSBPLAY_LOOPING},
    };
    for (const Case& c : cases) {
        ISetMem(0, c.mode);
        int32_t ch = IPlaySEB("se\\shot.wav", &x, &y, &z, c.kind, 1, 1.0f);
        ASSERT_GE(ch, 0);
        DsBufferInfo info = Of(ch);
        EXPECT_EQ(info.flags, c.flags) << c.mode;
        EXPECT_EQ(info.playFlags, c.playFlags) << c.mode;
        // Only kind 1 gets a 3D algorithm. Mode 10 and above picks full HRTF; lower modes pick
        // light HRTF.
        if (c.kind == 1) {
            EXPECT_TRUE(IsEqualGUID(info.algorithm, c.mode >= 10 ? DS3DALG_HRTF_FULL : DS3DALG_HRTF_LIGHT));
        }
        IStopAllSE();
    }
}

// Kind 2 is software 3D: the engine itself turns the position into a buffer volume and pan. The
// listener at the origin looks toward -y, so an effect at y = -10 is straight ahead and one on the
// x axis is to a side. Each ISetListen is followed by a clock advance before results are read.
TEST_F(Effects, SoftwareThreeDFollowsDistanceAndDirection) {
    Effect("se/step.wav", 22050);
    ISetListen(1.0f, 0, 0, 0, 0, -1, 0, 0, 0, 1);
    Clock_Advance(10);
    struct Case {
        float x, y, z, scale;
        LONG volume;
        LONG pan;
    } cases[] = {
        {0, -10, 0, 1.0f, -223, 0},  // ahead: dist 10, level 2818
        {10, 0, 0, 1.0f, -223, -2400},  {-10, 0, 0, 1.0f, -223, 2400},
        {0, 0, 0, 1.0f, -202, 0},        // at the listener: level 2727
        {0, -1000, 0, 1.0f, -10000, 0},  // beyond 800: silent
        {0, -400, 0, 2.0f, -10000, 0},   // scaled to 800
    };
    for (const Case& c : cases) {
        // The last two cases show the distance scaled before the 800 cut-off: a scale of 2 turns
        // 400 into 800, and that is silent.
        int32_t ch = IPlaySEB("se\\step.wav", &c.x, &c.y, &c.z, 2, 1, c.scale);
        ASSERT_GE(ch, 0);
        DsBufferInfo info = Of(ch);
        EXPECT_EQ(info.volume, c.volume) << c.x << "," << c.y;
        EXPECT_EQ(info.pan, c.pan) << c.x << "," << c.y;
        IStopAllSE();
    }
    // Null coordinates count as the origin, through the queue and directly.
    int32_t ch = IPlaySEB("se\\step.wav", nullptr, nullptr, nullptr, 2, 1, 1.0f);
    ASSERT_GE(ch, 0);
    EXPECT_EQ(Of(ch).volume, -202);

    // Moving the effect or the listener recomputes level and pan.
    float x = 10, y = 0, z = 0;
    // ISetSEPos returns 1 on success. At x = 10 the pan matches the table's sideways case, -2400,
    // and null coordinates put it back at the origin with pan 0.
    EXPECT_EQ(ISetSEPos(ch, &x, &y, &z, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(Of(ch).pan, -2400);
    EXPECT_EQ(ISetSEPos(ch, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(Of(ch).pan, 0);
    ISetSEPos(ch, &x, &y, &z, nullptr, nullptr, nullptr);
    // ISetSEVolume sets the volume directly. It holds only until the next listener change: the
    // ISetListen below recomputes the volume from distance, which is 10 ahead again, giving -223.
    ISetSEVolume(ch, 0);
    EXPECT_EQ(Of(ch).volume, 0);
    ISetListen(1.0f, 0, 0, 0, 1, 0, 0, 0, 0, 1);  // now facing the effect
    Clock_Advance(10);
    EXPECT_EQ(Of(ch).pan, 0);
    EXPECT_EQ(Of(ch).volume, -223) << "the listener change overrides ISetSEVolume";
}

// The engine.wav stereo effect is folded to mono. 1000 frames at 22050 Hz become 2 bytes a frame,
// 44100 bytes a second and 2000 bytes. The buffer position is the listener plus half the offset,
// since the scale is 0.5. From the listener at (10,20,0) to the effect at (110,20,40) the offset
// is (100,0,40), halved to (50,0,20), which places it at (60,20,20).
TEST_F(Effects, HardwareThreeDFoldsStereoToItsFirstChannelAndPlacesTheBuffer) {
    std::vector<int16_t> pcm = Effect("se/engine.wav", 1000, 2);
    ISetListen(1.0f, 10, 20, 0, 0, -1, 0, 0, 0, 1);
    Clock_Advance(10);
    float x = 110, y = 20, z = 40;
    int32_t ch = IPlaySEB("se\\engine.wav", &x, &y, &z, 1, 0, 0.5f);
    ASSERT_GE(ch, 0);
    DsBufferInfo info = Of(ch);
    EXPECT_EQ(info.format.nChannels, 1);
    EXPECT_EQ(info.format.nBlockAlign, 2);
    EXPECT_EQ(info.format.nAvgBytesPerSec, 44100u);
    EXPECT_EQ(info.bytes, 2000u);
    EXPECT_EQ(info.params3d.vPosition.x, 60.0f);
    EXPECT_EQ(info.params3d.vPosition.y, 20.0f);
    EXPECT_EQ(info.params3d.vPosition.z, 20.0f);
    EXPECT_EQ(info.params3d.flMinDistance, 50.0f);
    EXPECT_EQ(info.params3d.flMaxDistance, 800.0f);
    EXPECT_EQ(info.params3d.dwInsideConeAngle, 360u);

    void* p1;
    void* p2;
    DWORD b1, b2;
    IDirectSoundBuffer8* b = g_engine.effects[ch].buffer;
    // Lock the whole 2000 bytes. Each held sample must equal the left sample pcm[2 * j] of the
    // same frame.
    ASSERT_EQ(b->Lock(0, 2000, &p1, &b1, &p2, &b2, 0), DS_OK);
    const int16_t* held = (const int16_t*)p1;
    size_t bad = 0;
    for (size_t j = 0; j < 1000; j++) bad += held[j] != pcm[2 * j];
    b->Unlock(p1, 0, p2, 0);
    EXPECT_EQ(bad, 0u);

    // Through the queue a null x still places the effect in 3D, at the origin.
    IPlaySE("se\\engine.wav", nullptr, nullptr, nullptr, 1, 0, 1.0f);
    Clock_Advance(10);
    DsBufferInfo queued = Of(ch + 1);
    EXPECT_EQ(queued.flags & DSBCAPS_CTRL3D, DSBCAPS_CTRL3D);
    EXPECT_EQ(queued.params3d.vPosition.x, 0.0f);
}

// Every buffer playing an effect reads the cache's samples (or their mono
// fold, made once): a start copies nothing, and the samples outlive the slot.
TEST_F(Effects, PlayingEffectsShareTheCachedSamplesAndKeepThemAfterTheSlotMovesOn) {
    // Channels 0 and 1 are plain looping starts; 2 and 3 are hardware 3D. Plain buffers point
    // straight at the cache slot's stereo data. The 3D ones point at a separate mono fold, and
    // both 3D buffers share that one fold.
    std::vector<int16_t> pcm = Effect("se/hum.wav", 2205, 2);
    float x = 10, y = 0, z = 0;
    ASSERT_EQ(IPlaySEB("se\\hum.wav", nullptr, nullptr, nullptr, 0, 1, 1.0f), 0);
    ASSERT_EQ(IPlaySEB("se\\hum.wav", nullptr, nullptr, nullptr, 0, 1, 1.0f), 1);
    ASSERT_EQ(IPlaySEB("se\\hum.wav", &x, &y, &z, 1, 1, 1.0f), 2);
    ASSERT_EQ(IPlaySEB("se\\hum.wav", &x, &y, &z, 1, 1, 1.0f), 3);
    // The reference keeps naming the same cache slot after its contents change, which the name
    // check below relies on.
    const EffectCacheSlot& slot = EffectCache_Slot(EffectCache_Lookup("se\\hum.wav"));
    EXPECT_EQ(Of(0).samples, slot.data);
    EXPECT_EQ(Of(1).samples, slot.data);
    EXPECT_NE(Of(2).samples, slot.data);
    EXPECT_EQ(Of(3).samples, Of(2).samples) << "one mono fold for both";

    // 48 other effects take every slot; the playing buffers still hold the samples.
    for (int i = 0; i < 48; i++) {
        std::string name = "se/o" + std::to_string(i) + ".wav";
        Effect(name, 100 + i);
        // Turns the written path "se/o.." into the backslash name that lookups take.
        name[2] = '\\';
        ASSERT_GE(EffectCache_Lookup(name.c_str()), 0);
    }
    EXPECT_STRNE(slot.name, "se\\hum.wav") << "hum's slot was taken";
    struct Case {
        int channel;
        size_t samples, stride;  // stereo as it is, or its left channel
    } cases[] = {{1, 2 * 2205, 1}, {3, 2205, 2}};
    for (const Case& c : cases) {
        void *p1, *p2;
        DWORD b1, b2;
        IDirectSoundBuffer8* b = g_engine.effects[c.channel].buffer;
        // DSBLOCK_ENTIREBUFFER returns the whole buffer in the first pointer. Its byte count must
        // be exactly the sample count times 2.
        ASSERT_EQ(b->Lock(0, 0, &p1, &b1, &p2, &b2, DSBLOCK_ENTIREBUFFER), DS_OK);
        ASSERT_EQ(b1, c.samples * 2);
        const int16_t* held = (const int16_t*)p1;
        size_t bad = 0;
        for (size_t j = 0; j < c.samples; j++) bad += held[j] != pcm[c.stride * j];
        b->Unlock(p1, 0, p2, 0);
        EXPECT_EQ(bad, 0u) << c.channel;
    }
    IStopAllSE();
}

// 400 bytes of 8-bit stereo are 200 frames. The even bytes, the left channel, run i % 97; every
// right byte is 200. A fold that took the right channel, or mixed the two, would fail the
// comparison with data[2 * j].
TEST_F(Effects, EightBitStereoFoldsToItsFirstChannelToo) {
    Bytes data;
    for (int i = 0; i < 400; i++) data.push_back((uint8_t)(i % 2 ? 200 : i % 97));
    WavHeader h = WavHeader_Make(2, 22050, 8, (uint32_t)data.size());
    Bytes image((uint8_t*)&h, (uint8_t*)&h + sizeof h);
    image.insert(image.end(), data.begin(), data.end());
    WriteBytes("se/tick.wav", image);
    float x = 1, y = 1, z = 1;
    int32_t ch = IPlaySEB("se\\tick.wav", &x, &y, &z, 1, 0, 1.0f);
    ASSERT_GE(ch, 0);
    void* p1;
    void* p2;
    DWORD b1, b2;
    ASSERT_EQ(g_engine.effects[ch].buffer->Lock(0, 200, &p1, &b1, &p2, &b2, 0), DS_OK);
    size_t bad = 0;
    for (size_t j = 0; j < 200; j++) bad += ((uint8_t*)p1)[j] != data[2 * j];
    g_engine.effects[ch].buffer->Unlock(p1, 0, p2, 0);
    EXPECT_EQ(bad, 0u);
}

// The patches use the canonical WAV header offsets: the format tag at 20, the byte rate at 28, the
// block align at 32 and the bits per sample at 34. Each refused start returns -1 and writes
// exactly one debug line naming the file and the reason.
TEST_F(Effects, StartsThatCannotPlaySayWhy) {
    Bytes floats = PcmWavImage(std::vector<int16_t>(300, 1), 1, 22050);
    floats[20] = 3;  // IEEE float samples
    floats[34] = 32;
    WriteBytes("se/float.wav", floats);
    WriteBytes("se/bad.wav", Bytes(20, 'x'));
    WriteBytes("se/forged.wam", Bytes(64, 'x'));  // enciphered under another name
    // Tag 6 with 8 bits, block align 1 and a byte rate of 22050 is an internally consistent A-law
    // header. It is refused for its tag alone.
    Bytes alaw = PcmWavImage(std::vector<int16_t>(300, 1), 1, 22050);
    alaw[20] = 6;  // A-law: 8-bit samples the device would play as PCM noise
    alaw[34] = 8;
    alaw[32] = 1;  // one byte a frame
    PutLe32(alaw.data() + 28, 22050);
    WriteBytes("se/alaw.wav", alaw);
    struct Case {
        const char* name;
        const char* reason;
    } cases[] = {
        {"se\\missing.wav", "no such file"},
        {"se\\bad.wav", "damaged header"},
        {"se\\forged.wam", "refused signature (the name does not match the file)"},
        {"se\\float.wav", "unsupported format (format tag 3, 32-bit, 1 channels, 22050 Hz)"},
        {"se\\alaw.wav", "unsupported format (format tag 6, 8-bit, 1 channels, 22050 Hz)"},
    };
    for (const Case& c : cases) {
        DebugOutput_StartCapture();
        EXPECT_EQ(IPlaySEB(c.name, nullptr, nullptr, nullptr, 0, 0, 1.0f), -1) << c.name;
        EXPECT_EQ(DebugOutput_StopCapture(), std::string("tonecore: cannot play ") + c.name + ": " + c.reason + "\n");
    }
}

// The cache holds 48 slots, filled in order 0 to 47. The 49th name evicts e0, the least recently
// used, into slot 0. Looking up e1 hits and refreshes it. So the next miss, e0 again, evicts slot
// 2, now the oldest.
TEST_F(Effects, TheCacheMatchesNamesWithoutCaseAndReplacesTheOldest) {
    for (int i = 0; i < 49; i++) Effect("se/e" + std::to_string(i) + ".wav", 100);
    for (int i = 0; i < 48; i++) ASSERT_EQ(EffectCache_Lookup(("se\\e" + std::to_string(i) + ".wav").c_str()), i);
    // e0 was used longest ago: the 49th effect takes its slot.
    EXPECT_EQ(EffectCache_Lookup("se\\e48.wav"), 0);
    EXPECT_EQ(EffectCache_Lookup("se\\e1.wav"), 1) << "still cached";
    EXPECT_EQ(EffectCache_Lookup("se\\e0.wav"), 2) << "a miss again, into the next oldest";

    Effect("se/Shot.wav", 100);
    int32_t a = EffectCache_Lookup("se\\Shot.wav");
    ASSERT_GE(a, 0);
    // Once the file is deleted, only a cache hit can answer. The upper-case lookup then proves
    // that names match regardless of case.
    std::remove("se/Shot.wav");  // a hit no longer needs the file
    EXPECT_EQ(EffectCache_Lookup("SE\\SHOT.WAV"), a);

    IRelease();
    ASSERT_EQ(IInit(TestWindow()), 1);
    // The file is gone, so -1 can only mean the cache lost its entry on IRelease.
    EXPECT_EQ(EffectCache_Lookup("se\\shot.wav"), -1) << "IRelease empties the cache";
}

// There are 24 effect channels, given out from 0. The 25th direct start returns -1, and the 25th
// queued start creates no buffer.
TEST_F(Effects, ATwentyFifthEffectIsDroppedAndStopsReachOnlyTwelveChannels) {
    Effect("se/loop.wav", 2205);
    for (int i = 0; i < 24; i++) ASSERT_EQ(IPlaySEB("se\\loop.wav", nullptr, nullptr, nullptr, 0, 1, 1.0f), i);
    EXPECT_EQ(IPlaySEB("se\\loop.wav", nullptr, nullptr, nullptr, 0, 1, 1.0f), -1);
    IPlaySE("se\\loop.wav", nullptr, nullptr, nullptr, 0, 1, 1.0f);
    Clock_Advance(10);
    EXPECT_EQ(DsInspect_CreatedCount(), 24) << "the queued one was dropped";

    // IStopSE on channel 12 returns 0 and leaves it busy, while channel 3 stops and is freed. The
    // next start takes channel 3, the lowest free one.
    EXPECT_EQ(IStopSE(12), 0);
    EXPECT_EQ(g_engine.effects[12].Busy(), 1);
    EXPECT_EQ(IStopSE(3), 1);
    EXPECT_EQ(g_engine.effects[3].Busy(), 0);
    EXPECT_EQ(IPlaySEB("se\\loop.wav", nullptr, nullptr, nullptr, 0, 0, 1.0f), 3) << "the freed channel";
    // IStopAllSE returns 0 here, yet afterward every one of the 24 channels is idle.
    EXPECT_EQ(IStopAllSE(), 0);
    for (SoundChannel& c : g_engine.effects) EXPECT_EQ(c.Busy(), 0);
}

// 2205 frames at 22050 Hz last 100 ms. After 150 ms of clock the one-shot channel is no longer
// busy, so it freed itself.
TEST_F(Effects, AOneShotEffectFreesItsChannelWhenItEnds) {
    std::vector<int16_t> pcm = Effect("se/blip.wav", 2205);  // 0.1 s at 22050 Hz
    AudioOutput_StartCapture();
    ASSERT_EQ(IPlaySEB("se\\blip.wav", nullptr, nullptr, nullptr, 0, 0, 1.0f), 0);
    EXPECT_EQ(g_engine.effects[0].Busy(), 1);
    Clock_Advance(150);
    EXPECT_EQ(g_engine.effects[0].Busy(), 0);
    size_t n = 0;
    const int16_t* out = AudioOutput_Captured(&n);
    double energy = 0;
    // The captured output is interleaved stereo, with n counting frames, so out[2 * i] is the left
    // sample of each frame.
    for (size_t i = 0; i < n; i++) energy += std::abs(out[2 * i]);
    EXPECT_GT(energy, 0.0) << "the effect was heard";
    AudioOutput_StopCapture();
}

TEST_F(Effects, EncipheredEffectsLoadTheirDataChunkAndBadOnesAreRefused) {
    std::vector<int16_t> pcm = TestMusic(500, 9);
    pcm.resize(500);
    Bytes plain = PcmWavImage(pcm, 1, 22050);
    // Sealing records the check values of the plain image, then runs DecipherSound over it with
    // the key. The key is the upper-case base name, "HIT" for hit.sem. It appends a 12-byte
    // trailer: 4 zero bytes, the sum, then the second value. The lookup must return the original
    // 1000 data bytes, 500 16-bit samples.
    auto seal = [](Bytes image, const char* base) {
        int32_t sum, xr;
        Cipher_CheckValues(image.data(), (int32_t)image.size(), &sum, &xr);
        char key[64];
        std::snprintf(key, sizeof key, "%s", base);
        DecipherSound(image.data(), (int32_t)image.size(), key, 0, 0);
        uint8_t trailer[12] = {};
        PutLe32(trailer + 4, (uint32_t)sum);
        PutLe32(trailer + 8, (uint32_t)xr);
        image.insert(image.end(), trailer, trailer + 12);
        return image;
    };
    WriteBytes("se/hit.sem", seal(plain, "HIT"));
    int32_t slot = EffectCache_Lookup("se\\hit.sem");
    ASSERT_GE(slot, 0);
    const EffectCacheSlot& s = EffectCache_Slot(slot);
    EXPECT_EQ(s.header.dataLength, 1000u);
    EXPECT_EQ(std::memcmp(s.data, pcm.data(), 1000), 0);

    // Sealed under another name, too short for a trailer, or larger than the scratch buffer.
    WriteBytes("se/other.sem", seal(plain, "HIT"));
    EXPECT_EQ(EffectCache_Lookup("se\\other.sem"), -1);
    WriteBytes("se/tiny.sem", Bytes(11, 0));
    EXPECT_EQ(EffectCache_Lookup("se\\tiny.sem"), -1);
    Bytes big = PcmWavImage(std::vector<int16_t>(kCipherScratchBytes / 2, 1), 1, 22050);
    WriteBytes("se/big.sem", seal(big, "BIG"));
    EXPECT_EQ(EffectCache_Lookup("se\\big.sem"), -1);

    // A format no source plays is refused here too, for the same reason.
    Bytes alaw = plain;
    alaw[20] = 6;  // A-law
    alaw[34] = 8;
    alaw[32] = 1;  // one byte a frame
    PutLe32(alaw.data() + 28, 22050);
    WriteBytes("se/alaw.sem", seal(alaw, "ALAW"));
    // The sealed A-law file passes the cipher check. It is still refused with the same format
    // message that a plain .wav gets.
    DebugOutput_StartCapture();
    EXPECT_EQ(IPlaySEB("se\\alaw.sem", nullptr, nullptr, nullptr, 0, 0, 1.0f), -1);
    EXPECT_EQ(DebugOutput_StopCapture(),
              "tonecore: cannot play se\\alaw.sem: unsupported format (format tag 6, 8-bit, 1 channels, 22050 Hz)\n");
}

// Offset 40 is the data chunk size in a canonical 44-byte header. The claims of 4000 bytes,
// 100000000 bytes and 0xFFFFFFF0 (which wraps when added to an offset) are each cut to the 2000
// bytes that follow the header. The device buffer is cut the same way.
TEST_F(Effects, LengthsClaimedByHeadersAreCutToWhatTheFileHolds) {
    std::vector<int16_t> pcm(1000, 1234);
    struct Case {
        const char* name;
        uint32_t claim;
    } cases[] = {{"se\\twice.wav", 4000}, {"se\\huge.wav", 100000000}, {"se\\wraps.wav", 0xFFFFFFF0u}};
    for (const Case& c : cases) {
        Bytes image = PcmWavImage(pcm, 1, 22050);
        PutLe32(image.data() + 40, c.claim);
        std::string path = c.name;
        // Turns the backslash name into the path the file is written to.
        path[2] = '/';
        WriteBytes(path, image);
        int32_t slot = EffectCache_Lookup(c.name);
        ASSERT_GE(slot, 0) << c.name;
        const EffectCacheSlot& s = EffectCache_Slot(slot);
        EXPECT_EQ(s.header.dataLength, 2000u) << c.name;
        EXPECT_EQ(std::memcmp(s.data, pcm.data(), 2000), 0) << c.name;
        int32_t ch = IPlaySEB(c.name, nullptr, nullptr, nullptr, 0, 0, 1.0f);
        ASSERT_GE(ch, 0) << c.name;
        EXPECT_EQ(Of(ch).bytes, 2000u) << "the device buffer holds the real data only";
        IStopAllSE();
    }
}

// Each of these refused starts returns -1: a missing file, a failed cipher check, a 10-byte
// header, an unplayable kind and a 300-character name.
TEST_F(Effects, AnEffectThatCannotStartIsRefusedAndLeavesItsChannelFree) {
    Effect("se/ok.wav", 2205);
    WriteBytes("se/bad.sem", Bytes(100, 7));   // fails its cipher check
    WriteBytes("se/float.wav", Bytes(10, 0));  // no header
    WriteBytes("se/x.mp3", Bytes(400, 1));     // a kind without its decoder
    std::string longName = "se\\" + std::string(300, 'a') + ".wav";
    for (const char* name : {"se\\missing.wav", "se\\bad.sem", "se\\float.wav", "se\\x.mp3", longName.c_str()})
        EXPECT_EQ(IPlaySEB(name, nullptr, nullptr, nullptr, 0, 0, 1.0f), -1) << name;
    // The next secondary buffer creation is made to fail. The start after it still gets channel 0,
    // so the failed start did not leave channel 0 busy.
    DsTest_FailNext(DS_FAIL_SECONDARY_BUFFER);
    EXPECT_EQ(IPlaySEB("se\\ok.wav", nullptr, nullptr, nullptr, 0, 0, 1.0f), -1);
    EXPECT_EQ(IPlaySEB("se\\ok.wav", nullptr, nullptr, nullptr, 0, 0, 1.0f), 0) << "the first channel was left free";
}

// While the timer is stalled, the four queued starts wait together. On release, the three
// spellings of a.wav start once, so only two buffers are created and two of the first three
// channels are busy.
TEST_F(Effects, RepeatedQueuedEffectsStartOnce) {
    Effect("se/a.wav", 2205);
    Effect("se/b.wav", 2205);
    Timer_SetStalled(true);
    for (const char* n : {"se\\a.wav", "se\\b.wav", "SE\\A.WAV", "se\\a.wav"})
        IPlaySE(n, nullptr, nullptr, nullptr, 0, 1, 1.0f);
    Timer_SetStalled(false);
    Clock_Advance(10);
    EXPECT_EQ(DsInspect_CreatedCount(), 2);
    EXPECT_EQ(g_engine.effects[0].Busy() + g_engine.effects[1].Busy() + g_engine.effects[2].Busy(), 2);
}

TEST_F(Effects, WildPositionsAreSilentInSoftware3DAndHarmNothingElse) {
    Effect("se/step.wav", 22050);
    const float nan = std::nanf(""), inf = INFINITY;
    const float wild[] = {nan, inf, -inf, 1e30f, -1e30f};
    AudioOutput_StartCapture();
    // heard sums the absolute sample values from frame `from` onward. Marking n just before a
    // clock advance measures only the output that advance produced.
    auto heard = [](size_t from) {
        size_t n = 0;
        const int16_t* out = AudioOutput_Captured(&n);
        uint64_t energy = 0;
        for (size_t i = 2 * from; i < 2 * n; i++) energy += (uint64_t)std::abs((int)out[i]);
        return energy;
    };
    size_t n = 0;
    for (float w : wild) {
        // Software 3D alone: an effect infinitely far, or nowhere, is silent.
        float x = w, y = 10, z = 0;
        // A wild x under software 3D must render nothing. Moving it with the wild value in every
        // position argument, and in the three after them, must not make it audible.
        int32_t ch = IPlaySEB("se\\step.wav", &x, &y, &z, 2, 0, 1.0f);
        ASSERT_GE(ch, 0);
        ISetSEPos(ch, &y, &x, &w, &w, &w, &w);
        AudioOutput_Captured(&n);
        Clock_Advance(20);
        EXPECT_EQ(heard(n), 0u) << w;
        // Beside a hardware 3D one and a wild listener, a plain effect sounds.
        ASSERT_GE(IPlaySEB("se\\step.wav", &x, &y, &z, 1, 0, 1.0f), 0);
        // The hardware 3D start with wild coordinates and a wild listener must not silence the
        // plain effect started next. Any energy in this window proves the output still sounds.
        ISetListen(w, w, 0, 0, w, 1, 0, 0, 0, w);
        ASSERT_GE(IPlaySEB("se\\step.wav", nullptr, nullptr, nullptr, 0, 0, 1.0f), 0);
        AudioOutput_Captured(&n);
        Clock_Advance(20);
        EXPECT_GT(heard(n), 0u) << w;
        IStopAllSE();
    }
    AudioOutput_StopCapture();
}

// Every kind the music path plays is cached as the same PCM when played as
// an effect: the source's stream from position 44, nothing of the file's own
// bytes, no silence where music sounds. (The ADPCM stream gets a name that
// does not end in m, which effects take as enciphered.)
TEST_F(Effects, EveryKindPlaysAsAnEffectWhatItPlaysAsMusic) {
    // The input is 30000 stereo frames at 44100 Hz. The three tool runs make a block-encoded copy,
    // a streamed copy and a signed copy of the block file.
    WriteBytes("in.wav", PcmWavImage(TestMusic(30000, 3), 2, 44100));
    std::string text;
    for (const char* command :
         {"toneenc block in.wav se/a.dec", "toneenc stream in.wav se/a.adp", "toneseal sign se/a.dec se/b.dc2"}) {
        std::filesystem::create_directories("se");
        ASSERT_EQ(RunCommand(ToolPath("") + command, &text), 0) << command << ": " << text;
    }
    WriteBytes("se/a.wav", ReadBytes("in.wav"));
    WriteBytes("se/a.mp3", ReadBytes(std::string(TONE_FIXTURES) + "/mpeg/fx_l3.mp3"));
    MakeOgg("se/a.ogg", 30000, 2, 44100);
    for (const char* name : {"se\\a.wav", "se\\a.dec", "se\\b.dc2", "se\\a.adp", "se\\a.mp3", "se\\a.ogg"}) {
        SoundSource music = {};
        ASSERT_EQ(music.Open(name), 1) << name;
        // Read as a BGM slot reads, a second at a time, until the audio ends.
        Bytes expected, piece(176400);
        music.Seek(44);
        for (uint32_t got = (uint32_t)piece.size(); got == piece.size();) {
            got = music.Read(piece.data(), (uint32_t)piece.size());
            expected.insert(expected.end(), piece.begin(), piece.begin() + got);
        }
        music.Close();
        ASSERT_GT(expected.size(), 10000u) << name;

        int32_t ch = IPlaySEB(name, nullptr, nullptr, nullptr, 0, 0, 1.0f);
        ASSERT_GE(ch, 0) << name;
        void *p1, *p2;
        DWORD b1, b2;
        IDirectSoundBuffer8* b = g_engine.effects[ch].buffer;
        ASSERT_EQ(b->Lock(0, 0, &p1, &b1, &p2, &b2, DSBLOCK_ENTIREBUFFER), DS_OK);
        Bytes played((uint8_t*)p1, (uint8_t*)p1 + b1);
        b->Unlock(p1, 0, p2, 0);
        // The buffer must begin with samples, not the file's RIFF header. It must match the music
        // stream in size and in every byte.
        EXPECT_NE(memcmp(played.data(), "RIFF", 4), 0) << name;
        ASSERT_EQ(played.size(), expected.size()) << name;
        EXPECT_TRUE(played == expected) << name;
        IStopAllSE();
    }
}

// A restarted engine starts with the listener a fresh one has, as the new
// device does: a hardware 3D effect lands where it would after a first IInit.
TEST_F(Effects, ARestartForgetsTheListener) {
    // Each run sets the listener to x = 10, then restarts the engine. The effect at x = 20 with
    // scale 0.5 lands at 10, half the offset from a listener at the origin. A remembered listener
    // would have put it at 10 + (20 - 10) * 0.5 = 15.
    Effect("se/engine.wav", 1000);
    float x = 20, y = 0, z = 0;
    float placed[2];
    for (int run = 0; run < 2; run++) {
        ISetListen(1.0f, 10, 0, 0, 0, -1, 0, 0, 0, 1);
        Clock_Advance(10);
        ASSERT_EQ(IRelease(), 1);
        ASSERT_EQ(IInit(TestWindow()), 1);
        int32_t ch = IPlaySEB("se\\engine.wav", &x, &y, &z, 1, 0, 0.5f);
        ASSERT_GE(ch, 0);
        placed[run] = Of(ch).params3d.vPosition.x;
    }
    EXPECT_EQ(placed[0], 10.0f) << "the listener at the origin, the offset halved";
    EXPECT_EQ(placed[1], placed[0]);
}
