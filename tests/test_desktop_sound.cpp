// Sound through a real sound server: a PulseAudio daemon of the test's own
// with a null sink, the output through SDL's PulseAudio driver (TONE_AUDIO=
// sdl), the sink's monitor recorded with parec. The recording must hold the
// deterministic render of the same script: found by cross-correlation, no
// gap or repeat longer than 5 ms, level within 0.5 dB. Printed beside: the
// latency from the start call to its sound in the recording, and the
// underruns the daemon saw.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "include/tonehost_client.h"
#include "process_util.h"
#include "pulse_daemon.h"
#include "recording_match.h"
#include "sound_test_util.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMusicFrames = 6 * 44100;
// Where a gap or a repeat starts to count, and how close the level must be.
constexpr double kMaxGapMs = 5.0;
constexpr double kMaxLevelDb = 0.5;
// The sound server's buffer for the checks of what arrives. This machine (two
// shared processors) stops even a real-time thread for up to ~100 ms now and
// then, which no 23 ms device buffer rides out: with half a second held by
// the server, a gap left in the recording is one the output made. The
// latency test plays at the device's own buffer.
const char kServerBuffer[] = "PULSE_LATENCY_MSEC=500";

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The music the recording is searched for.
void WriteMusic(const std::string& path) {
    WriteBytes(path, PcmWavImage(recording_match::MatchableMusic(kMusicFrames, 12345), 2, 44100));
}

std::vector<int16_t> WavSamples(const std::string& path) { return Samples(ReadBytes(path), kWavHeaderBytes); }

struct DesktopSound : ::testing::Test {
    PulseDaemon daemon;
    MonitorRecorder recorder;
    std::string dir;

    void SetUp() override {
        std::string missing;
        if (!ProgramsPresent({"pulseaudio", "parec", "pactl"}, &missing))
            GTEST_SKIP() << missing << " is not installed (scripts/setup installs pulseaudio and pulseaudio-utils)";
        std::string why;
        ASSERT_TRUE(daemon.Start(&why)) << why;
        char tmpl[] = "/tmp/tone_desktop_XXXXXX";
        dir = mkdtemp(tmpl);
        WriteMusic(dir + "/music.wav");
        std::ofstream(dir + "/session.txt") << "@0 Init()\n@0 PlayB(0,music.wav,0,0,-1,0)\n@7000 end\n";
        std::string out;
        ASSERT_EQ(RunCommand("cd " + dir + " && " + ToolPath("tonerun") + " session.txt -o reference.wav", &out), 0)
            << out;
    }
    void TearDown() override {
        if (host > 0) {
            kill(host, SIGKILL);
            ProcessEnded(host, 5000);
        }
        recorder.Stop();
        daemon.Stop();
        if (!dir.empty()) fs::remove_all(dir);
    }

    std::string Env() const {
        std::string env;
        for (const std::string& e : daemon.ClientEnv()) env += e + " ";
        return env + kServerBuffer + " TONE_AUDIO=sdl ";
    }

    // tonehost with the real engine, in dir, playing through TONE_AUDIO=sdl;
    // its window, or 0.
    uint32_t StartHost(std::vector<std::string> env) {
        UsePrivateRuntimeDir();
        fs::create_directories(dir + "/bin");
        fs::copy_file(std::string(TONE_BUILD_DIR) + "/tonehost", dir + "/bin/tonehost");
        fs::copy_file(std::string(TONE_BUILD_DIR) + "/tonecore.so", dir + "/bin/tonecore.so");
        env.push_back("TONE_AUDIO=sdl");
        env.push_back("TONE_UI=");
        host = SpawnProgram(dir + "/bin/tonehost", env, dir, dir + "/stderr.txt");
        uint32_t window = 0;
        WaitFor([&] { return (window = ToneHost_FindServer()) != 0; });
        return window;
    }
    // PlayB of the music from its start, once; called: when the call was made.
    int32_t PlayMusic(uint32_t window, double* called) {
        ToneHost_WriteSlot(window, 0, 0);
        ToneHost_SendText(window, "music.wav");
        for (int slot : {1, 2, 4}) ToneHost_WriteSlot(window, slot, 0);
        ToneHost_WriteSlot(window, 3, -1);
        if (called) *called = MonotonicSeconds();
        return ToneHost_Command(window, TONEHOST_PLAYB, 0);
    }
    // The game goes, then the server is told to exit.
    void StopHost(uint32_t window, uint32_t game) {
        ToneHost_DestroyWindow(game);
        ToneHost_MenuItem(window, TONEHOST_ITEM_EXIT);
        int code = -1;
        EXPECT_TRUE(ProcessEnded(host, 10000, &code));
        EXPECT_EQ(code, 0);
        host = -1;
    }
    pid_t host = -1;

    // The music played through tonehost as a game plays it; the recording,
    // and when the start call was made (monotonic seconds).
    std::vector<int16_t> PlayThroughHost(std::vector<std::string> env, double* called) {
        uint32_t window = StartHost(env);
        EXPECT_NE(window, 0u) << ReadText(dir + "/stderr.txt");
        EXPECT_TRUE(recorder.Start(daemon));
        uint32_t game = ToneHost_CreateWindow("Game", 1);
        EXPECT_EQ(ToneHost_Command(window, TONEHOST_INIT, (int32_t)game), 1);
        EXPECT_EQ(PlayMusic(window, called), 1);
        // Recorded until the music is over, however late it began.
        size_t until = recorder.Frames() + kMusicFrames + 2 * 44100;
        EXPECT_TRUE(WaitFor([&] { return recorder.Frames() > until; }, 30000));
        StopHost(window, game);
        std::string err = ReadText(dir + "/stderr.txt");
        EXPECT_EQ(err.find("unavailable"), std::string::npos) << err;
        return Recording();
    }

    double recordedSeconds = 0;
    std::vector<int16_t> Recording() {
        recorder.Stop();
        recordedSeconds = recorder.samples.size() / 2 / 44100.0;
        return recorder.samples;
    }

    void Print(const RecordingMatch& m, const char* what) {
        printf(
            "%s: start correlation %.4f, %d blocks, %d lag changes (largest %.2f ms), longest unmatched "
            "%.2f ms (at %.0f ms), recording %.2f s, level %+.3f dB, daemon underruns %d\n",
            what, m.startCorrelation, m.blocks, m.lagChanges, m.largestLagChangeMs, m.longestUnmatchedMs,
            m.longestUnmatchedAtMs, recordedSeconds, m.levelDb, daemon.Underruns());
    }
    void ExpectFaithful(const RecordingMatch& m, const char* what) {
        Print(m, what);
        ASSERT_TRUE(m.found) << what << ": the render is not in the recording (correlation " << m.startCorrelation
                             << ")";
        // Nearly every 5 ms block of the six seconds was placed.
        EXPECT_GT(m.blocks, (int)(kMusicFrames / recording_match::kBlock) * 9 / 10);
        EXPECT_LE(m.largestLagChangeMs, kMaxGapMs) << what;
        EXPECT_LE(m.longestUnmatchedMs, kMaxGapMs) << what;
        EXPECT_LE(std::fabs(m.levelDb), kMaxLevelDb) << what;
    }
};

}  // namespace

TEST_F(DesktopSound, TonerunPlaysTheRenderThroughTheServer) {
    ASSERT_TRUE(recorder.Start(daemon));
    std::string out;
    int rc = RunCommand(
        "cd " + dir + " && " + Env() + "timeout 60 " + ToolPath("tonerun") + " session.txt -o played.wav --play", &out);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(out.find("not played"), std::string::npos) << out;
    EXPECT_EQ(out.find("unavailable"), std::string::npos) << out;
    // What it played is the render itself.
    ASSERT_EQ(ReadBytes(dir + "/played.wav"), ReadBytes(dir + "/reference.wav"));
    ExpectFaithful(MatchRecording(WavSamples(dir + "/reference.wav"), Recording()), "tonerun --play");
}

TEST_F(DesktopSound, TonehostPlaysTheSessionThroughTheServer) {
    std::vector<std::string> env = daemon.ClientEnv();
    env.push_back(kServerBuffer);
    double called = 0;
    std::vector<int16_t> recording = PlayThroughHost(env, &called);
    ExpectFaithful(MatchRecording(WavSamples(dir + "/reference.wav"), recording), "tonehost");
}

TEST_F(DesktopSound, LatencyOfAStartAtTheDeviceBuffer) {
    double called = 0;
    std::vector<int16_t> recording = PlayThroughHost(daemon.ClientEnv(), &called);
    double firstFrameAt = recorder.firstFrameAt;
    RecordingMatch m = MatchRecording(WavSamples(dir + "/reference.wav"), recording);
    Print(m, "tonehost, device buffer");
    // The reference starts at the call (@0): its first sound in the recording
    // is the call's. The start is found even when a stall of the machine cut
    // the music later (reported above, not judged here).
    long onset = recording_match::FirstLoud(recording_match::Mono(recording), 200);
    ASSERT_GE(onset, 0) << "nothing was played";
    double latencyMs = (firstFrameAt + onset / 44100.0 - called) * 1000;
    printf("tonehost: start call to its sound in the recording %.1f ms (SDL buffer 1024 frames = 23.2 ms)\n",
           latencyMs);
    RecordProperty("latency_ms", (int)std::lround(latencyMs));
    RecordProperty("underruns", daemon.Underruns());
    // Bounds of sense only: not before the call, and within the device's
    // buffer, the server's and a stalled machine's 100 ms many times over.
    EXPECT_GT(latencyMs, -5.0);
    EXPECT_LT(latencyMs, 500.0);
}

TEST_F(DesktopSound, WithoutTheServerTheOutputFallsBackInOneLine) {
    // A desktop whose sound server is gone: SDL tries its drivers and finds
    // none; the engine plays on the null output and says so once, and the
    // card's mixer falls back to the simulated one with a line of its own.
    std::vector<std::string> env = {"PULSE_SERVER=" + daemon.Server(), "SDL_AUDIODRIVER="};
    daemon.Stop();
    uint32_t window = StartHost(env);
    ASSERT_NE(window, 0u) << ReadText(dir + "/stderr.txt");
    uint32_t game = ToneHost_CreateWindow("Game", 1);
    ASSERT_EQ(ToneHost_Command(window, TONEHOST_INIT, (int32_t)game), 1);
    EXPECT_EQ(PlayMusic(window, nullptr), 1);
    StopHost(window, game);
    std::string err = ReadText(dir + "/stderr.txt");
    std::vector<std::string> lines;
    std::istringstream in(err);
    // The server's own lines (which engine it loaded) aside.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("tonehost: ", 0) != 0) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u) << err;
    EXPECT_EQ(lines[0].rfind("tonecore: audio output 'sdl' unavailable (", 0), 0u) << err;
    EXPECT_NE(lines[0].find("using 'null'"), std::string::npos) << err;
    EXPECT_EQ(lines[1], "tonecore: no sound card mixer; using the simulated one") << err;
}
