// The mixer exports on the simulated card: the cache and its read flags,
// what reaches the hardware, lines and controls the card lacks, and the
// reopen after the system invalidated the handle.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "include/tonecore.h"
#include "platform/hwmixer.h"

namespace {

// Lines and controls of the simulated card.
constexpr int kWave = 0, kSynth = 1, kCd = 2, kMaster = 3;
constexpr int kVolume = 0, kPan = 1, kPeak = 2;

struct MixerTest : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(HwMixer_Select("sim"));
        HwMixerSim_Reset();
    }
    void TearDown() override { MixClose(); }
};

}  // namespace

TEST_F(MixerTest, ReadsOncePerOpenAndAnswersFromTheCache) {
    ASSERT_EQ(MixOpen(), 1);
    EXPECT_STREQ(HwMixer_BackendName(), "sim");
    struct Case {
        int group, index, line, control;
    };
    for (Case c : {Case{0, 5, kWave, kVolume}, Case{1, 5, kSynth, kVolume}, Case{2, 5, kCd, kVolume},
                   Case{3, 5, kMaster, kVolume}}) {
        HwMixerSim_SetValue(c.line, c.control, 1000 * (c.group + 1));
        int reads = HwMixer_ReadCount();
        EXPECT_EQ(GetParam(c.group, c.index), 1000 * (c.group + 1));
        // The card changes behind the cache: the cache answers, no read.
        HwMixerSim_SetValue(c.line, c.control, 7);
        EXPECT_EQ(GetParam(c.group, c.index), 1000 * (c.group + 1));
        EXPECT_EQ(HwMixer_ReadCount(), reads + 1);
    }
    // The peak meter (the wave output's) is read once too.
    int peak = GetParam(3, 6);
    EXPECT_EQ(peak, HwMixerSim_Value(kWave, kPeak) - 7);  // the meter moved after its reading
    EXPECT_EQ(GetParam(3, 6), peak);
    // A new open reads the hardware again.
    MixOpen();
    EXPECT_EQ(GetParam(0, 5), 7);
    EXPECT_NE(GetParam(3, 6), peak);
}

TEST_F(MixerTest, PositionsThatAreNotRead) {
    // With no open handle: 0, and the position is marked read: it answers
    // from the cache until the next MixOpen.
    ASSERT_EQ(MixOpen(), 1);
    MixClose();
    HwMixerSim_SetValue(kWave, kVolume, 777);
    int reads = HwMixer_ReadCount();
    EXPECT_EQ(GetParam(0, 5), 0);
    EXPECT_EQ(GetParam(0, 5), 0);
    EXPECT_EQ(HwMixer_ReadCount(), reads);
    ASSERT_EQ(MixOpen(), 1);
    // Index 4 is never read (only written), nor other indexes and groups.
    for (auto [g, i] : {std::pair{1, 4}, {0, 4}, {0, 6}, {3, 7}, {4, 5}, {63, 63}})
        EXPECT_EQ(GetParam(g, i), 0) << g << "," << i;
    EXPECT_EQ(HwMixer_ReadCount(), reads);
    // Outside the 4096-entry cache: refused, and nothing is touched, so a
    // later read of position 0 still goes to the hardware.
    int writes = HwMixer_WriteCount();  // counted since the process began
    for (auto [g, i] : {std::pair{-1, 63}, {64, 0}, {0, 4096}, {0, -1}, {INT32_MAX, INT32_MAX}}) {
        EXPECT_EQ(GetParam(g, i), 0);
        EXPECT_EQ(SetParam(g, i, 5), 0);
    }
    EXPECT_EQ(HwMixer_WriteCount(), writes);
    HwMixerSim_SetValue(kWave, kVolume, 4321);
    EXPECT_EQ(GetParam(0, 5), 4321);
}

TEST_F(MixerTest, SetParamWritesWhatChanged) {
    ASSERT_EQ(MixOpen(), 1);
    int writes = HwMixer_WriteCount();
    // The synthesizer's pan is the one index-4 control.
    EXPECT_EQ(SetParam(1, 4, -12000), 1);
    EXPECT_EQ(HwMixerSim_Value(kSynth, kPan), -12000);
    EXPECT_EQ(SetParam(0, 4, 5), 0);
    EXPECT_EQ(SetParam(2, 4, 5), 0);
    EXPECT_EQ(SetParam(3, 4, 5), 0);
    EXPECT_EQ(SetParam(4, 5, 5), 0);
    // The value already cached: 0, and nothing sent.
    EXPECT_EQ(SetParam(1, 4, -12000), 0);
    EXPECT_EQ(SetParam(2, 5, 0), 0);  // the cache starts at 0
    EXPECT_EQ(HwMixer_WriteCount(), writes + 1);

    // After a set, a position read before answers the set value; one never
    // read reads the hardware once.
    EXPECT_EQ(GetParam(3, 5), 49152);
    EXPECT_EQ(SetParam(3, 5, 30000), 1);
    EXPECT_EQ(GetParam(3, 5), 30000);
    EXPECT_EQ(SetParam(0, 5, 20000), 1);
    HwMixerSim_SetValue(kWave, kVolume, 25000);
    EXPECT_EQ(GetParam(0, 5), 25000);
    // A value read back loses its sign.
    MixOpen();
    HwMixerSim_SetValue(kSynth, kVolume, -300);
    EXPECT_EQ(GetParam(1, 5), 300);
    // A failed write is not noticed: cached and reported done.
    EXPECT_EQ(GetParam(2, 5), 49152);
    HwMixerSim_FailIo(true);
    EXPECT_EQ(SetParam(2, 5, 111), 1);
    EXPECT_EQ(GetParam(2, 5), 111);
    // A failed read gives 0, cached.
    EXPECT_EQ(GetParam(0, 5), 0);
    HwMixerSim_FailIo(false);
    EXPECT_EQ(GetParam(0, 5), 0);
}

TEST_F(MixerTest, LinesAndControlsTheCardLacks) {
    HwMixerSim_RemoveLine(kCd);
    HwMixerSim_RemoveControl(kSynth, kPan);
    ASSERT_EQ(MixOpen(), 1);
    EXPECT_EQ(GetParam(2, 5), 0);
    EXPECT_EQ(SetParam(2, 5, 100), 0);
    EXPECT_EQ(SetParam(1, 4, 100), 0);
    EXPECT_EQ(SetParam(1, 5, 100), 1);
    // Without the wave output's meter the output's own is not used: a failed
    // lookup means "not available".
    HwMixerSim_Reset();
    HwMixerSim_RemoveControl(kWave, kPeak);
    MixOpen();
    EXPECT_EQ(GetParam(3, 6), 0);
    EXPECT_EQ(SetParam(3, 6, 9), 0);
}

TEST_F(MixerTest, ReopensAnInvalidatedHandle) {
    ASSERT_EQ(MixOpen(), 1);
    EXPECT_EQ(SetParam(0, 5, 1234), 1);
    HwMixerSim_InvalidateHandles();
    // A read noticing it reopens and answers the cached value without reading.
    int reads = HwMixer_ReadCount();
    EXPECT_EQ(GetParam(0, 5), 1234);
    EXPECT_EQ(HwMixer_ReadCount(), reads);
    // The reopened handle works; the control ids were kept.
    EXPECT_EQ(GetParam(3, 5), 49152);
    // A write noticing it reopens and sends nothing; the next write goes through.
    HwMixerSim_InvalidateHandles();
    EXPECT_EQ(SetParam(1, 5, 999), 0);
    EXPECT_EQ(HwMixerSim_Value(kSynth, kVolume), 49152);
    EXPECT_EQ(SetParam(1, 5, 999), 1);
    EXPECT_EQ(HwMixerSim_Value(kSynth, kVolume), 999);
    // Closed: reads and writes answer 0.
    MixClose();
    EXPECT_EQ(GetParam(2, 5), 0);
    EXPECT_EQ(SetParam(2, 5, 3), 0);
}

TEST_F(MixerTest, OpenedAgainWithoutACloseKeepsItsHandle) {
    // More opens than the system has handles (8): the same one is reopened.
    for (int i = 0; i < 20; i++) ASSERT_EQ(MixOpen(), 1);
    EXPECT_EQ(SetParam(1, 5, 4321), 1);
    EXPECT_EQ(HwMixerSim_Value(kSynth, kVolume), 4321);
    HwMixerSim_SetValue(kWave, kVolume, 777);
    EXPECT_EQ(GetParam(0, 5), 777);
}

// Any thread may call the four exports while others do (run under TSan by
// scripts/test): each thread's value is read back as it set it, however the
// opens fall between.
TEST(Threads, MixerControlsFromManyThreads) {
    ASSERT_TRUE(HwMixer_Select("sim"));
    HwMixerSim_Reset();
    ASSERT_EQ(MixOpen(), 1);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread opener([&] {
        while (!stop) MixOpen();
    });
    std::vector<std::thread> users;
    for (int group = 0; group < 4; group++)
        users.emplace_back([&, group] {
            for (int i = 1; i <= 20000; i++) {
                int32_t v = 1000 * group + i % 500 + 1;
                SetParam(group, 5, v);
                if (GetParam(group, 5) != v) wrong++;
                GetParam(3, 6);
            }
        });
    for (std::thread& t : users) t.join();
    stop = true;
    opener.join();
    EXPECT_EQ(wrong.load(), 0);
    MixClose();
    EXPECT_EQ(SetParam(0, 5, 99999), 0);  // closed: nothing is sent
}
