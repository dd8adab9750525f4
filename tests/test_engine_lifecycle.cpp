// Start and stop of the engine, its status exports, and refusals.
#include <cmath>

#include "common/image_memory.h"
#include "common/tracked_alloc.h"
#include "engine_fixture.h"
#include "sound_test_util.h"

using Lifecycle = EngineTest;

// IInit with a window is expected to return 1 and build exactly one device in exclusive mode on
// that window, a playing 44100 Hz stereo primary buffer, a listener, and one timer. A second IInit
// returns 0 and adds nothing.
TEST_F(Lifecycle, InitMakesDeviceListenerLocksAndTimerOnce) {
    ASSERT_EQ(IInit(TestWindow()), 1);
    EXPECT_EQ(DsInspect_DeviceCount(), 1);
    EXPECT_EQ(DsInspect_CooperativeWindow(), TestWindow());
    EXPECT_EQ(DsInspect_CooperativeLevel(), DSSCL_EXCLUSIVE);
    ASSERT_GE(DsInspect_BufferCount(), 1);
    DsBufferInfo primary;
    // The test takes buffer 0 to be the primary buffer, so the primary buffer must be the first
    // one made.
    ASSERT_TRUE(DsInspect_Buffer(0, &primary));
    EXPECT_TRUE(primary.primary);
    EXPECT_EQ(primary.flags, 0x11u);
    EXPECT_EQ(primary.format.nSamplesPerSec, 44100u);
    EXPECT_EQ(primary.format.nChannels, 2);
    EXPECT_TRUE(primary.status & DSBSTATUS_PLAYING);

    DS3DLISTENER l;
    ASSERT_TRUE(DsInspect_Listener(&l));
    EXPECT_EQ(l.vOrientFront.y, -1.0f);
    EXPECT_EQ(l.vOrientTop.z, 1.0f);
    // The rolloff and doppler factors use EXPECT_FLOAT_EQ because 0.2 has no exact binary value.
    // The orientation components -1 and 1 are exact, so plain EXPECT_EQ is enough for them.
    EXPECT_FLOAT_EQ(l.flRolloffFactor, 0.2f);
    EXPECT_FLOAT_EQ(l.flDopplerFactor, 1.0f);

    // Both counts must be 1: init starts one timer and opens one timer period. Release must close
    // both (see the next test).
    EXPECT_EQ(Timer_LiveCount(), 1);
    EXPECT_EQ(Timer_OpenPeriods(), 1);
    EXPECT_EQ(IReset(), 1);
    // Once the engine has started, ITimeGetTime reads the same clock as GetTickCount. Before start
    // and after release it returns 0.
    EXPECT_EQ(ITimeGetTime(), GetTickCount());

    // Every channel shares the device channel's device and primary buffer.
    for (SoundChannel& c : g_engine.effects) {
        // Every effect channel holds the device channel's device pointer, and both borrowed flags
        // are set on each of them.
        EXPECT_EQ(c.device, g_engine.deviceChannel.device);
        EXPECT_TRUE(c.deviceBorrowed && c.primaryBorrowed);
    }

    // A second start changes nothing.
    EXPECT_EQ(IInit(TestWindow()), 0);
    // The refused second start leaves the device and timer counts at 1.
    EXPECT_EQ(DsInspect_DeviceCount(), 1);
    EXPECT_EQ(Timer_LiveCount(), 1);
}

// IRelease is expected to return 1 and undo everything IInit made. A second IRelease returns 0,
// and a fresh IInit then succeeds.
TEST_F(Lifecycle, ReleaseUndoesInitAndTheEngineStartsAgain) {
    ASSERT_EQ(IInit(TestWindow()), 1);
    // Capture starts just before IRelease, so only the release's own output is compared.
    DebugOutput_StartCapture();
    EXPECT_EQ(IRelease(), 1);
    // The device's remaining reference count, as a bare decimal number.
    EXPECT_EQ(DebugOutput_StopCapture(), "0");
    EXPECT_EQ(DsInspect_DeviceCount(), 0);
    EXPECT_EQ(Timer_LiveCount(), 0);
    EXPECT_EQ(Timer_OpenPeriods(), 0);
    // Clearing the window is what lets the later IInit succeed, because a stored window makes
    // IInit refuse (see the failed-start test).
    EXPECT_EQ(g_engine.window, nullptr);
    EXPECT_EQ(ITimeGetTime(), 0u);
    EXPECT_EQ(IRelease(), 0);

    ASSERT_EQ(IInit(TestWindow()), 1);
    // The test clock moves 30 ms before IReset, so reset is checked on a restarted engine whose
    // time has moved on.
    Clock_Advance(30);
    EXPECT_EQ(IReset(), 1);
}

// IInit(nullptr) returns 0, creates no device, and IReset still refuses.
TEST_F(Lifecycle, ANullWindowIsRefusedByTheDeviceAndLeavesNothingBehind) {
    EXPECT_EQ(IInit(nullptr), 0);
    EXPECT_EQ(DsInspect_DeviceCount(), 0);
    EXPECT_EQ(IReset(), 0);
    // A null window is no stored window: a later start with a real one works.
    EXPECT_EQ(IInit(TestWindow()), 1);
}

// Each failure point is tried in turn. IInit fails and releases what it made, but keeps the
// window. That stored window then blocks every later IInit, and IRelease has nothing to release.
TEST_F(Lifecycle, AFailedDeviceStartKeepsTheWindowAndRefusesLaterStarts) {
    struct Case {
        DsFailPoint point;
    } cases[] = {{DS_FAIL_CREATE_DEVICE}, {DS_FAIL_COOPERATIVE_LEVEL}, {DS_FAIL_PRIMARY_BUFFER}};
    for (const Case& c : cases) {
        // The window stored by the previous case is cleared, otherwise this case's IInit would be
        // refused before reaching its failure point.
        g_engine.window = nullptr;
        // The failure is armed for a single point on the next device call only.
        DsTest_FailNext(c.point);
        EXPECT_EQ(IInit(TestWindow()), 0) << c.point;
        EXPECT_EQ(DsInspect_DeviceCount(), 0) << "whatever was made is released";
        EXPECT_EQ(g_engine.window, TestWindow());
        EXPECT_EQ(IInit(TestWindow()), 0) << "the stored window refuses every later start";
        EXPECT_EQ(IRelease(), 0);
        EXPECT_EQ(Timer_LiveCount(), 0);
    }
    // The last case's stored window is cleared so it cannot block starts in later tests.
    g_engine.window = nullptr;
}

// Before IInit, most calls return 0, but the refusal value differs per call. ISetPlayer, ISetMem
// and ISetSEPos return 1, and the two effect plays return -1 since their success value is a
// channel index. None of the calls may queue work or create a device.
TEST_F(Lifecycle, CallsBeforeInitAreRefusedAndQueueNothing) {
    float x = 1, y = 2, z = 3;
    EXPECT_EQ(IRelease(), 0);
    EXPECT_EQ(IReset(), 0);
    EXPECT_EQ(ITimeGetTime(), 0u);
    EXPECT_EQ(IEnter(), 0);
    EXPECT_EQ(ILeave(), 0);
    EXPECT_EQ(ISetPlayer(), 1);
    EXPECT_EQ(IReInit(), 0);
    EXPECT_EQ(ISetMem(1, 1), 1);
    EXPECT_EQ(IPlay(0, "bgm\\a.wav", 0, 0, -1, 1), 0);
    EXPECT_EQ(IPlayFade(0, "bgm\\a.wav", 0, 0, -1, 1), 0);
    EXPECT_EQ(IPlayFadeEx(0, "bgm\\a.wav", 0, 0, -1, 1, 500), 0);
    EXPECT_EQ(IPlayB(0, "bgm\\a.wav", 0, 0, -1, 1), 0);
    EXPECT_EQ(IPlayStop(0), 0);
    EXPECT_EQ(IFadeOut(0), 0);
    EXPECT_EQ(IFadeOutEx(0, 10), 0);
    EXPECT_EQ(IVolFade(0, 0, 10), 0);
    EXPECT_EQ(ISetBGMVol(0), 0);
    EXPECT_EQ(IGetPos(0), 0);
    EXPECT_EQ(IPlaySE("se\\a.wav", &x, &y, &z, 1, 0, 1.0f), -1);
    EXPECT_EQ(IPlaySEB("se\\a.wav", &x, &y, &z, 1, 0, 1.0f), -1);
    EXPECT_EQ(IStopSE(0), 0);
    EXPECT_EQ(IStopAllSE(), 0);
    EXPECT_EQ(ISetSEVol(0), 0);
    EXPECT_EQ(ISetSEVolume(0, 0), 0);
    EXPECT_EQ(ISetSEPos(12, &x, &y, &z, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(ISetListen(1, 0, 0, 0, 0, 1, 0, 0, 0, 1), 0);
    EXPECT_EQ(Queue_Pending(), 0);
    EXPECT_EQ(DsInspect_DeviceCount(), 0);
}

// Slots -1, 2 and 1000 are refused by every BGM call, so 2 is the first slot past the range.
TEST_F(Lifecycle, SlotsAndChannelsOutOfRangeAreRefused) {
    ASSERT_EQ(IInit(TestWindow()), 1);
    float x = 0;
    for (int slot : {-1, 2, 1000}) {
        EXPECT_EQ(IPlay(slot, "a.wav", 0, 0, -1, 0), 0) << slot;
        EXPECT_EQ(IPlayB(slot, "a.wav", 0, 0, -1, 0), 0) << slot;
        EXPECT_EQ(IPlayStop(slot), 0) << slot;
        EXPECT_EQ(IFadeOut(slot), 0) << slot;
        EXPECT_EQ(IFadeOutEx(slot, 100), 0) << slot;
        EXPECT_EQ(IVolFade(slot, 0, 100), 0) << slot;
        EXPECT_EQ(IGetPos(slot), 0) << slot;
        // ISetLoopPos has no result to check. It is called only so out-of-range slots are seen to
        // neither crash nor queue anything.
        ISetLoopPos(slot, 0, 100);
    }
    // Effect channels 12..23 exist but only ISetSEPos reaches them.
    EXPECT_EQ(IStopSE(12), 0);
    EXPECT_EQ(IStopSE(-1), 0);
    EXPECT_EQ(ISetSEVolume(12, 0), 0);
    // Channel 11 is the highest one IStopSE and ISetSEVolume accept. Channel 12 and -1 are
    // refused.
    EXPECT_EQ(IStopSE(11), 1);
    EXPECT_EQ(ISetSEVolume(11, 500), 1);
    EXPECT_EQ(ISetSEPos(12, &x, &x, &x, nullptr, nullptr, nullptr), 1);
    // ISetSEPos accepts channels 12 through 23 and null position pointers. It refuses 24 and -1.
    EXPECT_EQ(ISetSEPos(23, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(ISetSEPos(24, &x, &x, &x, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ISetSEPos(-1, &x, &x, &x, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Queue_Pending(), 0);
}

// ISetMem's effect mode is a placement (the mode's last decimal digit, with
// the sign of a truncating division) and a 3D quality (the rest): a hardware
// 3D effect shows both in its buffer.
TEST_F(Lifecycle, SetMemSplitsModesWithTruncatingDivision) {
    ScratchDir dir;
    WriteBytes("se/tick.wav", PcmWavImage(TestMusic(500), 1, 22050));
    ASSERT_EQ(IInit(TestWindow()), 1);
    const DWORD hardware3d = DSBCAPS_CTRL3D | DSBCAPS_MUTE3DATMAXDISTANCE;
    struct Case {
        int32_t effectMode;
        DWORD placement;
        bool fullQuality;
    } cases[] = {
        {21, DSBCAPS_LOCSOFTWARE, true},  {0, DSBCAPS_LOCDEFER, false},
        {102, DSBCAPS_LOCHARDWARE, true}, {-25, DSBCAPS_LOCDEFER, true},  // -5 and -2
        {-18, DSBCAPS_LOCDEFER, true},                                    // -8, not 2 as a flooring division would give
        {2, DSBCAPS_LOCHARDWARE, false},
    };
    float x = 1, y = 2, z = 3;
    for (const Case& c : cases) {
        // Only the second argument, the effect mode, varies between cases. The first stays 0.
        EXPECT_EQ(ISetMem(0, c.effectMode), 1);
        int32_t ch = IPlaySEB("se\\tick.wav", &x, &y, &z, 1, 0, 1.0f);
        ASSERT_GE(ch, 0) << c.effectMode;
        DsBufferInfo info = {};
        ASSERT_TRUE(DsInspect_Of(g_engine.effects[ch].buffer, &info));
        EXPECT_EQ(info.flags, c.placement | hardware3d) << c.effectMode;
        EXPECT_TRUE(IsEqualGUID(info.algorithm, c.fullQuality ? DS3DALG_HRTF_FULL : DS3DALG_HRTF_LIGHT))
            << c.effectMode;
        // The effect is stopped so the next case plays again and gets a buffer made under its own
        // mode.
        IStopAllSE();
    }
}

TEST_F(Lifecycle, EnterAndLeaveHoldTheBgmLockAndAnUnheldLeaveIsRefused) {
    ASSERT_EQ(IInit(TestWindow()), 1);
    EXPECT_EQ(ILeave(), 0);
    EXPECT_EQ(IEnter(), 1);
    EXPECT_EQ(IEnter(), 1);
    // The holder count is 2, so each IEnter enters the lock once more instead of merging with the
    // first.
    EXPECT_EQ(CriticalSection_HeldByCaller(&g_engine.bgmLock), 2);
    // Immediate BGM calls still work inside: the lock is re-entrant.
    EXPECT_EQ(IFadeOut(0), 1);
    EXPECT_EQ(ILeave(), 1);
    EXPECT_EQ(ILeave(), 1);
    // The third ILeave has no matching IEnter and is refused.
    EXPECT_EQ(ILeave(), 0);
}

// IRelease must return while the calling thread still holds the BGM lock through IEnter, and the
// engine must start again afterward.
TEST_F(Lifecycle, ReleaseInsideEnterDoesNotHang) {
    ASSERT_EQ(IInit(TestWindow()), 1);
    ASSERT_EQ(IEnter(), 1);
    EXPECT_EQ(IRelease(), 1);
    EXPECT_EQ(IInit(TestWindow()), 1);
}

TEST(TrackedAllocator, RefusesZeroAndOversizedAndReusesTheLastEntryWhenFull) {
    Tracked_Reset();
    // A zero-byte request and one byte over kTrackedMaxBytes both return null, while exactly
    // kTrackedMaxBytes succeeds.
    EXPECT_EQ(Tracked_Alloc(0, "x"), nullptr);
    EXPECT_EQ(Tracked_Alloc(kTrackedMaxBytes + 1, "x"), nullptr);
    void* big = Tracked_Alloc(kTrackedMaxBytes, "big");
    ASSERT_NE(big, nullptr);
    Tracked_Free(big);

    // Static storage keeps this array of kTrackedEntries + 1 pointers off the stack.
    static void* blocks[kTrackedEntries + 1];
    // The loop makes one allocation more than there are entries. The live count stays at
    // kTrackedEntries because the extra block overwrites the last entry.
    for (int i = 0; i <= kTrackedEntries; i++) blocks[i] = Tracked_Alloc(8, "a-very-long-tag-text");
    EXPECT_EQ(Tracked_LiveCount(), kTrackedEntries);
    // The 20-character tag is cut to its first 15 characters.
    EXPECT_STREQ(Tracked_TagOf(blocks[0]), "a-very-long-tag");  // 15 characters kept
    // Entry 4095 now holds the last block; the one before it is forgotten.
    EXPECT_STREQ(Tracked_TagOf(blocks[kTrackedEntries - 1]), "");
    // Every block is freed, including the one whose entry was overwritten, and the live count
    // returns to 0.
    for (void* b : blocks) Tracked_Free(b);
    EXPECT_EQ(Tracked_LiveCount(), 0);
}

// ImageMemory_Give keeps freed blocks for reuse by ImageMemory_Take. A request takes the smallest
// kept block that fits. Only kImageKept blocks and at most kImageKeptMaxBytes are kept.
TEST(ImageMemory, GivenImagesAreTakenAgainAndOnlyAFewLargestAreKept) {
    ImageMemory_FreeKept();
    const size_t mb = 1 << 20;
    // A smaller image takes a kept block; of two that fit, the smaller.
    void* a = ImageMemory_Take(3 * mb);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ImageMemory_LiveCount(), 1);
    ImageMemory_Give(a);
    EXPECT_EQ(ImageMemory_KeptCount(), 1);
    // A 2 MB request is served by the kept 3 MB block, so no new block is made.
    EXPECT_EQ(ImageMemory_Take(2 * mb), a);
    void* b = ImageMemory_Take(5 * mb);
    EXPECT_NE(b, a);
    ImageMemory_Give(a);
    ImageMemory_Give(b);
    // Both kept blocks fit this request, and the smaller one, a, is taken. That leaves b for the
    // next request.
    EXPECT_EQ(ImageMemory_Take(3 * mb + 1), a);
    EXPECT_EQ(ImageMemory_Take(3 * mb), b);
    ImageMemory_Give(a);
    ImageMemory_Give(b);
    ImageMemory_FreeKept();

    // A few are kept: a larger block pushes the smallest out.
    void* x[4];
    for (int i = 0; i < 4; i++) x[i] = ImageMemory_Take((size_t)(i + 1) * mb);
    for (void* block : x) ImageMemory_Give(block);
    EXPECT_EQ(ImageMemory_KeptCount(), kImageKept);
    // Worked case: blocks of 1, 2, 3 and 4 MB were given back. The 1 MB block was pushed out, so
    // the smallest kept block, x[1] at 2 MB, serves a 1-byte request.
    EXPECT_EQ(ImageMemory_Take(1), x[1]);
    ImageMemory_Give(x[1]);
    ImageMemory_FreeKept();
    EXPECT_EQ(ImageMemory_KeptCount(), 0);

    // And no more bytes than the bound.
    void* big = ImageMemory_Take(kImageKeptMaxBytes / 2);
    void* bigger = ImageMemory_Take(kImageKeptMaxBytes / 2 + mb);
    ImageMemory_Give(big);
    ImageMemory_Give(bigger);
    // Together the two blocks exceed kImageKeptMaxBytes by 1 MB, so only one of them is kept.
    EXPECT_EQ(ImageMemory_KeptCount(), 1);
    ImageMemory_FreeKept();

    EXPECT_EQ(ImageMemory_LiveCount(), 0);
    EXPECT_EQ(ImageMemory_Take(0), nullptr);
    // Take refuses zero bytes and, like the tracked allocator, anything above kTrackedMaxBytes.
    EXPECT_EQ(ImageMemory_Take(kTrackedMaxBytes + 1), nullptr);
}

TEST_F(Lifecycle, MusicImagesOutliveTheirPieceAndGoWithTheEngine) {
    ScratchDir dir;
    WriteBytes("a.mp3", ReadBytes(std::string(TONE_FIXTURES) + "/mpeg/fx_l3.mp3"));
    ASSERT_EQ(IInit(TestWindow()), 1);
    // Blocks kept by earlier tests are freed so the counts below start from zero.
    ImageMemory_FreeKept();
    ASSERT_EQ(IPlayB(0, "a.mp3", 0, 0, -1, 1), 1);
    EXPECT_EQ(ImageMemory_LiveCount(), 1);
    // Stopping the piece gives its image back: none is live, and one is kept.
    EXPECT_EQ(IPlayStop(0), 1);
    EXPECT_EQ(ImageMemory_LiveCount(), 0);
    EXPECT_EQ(ImageMemory_KeptCount(), 1);
    // Each start takes the image the one before gave back.
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(IPlayB(0, "a.mp3", 0, 0, -1, 1), 1);
        EXPECT_EQ(ImageMemory_LiveCount(), 1);
        EXPECT_EQ(ImageMemory_KeptCount(), 0);
    }
    // IRelease frees the live image and also empties the kept list.
    EXPECT_EQ(IRelease(), 1);
    EXPECT_EQ(ImageMemory_LiveCount(), 0);
    EXPECT_EQ(ImageMemory_KeptCount(), 0);
}

TEST(ProcessExit, AProcessThatEndsWithoutReleaseExitsCleanly) {
    // The threadsafe style re-runs the test binary for the death test instead of only forking,
    // which matters because this body starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The real timer and the output's sink thread are still running at exit.
    EXPECT_EXIT(
        {
            Clock_UseReal();
            AudioOutput_Open("null");
            IInit(TestWindow());
            IPlay(0, "bgm\\none.wav", 0, 0, -1, 1);
            Sleep(30);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
