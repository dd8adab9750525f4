// The device under real threads: the null output's sink thread renders while
// one client thread streams into a looping buffer (as a music slot does) and
// another makes, fills, plays and releases effect buffers and moves the
// listener (as the tick does). Meant to run clean under ThreadSanitizer.
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "test_audio_helpers.h"

// A device on the real clock whose null output's sink thread renders, with
// the capture on.
static void OpenRendering(IDirectSound8** ds) {
    Clock_UseReal();
    DsTest_Reset();
    ASSERT_TRUE(AudioOutput_Open("null"));
    AudioOutput_StartCapture();
    ASSERT_EQ(DirectSoundCreate8(nullptr, ds, nullptr), DS_OK);
    ASSERT_EQ((*ds)->SetCooperativeLevel(FakeWindow(), DSSCL_EXCLUSIVE), DS_OK);
}

TEST(Threads, AudioDeviceServesClientThreadsWhileTheSinkRenders) {
    IDirectSound8* ds = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenRendering(&ds));
    IDirectSoundBuffer* primary = nullptr;
    DSBUFFERDESC pd = Desc(DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, nullptr);
    ASSERT_EQ(ds->CreateSoundBuffer(&pd, &primary, nullptr), DS_OK);
    IDirectSound3DListener* listener = nullptr;
    ASSERT_EQ(primary->QueryInterface(IID_IDirectSound3DListener, (void**)&listener), DS_OK);

    // Three seconds, refilled a second at a time behind the cursor.
    const DWORD second = 176400;
    WAVEFORMATEX music = Pcm(44100, 2, 16);
    DSBUFFERDESC md = Desc(0x100C0 | DSBCAPS_CTRLPAN, 3 * second, &music);
    IDirectSoundBuffer* stream = nullptr;
    ASSERT_EQ(ds->CreateSoundBuffer(&md, &stream, nullptr), DS_OK);
    ASSERT_EQ(stream->Play(0, 0, DSBPLAY_LOOPING), DS_OK);

    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<DWORD> travelled{0};
    auto check = [&](HRESULT hr) {
        if (FAILED(hr)) failures++;
    };

    std::thread musicThread([&] {
        DWORD last = 0, third = 0;
        std::vector<int16_t> fill = Sine(441, 44100, second / 4, 2, 8000.0);
        while (!stop) {
            DWORD play = 0, write = 0;
            check(stream->GetCurrentPosition(&play, &write));
            travelled += (play + 3 * second - last) % (3 * second);
            last = play;
            if (play / second != third) {
                third = play / second;
                void *p1, *p2;
                DWORD n1, n2;
                check(stream->Lock(((third + 2) % 3) * second, second, &p1, &n1, &p2, &n2, 0));
                if (p1) std::memcpy(p1, fill.data(), n1);
                check(stream->Unlock(p1, n1, p2, n2));
            }
            check(stream->SetVolume(-(LONG)(play % 2000)));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    std::thread effectThread([&] {
        WAVEFORMATEX mono = Pcm(22050, 1, 16);
        std::vector<int16_t> blip = Sine(1000, 22050, 2205, 1);
        int round = 0;
        while (!stop) {
            bool threeD = (round++ % 2) == 0;
            DSBUFFERDESC d = Desc(threeD ? 0x60010 : 0x400C0, 4410, &mono);
            IDirectSoundBuffer* first = nullptr;
            IDirectSoundBuffer8* b = nullptr;
            check(ds->CreateSoundBuffer(&d, &first, nullptr));
            if (!first) continue;
            check(first->QueryInterface(IID_IDirectSoundBuffer8, (void**)&b));
            first->Release();
            void *p1, *p2;
            DWORD n1, n2;
            check(b->Lock(0, 4410, &p1, &n1, &p2, &n2, 0));
            if (p1) std::memcpy(p1, blip.data(), n1);
            check(b->Unlock(p1, n1, p2, n2));
            if (threeD) {
                IDirectSound3DBuffer* b3 = nullptr;
                check(b->QueryInterface(IID_IDirectSound3DBuffer, (void**)&b3));
                DS3DBUFFER p{};
                p.dwSize = 64;
                check(b3->GetAllParameters(&p));
                p.vPosition = {(float)(round % 300), -100.0f, 0.0f};
                check(b3->SetAllParameters(&p, DS3D_IMMEDIATE));
                b3->Release();
            } else {
                check(b->SetPan((round % 200) * 10 - 1000));
            }
            check(b->Play(0, 0, DSBPLAY_TERMINATEBY_TIME));
            DS3DLISTENER l{};
            l.dwSize = 64;
            check(listener->GetAllParameters(&l));
            l.vPosition.x = (float)(round % 50);
            check(listener->SetAllParameters(&l, DS3D_IMMEDIATE));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            DWORD status = 0;
            check(b->GetStatus(&status));
            if (round % 3 == 0) check(b->Stop());
            b->Release();
        }
    });

    // Until the sink has played half a second of the stream (or 20 s have gone).
    for (int i = 0; i < 2000 && travelled < second / 2; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    musicThread.join();
    effectThread.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_GE(travelled.load(), second / 2);
    AudioOutput_StopCapture();  // the sink no longer appends
    size_t frames = 0;
    const int16_t* out = AudioOutput_Captured(&frames);
    ASSERT_GT(frames, 0u);
    EXPECT_GT(Rms(out, 0, frames, 0), 0.0);

    stream->Release();
    listener->Release();
    primary->Release();
    EXPECT_EQ(ds->Release(), 0u);
    AudioOutput_Close();
}

// Four client threads hammer eight voices (levels, pan, cursor moves, stops
// and starts, one-shot and looping) while a fifth releases a playing buffer
// and makes another in its place, and the sink renders throughout: every
// call succeeds, every cursor a client reads lies on a frame inside its
// buffer, and the output goes on.
TEST(Threads, ClientsHammeringVoicesWhileTheSinkRendersSeeSaneCursors) {
    IDirectSound8* ds = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenRendering(&ds));

    const int kVoices = 8;
    const DWORD bytes = 8820;
    std::vector<int16_t> tone = Sine(441, 22050, bytes / 4, 2, 6000.0);
    auto make = [&](int i) {
        WAVEFORMATEX f = Pcm(i % 2 ? 22050 : 44100, 2, 16);
        DSBUFFERDESC d = Desc(0x400C0 | DSBCAPS_CTRLPAN, bytes, &f);
        IDirectSoundBuffer* b = nullptr;
        EXPECT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
        void *p1, *p2;
        DWORD n1, n2;
        EXPECT_EQ(b->Lock(0, bytes, &p1, &n1, &p2, &n2, 0), DS_OK);
        std::memcpy(p1, tone.data(), n1);
        EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
        EXPECT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        return b;
    };
    IDirectSoundBuffer* voices[kVoices];
    for (int i = 0; i < kVoices; i++) voices[i] = make(i);
    // The clients use the first seven; the last is released and made again.

    std::atomic<bool> stop{false};
    std::atomic<int> failures{0}, badCursors{0};
    auto hammer = [&](uint32_t x) {
        while (!stop) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            int i = (int)(x % (kVoices - 1));
            IDirectSoundBuffer* b = voices[i];
            HRESULT hr = DS_OK;
            switch ((x >> 8) % 7) {
                case 0: hr = b->SetVolume(-(LONG)((x >> 12) % 3000)); break;
                case 1: hr = b->SetPan((LONG)((x >> 12) % 8001) - 4000); break;
                case 2: hr = b->SetCurrentPosition((x >> 12) % (bytes / 4) * 4); break;
                case 3: hr = b->Stop(); break;
                case 4: hr = b->Play(0, 0, (x >> 12) % 4 ? DSBPLAY_LOOPING : 0); break;
                case 5: {
                    DWORD status = 0;
                    hr = b->GetStatus(&status);
                    break;
                }
                default: {
                    DWORD play = 0, write = 0;
                    hr = b->GetCurrentPosition(&play, &write);
                    if (play >= bytes || play % 4 || write >= bytes || write % 4) badCursors++;
                }
            }
            if (FAILED(hr)) failures++;
        }
    };
    std::vector<std::thread> clients;
    for (uint32_t t = 0; t < 4; t++) clients.emplace_back(hammer, 2463534242u + t * 7919u);
    std::thread remaker([&] {
        for (int round = 0; !stop; round++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            voices[kVoices - 1]->Release();
            voices[kVoices - 1] = make(round);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    stop = true;
    for (std::thread& t : clients) t.join();
    remaker.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(badCursors.load(), 0);
    AudioOutput_StopCapture();
    size_t frames = 0;
    AudioOutput_Captured(&frames);
    EXPECT_GT(frames, 4410u);  // at least a tenth of the 0.4 s
    for (IDirectSoundBuffer* b : voices) b->Release();
    EXPECT_EQ(ds->Release(), 0u);
    AudioOutput_Close();
}

// Client calls landing in the middle of a render: a device on the virtual
// clock, so that nothing renders but the test's own calls, with 48 silent
// voices that make a render of 20 s long enough (about 0.1 s, seconds under
// the sanitizers) for calls made 5 ms into it to come before its end. The
// voices are read linearly: the sinc's 48 taps, unoptimised under
// ThreadSanitizer, made such a render last longer than the tests wait.
class RenderInProgress {
public:
    IDirectSound8* ds = nullptr;

    void Open() {
        setenv("TONE_RESAMPLER", "linear", 1);
        Clock_UseVirtual(0);
        DsTest_Reset();
        ASSERT_TRUE(AudioOutput_Open("null"));
        ASSERT_EQ(DirectSoundCreate8(nullptr, &ds, nullptr), DS_OK);
        ASSERT_EQ(ds->SetCooperativeLevel(FakeWindow(), DSSCL_EXCLUSIVE), DS_OK);
        WAVEFORMATEX slow = Pcm(22050, 2, 16);
        for (int i = 0; i < 48; i++) {
            DSBUFFERDESC d = Desc(DSBCAPS_CTRLVOLUME, 88200, &slow);
            IDirectSoundBuffer* b = nullptr;
            ASSERT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
            ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
            load_.push_back(b);
        }
    }

    // A 44100 Hz mono buffer whose frame i holds i % 20000 + 1.
    IDirectSoundBuffer* Numbered(DWORD frames, DWORD flags = 0) {
        WAVEFORMATEX mono = Pcm(44100, 1, 16);
        DSBUFFERDESC d = Desc(DSBCAPS_CTRLVOLUME | flags, frames * 2, &mono);
        IDirectSoundBuffer* b = nullptr;
        EXPECT_EQ(ds->CreateSoundBuffer(&d, &b, nullptr), DS_OK);
        void *p1, *p2;
        DWORD n1, n2;
        EXPECT_EQ(b->Lock(0, frames * 2, &p1, &n1, &p2, &n2, 0), DS_OK);
        for (DWORD i = 0; i < n1 / 2; i++) ((int16_t*)p1)[i] = (int16_t)(i % 20000 + 1);
        EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
        return b;
    }

    std::vector<int16_t> rendered;  // by the last During

    template <typename Calls>
    void During(Calls calls) {
        rendered.assign(2 * 44100 * 20, 0);
        std::thread render([&] { AudioMixer_Render(rendered.data(), rendered.size() / 2); });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        calls();
        render.join();
    }

    // The first left sample of a render of a few frames.
    int16_t Next() {
        int16_t out[20];
        AudioMixer_Render(out, 10);
        return out[0];
    }

    void Close() {
        for (IDirectSoundBuffer* b : load_) b->Release();
        EXPECT_EQ(ds->Release(), 0u);
        AudioOutput_Close();
        unsetenv("TONE_RESAMPLER");
    }

private:
    std::vector<IDirectSoundBuffer*> load_;
};

// A Play made while a render is ending its buffer, before that render has
// reported the end, comes after the end: the buffer plays again, as it would
// had the call waited for the render.
TEST(Threads, PlayWhileARenderEndsTheBufferPlaysItAgain) {
    RenderInProgress rig;
    ASSERT_NO_FATAL_FAILURE(rig.Open());
    IDirectSoundBuffer* shot = rig.Numbered(100);  // ends in the render's first frames
    ASSERT_EQ(shot->Play(0, 0, 0), DS_OK);
    rig.During([&] {
        EXPECT_EQ(shot->SetCurrentPosition(0), DS_OK);
        EXPECT_EQ(shot->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    });
    EXPECT_EQ(rig.Next(), 1);
    DWORD status = 0;
    EXPECT_EQ(shot->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, DSBSTATUS_PLAYING | DSBSTATUS_LOOPING);
    shot->Release();
    rig.Close();
}

// A buffer stopped while a render is playing it, by Stop or by losing its
// voice to another, keeps the cursor where that render left it, and Play
// goes on from there: what the client reads is where the sound resumes.
TEST(Threads, StopWhileARenderPlaysTheBufferKeepsWhereItStopped) {
    RenderInProgress rig;
    ASSERT_NO_FATAL_FAILURE(rig.Open());
    DsTest_SetHardwareVoices(1);
    // 40000 frames, so that the render does not end on the first one; the
    // one-shot outlasts the render.
    IDirectSoundBuffer* looping = rig.Numbered(40000);
    IDirectSoundBuffer* oneShot = rig.Numbered(900000, DSBCAPS_LOCDEFER);
    IDirectSoundBuffer* newcomer = rig.Numbered(100, DSBCAPS_LOCDEFER);
    ASSERT_EQ(looping->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    ASSERT_EQ(oneShot->Play(0, 0, DSBPLAY_TERMINATEBY_TIME), DS_OK);
    rig.During([&] {
        EXPECT_EQ(newcomer->Play(0, 0, DSBPLAY_TERMINATEBY_TIME), DS_OK);  // takes the one-shot's voice
        EXPECT_EQ(looping->Stop(), DS_OK);
        EXPECT_EQ(newcomer->Stop(), DS_OK);
    });
    for (IDirectSoundBuffer* b : {looping, oneShot}) {
        DWORD stoppedAt = 0, play = 0, write = 0, status = 0;
        ASSERT_EQ(b->GetStatus(&status), DS_OK);
        EXPECT_EQ(status & DSBSTATUS_PLAYING, 0u);
        ASSERT_EQ(b->GetCurrentPosition(&stoppedAt, &write), DS_OK);
        stoppedAt /= 2;
        ASSERT_EQ(b->Play(0, 0, b == looping ? DSBPLAY_LOOPING : 0), DS_OK);
        EXPECT_EQ(rig.Next(), (int16_t)(stoppedAt % 20000 + 1)) << "stopped at " << stoppedAt;
        ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
        EXPECT_EQ(play / 2, stoppedAt + 10);
        ASSERT_EQ(b->Stop(), DS_OK);
    }
    for (IDirectSoundBuffer* b : {looping, oneShot, newcomer}) b->Release();
    rig.Close();
}

// What a client writes from the write cursor while a render is in progress
// is heard: the cursors it reads are never behind what that render has
// already played.
TEST(Threads, WrittenFromTheWriteCursorDuringARenderIsHeard) {
    RenderInProgress rig;
    ASSERT_NO_FATAL_FAILURE(rig.Open());
    WAVEFORMATEX mono = Pcm(44100, 1, 16);
    // A million frames of silence: the render does not come round to its start again.
    DSBUFFERDESC d = Desc(DSBCAPS_CTRLVOLUME, 2000000, &mono);
    IDirectSoundBuffer* stream = nullptr;
    ASSERT_EQ(rig.ds->CreateSoundBuffer(&d, &stream, nullptr), DS_OK);
    ASSERT_EQ(stream->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    rig.During([&] {
        void *p1, *p2;
        DWORD n1, n2;
        ASSERT_EQ(stream->Lock(0, 200, &p1, &n1, &p2, &n2, DSBLOCK_FROMWRITECURSOR), DS_OK);
        for (DWORD i = 0; i < n1 / 2; i++) ((int16_t*)p1)[i] = 5000;
        ASSERT_EQ(stream->Unlock(p1, n1, p2, n2), DS_OK);
    });
    // Heard in that render, or within the write cursor's lead (441 frames) after it.
    std::vector<int16_t> after(2 * 1000);
    AudioMixer_Render(after.data(), 1000);
    size_t heard = 0;
    for (const std::vector<int16_t>* v : {&rig.rendered, &after})
        for (int16_t x : *v) heard += x == 5000;
    EXPECT_EQ(heard, 2u * 100);
    stream->Release();
    rig.Close();
}

// The calling thread on the first processor at a real-time priority; false
// where the system does not allow it. The priority comes first: a thread
// moved there at the normal priority would wait behind a real-time one.
static bool PinRealtime(int priority) {
    sched_param p{};
    p.sched_priority = priority;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0 &&
           pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

// A client that must wait for the render in progress (a Stop), running at a
// higher real-time priority than the render on the render's processor, lets
// the render finish instead of keeping the processor for ever. Should it not,
// the test lowers the client after 20 s and fails. Skipped where real-time
// priority is not allowed or there is one processor.
TEST(Threads, ClientAboveTheRenderOnItsProcessorLetsTheRenderFinish) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor";
    bool allowed = false;
    std::thread([&] { allowed = PinRealtime(1); }).join();
    if (!allowed) GTEST_SKIP() << "real-time priority not allowed";
    RenderInProgress rig;
    ASSERT_NO_FATAL_FAILURE(rig.Open());
    IDirectSoundBuffer* b = rig.Numbered(40000);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    rig.rendered.assign(2 * 44100 * 20, 0);
    // This thread, and the threads it starts until they pin themselves, stay
    // off the render's processor, so that they run while it renders.
    cpu_set_t saved, second;
    ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof saved, &saved), 0);
    CPU_ZERO(&second);
    CPU_SET(1, &second);
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof second, &second), 0);
    std::atomic<bool> stopped{false};
    std::thread render([&] {
        PinRealtime(10);
        AudioMixer_Render(rig.rendered.data(), rig.rendered.size() / 2);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread client([&] {
        PinRealtime(20);
        EXPECT_EQ(b->Stop(), DS_OK);
        stopped = true;
    });
    for (int i = 0; i < 2000 && !stopped; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(stopped.load()) << "the client kept the render's processor";
    if (!stopped) {
        sched_param p{};
        pthread_setschedparam(client.native_handle(), SCHED_OTHER, &p);
    }
    client.join();
    render.join();
    pthread_setaffinity_np(pthread_self(), sizeof saved, &saved);
    b->Release();
    rig.Close();
}
