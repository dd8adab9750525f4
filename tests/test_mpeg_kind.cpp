// The MPEG audio kind as the engine meets it, through the tools: tonecat
// against mpg123's floating-point output, loose and from the folder's
// archive; tonecat --start against slices of the straight decode; music on
// the BGM slots through tonerun (two pieces at once, each as it sounds
// alone; a loop equal to the piece's own audio at the loop points); effects
// cached to the real end of their audio.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/effect_cache.h"
#include "sound_test_util.h"
#include "sources/sound_source.h"

namespace {

void WriteText(const std::string& path, const std::string& text) { WriteBytes(path, Bytes(text.begin(), text.end())); }

Bytes Fixture(const char* name) { return ReadBytes(std::string(TONE_FIXTURES) + "/mpeg/" + name); }

// tonecat's WAV of NAME (extra options appended).
Bytes Cat(const std::string& name, const std::string& extra = "") {
    std::string out;
    EXPECT_EQ(RunCommand(ToolPath("tonecat") + " '" + name + "' -o cat.wav " + extra, &out), 0) << name << ": " << out;
    return ReadBytes("cat.wav");
}

std::vector<int16_t> MixOf(const std::string& path) {
    Bytes wav = ReadBytes(path);
    EXPECT_GE(wav.size(), 44u);
    return wav.size() < 44 ? std::vector<int16_t>() : Samples(wav, 44);
}

// A stereo 44.1 kHz piece of the given length, encoded at 128 kbit/s.
void MakePiece(const std::string& path, double seconds, const char* synth) {
    std::string out;
    std::string cmd = "sox -n -r 44100 -c 2 piece.wav synth " + std::to_string(seconds) + " " + synth +
                      " gain -n -12 && lame -S -t -b 128 piece.wav '" + path + "'";
    ASSERT_EQ(RunCommand(cmd, &out), 0) << out;
}

// tonecat's WAV against mpg123's floating-point output in ref.f32: as many
// samples, each within 2 of it (clipped to 16 bits, as ours are).
void ExpectNearMpg123(const Bytes& wav, const std::string& what) {
    Bytes raw = ReadBytes("ref.f32");
    std::vector<int16_t> ours = Samples(wav, 44);
    std::vector<float> ref(raw.size() / 4);
    memcpy(ref.data(), raw.data(), ref.size() * 4);
    ASSERT_GT(ref.size(), 0u) << what;
    ASSERT_EQ(ours.size(), ref.size()) << what;
    double sum = 0, worst = 0;
    for (size_t k = 0; k < ref.size(); k++) {
        double d = ours[k] - std::clamp(ref[k] * 32768.0, -32768.0, 32767.0);
        sum += d * d;
        worst = std::max(worst, std::fabs(d));
    }
    EXPECT_LE(std::sqrt(sum / ref.size()), 1.0) << what;
    EXPECT_LE(worst, 2.0) << what;
}

}  // namespace

TEST(MpegKind, TonecatAgreesWithMpg123) {
    ScratchDir dir;
    std::filesystem::create_directory("bgm");
    // fx_l3_info.mp3 begins with the "Info" frame of constant-rate files: not audio, as for mpg123.
    const char* names[] = {"fx_l3.mp3", "fx_l3_lsf.mp3", "fx_l3_8k.mp3",  "fx_l3_11k.mp3",
                           "fx_l2.mp2", "fx_l1.mp1",     "fx_l3_info.mp3"};
    const int count = (int)std::size(names);
    std::string list;
    for (int i = 0; i < count; i++) {
        WriteBytes("bgm/m" + std::to_string(i) + ".mp3", Fixture(names[i]));
        list += " bgm/m" + std::to_string(i) + ".mp3";
    }
    std::string out;
    for (int packed = 0; packed < 2; packed++) {
        if (packed) {
            ASSERT_EQ(RunCommand(ToolPath("tonepack") + " create bgm.arc" + list, &out), 0) << out;
            std::filesystem::rename("bgm", "loose");  // only the archive is left to open
        }
        for (int i = 0; i < count; i++) {
            std::string name = "bgm\\m" + std::to_string(i) + ".mp3";
            std::string file = (packed ? "loose/m" : "bgm/m") + std::to_string(i) + ".mp3";
            Bytes wav = Cat(name);
            ASSERT_GT(wav.size(), 44u) << name;
            ASSERT_EQ(RunCommand("mpg123 -q --no-gapless -e f32 -s " + file + " > ref.f32", &out), 0) << out;
            ExpectNearMpg123(wav, std::string(names[i]) + (packed ? " packed" : ""));
        }
    }
}

// Encodes as other people make them, each of which a player hears whole:
// variable rate without a Xing frame (loud first frames, so a length guessed
// from the first frame's size falls far short), frames with a CRC and the
// "Info" frame, and junk with a sync pattern before the audio. The length is
// exact and the audio is mpg123's, in the engine and in tonempeg.
TEST(MpegKind, EncodesFromOtherToolsAgreeWithMpg123) {
    ScratchDir dir;
    std::string out;
    ASSERT_EQ(RunCommand("sox -n -r 44100 -c 2 loud.wav synth 1 whitenoise gain -n -8 && "
                         "sox -n -r 44100 -c 2 quiet.wav synth 3 sine 440 gain -n -30 && "
                         "sox loud.wav quiet.wav in.wav && lame -S -V 2 -t in.wav vbr.mp3 && "
                         "lame -S -p -b 128 in.wav crc.mp3 && lame -S -b 128 in.wav plain.mp3",
                         &out),
              0)
        << out;
    Bytes junk = Pattern(300, 12);
    junk[0] = 0xFF, junk[1] = 0xF3, junk[2] = 0x94, junk[3] = 0x64;  // MPEG-2 Layer III, 24 kHz
    Bytes plain = ReadBytes("plain.mp3");
    junk.insert(junk.end(), plain.begin(), plain.end());
    WriteBytes("junk.mp3", junk);
    for (const char* name : {"vbr.mp3", "crc.mp3", "junk.mp3"}) {
        ASSERT_EQ(RunCommand(std::string("mpg123 -q --no-gapless -e f32 -s ") + name + " > ref.f32", &out), 0) << out;
        Bytes wav = Cat(name);
        ExpectNearMpg123(wav, name);
        SoundSource source = {};
        ASSERT_EQ(source.Open(name), 1) << name;
        EXPECT_EQ(source.LengthExact(), 1) << name;
        EXPECT_EQ(source.StreamEnd(), wav.size()) << name;
        source.Close();
    }
    // tonempeg starts where the engine does, past the junk.
    ASSERT_EQ(RunCommand(
                  ToolPath("tonempeg") + " junk.mp3 -o junk.wav && " + ToolPath("tonempeg") + " plain.mp3 -o plain.wav",
                  &out),
              0)
        << out;
    Bytes fromJunk = ReadBytes("junk.wav");
    EXPECT_GT(fromJunk.size(), 44u + 3 * 176400);
    EXPECT_EQ(fromJunk, ReadBytes("plain.wav"));
    // And not at lame's Info frame, which holds no audio: as long as the engine's.
    EXPECT_EQ(fromJunk.size(), Cat("plain.mp3").size());
}

TEST(MpegKind, TonecatStartsAtAnyOffsetAsTheStraightDecodeHasIt) {
    ScratchDir dir;
    WriteBytes("a.mp3", Fixture("fx_l3.mp3"));
    Bytes straight = Cat("a.mp3");
    ASSERT_GT(straight.size(), 44u + 40000);
    for (uint32_t start : {44u, 45u, 4652u, 20001u, 33333u}) {
        Bytes part = Cat("a.mp3", "--start " + std::to_string(start) + " --bytes 5000");
        ASSERT_EQ(part.size(), 44u + 5000) << start;
        EXPECT_TRUE(std::equal(part.begin() + 44, part.end(), straight.begin() + start)) << start;
    }
}

TEST(MpegKind, TwoPiecesOnTheBgmSlotsEachSoundAsAlone) {
    ScratchDir dir;
    std::filesystem::create_directory("bgm");
    MakePiece("bgm/a.mp3", 4, "pluck 220 pluck 330");
    MakePiece("bgm/b.mp3", 4, "sine 300-3000 pinknoise");
    std::string out;
    WriteText("a.txt", "@0 Init()\n@0 PlayB(0,bgm\\a.mp3,0,0,-1,0)\n@5000 end\n");
    WriteText("b.txt", "@0 Init()\n@0 PlayB(1,bgm\\b.mp3,0,0,-1,0)\n@5000 end\n");
    WriteText("ab.txt", "@0 Init()\n@0 PlayB(0,bgm\\a.mp3,0,0,-1,0)\n@0 PlayB(1,bgm\\b.mp3,0,0,-1,0)\n@5000 end\n");
    for (const char* s : {"a", "b", "ab"})
        ASSERT_EQ(RunCommand(ToolPath("tonerun") + " " + s + ".txt -o " + s + ".wav", &out), 0) << out;
    std::vector<int16_t> a = MixOf("a.wav"), b = MixOf("b.wav"), ab = MixOf("ab.wav");
    ASSERT_EQ(a.size(), ab.size());
    ASSERT_EQ(b.size(), ab.size());
    // Each piece alone comes through bit for bit (level 0, centre, output rate).
    std::vector<int16_t> pcmA = Samples(Cat("bgm\\a.mp3"), 44);
    EXPECT_TRUE(std::equal(pcmA.begin(), pcmA.end(), a.begin()));
    auto peak = [](const std::vector<int16_t>& v) {
        int p = 0;
        for (int16_t x : v) p = std::max(p, std::abs((int)x));
        return p;
    };
    ASSERT_GT(peak(a), 1000);
    ASSERT_GT(peak(b), 1000);
    size_t differing = 0;
    for (size_t i = 0; i < ab.size(); i++) differing += ab[i] != std::clamp(a[i] + b[i], -32768, 32767);
    EXPECT_EQ(differing, 0u);
}

TEST(MpegKind, BgmLoopRepeatsThePiecesOwnAudio) {
    ScratchDir dir;
    std::filesystem::create_directory("bgm");
    MakePiece("bgm/l.mp3", 3, "pluck 220 sine 440");
    std::vector<int16_t> pcm = Samples(Cat("bgm\\l.mp3"), 44);
    ASSERT_GT(pcm.size(), 2u * 100000);
    ASSERT_GT(*std::max_element(pcm.begin() + 2 * 30000, pcm.begin() + 2 * 100000), 1000);
    // Loop from frame 30000 back at frame 100000, for 6 s of output: several
    // wraps, each restarting the decoder in the middle of the piece.
    const size_t loopStart = 30000, end = 100000;
    std::string out;
    WriteText("l.txt", "@0 Init()\n@0 PlayB(0,bgm\\l.mp3,0,30000,100000,1)\n@6000 end\n");
    ASSERT_EQ(RunCommand(ToolPath("tonerun") + " l.txt -o l.wav", &out), 0) << out;
    std::vector<int16_t> mix = MixOf("l.wav");
    ASSERT_EQ(mix.size(), 2u * 6 * 44100);
    size_t wrong = 0, first = 0;
    for (size_t f = 0; f < mix.size() / 2; f++) {
        size_t src = f < end ? f : loopStart + (f - end) % (end - loopStart);
        for (int c = 0; c < 2; c++)
            if (mix[2 * f + c] != pcm[2 * src + c] && wrong++ == 0) first = f;
    }
    EXPECT_EQ(wrong, 0u) << "first at frame " << first;
}

TEST(MpegKind, EffectsAreCachedToTheRealEndOfTheirAudio) {
    ScratchDir dir;
    std::filesystem::create_directory("se");
    // Bytes after the frames make the announced length (bytes over the
    // smallest frame) too long; the cache keeps the decoded audio alone.
    for (const char* name : {"fx_l3.mp3", "fx_l3_8k.mp3"}) {
        Bytes file = Fixture(name);
        file.resize(file.size() + 5000, 0);
        std::string sound = std::string("se\\") + name;
        WriteBytes(std::string("se/") + name, file);
        Bytes wav = Cat(sound);
        ASSERT_GT(wav.size(), 44u + 4000) << name;
        Bytes pcm(wav.begin() + 44, wav.end());
        int32_t slot = EffectCache_Lookup(sound.c_str());
        ASSERT_GE(slot, 0) << name;
        const EffectCacheSlot& s = EffectCache_Slot(slot);
        EXPECT_EQ(s.header.dataLength, pcm.size()) << name;
        EXPECT_EQ(s.header.channels, wav[22]) << name;
        EXPECT_EQ(s.header.samplesPerSec, (uint32_t)Le32(wav.data() + 24)) << name;
        EXPECT_EQ(memcmp(s.data, pcm.data(), pcm.size()), 0) << name;
    }
    EXPECT_EQ(EffectCache_Lookup("se\\other.mp3"), -1);  // missing: refused
}
