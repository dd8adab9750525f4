// SoundSource: kind dispatch, the header and position it serves for every
// kind, the ADPCM kinds' codec resources, and the block ADPCM, signed block
// ADPCM and ADPCM stream kinds on files written by toneenc and toneseal.
#include <algorithm>
#include <filesystem>

#include "common/tracked_alloc.h"
#include "platform/codec/acm.h"
#include "platform/codec/msadpcm.h"
#include "ogg_test_util.h"
#include "sound_test_util.h"
#include "sources/adpcm_codec.h"
#include "sources/sound_cipher.h"
#include "sources/sound_source.h"

constexpr uint32_t kBlock = kAdpcmBlockPcmBytes;

static std::vector<int16_t> MakeInput(const std::string& path, uint32_t frames, uint32_t seed = 1) {
    std::vector<int16_t> music = TestMusic(frames, seed);
    WriteBytes(path, PcmWavImage(music, 2, 44100));
    return music;
}

static void Encode(const char* kind, const std::string& in, const std::string& out) {
    std::string text;
    ASSERT_EQ(RunCommand(ToolPath("toneenc") + " " + kind + " " + in + " " + out, &text), 0) << text;
}

class SourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        source = SoundSource{};
        Acm_Reset();
    }
    void TearDown() override {
        source.Close();
        EXPECT_EQ(Mmio_OpenCount(), 0);
        EXPECT_EQ(Acm_OpenStreamCount(), 0);
    }
    // Reads [from, from + n) after a seek; *delivered: the bytes served.
    Bytes ReadAt(uint32_t from, uint32_t n, uint32_t* delivered = nullptr) {
        Bytes b(n, 0xCD);
        source.Seek(from);
        uint32_t got = source.Read(b.data(), n);
        if (delivered) *delivered = got;
        return b;
    }
    ScratchDir dir;
    SoundSource source;
};

TEST_F(SourceTest, KindIsChosenByTheLastCharacter) {
    Bytes wav = PcmWavImage(TestMusic(100), 2, 44100);
    for (const char* name : {"a/x.wav", "a/x.WAV", "a/x.Wav", "a/y.wav"}) WriteBytes(name, wav);
    MakeInput("in.wav", 5000);
    Encode("block", "in.wav", "a/y.dec");
    Encode("block", "in.wav", "a/z.dec");
    Encode("stream", "in.wav", "a/s.wam");  // an 'm' name is an ADPCM stream to the source
    WriteBytes("a/x.mp3", Pattern(1000, 1));
    WriteBytes("a/y.mp3", ReadBytes(std::string(TONE_FIXTURES) + "/mpeg/fx_l3.mp3"));
    WriteBytes("a/x.ogg", Pattern(1000, 1));
    MakeOgg("a/y.ogg", 4410, 2, 44100);
    const SourceKind* none = nullptr;
    struct Case {
        const char* name;
        int32_t opens;
        const SourceKind* kind;
    } cases[] = {
        {"a\\x.wav", 1, &kPcmWaveKind},
        {"a\\x.WAV", 1, &kPcmWaveKind},
        {"a\\x.Wav", 1, &kPcmWaveKind},
        {"a\\y.dec", 1, &kBlockAdpcmKind},
        {"a\\y.DEC", 1, &kBlockAdpcmKind},
        {"a\\y.?", 1, &kPcmWaveKind},     // both present: the wav file
        {"a\\z.?", 1, &kBlockAdpcmKind},  // only the dec file
        {"a\\q.?", 0, none},              // neither
        {"a\\s.wam", 1, &kAdpcmStreamKind},
        {"a\\y.mp3", 1, &kMpegAudioKind},
        {"a\\x.mp3", 0, none},  // no frame in its first bytes
        {"a\\x.OGG", 0, none},  // not an Ogg Vorbis stream
        {"a\\y.OGG", 1, &kOggVorbisKind},
        {"a\\x.wav", 1, &kPcmWaveKind},  // after a refused kind, a wav opens again
        {"", 0, none},
        {"?", 0, none},
        {nullptr, 0, none},
    };
    for (const Case& c : cases) {
        const char* label = c.name ? c.name : "(null)";
        EXPECT_EQ(source.Open(c.name), c.opens) << label;
        EXPECT_EQ(source.kind, c.kind) << label;
        EXPECT_EQ(source.Close(), c.opens) << label;
    }
    // The '?' names are found in the folder's archive too.
    std::string text;
    ASSERT_EQ(RunCommand(ToolPath("tonepack") + " create b.arc a/z.dec", &text), 0) << text;
    EXPECT_EQ(source.Open("b\\z.?"), 1);
    EXPECT_EQ(source.kind, &kBlockAdpcmKind);
}

// A sound image in memory serves the same stream as the file it came from,
// for every kind, and leaves no file open.
TEST_F(SourceTest, MemoryImageServesWhatTheFileServes) {
    MakeInput("in.wav", 30000);
    Encode("block", "in.wav", "a.dec");
    Encode("stream", "in.wav", "a.bgm");
    std::filesystem::create_directory("bgm");
    std::string text;
    ASSERT_EQ(RunCommand(ToolPath("toneseal") + " sign a.dec bgm/a.dc2", &text), 0) << text;
    WriteBytes("a.mp3", ReadBytes(std::string(TONE_FIXTURES) + "/mpeg/fx_l3.mp3"));
    for (const char* name : {"in.wav", "a.dec", "bgm\\a.dc2", "a.bgm", "a.mp3"}) {
        std::string path = name;
        std::replace(path.begin(), path.end(), '\\', '/');
        ASSERT_EQ(source.Open(name), 1) << name;
        const SourceKind* kind = source.kind;
        uint32_t end = source.StreamEnd();
        Bytes head = ReadAt(0, 44), middle = ReadAt(44 + 1000, 100000);
        source.Close();

        Bytes image = ReadBytes(path);
        ASSERT_EQ(source.OpenImage(name, image.data(), (int32_t)image.size()), 1) << name;
        EXPECT_EQ(Mmio_OpenCount(), 0) << name;
        EXPECT_EQ(source.kind, kind) << name;
        EXPECT_EQ(source.StreamEnd(), end) << name;
        EXPECT_EQ(ReadAt(0, 44), head) << name;
        EXPECT_EQ(ReadAt(44 + 1000, 100000), middle) << name;
        EXPECT_EQ(source.Close(), 1) << name;
    }
    // The signature is checked against the name given, not the image.
    Bytes image = ReadBytes("bgm/a.dc2");
    EXPECT_EQ(source.OpenImage("bgm\\b.dc2", image.data(), (int32_t)image.size()), 0);
}

// The ADPCM kinds own their codec formats and buffers, from the tracked
// allocator, for as long as their sound is open; the other kinds carry none.
TEST_F(SourceTest, AdpcmBuffersBelongToTheOpenAdpcmSound) {
    MakeInput("in.wav", 3000);
    Encode("block", "in.wav", "a.dec");
    Encode("stream", "in.wav", "a.bgm");
    const int before = Tracked_LiveCount();
    struct Case {
        const char* name;
        int held;  // tracked blocks while open: the kind's state, two formats, two buffers
    } cases[] = {{"in.wav", 1}, {"a.dec", 5}, {"a.bgm", 5}};
    for (const Case& c : cases) {
        ASSERT_EQ(source.Open(c.name), 1) << c.name;
        EXPECT_EQ(Tracked_LiveCount() - before, c.held) << c.name;
        EXPECT_EQ(source.Close(), 1) << c.name;
        EXPECT_EQ(Tracked_LiveCount(), before) << c.name;
    }
    EXPECT_FALSE(Acm_AdpcmCodecMissing());
}

// On a system without the ADPCM codec the first check raises the flag, and
// ADPCM files open but decode nothing.
TEST_F(SourceTest, MissingCodecRaisesTheFlagAndAdpcmReadsFail) {
    MakeInput("in.wav", 3000);
    Encode("block", "in.wav", "a.dec");
    Encode("stream", "in.wav", "a.bgm");
    struct WithoutAdpcmCodec {
        WithoutAdpcmCodec() { Acm_SetCodecInstalled(false); }
        ~WithoutAdpcmCodec() { Acm_Reset(); }
    } removed;
    AdpcmCodec_Check();
    EXPECT_TRUE(Acm_AdpcmCodecMissing());
    Bytes buf(1000);
    for (const char* name : {"a.dec", "a.bgm"}) {
        ASSERT_EQ(source.Open(name), 1) << name;
        source.Seek(44);
        EXPECT_EQ(source.Read(buf.data(), 1000), 0u) << name;
        source.Close();
    }
}

// Concatenates the ADPCM data of a block file into an ADPCM WAV for ffmpeg.
static Bytes AdpcmDataOf(const Bytes& blockFile) {
    Bytes data;
    size_t at = 44;
    while (at + 8 <= blockFile.size()) {
        uint32_t len = (uint32_t)Le32(blockFile.data() + at);
        data.insert(data.end(), blockFile.begin() + at + 8, blockFile.begin() + at + 8 + len);
        at += 8 + len;
    }
    return data;
}

TEST_F(SourceTest, BlockAdpcmDecodesLikeFfmpegAndNearTheInput) {
    const uint32_t frames = 3 * 20360 + 5000;
    std::vector<int16_t> input = MakeInput("in.wav", frames);
    Encode("block", "in.wav", "ed01.dec");
    Bytes file = ReadBytes("ed01.dec");
    ASSERT_EQ(source.Open("ed01.dec"), 1);
    EXPECT_EQ(source.StreamEnd(), 44 + frames * 4);  // the real end, not an estimate from the file size
    EXPECT_EQ(source.LengthExact(), 1);

    uint8_t header[44];
    ASSERT_EQ(source.Read(header, 44), 44u);
    EXPECT_EQ(memcmp(header, file.data(), 44), 0);
    EXPECT_EQ(source.Tell(), 44u);

    uint32_t pcmBytes = frames * 4;
    Bytes all = ReadAt(44, pcmBytes);
    EXPECT_EQ(source.Tell(), 44 + pcmBytes);
    std::vector<int16_t> decoded = Samples(all);
    EXPECT_GT(SnrDb(input.data(), decoded.data(), input.size()), 30.0);

    // The same ADPCM data through ffmpeg's decoder: every sample equal.
    ADPCMWAVEFORMAT fmt;
    MsAdpcm_Format(&fmt, 44100, 2);
    Bytes data = AdpcmDataOf(file);
    Bytes wav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    uint8_t len[4];
    PutLe32(len, sizeof fmt);
    wav.insert(wav.end(), len, len + 4);
    wav.insert(wav.end(), (uint8_t*)&fmt, (uint8_t*)&fmt + sizeof fmt);
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    PutLe32(len, (uint32_t)data.size());
    wav.insert(wav.end(), len, len + 4);
    wav.insert(wav.end(), data.begin(), data.end());
    PutLe32(wav.data() + 4, (uint32_t)wav.size() - 8);
    WriteBytes("ff.wav", wav);
    std::string text;
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -loglevel error -y -i ff.wav -f s16le ff.raw", &text), 0) << text;
    std::vector<int16_t> ff = Samples(ReadBytes("ff.raw"));
    ASSERT_GE(ff.size(), decoded.size());
    EXPECT_EQ(memcmp(ff.data(), decoded.data(), decoded.size() * 2), 0);
}

TEST_F(SourceTest, BlockAdpcmSeekDecodesOneBlockAndCopiesItsPart) {
    MakeInput("in.wav", 5 * 20360);
    Encode("block", "in.wav", "ed01.dec");
    ASSERT_EQ(source.Open("ed01.dec"), 1);
    Bytes whole = ReadAt(44, 5 * kBlock);
    EXPECT_EQ(source.StreamEnd(), 44 + 5 * kBlock);
    Acm_ResetCounters();
    Bytes part = ReadAt(44 + kBlock * 3 + 100, 1000);
    EXPECT_EQ(Acm_ConvertCount(), 1);
    EXPECT_EQ(memcmp(part.data(), whole.data() + kBlock * 3 + 100, 1000), 0);
    EXPECT_EQ(source.Tell(), 44 + kBlock * 3 + 1100);
    // Across a block boundary: two conversions.
    Acm_ResetCounters();
    part = ReadAt(44 + kBlock - 10, 30);
    EXPECT_EQ(Acm_ConvertCount(), 2);
    EXPECT_EQ(memcmp(part.data(), whole.data() + kBlock - 10, 30), 0);
    // At the end the read stops: the destination is left as it was.
    uint32_t got;
    part = ReadAt(source.StreamEnd(), 16, &got);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(part, Bytes(16, 0xCD));
    EXPECT_EQ(source.Tell(), source.StreamEnd());
}

TEST_F(SourceTest, ShortLastBlockEndsAtItsLastRealFrame) {
    // Block 0 is full (20480 compressed bytes); block 1 holds 1001 frames in
    // one ADPCM block, which the codec decodes to 2036.
    std::vector<int16_t> input = MakeInput("in.wav", 20360 + 1001);
    Encode("block", "in.wav", "ed01.dec");
    ASSERT_EQ(source.Open("ed01.dec"), 1);
    EXPECT_EQ(source.StreamEnd(), 44 + kBlock + 1001 * 4);
    Bytes tail(kBlock, 0xCD);
    source.Seek(44 + kBlock);
    uint32_t got = source.Read(tail.data(), kBlock);
    EXPECT_EQ(got, 1001u * 4);
    EXPECT_EQ(source.Tell(), 44 + kBlock + 1001 * 4);
    EXPECT_EQ(tail[1001 * 4], 0xCD) << "nothing past the last real frame";
    std::vector<int16_t> decoded = Samples(Bytes(tail.begin(), tail.begin() + got));
    EXPECT_GT(SnrDb(input.data() + 2 * 20360, decoded.data(), decoded.size()), 30.0);
    source.Close();

    // The header's data length, the last block's PCM length and the data it
    // really carries each bound the end; a header length of 0 is unknown.
    Bytes file = ReadBytes("ed01.dec");
    const uint32_t last = 44 + 20488;  // block 1
    struct Case {
        const char* what;
        uint32_t header, lastPcm, end;  // data length, block 1's PCM length, expected StreamEnd
    } cases[] = {
        {"header shorter, not whole frames", 20360 * 4 + 9, 1001 * 4, 44 + 20360 * 4 + 8},
        {"header unknown", 0, 1001 * 4, 44 + kBlock + 1001 * 4},
        {"header longer", 1000000, 1001 * 4, 44 + kBlock + 1001 * 4},
        {"last block claims more than its data decodes", 0, kBlock, 44 + kBlock + 2036 * 4},
    };
    for (const Case& c : cases) {
        Bytes bad = file;
        PutLe32(bad.data() + 40, c.header);
        PutLe32(bad.data() + last + 4, c.lastPcm);
        ASSERT_EQ(source.OpenImage("x.dec", bad.data(), (int32_t)bad.size()), 1) << c.what;
        EXPECT_EQ(source.StreamEnd(), c.end) << c.what;
        source.Close();
    }
}

TEST_F(SourceTest, DamagedBlockFilesAreRefusedOrStop) {
    MakeInput("in.wav", 2 * 20360);
    Encode("block", "in.wav", "good.dec");
    Bytes good = ReadBytes("good.dec");
    struct Case {
        int32_t firstLength;
        int32_t opens;
    } cases[] = {{0, 0}, {-8, 0}, {-1, 0}, {20481, 0}, {0x7FFFFFFF, 0}, {100, 1}};
    for (const Case& c : cases) {
        Bytes bad = good;
        PutLe32(bad.data() + 44, (uint32_t)c.firstLength);
        WriteBytes("bad.dec", bad);
        EXPECT_EQ(source.Open("bad.dec"), c.opens) << c.firstLength;
        if (c.opens) {
            // Block 1 is looked for in the wrong place: its length reads as garbage
            // above 20480, or as data; either way nothing past the buffers.
            Bytes b = ReadAt(44 + kBlock, 5000);
            EXPECT_LE(source.Tell(), 44 + kBlock + 5000);
        }
        source.Close();
    }
    WriteBytes("short.dec", Bytes(good.begin(), good.begin() + 46));
    EXPECT_EQ(source.Open("short.dec"), 0);
    // A block whose length field exceeds 20480 ends the read.
    Bytes big = good;
    PutLe32(big.data() + 44 + 20488, 20481);
    WriteBytes("big.dec", big);
    ASSERT_EQ(source.Open("big.dec"), 1);
    uint32_t got;
    ReadAt(44 + kBlock, 100, &got);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(source.Tell(), 44 + kBlock);
}

TEST_F(SourceTest, SignedBlockAdpcmOpensOnlyUnderItsName) {
    MakeInput("in.wav", 20360 + 500);
    Encode("block", "in.wav", "plain.dec");
    std::filesystem::create_directory("bgm");
    std::string text;
    ASSERT_EQ(RunCommand(ToolPath("toneseal") + " sign plain.dec bgm/Title.dc2", &text), 0) << text;
    ASSERT_EQ(source.Open("plain.dec"), 1);
    Bytes plain = ReadAt(44, 2 * kBlock);
    source.Close();

    ASSERT_EQ(source.Open("bgm\\TITLE.dc2"), 1);  // case does not matter
    EXPECT_EQ(source.kind, &kSignedBlockAdpcmKind);
    uint8_t header[44];
    source.Seek(0);
    ASSERT_EQ(source.Read(header, 44), 44u);
    EXPECT_EQ(memcmp(header, "RIFF", 4), 0);
    EXPECT_EQ(ReadAt(44, 2 * kBlock), plain);
    source.Close();

    Bytes signedFile = ReadBytes("bgm/Title.dc2");
    WriteBytes("bgm/other.dc2", signedFile);
    EXPECT_EQ(source.Open("bgm\\other.dc2"), 0);
    EXPECT_EQ(Mmio_OpenCount(), 0);

    // Filler between the header and the image: keyedOffset is the distance XOR signatureXor.
    Bytes filled(signedFile.begin(), signedFile.begin() + 16);
    int32_t xr = Le32(filled.data() + 4);
    PutLe32(filled.data() + 12, (uint32_t)(100 ^ xr));
    filled.resize(116, 0x55);
    filled.insert(filled.end(), signedFile.begin() + 16, signedFile.end());
    WriteBytes("bgm/title.dc2", filled);
    ASSERT_EQ(source.Open("bgm\\title.dc2"), 1);
    EXPECT_EQ(ReadAt(44, 2 * kBlock), plain);
    source.Close();
    // A distance that points before the header or out of range is refused.
    PutLe32(filled.data() + 12, (uint32_t)(-100 ^ xr));
    WriteBytes("bgm/title.dc2", filled);
    EXPECT_EQ(source.Open("bgm\\title.dc2"), 0);
}

TEST_F(SourceTest, AdpcmStreamServesTheSameBytesWhateverTheReadPattern) {
    const uint32_t frames = 3 * 20360 + 7000;
    std::vector<int16_t> input = MakeInput("in.wav", frames);
    Encode("stream", "in.wav", "bgm.bgm");
    Bytes file = ReadBytes("bgm.bgm");
    ASSERT_EQ(source.Open("bgm.bgm"), 1);
    EXPECT_EQ(source.StreamEnd(), 44 + frames * 4);  // the header's length, not the estimate
    uint8_t header[44];
    ASSERT_EQ(source.Read(header, 44), 44u);
    EXPECT_EQ(memcmp(header, file.data(), 44), 0);
    EXPECT_EQ(source.Tell(), 44u);

    // Sequential one-second reads, as the BGM refill makes them, until the
    // stream ends: the last read delivers what is left.
    Bytes seq;
    for (int i = 0; i < 10; i++) {
        Bytes b(176400);
        uint32_t got = source.Read(b.data(), (uint32_t)b.size());
        seq.insert(seq.end(), b.begin(), b.begin() + got);
        if (got < b.size()) break;
    }
    ASSERT_EQ(seq.size(), frames * 4);
    std::vector<int16_t> decoded = Samples(seq);
    EXPECT_GT(SnrDb(input.data(), decoded.data(), input.size()), 30.0);

    struct Case {
        uint32_t from, n;
    } cases[] = {
        {44, 10},
        {44, kBlock},
        {44 + kBlock, 100},
        {44 + kBlock - 7, 20},
        {44 + 500, 2 * kBlock + 3},
        {44 + 2 * kBlock, kBlock},
        {44 + 3 * kBlock + 1, 900},
    };
    for (const Case& c : cases) {
        Bytes got = ReadAt(c.from, c.n);
        EXPECT_EQ(memcmp(got.data(), seq.data() + (c.from - 44), c.n), 0) << c.from << "+" << c.n;
        EXPECT_EQ(source.Tell(), c.from + c.n);
    }
    // Pieces that leave part of a block pending, then continue.
    source.Seek(44 + 300);
    Bytes pieces;
    for (uint32_t n : {1000u, 80000u, 700u, 90000u}) {
        Bytes b(n);
        ASSERT_EQ(source.Read(b.data(), n), n);
        pieces.insert(pieces.end(), b.begin(), b.end());
    }
    EXPECT_EQ(memcmp(pieces.data(), seq.data() + 300, pieces.size()), 0);
}

TEST_F(SourceTest, AdpcmStreamEndsCleanly) {
    MakeInput("in.wav", 2 * 20360 + 100);
    Encode("stream", "in.wav", "s.bgm");
    Bytes file = ReadBytes("s.bgm");
    ASSERT_EQ(source.Open("s.bgm"), 1);
    // Three blocks, the last mostly padding: the stream ends at the header's length.
    Bytes b(4 * kBlock);
    source.Seek(44);
    uint32_t got = source.Read(b.data(), (uint32_t)b.size());
    EXPECT_EQ(got, (2 * 20360 + 100) * 4u);
    EXPECT_EQ(source.Tell(), 44 + got);
    source.Close();
    // With no length in its header the read past the blocks fails and the
    // position shows where they ended.
    Bytes unknown = file;
    PutLe32(unknown.data() + 40, 0);
    ASSERT_EQ(source.OpenImage("s.bgm", unknown.data(), (int32_t)unknown.size()), 1);
    source.Seek(44);
    EXPECT_EQ(source.Read(b.data(), (uint32_t)b.size()), 3 * kBlock);
    EXPECT_EQ(source.Tell(), 44 + 3 * kBlock);
    ReadAt(44 + 5 * kBlock + 9, 100, &got);  // a seek beyond the end
    EXPECT_EQ(got, 0u);
    source.Close();

    struct Case {
        const char* what;
        uint32_t at;  // where the length field of block 1 is rewritten
        uint32_t value;
    } cases[] = {
        {"length beyond the source buffer", 0, kCodecBufferBytes + 1},
        {"length running past the file", 0, 100000},
        {"negative length", 0, 0xFFFFFFF0u},
    };
    uint32_t block1 = 44 + 4 + (uint32_t)Le32(file.data() + 44);
    for (const Case& c : cases) {
        Bytes bad = file;
        PutLe32(bad.data() + block1 + c.at, c.value);
        WriteBytes("bad.bgm", bad);
        ASSERT_EQ(source.Open("bad.bgm"), 1) << c.what;
        source.Seek(44);
        EXPECT_EQ(source.Read(b.data(), (uint32_t)b.size()), kBlock) << c.what;
        EXPECT_EQ(source.Tell(), 44 + kBlock) << c.what;
        ReadAt(44 + kBlock + 5, 10, &got);  // the resync path meets it too
        EXPECT_EQ(got, 0u) << c.what;
        ReadAt(44 + 2 * kBlock + 5, 10, &got);
        EXPECT_EQ(got, 0u) << c.what;
        source.Close();
    }
    // A truncated last block ends the stream where the whole blocks end.
    WriteBytes("cut.bgm", Bytes(file.begin(), file.end() - 10));
    ASSERT_EQ(source.Open("cut.bgm"), 1);
    source.Seek(44);
    EXPECT_EQ(source.Read(b.data(), (uint32_t)b.size()), 2 * kBlock);
    EXPECT_EQ(source.Tell(), 44 + 2 * kBlock);
}

// Every kind serves the header it read at open at positions 0-43, whatever
// was read or moved before, and any read that crosses position 44 goes on
// with the first PCM bytes; a source that is not open serves nothing.
TEST_F(SourceTest, EveryKindServesItsHeaderThenItsPcm) {
    MakeInput("in.wav", 30000);
    Encode("block", "in.wav", "a.dec");
    Encode("stream", "in.wav", "a.bgm");
    WriteBytes("a.mp3", ReadBytes(std::string(TONE_FIXTURES) + "/mpeg/fx_l3.mp3"));
    MakeOgg("a.ogg", 30000, 2, 44100);
    Bytes buf(64);
    EXPECT_EQ(source.Read(buf.data(), 64), 0u);
    for (const char* name : {"in.wav", "a.dec", "a.bgm", "a.mp3", "a.ogg"}) {
        ASSERT_EQ(source.Open(name), 1) << name;
        Bytes head = ReadAt(0, 44), pcm = ReadAt(44, 2000);
        EXPECT_EQ(memcmp(head.data(), &source.Header(), 44), 0) << name;
        EXPECT_EQ(memcmp(head.data(), "RIFF", 4), 0) << name;
        // After PCM was read, a read from within the header crosses into PCM.
        ReadAt(44 + 5000, 100);
        Bytes across = ReadAt(10, 44 - 10 + 2000);
        EXPECT_EQ(memcmp(across.data(), head.data() + 10, 34), 0) << name;
        EXPECT_EQ(memcmp(across.data() + 34, pcm.data(), 2000), 0) << name;
        EXPECT_EQ(source.Tell(), 44u + 2000) << name;
        // Header bytes one at a time.
        source.Seek(0);
        for (uint32_t i = 0; i < 44; i++) {
            uint8_t b = 0;
            ASSERT_EQ(source.Read(&b, 1), 1u) << name;
            EXPECT_EQ(b, head[i]) << name << " byte " << i;
        }
        EXPECT_EQ(source.Close(), 1) << name;
        EXPECT_EQ(source.Read(buf.data(), 64), 0u) << name;
    }
}

// A stream file without a whole header is refused, also on a source that
// served another stream's header before.
TEST_F(SourceTest, AdpcmStreamWithoutAWholeHeaderIsRefused) {
    MakeInput("in.wav", 3000);
    Encode("stream", "in.wav", "a.bgm");
    const Bytes whole = ReadBytes("a.bgm");
    for (size_t size : {0, 10, 43}) {
        ASSERT_EQ(source.Open("a.bgm"), 1);
        WriteBytes("cut.bgm", Bytes(whole.begin(), whole.begin() + (long)size));
        EXPECT_EQ(source.Open("cut.bgm"), 0) << size;
        EXPECT_STREQ(source.failure, kSourceDamagedHeader) << size;
    }
}

// Chunks a tag editor appends after the audio ("LIST", "id3 ") are no part of
// the sound for the kinds that read a RIFF header: each serves exactly what it
// serves without them.
TEST_F(SourceTest, ChunksAfterTheAudioAreNeverPlayed) {
    MakeInput("in.wav", 2 * 20360 + 700);
    Encode("block", "in.wav", "a.dec");
    Encode("stream", "in.wav", "a.bgm");
    std::string text;
    ASSERT_EQ(RunCommand(ToolPath("toneseal") + " sign a.dec a.dc2", &text), 0) << text;
    Bytes tail = Chunk("LIST", Bytes(300, 'L'));
    Bytes id3 = Chunk("id3 ", Pattern(5000, 9));
    tail.insert(tail.end(), id3.begin(), id3.end());
    for (const char* name : {"in.wav", "a.dec", "a.dc2", "a.bgm"}) {
        ASSERT_EQ(source.Open(name), 1) << name;
        uint32_t plainEnd = 0;
        Bytes plain = ReadAt(44, source.PcmBytes() + 100000, &plainEnd);
        source.Close();
        Bytes file = ReadBytes(name);
        file.insert(file.end(), tail.begin(), tail.end());
        WriteBytes(std::string("tagged/") + name, file);  // the same name: the signature holds
        ASSERT_EQ(source.Open((std::string("tagged\\") + name).c_str()), 1) << name;
        uint32_t taggedEnd = 0;
        Bytes heard = ReadAt(44, source.PcmBytes() + 100000, &taggedEnd);
        EXPECT_GT(plainEnd, 0u) << name;
        EXPECT_EQ(taggedEnd, plainEnd) << name;
        EXPECT_EQ(heard, plain) << name;
        source.Close();
    }
}
