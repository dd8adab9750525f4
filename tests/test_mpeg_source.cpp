// The MPEG audio kind on its own: the announced totals (Xing count and
// estimate), the header, tags around the audio, the end of the audio and of
// the announced length, and reads after moves against a straight read.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "sound_test_util.h"
#include "decoders/mpeg_audio_stream.h"

namespace {

Bytes Fixture(const char* name) { return ReadBytes(std::string(TONE_FIXTURES) + "/mpeg/" + name); }

std::unique_ptr<MpegAudioStream> OpenLoaded(const char* name) {
    std::unique_ptr<MpegAudioStream> s(new MpegAudioStream());
    ByteSource file = {};
    if (!file.OpenFile(name, MMIO_READ)) return nullptr;
    bool loaded = s->Open(file) && s->Load(file);
    file.Close();
    return loaded ? std::move(s) : nullptr;
}

// Every PCM byte the frames hold, read straight through in large reads.
Bytes Straight(MpegAudioStream* s) {
    WavHeader h;
    s->position = 0;
    EXPECT_EQ(s->Read(&h, kWavHeaderBytes), kWavHeaderBytes);
    Bytes pcm(s->DecodedBytes());
    uint32_t done = 0;
    while (done < pcm.size()) {
        uint32_t want = (uint32_t)pcm.size() - done < 50000 ? (uint32_t)pcm.size() - done : 50000;
        uint32_t got = s->Read(pcm.data() + done, want);
        EXPECT_EQ(got, want);
        if (got == 0) break;
        done += got;
    }
    return pcm;
}

// The bytes of a whole stream decoded frame by frame by a decoder of its own.
Bytes DecoderOutput(const Bytes& stream) {
    std::unique_ptr<MpegDecoder> d(new MpegDecoder());
    d->Init();
    Bytes pcm;
    EXPECT_EQ(d->StartDecoding(stream.data(), (int32_t)stream.size()), 1);
    int32_t offset = 0;
    uint8_t out[kMpegMaxFramePcmBytes];
    while (offset < (int32_t)stream.size()) {
        MpegFrameRequest r{};
        r.input = stream.data() + offset;
        r.inputSize = (int32_t)stream.size() - offset;
        r.output = out;
        if (!d->DecodeFrame(&r)) break;
        pcm.insert(pcm.end(), out, out + r.outputSize);
        offset += r.inputSize;
    }
    return pcm;
}

Bytes Id3v2Tag(uint32_t body) {
    Bytes tag = {'I',
                 'D',
                 '3',
                 4,
                 0,
                 0,
                 (uint8_t)(body >> 21 & 0x7F),
                 (uint8_t)(body >> 14 & 0x7F),
                 (uint8_t)(body >> 7 & 0x7F),
                 (uint8_t)(body & 0x7F)};
    Bytes fill = Pattern(body, 7);
    for (uint8_t& b : fill) b &= 0x7F;  // no sync in the tag: it must be skipped by its size
    tag.insert(tag.end(), fill.begin(), fill.end());
    return tag;
}

Bytes ApeTag(bool claimsHeader = false) {
    // Items, then a 32-byte footer whose size counts items and footer (no
    // header, though its flags may claim one).
    Bytes items = Pattern(100, 3);
    for (size_t i = 0; i < items.size(); i += 7) items[i] = 0xFF;  // sync-like bytes
    Bytes footer(32, 0);
    memcpy(footer.data(), "APETAGEX", 8);
    PutLe32(footer.data() + 8, 2000);
    PutLe32(footer.data() + 12, (uint32_t)(items.size() + 32));
    if (claimsHeader) footer[23] = 0x80;
    items.insert(items.end(), footer.begin(), footer.end());
    return items;
}

Bytes Id3v1Tag() {
    Bytes t(128, 0xFF);  // all sync bytes after the marker
    memcpy(t.data(), "TAG", 3);
    return t;
}

}  // namespace

TEST(MpegSource, StraightReadIsTheDecoderOutput) {
    ScratchDir dir;
    for (const char* name : {"fx_l3.mp3", "fx_l3_8k.mp3", "fx_l2.mp2", "fx_l1.mp1"}) {
        Bytes file = Fixture(name);
        WriteBytes("a.mp3", file);
        auto s = OpenLoaded("a.mp3");
        ASSERT_TRUE(s) << name;
        Bytes expected = DecoderOutput(file);
        ASSERT_GT(expected.size(), 4608u) << name;
        EXPECT_EQ(s->DecodedBytes(), expected.size()) << name;
        EXPECT_EQ(Straight(s.get()), expected) << name;
        EXPECT_EQ(Straight(s.get()), expected) << name << ", again from the header";
        s->Close();
    }
}

TEST(MpegSource, HeaderAnnouncesTheStreamsOwnFormat) {
    ScratchDir dir;
    struct Case {
        const char* name;
        uint16_t channels;
        uint32_t rate;
    } cases[] = {
        {"fx_l3.mp3", 2, 44100}, {"fx_l3_lsf.mp3", 2, 22050}, {"fx_l3_8k.mp3", 1, 8000}, {"fx_l3_12k.mp3", 1, 12000}};
    for (const Case& c : cases) {
        WriteBytes("a.mp3", Fixture(c.name));
        auto s = OpenLoaded("a.mp3");
        ASSERT_TRUE(s) << c.name;
        WavHeader h;
        memset(&h, 0x55, sizeof h);
        EXPECT_EQ(s->Read(&h, 100), kWavHeaderBytes) << c.name;  // the header alone, whatever is asked
        EXPECT_EQ(s->position, kWavHeaderBytes);
        EXPECT_EQ(memcmp(h.riff, "RIFF", 4), 0);
        EXPECT_EQ(memcmp(h.data, "data", 4), 0);
        EXPECT_EQ(h.channels, c.channels) << c.name;
        EXPECT_EQ(h.samplesPerSec, c.rate) << c.name;
        EXPECT_EQ(h.bytesPerSec, c.rate * c.channels * 2) << c.name;
        EXPECT_EQ(h.bitsPerSample, 16);
        EXPECT_EQ(h.dataLength, s->totalSize - kWavHeaderBytes) << c.name;
        s->Close();
    }
}

TEST(MpegSource, AnnouncedTotals) {
    ScratchDir dir;
    // A Xing frame (flags 0x0F, 1000 frames) before MPEG-1 Layer III stereo
    // frames: a count beyond the frames held announces the frames held, and
    // the Xing frame is not audio.
    Bytes l3 = Fixture("fx_l3.mp3");
    Bytes xing(417, 0);
    xing[0] = 0xFF, xing[1] = 0xFB, xing[2] = 0x90, xing[3] = 0x00;  // 128 kbit/s, 44.1 kHz, stereo
    memcpy(xing.data() + 36, "Xing", 4);
    xing[43] = 0x0F;
    xing[46] = 1000 >> 8, xing[47] = 1000 & 0xFF;
    Bytes withXing = xing;
    withXing.insert(withXing.end(), l3.begin(), l3.end());
    WriteBytes("x.mp3", withXing);
    auto s = OpenLoaded("x.mp3");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->info.bitRate, 0);
    EXPECT_EQ(s->totalSize, DecoderOutput(l3).size() + 44);
    EXPECT_EQ(Straight(s.get()), DecoderOutput(l3));
    s->Close();

    // An "Info" frame (the constant-rate files' Xing) counting the real
    // frames: exactly their audio is announced and served.
    Bytes info = xing;
    memcpy(info.data() + 36, "Info", 4);
    Bytes expected = DecoderOutput(l3);
    uint32_t frames = (uint32_t)(expected.size() / 4608);
    info[46] = (uint8_t)(frames >> 8), info[47] = (uint8_t)frames;
    info.insert(info.end(), l3.begin(), l3.end());
    WriteBytes("i.mp3", info);
    s = OpenLoaded("i.mp3");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->info.bitRate, 128000);
    EXPECT_EQ(s->totalSize, frames * 4608 + 44);
    EXPECT_EQ(Straight(s.get()), expected);
    s->Close();

    // No Xing header: the frames are counted, whatever the file's size.
    Bytes big = l3;
    big.resize(4170000, 0);
    WriteBytes("e.mp3", big);
    s = OpenLoaded("e.mp3");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->totalSize, expected.size() + 44);
    s->Close();
}

TEST(MpegSource, TagsAroundTheAudioAreLeftOut) {
    ScratchDir dir;
    Bytes l3 = Fixture("fx_l3.mp3");
    Bytes expected = DecoderOutput(l3);
    struct Case {
        const char* what;
        Bytes before, after;
    } cases[] = {
        {"ID3v2 larger than the probe", Id3v2Tag(5000), {}},
        {"junk before the first frame", Bytes(100, 0x11), {}},
        {"ID3v1", {}, Id3v1Tag()},
        {"APE", {}, ApeTag()},
        {"APE claiming a header it lacks", {}, ApeTag(true)},
        {"APE with its header",
         {},
         [] {
             Bytes t = ApeTag(true), head(32, 0);
             memcpy(head.data(), "APETAGEX", 8);
             t.insert(t.begin(), head.begin(), head.end());
             return t;
         }()},
        {"all", Id3v2Tag(700),
         [] {
             Bytes t = ApeTag(), v1 = Id3v1Tag();
             t.insert(t.end(), v1.begin(), v1.end());
             return t;
         }()},
    };
    for (const Case& c : cases) {
        Bytes file = c.before;
        file.insert(file.end(), l3.begin(), l3.end());
        file.insert(file.end(), c.after.begin(), c.after.end());
        WriteBytes("t.mp3", file);
        auto s = OpenLoaded("t.mp3");
        ASSERT_TRUE(s) << c.what;
        EXPECT_EQ(s->totalSize, expected.size() + 44) << c.what;
        EXPECT_EQ(Straight(s.get()), expected) << c.what;
        s->Close();
    }
}

TEST(MpegSource, EndsOfTheAudioAndOfTheAnnouncedLength) {
    ScratchDir dir;
    Bytes l3 = Fixture("fx_l3.mp3");
    size_t audio = DecoderOutput(l3).size();
    // Bytes after the last frame are no audio: the length ends with the
    // frames, and reads past it deliver nothing and write silence.
    Bytes padded = l3;
    padded.resize(l3.size() + 20000, 0);
    WriteBytes("p.mp3", padded);
    auto s = OpenLoaded("p.mp3");
    ASSERT_TRUE(s);
    ASSERT_EQ(s->totalSize - 44, audio);
    s->position = 44 + (uint32_t)audio - 1000;
    Bytes buf(9000, 0x77);
    EXPECT_EQ(s->Read(buf.data(), 9000), 1000u);
    EXPECT_EQ(s->position, 44 + audio);
    EXPECT_EQ(Bytes(buf.begin() + 1000, buf.end()), Bytes(8000, 0));
    EXPECT_EQ(s->Read(buf.data(), 100), 0u);
    EXPECT_EQ(s->position, 44 + audio);
    s->Close();

    // A Xing count below the frames held: the announced end stops the audio.
    Bytes xing(417, 0);
    xing[0] = 0xFF, xing[1] = 0xFB, xing[2] = 0x90;
    memcpy(xing.data() + 36, "Xing", 4);
    xing[43] = 0x03;
    xing[47] = 3;  // three frames
    xing.insert(xing.end(), l3.begin(), l3.end());
    WriteBytes("x.mp3", xing);
    s = OpenLoaded("x.mp3");
    ASSERT_TRUE(s);
    ASSERT_EQ(s->totalSize, 3u * 4608 + 44);
    s->position = 44 + 4608;
    buf.assign(12000, 0x77);
    EXPECT_EQ(s->Read(buf.data(), 12000), 2u * 4608);
    EXPECT_EQ(s->position, s->totalSize);
    EXPECT_EQ(Bytes(buf.begin() + 2 * 4608, buf.end()), Bytes(12000 - 2 * 4608, 0));
    s->Close();
}

TEST(MpegSource, ReadsAfterMovesEqualTheStraightRead) {
    // Direct and buffered reads, pending bytes across reads, moves forward,
    // backward, to 44 and to where the last read ended, at random.
    ScratchDir dir;
    std::mt19937 rng(11);
    for (const char* name : {"fx_l3.mp3", "fx_l3_lsf.mp3", "fx_l3_8k.mp3", "fx_l2.mp2", "fx_l1.mp1"}) {
        WriteBytes("a.mp3", Fixture(name));
        auto s = OpenLoaded("a.mp3");
        ASSERT_TRUE(s) << name;
        Bytes straight = Straight(s.get());
        uint32_t size = (uint32_t)straight.size();
        for (int i = 0; i < 60; i++) {
            uint32_t at;
            switch (i % 4) {
                case 0: at = 44; break;
                case 1: at = (uint32_t)s->position; break;  // no move
                default: at = 44 + rng() % size; break;
            }
            uint32_t want = (uint32_t)(i % 3 == 0 ? rng() % 20000 : rng() % 6100);
            if (at - 44 + want > size) want = size - (at - 44);
            s->position = at;
            Bytes got(want, 0x33);
            ASSERT_EQ(s->Read(got.data(), want), want) << name << " at " << at;
            ASSERT_TRUE(std::equal(got.begin(), got.end(), straight.begin() + (at - 44)))
                << name << " read " << i << " of " << want << " at " << at;
        }
        s->Close();
    }
}

// A sync pattern counts as the stream's start only when the next frame
// follows it: junk before the audio cannot fix another format, and a file of
// one frame still opens.
TEST(MpegSource, TheFirstFrameIsOneTheNextFollows) {
    ScratchDir dir;
    Bytes l3 = Fixture("fx_l3.mp3");
    Bytes expected = DecoderOutput(l3);
    Bytes junk = Pattern(300, 11);
    junk[0] = 0xFF, junk[1] = 0xF3, junk[2] = 0x94, junk[3] = 0x64;  // MPEG-2 Layer III, 24 kHz
    junk.insert(junk.end(), l3.begin(), l3.end());
    WriteBytes("j.mp3", junk);
    auto s = OpenLoaded("j.mp3");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->info.sampleRate, 44100);
    EXPECT_EQ(s->info.channels, 2);
    EXPECT_EQ(s->syncOffset, 300);
    EXPECT_EQ(Straight(s.get()), expected);
    s->Close();

    int32_t first = 417 + ((l3[2] >> 1) & 1);  // 128 kbit/s at 44.1 kHz, and its padding
    WriteBytes("one.mp3", Bytes(l3.begin(), l3.begin() + first));
    s = OpenLoaded("one.mp3");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->totalSize, 4608u + 44);
    s->Close();
}

TEST(MpegSource, RefusedFiles) {
    ScratchDir dir;
    struct Case {
        const char* what;
        Bytes file;
    } cases[] = {
        {"empty", {}},
        {"no sync in the probe", Bytes(4000, 0x12)},
        {"a header and too little after it", {0xFF, 0xFB, 0x90, 0x00, 1, 2, 3}},
        {"free format",
         [] {
             Bytes b(1000, 0);
             b[0] = 0xFF, b[1] = 0xFB, b[2] = 0x00;
             return b;
         }()},
        {"only a tag", Id3v2Tag(3000)},
        {"a WAV file", PcmWavImage(TestMusic(20000), 2, 44100)},
        {"one frame with zeros after it",
         [] {
             Bytes b = Fixture("fx_l3.mp3");
             b.resize(417 + ((b[2] >> 1) & 1));
             b.resize(b.size() + 10, 0);
             return b;
         }()},
    };
    for (const Case& c : cases) {
        WriteBytes("r.mp3", c.file);
        std::unique_ptr<MpegAudioStream> s(new MpegAudioStream());
        ByteSource file = {};
        ASSERT_EQ(file.OpenFile("r.mp3", MMIO_READ), 1);
        EXPECT_EQ(s->Open(file), 0) << c.what;
        file.Close();
        s->Close();
    }
}
