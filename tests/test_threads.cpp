// The engine with its tick on another thread: the client's calls, the timer
// thread and the audio sink at once. Run under ThreadSanitizer in CI.
#include <atomic>
#include <chrono>
#include <thread>

#include "engine_fixture.h"
#include "sound_test_util.h"

namespace {

std::atomic<int> s_carried{0};
std::atomic<int> s_effectsCarried{0};

void CountCarried(const CommandRecord& r) {
    s_carried++;
    if (r.command == QueuedPlaySE) s_effectsCarried++;
}

void SleepReal(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class Threads : public ::testing::Test {
protected:
    void SetUp() override {
        s_carried = 0;
        s_effectsCarried = 0;
        Tick_SetObserver(CountCarried);
    }
    void TearDown() override {
        while (CriticalSection_HeldByCaller(&g_engine.bgmLock) > 0) ILeave();
        IRelease();
        Tick_SetObserver(nullptr);
        AudioOutput_Close();
    }
};

}  // namespace

TEST_F(Threads, EnterHoldsQueuedCommandsBackUntilLeave) {
    Clock_UseVirtual(1000);
    ASSERT_TRUE(AudioOutput_Open("null"));
    ASSERT_EQ(IInit(TestWindow()), 1);
    ASSERT_EQ(IEnter(), 1);
    IPlay(0, "music.wav", 0, 0, -1, 1);
    IPlaySE("fx.wav", nullptr, nullptr, nullptr, 0, 1, 1.0f);

    // Time moves on another thread, as the system's timer thread would.
    std::thread timer([] { Clock_Advance(20); });
    while (s_carried.load() == 0) SleepReal(1);
    SleepReal(50);
    EXPECT_EQ(s_carried.load(), 1) << "the tick waits at the music start";
    EXPECT_EQ(s_effectsCarried.load(), 0) << "and the effect behind it waits too";
    EXPECT_EQ(ILeave(), 1);
    timer.join();
    EXPECT_EQ(s_effectsCarried.load(), 1);
}

TEST_F(Threads, ClientCallsRaceNothingWhileTheTimerTicksInRealTime) {
    ScratchDir dir;
    WriteBytes("a.wav", PcmWavImage(TestMusic(4410, 1), 2, 22050));
    WriteBytes("b.wav", PcmWavImage(TestMusic(2205, 2), 2, 44100));
    WriteBytes("c.wav", PcmWavImage(std::vector<int16_t>(3000, 100), 1, 11025));
    WriteBytes("m.wav", PcmWavImage(TestMusic(44100, 3), 2, 44100));
    Clock_UseReal();
    ASSERT_TRUE(AudioOutput_Open("null"));
    for (int round = 0; round < 3; round++) {
        ASSERT_EQ(IInit(TestWindow()), 1);
        float x = 1, y = 2, z = 3;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
        for (int i = 0; std::chrono::steady_clock::now() < until; i++) {
            IPlaySE(i & 1 ? "a.wav" : "b.wav", &x, &y, &z, 2, 0, 1.0f);
            IPlaySEB("c.wav", &x, &y, &z, 1, 0, 1.0f);
            ISetListen(1.0f, x, y, z, 0, 1, 0, 0, 0, 1);
            if (i % 16 == 0) IPlay(i & 1, "m.wav", 0, 0, -1, 1);
            IVolFade(i & 1, i % 10000, 100);
            IFadeOutEx(i & 1, 50);
            ISetBGMVol(i % 5000);
            IGetPos(i & 1);
            ISetLoopPos(i & 1, 0, 1000);
            ISetSEPos(i % 24, &x, &y, &z, &x, &y, &z);
            ISetSEVolume(i % 12, 100);
            IStopSE(i % 12);
            IStopAllSE();
            if (IEnter()) {
                IPlayStop(i & 1);
                ILeave();
            }
            x += 0.5f;
            SleepReal(1);
        }
        EXPECT_EQ(IRelease(), 1);
        EXPECT_EQ(Timer_LiveCount(), 0);
    }
    EXPECT_GT(s_carried.load(), 0) << "the timer thread carried commands out";
    EXPECT_GT(DsInspect_CreatedCount(), 24) << "effects and music really started";
}

TEST_F(Threads, ReleaseWhileTheTickWaitsOnAnEnteredLockDoesNotHang) {
    Clock_UseReal();
    ASSERT_TRUE(AudioOutput_Open("null"));
    ASSERT_EQ(IInit(TestWindow()), 1);
    ASSERT_EQ(IEnter(), 1);
    IPlay(0, "music.wav", 0, 0, -1, 1);
    while (s_carried.load() == 0) SleepReal(1);  // the tick is now waiting for the lock
    EXPECT_EQ(IRelease(), 1);
    EXPECT_EQ(Timer_LiveCount(), 0);
    EXPECT_EQ(IInit(TestWindow()), 1);
}

namespace {

// Sends the input through toneenc into the given kind.
void Encode(const char* kind, const std::string& in, const std::string& out) {
    std::string text;
    ASSERT_EQ(RunCommand(ToolPath("toneenc") + " " + kind + " " + in + " " + out, &text), 0) << text;
}

}  // namespace

// Client threads keep starting music (an ADPCM stream: codec buffers that
// IRelease frees), fading, and firing effects while another thread releases
// the engine. Calls already inside finish first; calls made once IRelease has
// returned are refused. Run under AddressSanitizer and ThreadSanitizer in CI.
TEST_F(Threads, ReleaseWaitsForCallsInsideAndRefusesLaterOnes) {
    ScratchDir dir;
    WriteBytes("in.wav", PcmWavImage(TestMusic(44100, 4), 2, 44100));
    Encode("stream", "in.wav", "s.wam");
    WriteBytes("fx.wav", PcmWavImage(std::vector<int16_t>(2000, 300), 1, 22050));
    Clock_UseReal();
    ASSERT_TRUE(AudioOutput_Open("null"));
    std::atomic<int> acceptedAfterRelease{0};
    std::atomic<int> started{0};
    for (int round = 0; round < 4; round++) {
        ASSERT_EQ(IInit(TestWindow()), 1);
        std::atomic<bool> released{false};
        std::atomic<bool> stop{false};
        std::vector<std::thread> clients;
        for (int t = 0; t < 4; t++) {
            clients.emplace_back([&, t] {
                for (int i = 0; !stop.load(); i++) {
                    bool after = released.load();
                    int32_t play = IPlayB(t & 1, "s.wam", 0, 0, -1, 1);
                    int32_t fade = IVolFade(t & 1, (i * 997) % 10000, 50);
                    int32_t effect = IPlaySEB("fx.wav", nullptr, nullptr, nullptr, 0, 0, 1.0f);
                    int32_t queued = IPlay(t & 1, "s.wam", 0, 0, -1, 1);
                    if (play == 1) started++;
                    if (after && (play != 0 || fade != 0 || effect != -1 || queued != 0)) acceptedAfterRelease++;
                    if (after && i > 4000) break;
                }
            });
        }
        SleepReal(40);
        EXPECT_EQ(IRelease(), 1);
        released = true;
        EXPECT_EQ(Timer_LiveCount(), 0);
        SleepReal(10);  // the clients go on calling into the stopped engine
        stop = true;
        for (std::thread& c : clients) c.join();
    }
    EXPECT_EQ(acceptedAfterRelease.load(), 0);
    EXPECT_GT(started.load(), 0) << "the stream really started before the releases";
    EXPECT_EQ(IInit(TestWindow()), 1) << "the engine starts again afterwards";
}

// The game's own start writes its first seconds before its buffer plays: a
// start written after Play has the render read what a kept-waiting call is
// still writing (the race above on a busy machine). The tick's refills do
// write the playing buffer, ahead of its cursor.
TEST_F(Threads, AGamesStartIsWrittenWholeBeforeItsBufferPlays) {
    ScratchDir dir;
    WriteBytes("in.wav", PcmWavImage(TestMusic(44100, 4), 2, 44100));
    Clock_UseVirtual(1000);
    ASSERT_TRUE(AudioOutput_Open("null"));
    ASSERT_EQ(IInit(TestWindow()), 1);
    DWORD before = 0;
    for (int start = 0; start < 2; start++) {  // a new buffer, then the playing one kept
        SCOPED_TRACE(start);
        ASSERT_EQ(IPlayB(0, "in.wav", 0, 0, -1, 1), 1);
        DsBufferInfo info;
        ASSERT_TRUE(DsInspect_Of(g_engine.bgm[0].buffer, &info));
        EXPECT_TRUE(info.status & DSBSTATUS_PLAYING);
        EXPECT_EQ(info.writtenPlaying, before) << "the start wrote into its playing buffer";
        Clock_Advance(1500);
        ASSERT_TRUE(DsInspect_Of(g_engine.bgm[0].buffer, &info));
        EXPECT_GT(info.writtenPlaying, before) << "the ticks refill it as it plays";
        before = info.writtenPlaying;
    }
}

namespace {

struct ProducedRecord {
    int32_t command;
    int32_t startFrame;
    int32_t loopStartFrame;
    char name[kNameChars];
};
constexpr int kProducers = 4;
constexpr int kPerProducer = 300;
ProducedRecord s_produced[kProducers * kPerProducer + 16];
std::atomic<int> s_producedCount{0};

void RecordProduced(const CommandRecord& r) {
    int n = s_producedCount.load(std::memory_order_relaxed);
    if (n >= (int)(sizeof s_produced / sizeof s_produced[0])) return;
    ProducedRecord& p = s_produced[n];
    p.command = r.command;
    p.startFrame = r.startFrame;
    p.loopStartFrame = r.loopStartFrame;
    std::memcpy(p.name, r.name, sizeof p.name);
    s_producedCount.store(n + 1, std::memory_order_release);
}

}  // namespace

// Several threads queue at once: every command reaches the tick once, whole,
// and each thread's commands in the order it queued them.
TEST_F(Threads, ManyProducersLoseAndGarbleNothing) {
    Clock_UseReal();
    ASSERT_TRUE(AudioOutput_Open("null"));
    ASSERT_EQ(IInit(TestWindow()), 1);
    s_producedCount = 0;
    Tick_SetObserver(RecordProduced);
    std::vector<std::thread> producers;
    for (int t = 0; t < kProducers; t++) {
        producers.emplace_back([t] {
            char name[32];
            for (int i = 0; i < kPerProducer; i++) {
                std::snprintf(name, sizeof name, "p%d-%d.wav", t, i);
                // A full ring refuses (0); the producer tries again.
                while (IPlay(t & 1, name, i, t * 100000 + i, -1, 0) == 0) SleepReal(1);
            }
        });
    }
    for (std::thread& p : producers) p.join();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (s_producedCount.load() < kProducers * kPerProducer && std::chrono::steady_clock::now() < until) SleepReal(5);
    EXPECT_EQ(IRelease(), 1);
    ASSERT_EQ(s_producedCount.load(std::memory_order_acquire), kProducers * kPerProducer);
    int next[kProducers] = {};
    for (int n = 0; n < kProducers * kPerProducer; n++) {
        const ProducedRecord& p = s_produced[n];
        int t = p.loopStartFrame / 100000;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kProducers);
        char expected[32];
        std::snprintf(expected, sizeof expected, "p%d-%d.wav", t, next[t]);
        ASSERT_EQ(p.command, QueuedPlay);
        ASSERT_STREQ(p.name, expected) << "record " << n;
        ASSERT_EQ(p.startFrame, next[t]);
        ASSERT_EQ(p.loopStartFrame, t * 100000 + next[t]);
        next[t]++;
    }
}
