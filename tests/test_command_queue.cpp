// The command ring and the timer tick, on the virtual clock.
#include <string>

#include "engine_fixture.h"
#include "sound_test_util.h"

// Fixture for the queue tests: each test starts with the engine initialised on the test window,
// and the virtual clock drives the timer tick that carries out queued commands.
class Queue : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // ASSERT in SetUp ends the test at once if init fails, so no test body runs without an
        // engine.
        ASSERT_EQ(IInit(TestWindow()), 1);
    }
    // Pending records left by the ticks so far.
    void Tick10() { Clock_Advance(10); }
};

// What a queued call asks for is what plays once the tick has carried it out:
// start, loop and end frames, the fade's length, the effect's kind, position,
// scale and looping.
TEST_F(Queue, QueuedCallsPlayWhatTheirArgumentsAsk) {
    ScratchDir dir;
    CountingPiece("bgm/count.wav", 44100);
    AudioOutput_StartCapture();
    // -1 means the call was queued. The arguments ask for slot 1 to start at frame 10000, loop
    // back to 20000 and end before 30000, with looping on.
    EXPECT_EQ(IPlay(1, "bgm\\count.wav", 10000, 20000, 30000, 1), -1);
    EXPECT_EQ(g_engine.bgm[1].streaming, 0) << "nothing starts before the tick";
    // 600 ms at 44100 Hz is about 26460 frames. Playing 10000 to 29999 takes 20000 of them, and
    // the remaining ~6000 fit after one wrap, so exactly one wrap is expected.
    Clock_Advance(600);
    size_t n = 0;
    const int16_t* out = AudioOutput_Captured(&n);
    std::vector<int32_t> heard;
    for (size_t i = 0; i < n; i++) {
        // Each captured stereo frame carries the counting piece's frame number across its two
        // channels. The leading silence before the first frame heard is skipped.
        int32_t frame = (uint16_t)out[2 * i] | out[2 * i + 1] << 15;
        if (frame != 0 || !heard.empty()) heard.push_back(frame);  // from the first frame heard
    }
    AudioOutput_StopCapture();
    // 21000 frames is enough to pass frame 29999 and reach the wrap.
    ASSERT_GT(heard.size(), 20000u + 1000u);
    EXPECT_EQ(heard[0], 10000) << "the start frame";
    int wraps = 0;
    for (size_t i = 1; i < heard.size(); i++) {
        ASSERT_LT(heard[i], 30000) << "the end frame is never heard";
        if (heard[i] != heard[i - 1] + 1) {
            EXPECT_EQ(heard[i - 1], 29999) << i;
            EXPECT_EQ(heard[i], 20000) << "the loop start, at " << i;
            wraps++;
        }
    }
    EXPECT_EQ(wraps, 1);
    IPlayStop(1);

    // A queued fade of 750 ms reaches full level at 750 ms, not at the 1000 ms
    // of a plain fade.
    EXPECT_EQ(IPlayFadeEx(0, "bgm\\count.wav", 0, 0, -1, 1, 750), -1);
    // The first tick starts the fade, so this volume is its attenuated starting level, below 0.
    Clock_Advance(10);
    DsBufferInfo info = {};
    ASSERT_TRUE(DsInspect_Of(g_engine.bgm[0].buffer, &info));
    const LONG start = info.volume;
    // At 380 ms the fade is about halfway, so the level has risen but is not yet full.
    Clock_Advance(370);
    ASSERT_TRUE(DsInspect_Of(g_engine.bgm[0].buffer, &info));
    EXPECT_GT(info.volume, start);
    EXPECT_LT(info.volume, 0);
    // At 760 ms, 750 ms of fade have passed, so the level is 0, which is full.
    Clock_Advance(380);
    ASSERT_TRUE(DsInspect_Of(g_engine.bgm[0].buffer, &info));
    EXPECT_EQ(info.volume, 0);

    // A hardware 3D effect placed at the scaled offset from the listener (at
    // the origin), and a looping plain one.
    WriteBytes("se/c.wav", PcmWavImage(TestMusic(2000), 1, 22050));
    WriteBytes("se/d.wav", PcmWavImage(TestMusic(2000), 1, 22050));
    float x = 1.5f, y = -2.0f, z = 3.25f;
    // A scale of 0.5 halves the position: 1.5 becomes 0.75, -2 becomes -1, and 3.25 becomes 1.625.
    EXPECT_EQ(IPlaySE("se\\c.wav", &x, &y, &z, TONE_EFFECT_HARDWARE_3D, 0, 0.5f), -1);
    EXPECT_EQ(IPlaySE("se\\d.wav", &x, &y, &z, TONE_EFFECT_PLAIN, 1, 1.0f), -1);
    Clock_Advance(10);
    ASSERT_TRUE(DsInspect_Of(g_engine.effects[0].buffer, &info));
    EXPECT_EQ(info.flags & DSBCAPS_CTRL3D, DSBCAPS_CTRL3D);
    EXPECT_EQ(info.params3d.vPosition.x, 0.75f);
    EXPECT_EQ(info.params3d.vPosition.y, -1.0f);
    EXPECT_EQ(info.params3d.vPosition.z, 1.625f);
    EXPECT_EQ(info.playFlags & DSBPLAY_LOOPING, 0u);
    ASSERT_TRUE(DsInspect_Of(g_engine.effects[1].buffer, &info));
    EXPECT_EQ(info.flags & DSBCAPS_CTRL3D, 0u);
    EXPECT_EQ(info.playFlags & DSBPLAY_LOOPING, (DWORD)DSBPLAY_LOOPING);
}

TEST_F(Queue, NamesMustFitTheirFieldAndNullNamesAreRefused) {
    // A name of 255 characters fits the field; 256 does not.
    std::string fits(255, 'a'), tooLong(256, 'a');
    EXPECT_EQ(IPlay(0, fits.c_str(), 0, 0, -1, 0), -1);
    EXPECT_EQ(IPlay(0, tooLong.c_str(), 0, 0, -1, 0), 0);
    EXPECT_EQ(IPlay(0, nullptr, 0, 0, -1, 0), 0);
    EXPECT_EQ(IPlaySE(tooLong.c_str(), nullptr, nullptr, nullptr, 0, 0, 1.0f), -1);
    EXPECT_EQ(IPlaySE(nullptr, nullptr, nullptr, nullptr, 0, 0, 1.0f), -1);
    // Only the fitting IPlay is pending. IPlaySE returns -1 even for the names it refuses, but it
    // queues neither of them.
    EXPECT_EQ(Queue_Pending(), 1);
    Tick10();
    ASSERT_EQ(CarriedCommands().size(), 1u);
    EXPECT_EQ(CarriedCommands()[0].name, fits) << "the longest name arrives whole";
}

TEST_F(Queue, AFullRingRefusesNewCommandsAndKeepsThePendingOnes) {
    // With the timer stalled nothing drains, so the ring fills up.
    Timer_SetStalled(true);
    int taken = 0;
    for (int i = 0; i < 300; i++) {
        std::string name = "m" + std::to_string(i);
        if (IPlay(i & 1, name.c_str(), i, 0, -1, 0) == -1) taken++;
    }
    // Of 300 calls, 255 are accepted. The later calls are refused and leave the pending records in
    // place.
    EXPECT_EQ(taken, 255);
    EXPECT_EQ(Queue_Pending(), 255);

    Timer_SetStalled(false);
    Tick10();
    ASSERT_EQ(CarriedCommands().size(), 255u);
    for (int i = 0; i < 255; i++) EXPECT_EQ(CarriedCommands()[i].name, "m" + std::to_string(i));
    // Once the tick has drained the ring, new commands are accepted again.
    EXPECT_EQ(IPlay(0, "again", 0, 0, -1, 0), -1);
}

TEST_F(Queue, RepeatedEffectsInOneBatchStartOnceIgnoringCase) {
    Timer_SetStalled(true);
    // Within one batch, "A.WAV" and the second "a.wav" match the first "a.wav" ignoring case, so
    // only the first is carried out.
    for (const char* name : {"a.wav", "b.wav", "A.WAV", "a.wav"}) IPlaySE(name, nullptr, nullptr, nullptr, 0, 0, 1.0f);
    Timer_SetStalled(false);
    Tick10();
    ASSERT_EQ(CarriedCommands().size(), 2u);
    EXPECT_EQ(CarriedCommands()[0].name, "a.wav");
    EXPECT_EQ(CarriedCommands()[1].name, "b.wav");

    // The same effect in the next tick starts again.
    IPlaySE("a.wav", nullptr, nullptr, nullptr, 0, 0, 1.0f);
    Tick10();
    EXPECT_EQ(CarriedCommands().size(), 3u);
}

TEST_F(Queue, ABatchThatWrapsIsTakenInRingOrderWithItsDuplicates) {
    // Move the head to 253 with commands the tick carries out at once.
    for (int i = 0; i < 253; i++) IPlay(0, "filler", 0, 0, -1, 0);
    Tick10();
    CarriedCommands().clear();

    Timer_SetStalled(true);
    // The five records take slots 253, 254, 255, 0 and 1, so the batch wraps past the end of the
    // ring.
    for (const char* name : {"x.wav", "y.wav", "X.wav", "z.wav", "Y.WAV"})
        IPlaySE(name, nullptr, nullptr, nullptr, 0, 0, 1.0f);
    EXPECT_EQ(Queue_Record(253).command, QueuedPlaySE);
    EXPECT_EQ(Queue_Record(1).command, QueuedPlaySE);
    Timer_SetStalled(false);
    Tick10();
    // "X.wav" and "Y.WAV" are dropped as case-insensitive duplicates of earlier records in the
    // batch.
    ASSERT_EQ(CarriedCommands().size(), 3u);
    EXPECT_EQ(CarriedCommands()[0].name, "x.wav");
    EXPECT_EQ(CarriedCommands()[1].name, "y.wav");
    EXPECT_EQ(CarriedCommands()[2].name, "z.wav");
    EXPECT_EQ(Queue_Pending(), 0);
}

TEST_F(Queue, OnlyNonLoopingEffectsAndListenerChangesExpireAfterAStall) {
    Timer_SetStalled(true);
    IPlaySE("once.wav", nullptr, nullptr, nullptr, 0, 0, 1.0f);
    IPlaySE("loop.wav", nullptr, nullptr, nullptr, 0, 1, 1.0f);
    ISetListen(1, 0, 0, 0, 0, 1, 0, 0, 0, 1);
    IPlay(0, "music.wav", 0, 0, -1, 1);
    // A 2000 ms stall is older than the 1000 ms limit. The non-looping effect and the listener
    // change expire, while the looping effect and the music still run.
    Clock_Advance(2000);
    Timer_SetStalled(false);
    Tick10();
    ASSERT_EQ(CarriedCommands().size(), 2u);
    EXPECT_EQ(CarriedCommands()[0].name, "loop.wav");
    EXPECT_EQ(CarriedCommands()[1].name, "music.wav");

    // Up to 1000 ms of waiting is fine.
    Timer_SetStalled(true);
    IPlaySE("late.wav", nullptr, nullptr, nullptr, 0, 0, 1.0f);
    // 995 ms stalled plus the 5 ms before the tick makes the record 1000 ms old, and it still
    // runs.
    Clock_Advance(995);
    Timer_SetStalled(false);
    Clock_Advance(5);
    EXPECT_EQ(CarriedCommands().back().name, "late.wav");
}

// Expiry counts the age of a record, so stamps taken in the first second of
// the tick count or just before its 32-bit wrap still run.
class QueueNearWrap : public Queue {
protected:
    // Empty on purpose: each loop iteration starts the clock and initialises the engine itself.
    void SetUp() override {}
};

TEST_F(QueueNearWrap, FreshRecordsDoNotExpireAroundTheWrapOrAtStartUp) {
    // 0xFFFFFF00 and 0xFFFFFFF8 lie 256 ms and 8 ms before the 32-bit wrap, so the 310 ms that
    // follow cross it. 0 and 300 fall in the first second.
    for (DWORD start : {0xFFFFFF00u, 0xFFFFFFF8u, 0u, 300u}) {
        StartClock(start);
        ASSERT_EQ(IInit(TestWindow()), 1) << start;
        Timer_SetStalled(true);
        IPlaySE("fresh.wav", nullptr, nullptr, nullptr, 0, 0, 1.0f);
        Clock_Advance(300);
        Timer_SetStalled(false);
        Clock_Advance(10);
        ASSERT_EQ(CarriedCommands().size(), 1u) << start;
        // Release and close the output so the next start value begins with a fresh engine.
        IRelease();
        AudioOutput_Close();
    }
}

// The first IPlay, the listener change and the effect run in queue order. The second IPlay of the
// same slot 0 runs last.
TEST_F(Queue, CommandsRunOldestFirstAndALaterStartOfASlotComesAfter) {
    Timer_SetStalled(true);
    IPlay(0, "first.wav", 0, 0, -1, 0);
    ISetListen(1, 5, 0, 0, 0, 1, 0, 0, 0, 1);
    IPlaySE("fx.wav", nullptr, nullptr, nullptr, 0, 0, 1.0f);
    IPlay(0, "second.wav", 0, 0, -1, 0);
    Timer_SetStalled(false);
    Tick10();
    ASSERT_EQ(CarriedCommands().size(), 4u);
    EXPECT_EQ(CarriedCommands()[0].name, "first.wav");
    EXPECT_EQ(CarriedCommands()[1].command, QueuedSetListen);
    EXPECT_EQ(CarriedCommands()[2].name, "fx.wav");
    EXPECT_EQ(CarriedCommands()[3].name, "second.wav");
    // The listener reached the device before the effect was started.
    DS3DLISTENER l;
    // The device already holds the new listener position, so the effect started after it.
    ASSERT_TRUE(DsInspect_Listener(&l));
    EXPECT_EQ(l.vPosition.x, 5.0f);
    EXPECT_EQ(g_engine.listenerPosition[0], 5.0f);
}

TEST_F(Queue, ListenerChangesRepairAZeroFrontAndAZeroTop) {
    // The arguments are rolloff 0.5, position (1,2,3), an all-zero front and a top of (0.25, 0.5,
    // 0).
    ISetListen(0.5f, 1, 2, 3, 0, 0, 0, 0.25f, 0.5f, 0);
    Tick10();
    DS3DLISTENER l;
    ASSERT_TRUE(DsInspect_Listener(&l));
    // The zero front becomes (0, -1, ...). The top keeps its x and y, and its zero z becomes -1.
    EXPECT_EQ(l.vOrientFront.x, 0.0f);
    EXPECT_EQ(l.vOrientFront.y, -1.0f);
    EXPECT_EQ(l.vOrientTop.x, 0.25f);
    EXPECT_EQ(l.vOrientTop.y, 0.5f);
    EXPECT_EQ(l.vOrientTop.z, -1.0f);
    EXPECT_FLOAT_EQ(l.flRolloffFactor, 0.5f);
    EXPECT_EQ(g_engine.listenerFront[1], -1.0f);
}

TEST_F(Queue, ReleaseStopsTheTick) {
    // IRelease returns 1, and after it advancing the clock carries out no further commands.
    EXPECT_EQ(IRelease(), 1);
    size_t seen = CarriedCommands().size();
    Clock_Advance(100);
    EXPECT_EQ(CarriedCommands().size(), seen) << "no tick runs after IRelease";
}
