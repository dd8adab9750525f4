// What reaches the output: pass-through, volume and pan, resampling, and the
// 3D model's distance gain, balance and Doppler, measured on the capture.
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <type_traits>

#include "platform/audio/mix_kernels_avx2.h"
#include "platform/audio/resampler.h"
#include "test_audio_helpers.h"

using AudioMixer = AudioRig;

namespace {

std::vector<uint8_t> Noise(size_t bytes, uint32_t seed) {
    std::vector<uint8_t> v(bytes);
    for (uint8_t& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = (uint8_t)(seed >> 24);
    }
    return v;
}

// Frame i, channel c of a buffer's data, in 16-bit units.
int Expected(const std::vector<uint8_t>& data, WORD channels, WORD bits, size_t i, int c) {
    size_t frames = data.size() / (channels * bits / 8);
    size_t at = (i % frames) * channels + (channels == 2 ? c : 0);
    if (bits == 8) return ((int)data[at] - 128) * 256;
    return (int16_t)(data[2 * at] | (data[2 * at + 1] << 8));
}

}  // namespace

// At 44100 Hz, unity volume and pan 0, a buffer's samples reach the output
// bit for bit (8-bit ones scaled to 16), across the loop point.
TEST_F(AudioMixer, EqualRateUnityGainIsBitExact) {
    struct Case {
        WORD channels, bits;
    };
    for (Case c : {Case{2, 16}, Case{1, 16}, Case{1, 8}, Case{2, 8}}) {
        SCOPED_TRACE(testing::Message() << c.channels << "ch " << c.bits << "bit");
        WAVEFORMATEX f = Pcm(44100, c.channels, c.bits);
        std::vector<uint8_t> data = Noise(997 * f.nBlockAlign, 7u + c.bits + c.channels);
        IDirectSoundBuffer* b = Make(0x400C0, f, (DWORD)data.size());
        Fill(b, data.data(), (DWORD)data.size());
        AudioOutput_StartCapture();
        ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        Clock_Advance(100);
        std::vector<int16_t> out = Captured();
        ASSERT_EQ(out.size(), 4410u * 2);
        size_t mismatches = 0;
        for (size_t i = 0; i < 4410; i++)
            for (int ch = 0; ch < 2; ch++) mismatches += out[2 * i + ch] != Expected(data, c.channels, c.bits, i, ch);
        EXPECT_EQ(mismatches, 0u);
        b->Release();
    }
}

// Voices are summed in float and saturated once, at the output.
// A change of volume or pan moves the gains over 128 output frames instead of
// at once: on a steady level (here DC) no output step exceeds the change over
// 128, a change in the middle of a glide turns it, and the end level is exact.
TEST_F(AudioMixer, GainChangesGlide) {
    const int16_t level = 16000;
    std::vector<int16_t> dc(4410, level);
    IDirectSoundBuffer* b = MakeFilled(0x400C0, 44100, 1, dc);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    AudioOutput_StartCapture();
    Clock_Advance(10);
    ASSERT_EQ(b->SetVolume(-2000), DS_OK);  // to a tenth
    Clock_Advance(1);                       // 44 or 45 frames into the glide
    ASSERT_EQ(b->SetPan(10000), DS_OK);     // and the left side on to silence
    Clock_Advance(20);
    std::vector<int16_t> out = Captured();
    ASSERT_EQ(out.size(), 1367u * 2);

    EXPECT_EQ(out[0], level);  // a start is heard at its level at once
    EXPECT_EQ(out[1], level);
    for (int ch = 0; ch < 2; ch++) {
        int largest = 0;
        for (size_t i = 1; i < out.size() / 2; i++)
            largest = std::max(largest, std::abs(out[2 * i + ch] - out[2 * (i - 1) + ch]));
        SCOPED_TRACE(ch);
        EXPECT_GT(largest, 0);
        EXPECT_LE(largest, (level - level / 10) / 128 + 1);
    }
    // Steady again well within the 20 ms: exactly the new levels.
    EXPECT_EQ(out[2 * 1366], 0);
    EXPECT_EQ(out[2 * 1366 + 1], level / 10);
    EXPECT_EQ(out[2 * 700 + 1], level / 10);
    b->Release();
}

TEST_F(AudioMixer, VoicesSumAndSaturateOnce) {
    std::vector<int16_t> high(441 * 2, 30000), low(441 * 2, -30000), small(441 * 2, -12000);
    IDirectSoundBuffer* a = MakeFilled(0x400C0, 44100, 2, high);
    IDirectSoundBuffer* b = MakeFilled(0x400C0, 44100, 2, high);
    IDirectSoundBuffer* c = MakeFilled(0x400C0, 44100, 2, small);
    for (IDirectSoundBuffer* x : {a, b, c}) ASSERT_EQ(x->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    Clock_Advance(5);
    std::vector<int16_t> out = Captured();
    EXPECT_EQ(out[0], 32767);  // 48000: clipped
    ASSERT_EQ(a->Stop(), DS_OK);
    AudioOutput_StartCapture();
    Clock_Advance(5);
    out = Captured();
    EXPECT_EQ(out[0], 18000);  // 30000 - 12000, no clipping of the parts on the way
    IDirectSoundBuffer* d = MakeFilled(0x400C0, 44100, 2, low);
    IDirectSoundBuffer* e = MakeFilled(0x400C0, 44100, 2, low);
    ASSERT_EQ(b->Stop(), DS_OK);
    ASSERT_EQ(d->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    ASSERT_EQ(e->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    AudioOutput_StartCapture();
    Clock_Advance(5);
    out = Captured();
    EXPECT_EQ(out[1], -32768);
    for (IDirectSoundBuffer* x : {a, b, c, d, e}) x->Release();
}

// Volume scales by 10^(v/2000); pan attenuates one side only.
TEST_F(AudioMixer, VolumeAndPanLevels) {
    struct Case {
        LONG volume, pan;
        double left, right;
    };
    const Case cases[] = {
        {0, 0, 1.0, 1.0},  // mono at pan 0: full on both sides
        {-600, 0, 0.501187, 0.501187},
        {-2000, 0, 0.1, 0.1},
        {-7289, 0, 0.000231, 0.000231},  // the engine's level 9000
        {0, 2000, 0.1, 1.0},
        {0, -600, 1.0, 0.501187},
        {-600, 1000, 0.158489, 0.501187},  // volume and pan multiply
        {0, 10000, 0.0, 1.0},
        {0, -10000, 1.0, 0.0},
        {-10000, 0, 0.0, 0.0},
    };
    std::vector<int16_t> tone = Sine(441, 44100, 4410, 1, 30000.0);
    const double source = Rms(Sine(441, 44100, 4410, 2, 30000.0).data(), 0, 4410, 0);
    IDirectSoundBuffer* b = MakeFilled(0x400C0, 44100, 1, tone);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume << " pan " << c.pan);
        ASSERT_EQ(b->SetVolume(c.volume), DS_OK);
        ASSERT_EQ(b->SetPan(c.pan), DS_OK);
        AudioOutput_StartCapture();
        Clock_Advance(110);
        std::vector<int16_t> out = Captured();
        // Measured once the change has glided in (see GainChangesGlide).
        EXPECT_NEAR(Rms(out.data(), 441, 4851, 0), c.left * source, 0.002 * c.left * source + 0.5);
        EXPECT_NEAR(Rms(out.data(), 441, 4851, 1), c.right * source, 0.002 * c.right * source + 0.5);
    }
    b->Release();

    // A stereo buffer keeps its channels apart under pan.
    std::vector<int16_t> stereo(4410 * 2);
    for (size_t i = 0; i < 4410; i++) {
        stereo[2 * i] = tone[i];
        stereo[2 * i + 1] = (int16_t)(tone[i] / 2);
    }
    IDirectSoundBuffer* s = MakeFilled(0x400C0, 44100, 2, stereo);
    ASSERT_EQ(s->SetPan(-2000), DS_OK);
    ASSERT_EQ(s->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    AudioOutput_StartCapture();
    Clock_Advance(100);
    std::vector<int16_t> out = Captured();
    EXPECT_NEAR(Rms(out.data(), 0, 4410, 0), source, 0.002 * source);
    EXPECT_NEAR(Rms(out.data(), 0, 4410, 1), 0.1 * source / 2, 0.01 * source / 2);
    s->Release();
}

// The rig's device made again with TONE_RESAMPLER set to `resampler`.
void Reopen(IDirectSound8** ds, IDirectSoundBuffer** primary, IDirectSound3DListener** listener,
            const char* resampler) {
    (*listener)->Release();
    (*primary)->Release();
    (*ds)->Release();
    setenv("TONE_RESAMPLER", resampler, 1);
    ASSERT_EQ(DirectSoundCreate8(nullptr, ds, nullptr), DS_OK);
    unsetenv("TONE_RESAMPLER");
    ASSERT_EQ((*ds)->SetCooperativeLevel(FakeWindow(), DSSCL_EXCLUSIVE), DS_OK);
    DSBUFFERDESC d = Desc(DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, nullptr);
    ASSERT_EQ((*ds)->CreateSoundBuffer(&d, primary, nullptr), DS_OK);
    ASSERT_EQ((*primary)->QueryInterface(IID_IDirectSound3DListener, (void**)listener), DS_OK);
}

// Buffers at other rates play at their own pitch and level, and their cursor
// moves at their rate, with every resampler; what each leaves of images and
// noise (residual beside the tone, across a loop point) stays within its
// bound: the filters' far below linear interpolation's.
TEST_F(AudioMixer, ResampledTonesKeepFrequencyAndLevel) {
    struct Case {
        DWORD rate;
        double hz;
        WORD channels, bits;
        double level;        // tolerance on the RMS level
        double residual[3];  // bound for linear, cubic, sinc
    };
    // Interpolated, not held: linear leaves images below -40 dB (a sample-and-
    // hold about -27 dB); the filters' bounds are about twice what they leave,
    // and sinc's for a 1 kHz tone are -80 dB from 22050 Hz and -70 dB from
    // 11025 Hz. 8-bit samples bring their own noise (-51 dB here).
    const Case cases[] = {
        {22050, 441, 1, 16, 0.01, {0.01, 1e-4, 1e-4}},      {11025, 441, 1, 16, 0.01, {0.01, 5e-4, 1e-4}},
        {48000, 480, 2, 16, 0.01, {0.01, 1e-4, 1e-4}},      {22050, 441, 2, 8, 0.01, {0.01, 0.005, 0.005}},
        {8000, 400, 1, 16, 0.01, {0.01, 0.001, 2e-4}},      {22050, 1000, 1, 16, 0.01, {0.01, 2e-4, 1e-4}},
        {11025, 1000, 1, 16, 0.03, {0.02, 0.005, 3.16e-4}},
    };
    const char* resamplers[] = {"linear", "cubic", "sinc"};
    for (int rs = 0; rs < 3; rs++) {
        Reopen(&ds, &primary, &listener, resamplers[rs]);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << resamplers[rs] << ", " << c.rate << " Hz, " << c.hz << " Hz tone, "
                                            << c.channels << "ch " << c.bits << "bit");
            // One second: a whole number of cycles, so the loop is seamless.
            double amp = c.bits == 8 ? 120.0 * 256.0 : 20000.0;
            std::vector<int16_t> tone = Sine(c.hz, c.rate, c.rate, c.channels, amp);
            WAVEFORMATEX f = Pcm(c.rate, c.channels, c.bits);
            std::vector<uint8_t> bytes;
            if (c.bits == 8)
                for (int16_t v : tone) bytes.push_back((uint8_t)(128 + std::lrint(v / 256.0)));
            else
                bytes.assign((const uint8_t*)tone.data(), (const uint8_t*)tone.data() + 2 * tone.size());
            IDirectSoundBuffer* b = Make(0x400C0, f, (DWORD)bytes.size());
            Fill(b, bytes.data(), (DWORD)bytes.size());
            AudioOutput_StartCapture();
            ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
            Clock_Advance(1500);
            std::vector<int16_t> out = Captured();
            ASSERT_EQ(out.size(), 66150u * 2);
            for (int ch = 0; ch < 2; ch++) {
                EXPECT_NEAR(Frequency(out.data(), 0, 66150, ch), c.hz, c.hz * 0.001);
                // Linear interpolation loses a little at these tones (0.5% at 441 Hz from 11025 Hz).
                EXPECT_NEAR(Rms(out.data(), 0, 66150, ch), amp / std::sqrt(2.0), amp / std::sqrt(2.0) * c.level);
                EXPECT_LT(Residual(out.data(), 0, 66150, ch, c.hz), c.residual[rs]);
            }
            EXPECT_EQ(PlayCursor(b), c.rate / 2 * f.nBlockAlign);  // 1.5 s into a 1 s loop
            b->Release();
        }
    }
}

// The sinc cuts below the lower of the buffer's and the output's Nyquist
// frequencies: a tone near a slow buffer's top leaves no image above it, and
// one that a fast buffer holds above the output's top is taken out instead of
// folding back as an alias; linear interpolation leaves both. Levels are
// relative to the tone as the buffer holds it.
TEST_F(AudioMixer, SincLeavesNeitherImagesNorAliases) {
    struct Case {
        DWORD rate;
        double hz;
        WORD channels;
        bool heard;  // within the band both rates can carry
    };
    const Case cases[] = {{22050, 10000, 1, true}, {22050, 10000, 2, true},  {11025, 4000, 1, true},
                          {32000, 14000, 2, true}, {48000, 23000, 1, false}, {48000, 22500, 2, false}};
    for (const char* resampler : {"linear", "sinc"}) {
        Reopen(&ds, &primary, &listener, resampler);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << resampler << ", " << c.rate << " Hz, " << c.hz << " Hz, " << c.channels << "ch");
            const double amp = 20000.0;
            IDirectSoundBuffer* b =
                MakeFilled(0x400C0, c.rate, c.channels, Sine(c.hz, c.rate, c.rate, c.channels, amp));
            AudioOutput_StartCapture();
            ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
            Clock_Advance(500);
            std::vector<int16_t> out = Captured();
            for (int ch = 0; ch < 2; ch++) {
                // Past the first frames, where the filter fills.
                double level = Rms(out.data(), 1000, 22050, ch);
                double rest = c.heard ? Residual(out.data(), 1000, 22050, ch, c.hz) * level : level;
                double db = 20.0 * std::log10(rest / (amp / std::sqrt(2.0)) + 1e-12);
                if (std::strcmp(resampler, "sinc") == 0)
                    EXPECT_LT(db, -70.0) << "channel " << ch;
                else
                    EXPECT_GT(db, -40.0) << "channel " << ch;  // what the sinc mends
            }
            b->Release();
        }
    }
}

namespace {

// The engine's listener: at the origin, facing −y with +z up, rolloff 0.2.
DS3DLISTENER EngineListener() {
    DS3DLISTENER l{};
    l.dwSize = 64;
    l.vOrientFront = {0, -1, 0};
    l.vOrientTop = {0, 0, 1};
    l.flDistanceFactor = 1.0f;
    l.flRolloffFactor = 0.2f;
    l.flDopplerFactor = 1.0f;
    return l;
}

DS3DBUFFER EngineEffect(D3DVECTOR position, DWORD mode = DS3DMODE_NORMAL) {
    DS3DBUFFER p{};
    p.dwSize = 64;
    p.vPosition = position;
    p.dwInsideConeAngle = 360;
    p.dwOutsideConeAngle = 360;
    p.vConeOrientation = {0, 0, 1};
    p.flMinDistance = 50.0f;
    p.flMaxDistance = 800.0f;
    p.dwMode = mode;
    return p;
}

}  // namespace

// Distance gain min/(min + rolloff × (d − min)), held beyond max or muted,
// times an equal-power balance from the azimuth in the listener's frame.
TEST_F(AudioMixer, ThreeDDistanceGainAndBalance) {
    struct Case {
        const char* what;
        DWORD flags;
        D3DVECTOR listenerAt;
        DS3DBUFFER params;
        double left, right;
    };
    const double c45 = 0.707107;
    const Case cases[] = {
        {"inside min, ahead", 0x60010, {0, 0, 0}, EngineEffect({0, -25, 0}), c45, c45},
        {"200 ahead", 0x60010, {0, 0, 0}, EngineEffect({0, -200, 0}), 0.625 * c45, 0.625 * c45},
        {"200 right", 0x60010, {0, 0, 0}, EngineEffect({200, 0, 0}), 0.0, 0.625},
        {"200 left", 0x60010, {0, 0, 0}, EngineEffect({-200, 0, 0}), 0.625, 0.0},
        {"200 behind", 0x60010, {0, 0, 0}, EngineEffect({0, 200, 0}), 0.625 * c45, 0.625 * c45},
        {"200 above", 0x60010, {0, 0, 0}, EngineEffect({0, 0, 200}), 0.625 * c45, 0.625 * c45},
        {"45 degrees right",
         0x60010,
         {0, 0, 0},
         EngineEffect({141.421356f, -141.421356f, 0}),
         0.625 * 0.228270,
         0.625 * 0.973603},
        {"listener moved", 0x60010, {100, 100, 0}, EngineEffect({300, 100, 0}), 0.0, 0.625},
        {"at max, muted beyond", 0x60010, {0, 0, 0}, EngineEffect({0, -800, 0}), 0.25 * c45, 0.25 * c45},
        {"beyond max, muted", 0x60010, {0, 0, 0}, EngineEffect({0, -1000, 0}), 0.0, 0.0},
        {"beyond max, held", 0x40010, {0, 0, 0}, EngineEffect({0, -1000, 0}), 0.25 * c45, 0.25 * c45},
        {"head-relative right", 0x60010, {500, 500, 0}, EngineEffect({200, 0, 0}, DS3DMODE_HEADRELATIVE), 0.0, 0.625},
        {"head-relative ahead",
         0x60010,
         {500, 500, 0},
         EngineEffect({0, 0, 200}, DS3DMODE_HEADRELATIVE),
         0.625 * c45,
         0.625 * c45},
        {"disabled", 0x60010, {0, 0, 0}, EngineEffect({200, 0, 0}, DS3DMODE_DISABLE), 1.0, 1.0},
    };
    std::vector<int16_t> tone = Sine(441, 44100, 4410, 1, 30000.0);
    const double source = 30000.0 / std::sqrt(2.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DS3DLISTENER l = EngineListener();
        l.vPosition = c.listenerAt;
        ASSERT_EQ(listener->SetAllParameters(&l, DS3D_IMMEDIATE), DS_OK);
        IDirectSoundBuffer* b = MakeFilled(c.flags, 44100, 1, tone);
        IDirectSound3DBuffer* b3 = nullptr;
        ASSERT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer, (void**)&b3), DS_OK);
        ASSERT_EQ(b3->SetAllParameters(&c.params, DS3D_IMMEDIATE), DS_OK);
        AudioOutput_StartCapture();
        ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        Clock_Advance(100);
        std::vector<int16_t> out = Captured();
        EXPECT_NEAR(Rms(out.data(), 0, 4410, 0), c.left * source, 0.003 * source);
        EXPECT_NEAR(Rms(out.data(), 0, 4410, 1), c.right * source, 0.003 * source);
        b3->Release();
        b->Release();
    }
}

// A playing voice follows every change that moves its levels: its own 3D
// position (immediate or committed), the listener's, and the primary's volume.
TEST_F(AudioMixer, PlayingVoiceFollowsListenerBufferAndPrimaryChanges) {
    // A primary with volume control, in place of the rig's.
    listener->Release();
    ASSERT_EQ(primary->Release(), 0u);
    DSBUFFERDESC pd = Desc(DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME, 0, nullptr);
    ASSERT_EQ(ds->CreateSoundBuffer(&pd, &primary, nullptr), DS_OK);
    ASSERT_EQ(primary->QueryInterface(IID_IDirectSound3DListener, (void**)&listener), DS_OK);
    DS3DLISTENER l = EngineListener();
    ASSERT_EQ(listener->SetAllParameters(&l, DS3D_IMMEDIATE), DS_OK);

    IDirectSoundBuffer* b = MakeFilled(0x60010, 44100, 1, Sine(441, 44100, 4410, 1, 30000.0));
    IDirectSound3DBuffer* b3 = nullptr;
    ASSERT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer, (void**)&b3), DS_OK);
    DS3DBUFFER p = EngineEffect({200, 0, 0});
    ASSERT_EQ(b3->SetAllParameters(&p, DS3D_IMMEDIATE), DS_OK);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);

    const double source = 30000.0 / std::sqrt(2.0), c45 = 0.707107;
    struct Step {
        const char* what;
        std::function<void()> change;
        double left, right;
    };
    const Step steps[] = {
        {"200 right", [] {}, 0.0, 0.625},
        {"listener moves past it",
         [&] {
             l.vPosition = {400, 0, 0};
             listener->SetAllParameters(&l, DS3D_IMMEDIATE);
         },
         0.625, 0.0},
        {"buffer moved, committed",
         [&] {
             b3->SetPosition(400, -200, 0, DS3D_DEFERRED);
             listener->CommitDeferredSettings();
         },
         0.625 * c45, 0.625 * c45},
        {"listener turns",
         [&] {
             l.vOrientFront = {0, 1, 0};  // about face: it is behind
             listener->SetAllParameters(&l, DS3D_IMMEDIATE);
         },
         0.625 * c45, 0.625 * c45},
        {"primary to a tenth", [&] { primary->SetVolume(-2000); }, 0.0625 * c45, 0.0625 * c45},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        AudioOutput_StartCapture();
        Clock_Advance(100);
        std::vector<int16_t> out = Captured();
        EXPECT_NEAR(Rms(out.data(), 441, 4410, 0), s.left * source, 0.003 * source);
        EXPECT_NEAR(Rms(out.data(), 441, 4410, 1), s.right * source, 0.003 * source);
    }
    b3->Release();
    b->Release();
}

// The render keeps its voices from call to call while no client posts
// settings; they must sound exactly as voices set up afresh for every call
// (here forced by posting unchanged settings between renders), glides across
// calls included.
TEST_F(AudioMixer, VoicesKeptAcrossCallsSoundAsVoicesSetUpEachCall) {
    std::vector<int16_t> noise(2 * 5000);
    uint32_t seed = 5;
    for (int16_t& x : noise) x = (int16_t)((seed = seed * 1664525u + 1013904223u) >> 16);
    DS3DLISTENER l = EngineListener();
    ASSERT_EQ(listener->SetAllParameters(&l, DS3D_IMMEDIATE), DS_OK);
    auto render = [&](size_t frames, bool freshEachCall) {
        IDirectSoundBuffer* a = MakeFilled(0x400C0, 22050, 2, noise);
        IDirectSoundBuffer* b = MakeFilled(0x60010, 44100, 1, noise);
        IDirectSound3DBuffer* b3 = nullptr;
        EXPECT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer, (void**)&b3), DS_OK);
        DS3DBUFFER p = EngineEffect({200, 0, 0});
        b3->SetAllParameters(&p, DS3D_IMMEDIATE);
        AudioOutput_StartCapture();
        a->Play(0, 0, DSBPLAY_LOOPING);
        b->Play(0, 0, 0);  // one-shot: ends within the run
        std::vector<int16_t> out(2 * frames);
        for (int call = 0; call < 12000 / (int)frames; call++) {
            if (call == 3) a->SetVolume(-1500), b3->SetPosition(-300, 100, 0, DS3D_IMMEDIATE);
            if (call == 5) a->SetPan(-2500);
            if (freshEachCall) {  // posting the same settings sets every voice up afresh
                LONG v = 0;
                a->GetVolume(&v);
                a->SetVolume(v);
            }
            AudioMixer_Render(out.data(), frames);
        }
        b3->Release();
        b->Release();
        a->Release();
        return Captured();
    };
    for (size_t frames : {1, 44, 300}) {
        SCOPED_TRACE(frames);
        std::vector<int16_t> kept = render(frames, false), fresh = render(frames, true);
        ASSERT_EQ(kept.size(), fresh.size());
        ASSERT_GT(kept.size(), 0u);
        size_t differ = 0;
        for (size_t i = 0; i < kept.size(); i++) differ += kept[i] != fresh[i];
        EXPECT_EQ(differ, 0u);
    }
}

// A voice starts afresh, at its first frame (or where it was stopped) and at
// its level at once, when its buffer is stopped, changed and played again
// between two renders, and when a buffer is made in the place of a released
// one that was playing: nothing carries over from what played before.
TEST_F(AudioMixer, RestartedOrRemadeVoicesStartAfresh) {
    WAVEFORMATEX f = Pcm(44100, 2, 16);
    std::vector<uint8_t> first = Noise(3000 * 4, 11), second = Noise(3000 * 4, 12);
    IDirectSoundBuffer* a = Make(0x400C0, f, (DWORD)first.size());
    Fill(a, first.data(), (DWORD)first.size());
    ASSERT_EQ(a->SetVolume(-600), DS_OK);
    ASSERT_EQ(a->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    Clock_Advance(20);  // 882 frames in
    DWORD stoppedAt = PlayCursor(a) / 4;
    ASSERT_EQ(stoppedAt, 882u);
    ASSERT_EQ(a->Stop(), DS_OK);
    ASSERT_EQ(a->SetVolume(0), DS_OK);
    ASSERT_EQ(a->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    AudioOutput_StartCapture();
    Clock_Advance(10);
    std::vector<int16_t> out = Captured();
    ASSERT_EQ(out.size(), 441u * 2);
    size_t mismatches = 0;
    for (size_t i = 0; i < 441; i++)
        for (int ch = 0; ch < 2; ch++) mismatches += out[2 * i + ch] != Expected(first, 2, 16, stoppedAt + i, ch);
    EXPECT_EQ(mismatches, 0u) << "restarted at unity gain";

    ASSERT_EQ(a->SetVolume(-600), DS_OK);
    Clock_Advance(10);
    a->Release();  // while playing, mid-buffer and quieter
    IDirectSoundBuffer* b = Make(0x400C0, f, (DWORD)second.size());
    Fill(b, second.data(), (DWORD)second.size());
    EXPECT_EQ(PlayCursor(b), 0u);
    ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    AudioOutput_StartCapture();
    Clock_Advance(10);
    out = Captured();
    ASSERT_EQ(out.size(), 441u * 2);
    mismatches = 0;
    for (size_t i = 0; i < 441; i++)
        for (int ch = 0; ch < 2; ch++) mismatches += out[2 * i + ch] != Expected(second, 2, 16, i, ch);
    EXPECT_EQ(mismatches, 0u) << "made in a released buffer's place";
    EXPECT_EQ(PlayCursor(b), 441u * 4);
    b->Release();
}

// Doppler: the relative velocity along the line of sight moves the pitch by
// c / (c + v) with c = 343.3 m/s.
TEST_F(AudioMixer, DopplerShiftsThePitchAlongTheLineOfSight) {
    struct Case {
        const char* what;
        D3DVECTOR sourceVelocity, listenerVelocity;
        float dopplerFactor;
        double hz;
    };
    const Case cases[] = {
        {"still", {0, 0, 0}, {0, 0, 0}, 1.0f, 441.0},
        {"source receding", {0, -34.33f, 0}, {0, 0, 0}, 1.0f, 441.0 * 343.3 / 377.63},
        {"source approaching", {0, 34.33f, 0}, {0, 0, 0}, 1.0f, 441.0 * 343.3 / 308.97},
        {"listener approaching", {0, 0, 0}, {0, -34.33f, 0}, 1.0f, 441.0 * 343.3 / 308.97},
        {"across the line of sight", {34.33f, 0, 0}, {0, 0, 0}, 1.0f, 441.0},
        {"Doppler off", {0, -34.33f, 0}, {0, 0, 0}, 0.0f, 441.0},
    };
    std::vector<int16_t> tone = Sine(441, 44100, 44100, 1, 20000.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DS3DLISTENER l = EngineListener();
        l.vVelocity = c.listenerVelocity;
        l.flDopplerFactor = c.dopplerFactor;
        ASSERT_EQ(listener->SetAllParameters(&l, DS3D_IMMEDIATE), DS_OK);
        IDirectSoundBuffer* b = MakeFilled(0x60010, 44100, 1, tone);
        IDirectSound3DBuffer* b3 = nullptr;
        ASSERT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer, (void**)&b3), DS_OK);
        DS3DBUFFER p = EngineEffect({0, -100, 0});
        p.vVelocity = c.sourceVelocity;
        ASSERT_EQ(b3->SetAllParameters(&p, DS3D_IMMEDIATE), DS_OK);
        AudioOutput_StartCapture();
        ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        Clock_Advance(500);
        std::vector<int16_t> out = Captured();
        EXPECT_NEAR(Frequency(out.data(), 0, 22050, 0), c.hz, c.hz * 0.002);
        b3->Release();
        b->Release();
    }
}

// A voice brought back to the output rate between two frames (Doppler ended
// there) goes on between them: on a rising ramp every output frame is the
// ramp at the cursor plus the same fraction of a step, not at whole frames.
TEST_F(AudioMixer, VoiceBackAtTheOutputRateStaysBetweenFrames) {
    std::vector<int16_t> ramp(5000);  // through 0 where it is measured, so the line's slope hardly matters
    for (size_t i = 0; i < ramp.size(); i++) ramp[i] = (int16_t)(3 * ((int)i - 1500));
    DS3DLISTENER l = EngineListener();
    ASSERT_EQ(listener->SetAllParameters(&l, DS3D_IMMEDIATE), DS_OK);
    IDirectSoundBuffer* b = MakeFilled(0x60010, 44100, 1, ramp);
    IDirectSound3DBuffer* b3 = nullptr;
    ASSERT_EQ(b->QueryInterface(IID_IDirectSound3DBuffer, (void**)&b3), DS_OK);
    DS3DBUFFER p = EngineEffect({0, -50, 0});
    p.vVelocity = {0, -34.33f, 0};  // receding: played slower, between frames
    ASSERT_EQ(b3->SetAllParameters(&p, DS3D_IMMEDIATE), DS_OK);
    ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
    std::vector<int16_t> out(2 * 300);
    for (int call = 0; call < 4; call++) AudioMixer_Render(out.data(), 251);
    ASSERT_EQ(b3->SetVelocity(0, 0, 0, DS3D_IMMEDIATE), DS_OK);
    AudioMixer_Render(out.data(), 300);
    // The fraction past the cursor's frame, from a least-squares line through
    // the left channel: out = g × (ramp[cursor + k] + 3f).
    auto fraction = [&] {
        DWORD play = 0, write = 0;
        EXPECT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
        AudioMixer_Render(out.data(), 300);
        double sk = 0, sy = 0, skk = 0, sky = 0;
        for (int k = 0; k < 300; k++) sk += k, sy += out[2 * k], skk += k * k, sky += k * out[2 * k];
        double slope = (300 * sky - sk * sy) / (300 * skk - sk * sk), at0 = (sy - slope * sk) / 300;
        return at0 / slope - ((double)ramp[play / 2] / 3.0);
    };
    double f1 = fraction(), f2 = fraction();
    EXPECT_GT(f1, 0.02);
    EXPECT_LT(f1, 0.98);
    EXPECT_NEAR(f2, f1, 0.02);  // whole frames on from there
    b3->Release();
    b->Release();
}

// TONE_RESAMPLER names the resampler; sinc when unset; an unknown name is
// said on stderr and the default used.
TEST(Resampler, ChosenByEnvironment) {
    const struct {
        const char* value;
        Resampler expected;
    } cases[] = {{nullptr, kResampleSinc},
                 {"linear", kResampleLinear},
                 {"cubic", kResampleCubic},
                 {"sinc", kResampleSinc},
                 {"", kResampleSinc}};
    for (const auto& c : cases) {
        if (c.value)
            setenv("TONE_RESAMPLER", c.value, 1);
        else
            unsetenv("TONE_RESAMPLER");
        EXPECT_EQ(Resampler_FromEnvironment(), c.expected) << (c.value ? c.value : "unset");
    }
    setenv("TONE_RESAMPLER", "Sinc8", 1);
    Resampler_ForgetWarning();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Resampler_FromEnvironment(), kResampleSinc);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tonecore: unknown resampler 'Sinc8' (linear, cubic or sinc); using 'sinc'\n");
    unsetenv("TONE_RESAMPLER");
}

// The vector loops against the scalar ones on noise in every sample format
// (extremes included), at rates above and below the output's, for run lengths
// around the vector width, straight, linear and through both filters: the
// same floats, bit for bit, and the same 16-bit output from sums in and far
// out of range.
#if TONE_MIX_SIMD
// Runs loop(taps) with the taps a sinc table has, as a constant.
template <class Loop>
void AtTaps(const SincTable& t, Loop loop) {
    switch (t.taps) {
        case 48: return loop(std::integral_constant<int, 48>());
        case 64: return loop(std::integral_constant<int, 64>());
        default: ASSERT_EQ(t.taps, 96); return loop(std::integral_constant<int, 96>());
    }
}

// Every loop of one sample format, scalar against vector, on the same mix,
// reading from `bytes` of samples at d.
template <int Bits, int Channels>
void CheckFormat(const void* d, size_t bytes, size_t m, float gl, float gr, const std::vector<float>& base) {
    const size_t frames = bytes / (Channels * Bits / 8);
    auto Same = [&](auto scalar, auto simd, const char* what) {
        std::vector<float> a = base, b = base;
        scalar(a.data());
        simd(b.data());
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0)
            << what << ", " << Bits << "-bit, " << Channels << "ch";
    };
    std::vector<int16_t> l1(m), r1(m), l2(m), r2(m);
    mix::LayOutScalar<Bits, Channels>(d, 3, m, l1.data(), r1.data());
    mix::LayOutSimd<Bits, Channels>(d, 3, m, l2.data(), r2.data());
    EXPECT_EQ(l1, l2) << "laid out, " << Bits << "-bit, " << Channels << "ch";
    if (Channels == 2) {
        EXPECT_EQ(r1, r2) << "laid out, " << Bits << "-bit, 2ch";
    }
    Same([&](float* o) { mix::CopyScalar<Bits, Channels>(o, d, 3, m, gl, gr); },
         [&](float* o) { mix::CopySimd<Bits, Channels>(o, d, 3, m, gl, gr); }, "copy");
#if TONE_MIX_AVX2
    if (mix::HasAvx2())
        Same([&](float* o) { mix::CopyScalar<Bits, Channels>(o, d, 3, m, gl, gr); },
             [&](float* o) { mix::CopyAvx2<Bits, Channels>(o, d, 3, m, gl, gr); }, "copy, AVX2");
#endif
    for (uint32_t rate : {11025u, 22050u, 32000u, 44101u, 48000u, 200000u}) {
        SCOPED_TRACE(rate);
        uint64_t step = (((uint64_t)rate << 32) + 22050) / 44100;
        uint64_t pos = ((uint64_t)4 << 32) + 0x9E3779B9u;  // a fraction with every bit in play
        Same([&](float* o) { mix::ResampleScalar<Bits, Channels>(o, d, pos, step, m, gl, gr); },
             [&](float* o) { mix::ResampleSimd<Bits, Channels>(o, d, pos, step, m, gl, gr); }, "linear");
#if TONE_MIX_AVX2
        // From the first frame too.
        for (uint64_t from : {pos, (uint64_t)0x9E3779B9u})
            if (mix::HasAvx2())
                Same([&](float* o) { mix::ResampleScalar<Bits, Channels>(o, d, from, step, m, gl, gr); },
                     [&](float* o) { mix::ResampleAvx2<Bits, Channels>(o, d, frames, from, step, m, gl, gr); },
                     "linear, AVX2");
#endif
        Same([&](float* o) { mix::FirScalar<Bits, Channels, 4>(o, d, pos, step, m, gl, gr, g_cubicTable, kCubicUnit); },
             [&](float* o) { mix::FirSimd<Bits, Channels, 4>(o, d, pos, step, m, gl, gr, g_cubicTable, kCubicUnit); },
             "cubic");
    }
}
#endif

// Every row of every sinc table passes a constant unchanged (its weights sum
// to exactly 1), and no lane of products the loops add in (taps 2j and 2j + 1
// of every 16) leaves 32 bits, whatever the samples.
TEST(Resampler, SincRowsSumToOneAndTheirLanesFitInThirtyTwoBits) {
    Resampler_Prepare();
    for (uint32_t rate : {8000u, 44100u, 44101u, 48000u, 55125u, 55126u, 200000u}) {
        const SincTable& t = Resampler_SincFor(rate);
        for (int p = 0; p <= (1 << t.phaseBits); p++) {
            const int16_t* row = t.weights + (size_t)p * t.taps;
            int64_t sum = 0, high[8] = {}, low[8] = {};  // each lane's extremes
            for (int k = 0; k < t.taps; k++) {
                int lane = (k & 15) >> 1;
                sum += row[k];
                high[lane] += row[k] > 0 ? row[k] * 32767 : row[k] * -32768;
                low[lane] += row[k] > 0 ? row[k] * -32768 : row[k] * 32767;
            }
            ASSERT_EQ(sum, 32768) << rate << " Hz, phase " << p;
            for (int lane = 0; lane < 8; lane++) {
                ASSERT_LE(high[lane], INT32_MAX) << rate << " Hz, phase " << p;
                ASSERT_GE(low[lane], INT32_MIN) << rate << " Hz, phase " << p;
            }
        }
    }
}

TEST(MixKernels, VectorLoopsMatchScalarBitForBit) {
#if !TONE_MIX_SIMD
    GTEST_SKIP() << "no vector loops on this machine";
#else
    Resampler_Prepare();
    std::vector<uint8_t> data = Noise(2000 * 4, 99);
    data[8] = 0x00, data[9] = 0x80, data[10] = 0xFF, data[11] = 0x7F;  // -32768, 32767; 8-bit 0 and 255
    const float gains[][2] = {{1.0f, 1.0f}, {0.3715f, 0.9001f}, {0.0f, 0.25f}};
    std::vector<float> base(2 * 256 + 8);
    for (size_t i = 0; i < base.size(); i++) base[i] = (float)((int)(i * 7919 % 2001) - 1000) * 0.731f;
    for (const auto& g : gains)
        for (size_t m : {0, 1, 3, 4, 5, 8, 37, 256}) {
            SCOPED_TRACE(testing::Message() << "run " << m << " gains " << g[0] << "," << g[1]);
            CheckFormat<16, 1>(data.data(), data.size(), m, g[0], g[1], base);
            CheckFormat<16, 2>(data.data(), data.size(), m, g[0], g[1], base);
            CheckFormat<8, 1>(data.data(), data.size(), m, g[0], g[1], base);
            CheckFormat<8, 2>(data.data(), data.size(), m, g[0], g[1], base);
        }

    // The sinc, whatever its taps, one channel or two, and the adding of what it gives.
    const int16_t* samples = reinterpret_cast<const int16_t*>(data.data());
    const int16_t* other = samples + 1500;
    for (uint32_t tableRate : {22050u, 48000u, 50000u, 96000u}) {
        const SincTable& t = Resampler_SincFor(tableRate);
        for (uint32_t rate : {11025u, 22050u, 32000u, 44101u, 48000u, 200000u})
            for (size_t m : {0, 1, 3, 4, 7, 8, 9, 37, 256}) {
                SCOPED_TRACE(testing::Message() << t.taps << " taps, " << rate << " Hz, run " << m);
                uint64_t step = (((uint64_t)rate << 32) + 22050) / 44100;
                uint64_t pos = ((uint64_t)3 << 32) + 0x9E3779B9u;
                AtTaps(t, [&](auto taps) {
                    constexpr int kTaps = decltype(taps)::value;
                    std::vector<float> a(2 * m), b(2 * m), c(2 * m);
                    auto run = [&](auto loop, std::vector<float>& v, int channels) {
                        std::fill(v.begin(), v.end(), 0.0f);
                        loop(v.data(), v.data() + m, channels);
                    };
                    for (int channels : {1, 2}) {
                        auto scalar = [&](float* l, float* r, int ch) {
                            if (ch == 1)
                                mix::SincScalar<kTaps, 1>(l, r, samples, other, pos, step, m, t.weights, t.phaseBits);
                            else
                                mix::SincScalar<kTaps, 2>(l, r, samples, other, pos, step, m, t.weights, t.phaseBits);
                        };
                        auto simd = [&](float* l, float* r, int ch) {
                            if (ch == 1)
                                mix::SincSimd<kTaps, 1>(l, r, samples, other, pos, step, m, t.weights, t.phaseBits);
                            else
                                mix::SincSimd<kTaps, 2>(l, r, samples, other, pos, step, m, t.weights, t.phaseBits);
                        };
                        run(scalar, a, channels);
                        run(simd, b, channels);
                        EXPECT_EQ(a, b) << "sinc, " << channels << "ch";
#if TONE_MIX_AVX2
                        if (mix::HasAvx2()) {
                            auto avx2 = [&](float* l, float* r, int ch) {
                                if (ch == 1)
                                    mix::SincAvx2<kTaps, 1>(l, r, samples, other, pos, step, m, t.weights, t.phaseBits);
                                else
                                    mix::SincAvx2<kTaps, 2>(l, r, samples, other, pos, step, m, t.weights, t.phaseBits);
                            };
                            run(avx2, c, channels);
                            EXPECT_EQ(a, c) << "sinc, AVX2, " << channels << "ch";
                        }
#endif
                    }
                });
            }
    }
    std::vector<float> left(256), right(256);
    for (size_t i = 0; i < 256; i++) left[i] = base[i] * 3.1f, right[i] = base[i + 256] * -0.7f;
    for (const auto& g : gains)
        for (size_t m : {0, 1, 3, 4, 7, 8, 9, 37, 256}) {
            SCOPED_TRACE(testing::Message() << "values " << m << " gains " << g[0] << "," << g[1]);
            auto Same = [&](auto scalar, auto simd, const char* what) {
                std::vector<float> a = base, b = base;
                scalar(a.data());
                simd(b.data());
                EXPECT_EQ(a, b) << what;
            };
            const float *l = left.data(), *r = right.data();
            Same([&](float* o) { mix::AddValuesScalar<1>(o, l, l, m, g[0], g[1]); },
                 [&](float* o) { mix::AddValuesSimd<1>(o, l, l, m, g[0], g[1]); }, "mono");
            Same([&](float* o) { mix::AddValuesScalar<2>(o, l, r, m, g[0], g[1]); },
                 [&](float* o) { mix::AddValuesSimd<2>(o, l, r, m, g[0], g[1]); }, "stereo");
#if TONE_MIX_AVX2
            if (mix::HasAvx2()) {
                Same([&](float* o) { mix::AddValuesScalar<1>(o, l, l, m, g[0], g[1]); },
                     [&](float* o) { mix::AddValuesAvx2<1>(o, l, l, m, g[0], g[1]); }, "mono, AVX2");
                Same([&](float* o) { mix::AddValuesScalar<2>(o, l, r, m, g[0], g[1]); },
                     [&](float* o) { mix::AddValuesAvx2<2>(o, l, r, m, g[0], g[1]); }, "stereo, AVX2");
            }
#endif
        }

    // Saturation and rounding: halves, the limits, and sums far beyond them.
    std::vector<float> sums = {0.0f,      0.5f,      -0.5f,     1.5f,     -1.5f,    2.49f, -2.51f,
                               32766.5f,  32767.0f,  32767.4f,  32767.5f, 40000.0f, 1e9f,  -32767.5f,
                               -32768.0f, -32768.4f, -32769.0f, -1e9f,    123.25f};
    for (int i = 0; i < 1000; i++) sums.push_back((float)((int)((uint32_t)i * 2654435761u % 140001u) - 70000) * 0.75f);
    std::vector<int16_t> a(sums.size()), b(sums.size());
    mix::ToInt16Scalar(sums.data(), a.data(), sums.size());
    mix::ToInt16Simd(sums.data(), b.data(), sums.size());
    for (size_t i = 0; i < sums.size(); i++) EXPECT_EQ(a[i], b[i]) << "sum " << sums[i];
#if TONE_MIX_AVX2
    if (mix::HasAvx2()) {
        std::vector<int16_t> c(sums.size());
        mix::ToInt16Avx2(sums.data(), c.data(), sums.size());
        EXPECT_EQ(a, c);
    }
#endif
    EXPECT_EQ(b[1], 1);  // half up
    EXPECT_EQ(b[2], 0);
    EXPECT_EQ(b[4], -1);
    EXPECT_EQ(b[10], 32767);  // 32767.5 saturates
    EXPECT_EQ(b[12], 32767);
    EXPECT_EQ(b[15], -32768);
    EXPECT_EQ(b[17], -32768);
#endif
}

// A voice's samples fill one page between two pages no one may read: a loop
// that reads a byte before its first frame or after its last crashes the
// test. Every loop plays the whole page, from frame 0 to the last frame it may
// read, at rates on both sides of the output's.
#if TONE_MIX_SIMD
template <int Bits, int Channels>
void PlayWholePage(const uint8_t* data, size_t bytes) {
    const size_t frames = bytes / (Channels * Bits / 8);
    std::vector<float> a(2 * frames), b(a.size());
    auto check = [&](const char* what) {
        EXPECT_EQ(a, b) << what << ", " << Bits << "-bit, " << Channels << "ch";
        std::fill(a.begin(), a.end(), 0.0f);
        std::fill(b.begin(), b.end(), 0.0f);
    };
    mix::CopyScalar<Bits, Channels>(a.data(), data, 0, frames, 0.5f, 0.25f);
    mix::CopySimd<Bits, Channels>(b.data(), data, 0, frames, 0.5f, 0.25f);
    check("copy");
#if TONE_MIX_AVX2
    if (mix::HasAvx2()) {
        mix::CopyScalar<Bits, Channels>(a.data(), data, 0, frames, 0.5f, 0.25f);
        mix::CopyAvx2<Bits, Channels>(b.data(), data, 0, frames, 0.5f, 0.25f);
        check("copy, AVX2");
    }
#endif
    for (uint32_t rate : {8000u, 22050u, 44101u, 48000u, 200000u}) {
        SCOPED_TRACE(rate);
        uint64_t step = (((uint64_t)rate << 32) + 22050) / 44100;
        // Every frame read, the frame after its position included, inside.
        size_t m = (((uint64_t)(frames - 2) << 32) / step) + 1;
        ASSERT_LT(((m - 1) * step >> 32) + 1, frames);
        a.assign(2 * m, 0.0f);
        b.assign(2 * m, 0.0f);
        mix::ResampleScalar<Bits, Channels>(a.data(), data, 0, step, m, 0.5f, 0.25f);
        mix::ResampleSimd<Bits, Channels>(b.data(), data, 0, step, m, 0.5f, 0.25f);
        check("linear");
#if TONE_MIX_AVX2
        if (mix::HasAvx2()) {
            mix::ResampleScalar<Bits, Channels>(a.data(), data, 0, step, m, 0.5f, 0.25f);
            mix::ResampleAvx2<Bits, Channels>(b.data(), data, frames, 0, step, m, 0.5f, 0.25f);
            check("linear, AVX2");
        }
#endif
    }
}
#endif

TEST(MixKernels, VectorLoopsReadOnlyTheFramesTheyPlay) {
#if !TONE_MIX_SIMD
    GTEST_SKIP() << "no vector loops on this machine";
#else
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    void* map = mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    uint8_t* data = static_cast<uint8_t*>(map) + page;
    std::vector<uint8_t> noise = Noise(page, 5);
    std::memcpy(data, noise.data(), page);
    ASSERT_EQ(mprotect(map, page, PROT_NONE), 0);
    ASSERT_EQ(mprotect(data + page, page, PROT_NONE), 0);
    PlayWholePage<16, 1>(data, page);
    PlayWholePage<16, 2>(data, page);
    PlayWholePage<8, 1>(data, page);
    PlayWholePage<8, 2>(data, page);
    munmap(map, 3 * page);
#endif
}
