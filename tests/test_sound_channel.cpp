// The sound channel: binding, the busy test, stop and release, level to
// volume, and the fade step, on the software device and the virtual clock.
// Channels are started as the engine starts them, never set up by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/bgm.h"
#include "engine/sound_channel.h"
#include "engine_fixture.h"
#include "sound_test_util.h"

namespace {

HWND Window() { return reinterpret_cast<HWND>(0x77); }

// A device channel and a channel borrowing its device, without the engine.
class Binding : public ::testing::Test {
protected:
    SoundChannel device{};
    SoundChannel channel{};

    void SetUp() override {
        Clock_UseVirtual(5000);
        DsTest_Reset();
        ASSERT_TRUE(AudioOutput_Open("null"));
        ASSERT_EQ(device.Bind(Window(), nullptr, nullptr), 1);
        ASSERT_EQ(channel.Bind(Window(), device.device, device.primary), 1);
    }
    void TearDown() override {
        channel.Release();
        device.Release();
        AudioOutput_Close();
    }
};

// A channel of the test's own on the running engine's device, started the way
// a BGM slot is. The engine's tick steps only its own slots, so fades and
// stops on this channel happen when the test calls them.
class Channel : public EngineTest {
protected:
    ScratchDir dir;
    SoundChannel channel{};

    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(IInit(TestWindow()), 1);
        WriteBytes("bgm/a.wav", PcmWavImage(TestMusic(44100 * 3), 2, 44100));
        WriteBytes("se/b.wav", PcmWavImage(TestMusic(2205), 2, 22050));  // 0.05 s
        ASSERT_EQ(channel.Bind(Window(), g_engine.deviceChannel.device, g_engine.deviceChannel.primary), 1);
    }
    void TearDown() override {
        channel.Release();
        EngineTest::TearDown();
    }
    // Starts a looping piece on the channel, as IPlayB does on a slot.
    void StartMusic() {
        ASSERT_EQ(IEnter(), 1);
        int32_t started = Bgm_PlayNow(channel, "bgm\\a.wav", 1, 0, 0, -1, kBgmFillWhole);
        ILeave();
        ASSERT_EQ(started, 1);
    }
    LONG BufferVolume() {
        DsBufferInfo info;
        EXPECT_TRUE(DsInspect_Of(channel.buffer, &info));
        return info.volume;
    }
    bool BufferPlaying(IDirectSoundBuffer8* buffer) {
        DWORD status = 0;
        buffer->GetStatus(&status);
        return status & DSBSTATUS_PLAYING;
    }
};

}  // namespace

TEST(LevelToVolume, FollowsTheCubeOfTheLevelAndClamps) {
    struct Case {
        int32_t level;
        LONG volume;
    } cases[] = {{0, 0},  {2000, -80},     {5000, -1250}, {9000, -7289}, {10000, -10000},
                 {-5, 0}, {12000, -10000}, {1, 0},        {9999, -9996}};
    for (const Case& c : cases) EXPECT_EQ(LevelToVolume(c.level), c.volume) << c.level;
}

TEST_F(Binding, BindSharesTheDeviceAndReleaseWritesTheDeviceCount) {
    EXPECT_EQ(channel.device, device.device);
    EXPECT_EQ(channel.deviceBorrowed, 1);
    EXPECT_EQ(channel.primaryBorrowed, 1);
    EXPECT_NE(device.listener, nullptr);
    EXPECT_EQ(channel.listener, nullptr);

    channel.Release();
    EXPECT_EQ(channel.device, nullptr);
    EXPECT_EQ(DsInspect_DeviceCount(), 1) << "a borrowing channel releases nothing of the device";

    DebugOutput_StartCapture();
    device.Release();
    EXPECT_EQ(DebugOutput_StopCapture(), "0");
    EXPECT_EQ(DsInspect_DeviceCount(), 0);
    EXPECT_EQ(device.primary, nullptr);
    EXPECT_EQ(device.listener, nullptr);
}

TEST_F(Channel, BusyFollowsAStreamAnEffectAndTheirBuffers) {
    EXPECT_EQ(channel.Busy(), 0) << "no buffer";
    StartMusic();
    EXPECT_EQ(channel.Busy(), 1) << "a stream is busy while it runs";
    EXPECT_TRUE(channel.source.IsOpen());
    channel.buffer->Stop();
    EXPECT_EQ(channel.Busy(), 1) << "a stream is busy until it is stopped, whatever its buffer does";

    // A lost buffer is restored by the busy test.
    channel.buffer->Play(0, 0, DSBPLAY_LOOPING);
    DsTest_LoseBuffer(channel.buffer);
    channel.Busy();
    DWORD status = 0;
    channel.buffer->GetStatus(&status);
    EXPECT_FALSE(status & DSBSTATUS_BUFFERLOST);

    // An effect is busy while its buffer plays, and no longer once it ended.
    int32_t n = IPlaySEB("se\\b.wav", nullptr, nullptr, nullptr, 0, 0, 1.0f);
    ASSERT_GE(n, 0);
    SoundChannel& effect = g_engine.effects[n];
    EXPECT_EQ(effect.Busy(), 1) << "started and playing";
    Clock_Advance(200);
    EXPECT_FALSE(BufferPlaying(effect.buffer));
    EXPECT_EQ(effect.Busy(), 0) << "started, but its buffer reached the end";
    n = IPlaySEB("se\\b.wav", nullptr, nullptr, nullptr, 0, 1, 1.0f);
    ASSERT_GE(n, 0);
    Clock_Advance(200);
    EXPECT_EQ(g_engine.effects[n].Busy(), 1) << "a looping effect plays on";
    g_engine.effects[n].buffer->Stop();
    EXPECT_EQ(g_engine.effects[n].Busy(), 0) << "started, but its buffer stopped";
}

TEST_F(Channel, StopEndsAStreamAndOnAnIdleChannelChangesNothing) {
    EXPECT_EQ(channel.Stop(), 0);
    StartMusic();
    channel.SetLevel(1234);
    EXPECT_EQ(channel.Stop(), 1);
    EXPECT_EQ(channel.Busy(), 0);
    EXPECT_FALSE(channel.source.IsOpen()) << "the piece's file is closed";
    EXPECT_FALSE(BufferPlaying(channel.buffer));
    EXPECT_NE(channel.buffer, nullptr) << "the buffer stays for the next start";
    EXPECT_EQ(channel.Stop(), 0);
    EXPECT_EQ(channel.level, 1234);
}

TEST_F(Channel, LevelsReachTheBufferOnlyWhileBusyUnlessForced) {
    StartMusic();
    channel.Stop();
    ASSERT_EQ(BufferVolume(), 0);
    EXPECT_EQ(channel.SetLevel(5000), 1);
    EXPECT_EQ(channel.level, 5000);
    EXPECT_EQ(BufferVolume(), 0) << "an idle channel only stores its level";
    EXPECT_EQ(channel.ApplyLevel(5000, 0), 0);
    EXPECT_EQ(channel.ApplyLevel(9000, 1), 1);
    EXPECT_EQ(BufferVolume(), -7289);
    StartMusic();
    EXPECT_EQ(BufferVolume(), 0) << "a start plays at the music level";
    channel.SetLevel(2000);
    EXPECT_EQ(BufferVolume(), -80);
}

TEST_F(Channel, AFadeStepsLinearlyAndEndsExactlyOnItsTarget) {
    StartMusic();
    channel.SetLevel(0);
    channel.StartFade(10000, 1000);
    EXPECT_EQ(channel.level, 0) << "nothing moves before the first step";
    std::vector<int32_t> levels;
    for (int i = 0; i < 100; i++) {
        Clock_Advance(10);
        ASSERT_EQ(channel.FadeStep(), kFadeGoOn);
        levels.push_back(channel.level);
        ASSERT_EQ(BufferVolume(), LevelToVolume(channel.level));
    }
    for (int i = 0; i < 100; i++) EXPECT_EQ(levels[i], 100 * (i + 1)) << i;
    EXPECT_EQ(channel.fadeRemaining, 0);
    EXPECT_EQ(channel.Busy(), 1);
}

TEST_F(Channel, ALateStepLandsOnTheTargetOrStops) {
    StartMusic();
    channel.SetLevel(3000);
    channel.StartFade(600, 500);
    Clock_Advance(800);
    EXPECT_EQ(channel.FadeStep(), kFadeGoOn);
    EXPECT_EQ(channel.level, 600);

    EXPECT_EQ(channel.FadeOut(), 1);
    EXPECT_EQ(channel.stopAtFadeEnd, 1);
    Clock_Advance(1500);
    EXPECT_EQ(channel.FadeStep(), kFadeStopped);
    EXPECT_EQ(channel.Busy(), 0);
    EXPECT_FALSE(channel.source.IsOpen());
}

TEST_F(Channel, FadeOutOverLimitsItsTimeAndZeroFadesSetAtOnce) {
    struct Case {
        int32_t ms, expected;
    } cases[] = {{0, 1}, {-50, 1}, {1, 1}, {2500, 2500}, {60000, 60000}, {100000, 60000}};
    for (const Case& c : cases) {
        channel.FadeOutOver(c.ms);
        EXPECT_EQ(channel.fadeRemaining, c.expected) << c.ms;
        EXPECT_EQ(channel.fadeTarget, 10000);
        EXPECT_EQ(channel.stopAtFadeEnd, 1);
    }
    StartMusic();
    channel.StartFade(5000, 0);
    EXPECT_EQ(channel.level, 5000);
    EXPECT_EQ(BufferVolume(), -1250);
    EXPECT_EQ(channel.stopAtFadeEnd, 0);

    channel.level = 700;
    channel.CancelFade();
    EXPECT_EQ(channel.fadeTarget, 700);
    EXPECT_EQ(channel.fadeRemaining, 0);
}

TEST_F(Channel, LongFadesDoNotOverflowTheirStep) {
    // 10000 levels times 400000 ms does not fit 32 bits.
    StartMusic();
    channel.SetLevel(0);
    channel.StartFade(10000, 1000000);
    Clock_Advance(400000);
    channel.FadeStep();
    EXPECT_EQ(channel.level, 4000);
    EXPECT_EQ(channel.fadeRemaining, 600000);
}

TEST_F(Channel, FadesWithAnyLevelsAndTimesStayBetweenTheirEnds) {
    // Levels and times straight from callers: the differences and products
    // need more than 32 bits, and every step lies between start and target.
    struct Case {
        int32_t from, target, ms;
    } cases[] = {
        {INT32_MIN, INT32_MAX, 1000},  {INT32_MAX, INT32_MIN, 1000}, {0, INT32_MAX, INT32_MAX},
        {INT32_MIN, 10000, INT32_MAX}, {5000, 0, INT32_MIN},         {0, 10000, -1},
    };
    StartMusic();
    for (const Case& c : cases) {
        channel.SetLevel(c.from);
        channel.StartFade(c.target, c.ms);
        int64_t low = std::min(c.from, c.target), high = std::max(c.from, c.target);
        int64_t previous = c.from;
        for (int step = 0; step < 110 && channel.fadeRemaining != 0; step++) {
            Clock_Advance(10);
            ASSERT_EQ(channel.FadeStep(), kFadeGoOn);
            ASSERT_GE(channel.level, low) << c.from << "->" << c.target << " step " << step;
            ASSERT_LE(channel.level, high) << c.from << "->" << c.target << " step " << step;
            // Monotone towards the target.
            ASSERT_LE(std::abs((int64_t)c.target - channel.level), std::abs((int64_t)c.target - previous));
            previous = channel.level;
        }
        if (c.ms <= 1000) {
            EXPECT_EQ(channel.level, c.target) << c.from << "->" << c.target;
        }
    }
    // Halfway through the first case the level is halfway (in 64 bits).
    channel.SetLevel(INT32_MIN);
    channel.StartFade(INT32_MAX, 1000);
    Clock_Advance(500);
    channel.FadeStep();
    EXPECT_EQ(channel.level, -1);  // INT32_MIN + (2^32 - 1) / 2, truncated
}
