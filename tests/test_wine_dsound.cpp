// The Windows engine's sound through the system's DirectSound, for real:
// tonecore.dll under wine64, a session played in real time by the Windows
// build's dsound_session.exe, Wine's DirectSound playing into a PulseAudio
// daemon of the test's own with a null sink, the sink's monitor recorded with
// parec. What is recorded is compared with the deterministic render of the
// same script by the Linux tonerun: music found by cross-correlation at its
// level, effects placed in 3D heard on their side at their level.
//
// The Windows build is named by TONE_WINDOWS_BUILD (scripts/windows_test run
// sets it); without it every case is skipped, saying so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "process_util.h"
#include "pulse_daemon.h"
#include "recording_match.h"
#include "sound_test_util.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMusicFrames = 6 * 44100;

// The music the recording is searched for.
void WriteMusic(const std::string& path) {
    WriteBytes(path, PcmWavImage(recording_match::MatchableMusic(kMusicFrames, 4242), 2, 44100));
}

// A mono tone, the shape of an effect.
void WriteTone(const std::string& path, double hz, double seconds) {
    std::vector<int16_t> pcm((size_t)(seconds * 44100));
    for (size_t i = 0; i < pcm.size(); i++) pcm[i] = (int16_t)(12000 * std::sin(2 * M_PI * hz * i / 44100.0));
    WriteBytes(path, PcmWavImage(pcm, 1, 44100));
}

std::vector<int16_t> WavSamples(const std::string& path) { return Samples(ReadBytes(path), kWavHeaderBytes); }

// How much of a reference's sound a recording holds, 5 ms block by block from
// the start the match found: a block is found at the lag of the one before,
// within 5 ms of it, or later by up to two seconds, which is a gap (the
// machine stalled the player and the sink played silence). Never earlier: a
// repeat is not found.
struct Held {
    int blocks = 0, found = 0, gaps = 0;
    double gapMs = 0;
};
Held HeldBlocks(const std::vector<int16_t>& refStereo, const std::vector<int16_t>& recStereo, long lag) {
    using namespace recording_match;
    std::vector<double> ref = Mono(refStereo), rec = Mono(recStereo);
    const double loud = 200;
    long onset = FirstLoud(ref, loud);
    long end = (long)ref.size();
    while (end > onset && std::fabs(ref[end - 1]) <= loud) end--;
    Held h;
    auto at = [&](long from, long l) { return Correlation(ref, rec, from, kBlock, l) >= kMatched; };
    for (long from = onset; from >= 0 && from + kBlock <= end; from += kBlock) {
        h.blocks++;
        long found = -1;
        for (long l = lag - 220; l <= lag + 220 && found < 0; l++)
            if (at(from, l)) found = l;
        for (long l = lag + 221; l <= lag + 88200 && found < 0; l++)
            if (at(from, l)) found = l;
        if (found < 0) continue;
        h.found++;
        if (found > lag + 220) h.gaps++, h.gapMs += (found - lag) * 1000.0 / 44100;
        lag = found;
    }
    return h;
}

// The energy of one channel of interleaved stereo in a narrow band around hz
// (a two-pole resonator, Q 20), in dB: a tone's level whatever its phase and
// wherever it lies in the recording.
double BandDb(const std::vector<int16_t>& stereo, int channel, double hz) {
    const double w = 2 * M_PI * hz / 44100.0, alpha = std::sin(w) / (2 * 20.0);
    const double a0 = 1 + alpha, b0 = alpha / a0, b2 = -alpha / a0, a1 = -2 * std::cos(w) / a0, a2 = (1 - alpha) / a0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0, energy = 0;
    for (size_t i = (size_t)channel; i < stereo.size(); i += 2) {
        double x = stereo[i];
        double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        energy += y * y;
    }
    return 10 * std::log10(energy + 1e-9);
}

struct WineDsound : ::testing::Test {
    std::string build;  // the Windows build
    std::string wine;
    PulseDaemon daemon;
    MonitorRecorder recorder;
    std::string dir;

    void SetUp() override {
        const char* given = std::getenv("TONE_WINDOWS_BUILD");
        if (!given || !*given)
            GTEST_SKIP() << "no Windows build given (TONE_WINDOWS_BUILD; scripts/windows_test run sets it)";
        build = given;
        wine = fs::exists("/usr/lib/wine/wine64") ? "/usr/lib/wine/wine64" : "wine64";
        std::string missing;
        if (!ProgramsPresent({wine, "pulseaudio", "parec", "pactl"}, &missing))
            GTEST_SKIP() << missing << " is not installed (scripts/setup installs wine64 and pulseaudio)";
        ASSERT_TRUE(fs::exists(build + "/dsound_session.exe")) << build;
        std::string why;
        ASSERT_TRUE(daemon.Start(&why)) << why;
        char tmpl[] = "/tmp/tone_wine_dsound_XXXXXX";
        dir = mkdtemp(tmpl);
        WriteMusic(dir + "/music.wav");
        WriteTone(dir + "/right.wav", 1000, 1.5);
        WriteTone(dir + "/left.wav", 500, 1.5);
    }
    void TearDown() override {
        recorder.Stop();
        daemon.Stop();
        if (!dir.empty()) fs::remove_all(dir);
    }

    // The Linux render of the script, the reference.
    std::vector<int16_t> Render(const std::string& script) {
        std::ofstream(dir + "/session.txt") << script;
        std::string out;
        EXPECT_EQ(RunCommand("cd " + dir + " && " + ToolPath("tonerun") + " session.txt -o reference.wav", &out), 0)
            << out;
        return WavSamples(dir + "/reference.wav");
    }

    // The same script played in real time under Wine with `audio` as
    // TONE_AUDIO (empty: unset), recorded; the program's output in *log.
    std::vector<int16_t> PlayUnderWine(const std::string& audio, std::string* log, bool record = true) {
        if (record) {
            EXPECT_TRUE(recorder.Start(daemon));
        }
        std::string env = "WINEPREFIX=" + build + "/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= ";
        for (const std::string& e : daemon.ClientEnv()) env += e + " ";
        // Half a second held by the sound server: this machine (two shared
        // processors) stalls a process for 100 ms and more now and then, and
        // Wine's player with it.
        env += "PULSE_LATENCY_MSEC=500 ";
        env += audio.empty() ? "TONE_AUDIO= " : "TONE_AUDIO=" + audio + " ";
        int rc = RunCommand(
            "cd " + dir + " && " + env + "timeout 120 " + wine + " " + build + "/dsound_session.exe session.txt 2>&1",
            log);
        EXPECT_EQ(rc, 0) << *log;
        // The Windows program's lines end in CR LF.
        log->erase(std::remove(log->begin(), log->end(), '\r'), log->end());
        // The daemon's own buffer drains into the sink after the program ends.
        if (record) {
            size_t until = recorder.Frames() + 44100 / 2;
            WaitFor([&] { return recorder.Frames() > until; }, 5000);
        }
        recorder.Stop();
        return recorder.samples;
    }
};

}  // namespace

TEST_F(WineDsound, MusicIsHeardAsTheSoftwareDeviceRendersIt) {
    std::vector<int16_t> reference = Render("@0 Init()\n@0 PlayB(0,music.wav,0,0,-1,0)\n@7500 end\n");
    std::string log;
    std::vector<int16_t> recording = PlayUnderWine("", &log);
    EXPECT_NE(log.find("PlayB(0,music.wav,0,0,-1,0) = 1"), std::string::npos) << log;
    EXPECT_EQ(log.find("unavailable"), std::string::npos) << log;
    RecordingMatch m = MatchRecording(reference, recording);
    ASSERT_TRUE(m.found) << "the render is not in the recording (correlation " << m.startCorrelation << ")";
    Held held = HeldBlocks(reference, recording, m.lag);
    printf(
        "through dsound.dll: start correlation %.4f, %d of %d blocks of 5 ms found, %d gaps (%.1f ms in all), "
        "level %+.3f dB, daemon underruns %d\n",
        m.startCorrelation, held.found, held.blocks, held.gaps, held.gapMs, m.levelDb, daemon.Underruns());
    // The music's samples reach the sink unchanged, in order, at their level:
    // all but the blocks a stall of the machine cut.
    EXPECT_GE(held.found, held.blocks * 95 / 100);
    EXPECT_LE(std::fabs(m.levelDb), 0.5);
}

TEST_F(WineDsound, EffectsInHardware3DAreHeardOnTheirSide) {
    // A listener facing +z with +y up: +x is to the right. Each tone plays
    // 30 units to one side, within the engine's full-level distance.
    std::vector<int16_t> reference = Render(
        "@0 Init()\n@0 SetListen(1.0,0,0,0,0,0,1,0,1,0)\n@300 PlaySEB(right.wav,30,0,0,1,0,1.0)\n"
        "@2300 PlaySEB(left.wav,-30,0,0,1,0,1.0)\n@4300 end\n");
    std::string log;
    std::vector<int16_t> recording = PlayUnderWine("dsound", &log);
    EXPECT_NE(log.find("PlaySEB(right.wav,30.000000,0.000000,0.000000,1,0,1.000000) = "), std::string::npos) << log;
    EXPECT_EQ(log.find("= -1"), std::string::npos) << log;
    struct Side {
        const char* what;
        double hz;
        int near, far;
    } sides[] = {{"1 kHz to the right", 1000, 1, 0}, {"500 Hz to the left", 500, 0, 1}};
    for (const Side& s : sides) {
        SCOPED_TRACE(s.what);
        double nearRec = BandDb(recording, s.near, s.hz), farRec = BandDb(recording, s.far, s.hz);
        double nearRef = BandDb(reference, s.near, s.hz), farRef = BandDb(reference, s.far, s.hz);
        printf("%s: near side %.2f dB (software device %.2f), far side %.2f dB below (software device %.2f)\n", s.what,
               nearRec - nearRef, 0.0, nearRec - farRec, nearRef - farRef);
        // On its side at the level the software device gives it; the other
        // side far below, in both models.
        EXPECT_NEAR(nearRec, nearRef, 1.0);
        EXPECT_GT(nearRec - farRec, 20.0);
        EXPECT_GT(nearRef - farRef, 20.0);
    }
}

TEST_F(WineDsound, WithoutASoundServerTheOutputFallsBackInOneLine) {
    // No daemon: Wine finds no device, the engine says so once and plays on
    // the null output; the session's calls still succeed.
    std::string server = daemon.Server();
    daemon.Stop();
    Render("@0 Init()\n@0 PlayB(0,music.wav,0,0,-1,0)\n@500 end\n");
    std::string log;
    PlayUnderWine("dsound", &log, false);
    EXPECT_NE(log.find("tonecore: audio output 'dsound' unavailable ("), std::string::npos) << log;
    EXPECT_NE(log.find("using 'null'"), std::string::npos) << log;
    EXPECT_NE(log.find("PlayB(0,music.wav,0,0,-1,0) = 1"), std::string::npos) << log;
}

TEST_F(WineDsound, MixerControlsReachTheSystemsMixer) {
    // Wine's mixer (on PulseAudio) has the main output's volume, 0-65535,
    // which keeps what is written; its wave output line answers without a
    // value (a failed read: 0); there is no synthesizer or CD line, no pan
    // and no meter. What is written is not heard: Wine keeps it in the
    // process.
    std::ofstream(dir + "/session.txt") << "@0 Init()\n@0 MixOpen()\n@0 GetParam(3,5)\n@0 SetParam(3,5,20000)\n"
                                           "@10 MixOpen()\n@10 GetParam(3,5)\n@10 SetParam(3,5,20000)\n"
                                           "@10 GetParam(0,5)\n@10 GetParam(1,5)\n@10 GetParam(1,4)\n"
                                           "@10 GetParam(2,5)\n@10 GetParam(3,6)\n@20 MixClose()\n@30 end\n";
    std::string log;
    PlayUnderWine("", &log, false);
    for (const char* line : {"@0 GetParam(3,5) = 65535", "@0 SetParam(3,5,20000) = 1", "@10 GetParam(3,5) = 20000",
                             "@10 SetParam(3,5,20000) = 0", "@10 GetParam(0,5) = 0", "@10 GetParam(1,5) = 0",
                             "@10 GetParam(1,4) = 0", "@10 GetParam(2,5) = 0", "@10 GetParam(3,6) = 0"})
        EXPECT_NE(log.find(std::string(line) + "\n"), std::string::npos) << line << " not in\n" << log;
    // The card's own mixer answered, not the simulated one.
    EXPECT_EQ(log.find("simulated"), std::string::npos) << log;
}
