// The card's mixer for real: the alsa backend on the default control device
// of a desktop whose sound server runs (ALSA's pulse plugin routes "default"
// to it), in front of a PulseAudio daemon of the test's own. The master line
// is the server's sink volume, seen and set with pactl as the desktop's own
// volume control does.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "include/tonecore.h"
#include "platform/hwmixer.h"
#include "pulse_daemon.h"

namespace {

constexpr int kWave = 0, kSynth = 1, kCd = 2, kMaster = 3;
constexpr int kPulseNorm = 0x10000;  // the server's 100 %

struct DesktopMixer : ::testing::Test {
    PulseDaemon daemon;

    void SetUp() override {
        std::string missing;
        if (!ProgramsPresent({"pulseaudio", "pactl"}, &missing))
            GTEST_SKIP() << missing << " is not installed (scripts/setup installs pulseaudio and pulseaudio-utils)";
        std::string why;
        ASSERT_TRUE(daemon.Start(&why)) << why;
        setenv("PULSE_SERVER", daemon.Server().c_str(), 1);
        unsetenv("TONE_MIXER_CARD");
        snd_ctl_t* ctl = nullptr;
        if (snd_ctl_open(&ctl, "pulse", 0) < 0)
            GTEST_SKIP() << "ALSA's pulse plugin is not installed (scripts/setup installs libasound2-plugins)";
        snd_ctl_close(ctl);
        ASSERT_TRUE(HwMixer_Select("alsa"));
    }
    void TearDown() override {
        MixClose();
        daemon.Stop();
        unsetenv("PULSE_SERVER");
    }

    // The sink's volume on the server's scale (front left), or -1.
    long SinkVolume() {
        std::string out;
        if (daemon.Pactl("get-sink-volume " + daemon.sink, &out) != 0) return -1;
        size_t at = out.find("front-left:");
        return at == std::string::npos ? -1 : std::strtol(out.c_str() + at + 11, nullptr, 10);
    }
    void SetSinkVolume(long raw) {
        ASSERT_EQ(daemon.Pactl("set-sink-volume " + daemon.sink + " " + std::to_string(raw)), 0);
    }
};

}  // namespace

TEST_F(DesktopMixer, MasterSetsTheServersVolume) {
    ASSERT_EQ(MixOpen(), 1);
    ASSERT_STREQ(HwMixer_BackendName(), "alsa");
    // 0-65535 on the line is 0-100 % of the sink; one step either way for
    // the scales' rounding.
    for (int value : {32768, 0, 16384, 65535}) {
        EXPECT_EQ(SetParam(kMaster, 5, value), 1) << value;
        long expected = std::lround(value / 65535.0 * kPulseNorm);
        long seen = -1;
        WaitFor([&] { return std::labs((seen = SinkVolume()) - expected) <= 1; }, 5000);
        EXPECT_NEAR(seen, expected, 1) << value;
    }
}

TEST_F(DesktopMixer, MasterReadsWhatTheDesktopSet) {
    struct Case {
        long raw;       // set by pactl
        int32_t value;  // read on the line
    };
    for (Case c : {Case{kPulseNorm * 3 / 10, 19661}, Case{kPulseNorm, 65535}, Case{0, 0}}) {
        SetSinkVolume(c.raw);
        // Each open reads the hardware once; the cache answers after that.
        ASSERT_EQ(MixOpen(), 1);
        EXPECT_NEAR(GetParam(kMaster, 5), c.value, 1) << c.raw;
        SetSinkVolume(kPulseNorm / 2);
        EXPECT_NEAR(GetParam(kMaster, 5), c.value, 1) << c.raw;
    }
}

TEST_F(DesktopMixer, LinesTheServerLacksAreNotAvailable) {
    // The sound server's control device has a master volume and a capture
    // volume only: no wave, synthesizer or CD line, no pan, no meter.
    SetSinkVolume(kPulseNorm / 4);
    ASSERT_EQ(MixOpen(), 1);
    for (auto [group, index] : {std::pair{kWave, 5}, {kSynth, 5}, {kCd, 5}, {kMaster, 6}})
        EXPECT_EQ(GetParam(group, index), 0) << group << "," << index;
    for (auto [group, index] : {std::pair{kWave, 5}, {kSynth, 5}, {kSynth, 4}, {kCd, 5}})
        EXPECT_EQ(SetParam(group, index, 1000), 0) << group << "," << index;
    EXPECT_EQ(SinkVolume(), kPulseNorm / 4);
}
