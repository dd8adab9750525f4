// The sound data tools as black boxes: help, errors without partial output,
// archives, sealed files, encoded kinds, and tonecat's view of every kind.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "sound_test_util.h"
#include "sources/sound_cipher.h"
#include "tone_version.h"

static std::string Tool(const char* name) { return ToolPath(name); }

static int Lines(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

TEST(Tools, HelpAndOneLineErrorsWithoutPartialFiles) {
    ScratchDir dir;
    for (const char* t : {"tonepack", "toneseal", "toneenc", "tonecat"}) {
        std::string out;
        EXPECT_EQ(RunCommand(Tool(t) + " --help", &out), 0) << t;
        EXPECT_NE(out.find("Usage"), std::string::npos) << t;
        if (strcmp(t, "tonecat") == 0) continue;
        EXPECT_NE(RunCommand(Tool(t) + " lsit x", &out), 0) << t;
        EXPECT_NE(out.find("lsit: no such subcommand"), std::string::npos) << t << ": " << out;
    }
    WriteBytes("junk.wav", Pattern(300, 1));
    WriteBytes("mono.wav", PcmWavImage(std::vector<int16_t>(1000, 5), 1, 44100));
    struct Case {
        std::string command, output;
    } cases[] = {
        {Tool("tonepack") + " create out.arc missing.wav", "out.arc"},
        {Tool("tonepack") + " list junk.wav", ""},
        {Tool("toneseal") + " encipher junk.wav out.wam", "out.wam"},
        {Tool("toneseal") + " encipher mono.wav out.wav", "out.wav"},  // not an 'm' name
        {Tool("toneseal") + " sign junk.wav out.dc2", "out.dc2"},
        {Tool("toneseal") + " verify junk.wav", ""},
        {Tool("toneenc") + " block mono.wav out.dec", "out.dec"},
        {Tool("toneenc") + " stream junk.wav out.bgm", "out.bgm"},
        {Tool("toneenc") + " block mono.wav", "out.dec"},
        {Tool("tonecat") + " missing.wav -o out.wav", "out.wav"},
        {Tool("tonecat") + " junk.ogg -o out.wav", "out.wav"},
        {Tool("tonecat") + " mono.wav -o out.wav --start 10", "out.wav"},
        {Tool("tonempeg") + " " + TONE_FIXTURES + "/mpeg/fx_l3.mp3 -o out.wav -n -1", "out.wav"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_NE(RunCommand(c.command, &out), 0) << c.command;
        EXPECT_EQ(Lines(out), 1) << c.command << ": " << out;
        if (!c.output.empty()) {
            EXPECT_TRUE(NoOutput(c.output)) << c.command;
        }
    }
}

TEST(Tools, TonepackRefusesKeyCollisionsAndRoundTrips) {
    ScratchDir dir;
    WriteBytes("in/door_open1.wav", Pattern(10, 1));
    WriteBytes("in2/Door_Opening.WAV", Pattern(20, 2));
    std::string out;
    EXPECT_NE(RunCommand(Tool("tonepack") + " create se.arc in/door_open1.wav in2/Door_Opening.WAV", &out), 0);
    EXPECT_NE(out.find("door_ope.wav"), std::string::npos) << out;
    EXPECT_TRUE(NoOutput("se.arc"));

    WriteBytes("in/door_open1.ogg", Pattern(30, 3));  // same name, other extension: fine
    WriteBytes("in/bell", Pattern(40, 4));            // no extension
    ASSERT_EQ(RunCommand(Tool("tonepack") + " create se.arc in/door_open1.wav in/door_open1.ogg in/bell", &out), 0)
        << out;
    ASSERT_EQ(RunCommand(Tool("tonepack") + " list se.arc", &out), 0);
    EXPECT_EQ(Lines(out), 3);
    std::filesystem::create_directory("x");
    ASSERT_EQ(RunCommand(Tool("tonepack") + " extract se.arc -C x", &out), 0) << out;
    EXPECT_EQ(ReadBytes("x/door_ope.wav"), Pattern(10, 1));
    EXPECT_EQ(ReadBytes("x/door_ope.ogg"), Pattern(30, 3));
    EXPECT_EQ(ReadBytes("x/bell"), Pattern(40, 4));
    // A damaged index is reported, not followed.
    Bytes bad = ReadBytes("se.arc");
    PutLe32(bad.data() + 4, 1000);
    WriteBytes("bad.arc", bad);
    EXPECT_NE(RunCommand(Tool("tonepack") + " list bad.arc", &out), 0);
}

TEST(Tools, ToneSealEnciphersForTheOutputName) {
    ScratchDir dir;
    Bytes wav = PcmWavImage(TestMusic(500), 2, 44100);
    WriteBytes("door.wav", wav);
    std::string out;
    ASSERT_EQ(RunCommand(Tool("toneseal") + " encipher door.wav se/Door.wam", &out), 1);  // no folder se yet
    std::filesystem::create_directory("se");
    ASSERT_EQ(RunCommand(Tool("toneseal") + " encipher door.wav se/Door.wam", &out), 0) << out;
    EXPECT_EQ(RunCommand(Tool("toneseal") + " verify se/Door.wam", &out), 0) << out;
    // As the effect loader reads it: L = F - 12 bytes, then the trailer.
    Bytes sealed = ReadBytes("se/Door.wam");
    ASSERT_EQ(sealed.size(), wav.size() + 12);
    EXPECT_NE(memcmp(sealed.data(), wav.data(), 44), 0);
    int32_t L = (int32_t)wav.size();
    char name[] = "Door";
    EXPECT_EQ(DecipherSound(sealed.data(), L, name, Le32(sealed.data() + L + 4), Le32(sealed.data() + L + 8)), 1);
    EXPECT_EQ(Bytes(sealed.begin(), sealed.begin() + L), wav);
    std::filesystem::copy_file("se/Door.wam", "se/window.wam");
    EXPECT_EQ(RunCommand(Tool("toneseal") + " verify se/window.wam", &out), 1);
    EXPECT_NE(out.find("failed"), std::string::npos);
}

// Writes NAME's canonical stream with tonecat and returns the WAV image.
static Bytes Cat(const std::string& name, const std::string& extra = "") {
    std::string out;
    EXPECT_EQ(RunCommand(Tool("tonecat") + " '" + name + "' -o cat.wav " + extra, &out), 0) << name << ": " << out;
    Bytes wav = ReadBytes("cat.wav");
    EXPECT_GE(wav.size(), 44u);
    if (wav.size() < 44) return Bytes(44);
    EXPECT_EQ(Le32(wav.data() + 4), (int32_t)wav.size() - 8) << name;
    EXPECT_EQ(Le32(wav.data() + 40) + 44 + (Le32(wav.data() + 40) & 1), (int32_t)wav.size()) << name;
    return wav;
}

TEST(Tools, TonecatShowsEveryKindAsTheEngineReadsIt) {
    ScratchDir dir;
    const uint32_t frames = 2 * 20360 + 3000;
    std::vector<int16_t> music = TestMusic(frames, 3);
    Bytes wav = PcmWavImage(music, 2, 44100);
    WriteBytes("in.wav", wav);
    std::filesystem::create_directory("bgm");
    std::string out;
    ASSERT_EQ(RunCommand(Tool("toneenc") + " block in.wav bgm/ed01.dec", &out), 0) << out;
    ASSERT_EQ(RunCommand(Tool("toneenc") + " stream in.wav bgm/ed02.bgm", &out), 0) << out;
    ASSERT_EQ(RunCommand(Tool("toneseal") + " sign bgm/ed01.dec bgm/ed03.dc2", &out), 0) << out;
    WriteBytes("bgm/ed04.wav", wav);

    // Loose, then from the folder's archive.
    for (int packed = 0; packed < 2; packed++) {
        if (packed) {
            ASSERT_EQ(
                RunCommand(Tool("tonepack") + " create bgm.arc bgm/ed01.dec bgm/ed02.bgm bgm/ed03.dc2 bgm/ed04.wav",
                           &out),
                0);
            std::filesystem::remove_all("bgm");
        }
        Bytes pcmWav = Cat("bgm\\ED04.WAV");
        EXPECT_EQ(pcmWav, wav);
        struct Case {
            const char* name;
            uint32_t atLeast, atMost;  // PCM bytes
        } cases[] = {
            // Every kind ends at the input's last frame.
            {"bgm\\ed01.dec", frames * 4, frames * 4},
            {"bgm\\ed03.dc2", frames * 4, frames * 4},
            {"bgm\\ed01.?", frames * 4, frames * 4},
            {"bgm\\ed02.bgm", frames * 4, frames * 4},
        };
        for (const Case& c : cases) {
            Bytes got = Cat(c.name);
            uint32_t data = (uint32_t)Le32(got.data() + 40);
            EXPECT_GE(data, c.atLeast) << c.name;
            EXPECT_LE(data, c.atMost) << c.name;
            EXPECT_EQ(memcmp(got.data() + 8, wav.data() + 8, 32), 0) << c.name;  // the format as the file has it
            if (got.size() < 44 + frames * 4) continue;
            std::vector<int16_t> decoded = Samples(got, 44);
            EXPECT_GT(SnrDb(music.data(), decoded.data(), music.size()), 30.0) << c.name;
        }
        // A range after a seek is the same bytes as in the whole stream.
        Bytes whole = Cat("bgm\\ed02.bgm");
        Bytes part = Cat("bgm\\ed02.bgm", "--start 81000 --bytes 5000");
        ASSERT_EQ(part.size(), 44u + 5000);
        EXPECT_EQ(memcmp(part.data() + 44, whole.data() + 81000, 5000), 0);
    }
}

TEST(Tools, TonempegSkipsALeadingTagAndRefusesInputWithoutFrames) {
    ScratchDir dir;
    Bytes mp3 = ReadBytes(std::string(TONE_FIXTURES) + "/mpeg/fx_l3.mp3");
    ASSERT_FALSE(mp3.empty());
    WriteBytes("plain.mp3", mp3);
    std::string out;
    ASSERT_EQ(RunCommand(Tool("tonempeg") + " plain.mp3 -o plain.wav", &out), 0) << out;
    Bytes plain = ReadBytes("plain.wav");
    ASSERT_GT(plain.size(), 44u + 4608);

    // ID3v2 tags of 1000 bytes declared (sync-safe), one with a footer; inside
    // them, bytes that read as frame headers (as pictures and text may hold).
    for (bool footer : {false, true}) {
        Bytes tag = {'I', 'D', '3', 4, 0, (uint8_t)(footer ? 0x10 : 0), 0, 0, 7, 104};  // 7 * 128 + 104 = 1000
        Bytes body(1000 + (footer ? 10 : 0), 0);
        for (size_t i = 0; i + 40 < 1000; i += 37) {
            body[i] = 0xFF;
            body[i + 1] = 0xFB;  // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz
            body[i + 2] = 0x90;
            body[i + 3] = 0x64;
        }
        tag.insert(tag.end(), body.begin(), body.end());
        tag.insert(tag.end(), mp3.begin(), mp3.end());
        WriteBytes("tagged.mp3", tag);
        ASSERT_EQ(RunCommand(Tool("tonempeg") + " tagged.mp3 -o tagged.wav", &out), 0) << out;
        EXPECT_EQ(ReadBytes("tagged.wav"), plain) << footer;
    }

    // Inputs with no MPEG audio: refused with a message, nothing written.
    WriteBytes("music.wav", PcmWavImage(TestMusic(44100, 3), 2, 44100));
    WriteBytes("empty.mp3", Bytes());
    WriteBytes("noise.mp3", Pattern(20000, 4));
    for (const char* name : {"music.wav", "empty.mp3", "noise.mp3"}) {
        EXPECT_NE(RunCommand(Tool("tonempeg") + " " + name + " -o out.wav", &out), 0) << name;
        EXPECT_NE(out.find("no MPEG audio frame"), std::string::npos) << name << ": " << out;
        EXPECT_TRUE(NoOutput("out.wav")) << name;
    }
}

// The peak memory (KB) of a tool run with that many zero bytes fed to its
// standard input through a pipe; its exit code in *exitCode.
static long PeakKbFedThroughAPipe(const std::vector<std::string>& argv, size_t zeros, int* exitCode) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[0], 0);
        close(fds[0]);
        close(fds[1]);
        if (!freopen("/dev/null", "w", stderr)) _exit(121);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(122);
    }
    close(fds[0]);
    void (*previous)(int) = signal(SIGPIPE, SIG_IGN);  // the tool may stop reading first
    static const uint8_t chunk[64 * 1024] = {};
    for (size_t sent = 0; sent < zeros; sent += sizeof chunk)
        if (write(fds[1], chunk, sizeof chunk) < 0) break;
    close(fds[1]);
    signal(SIGPIPE, previous);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return -1;
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return usage.ru_maxrss;
}

// The input is read through a window: a long stream decodes as the engine's
// own source decodes it, the same from a pipe as from a file, and 64 MB of
// input take no more memory than a small file.
TEST(Tools, TonempegStreamsItsInput) {
    ScratchDir dir;
    Bytes mp3 = ReadBytes(std::string(TONE_FIXTURES) + "/mpeg/fx_l3.mp3");
    ASSERT_FALSE(mp3.empty());
    Bytes stream;
    while (stream.size() < 256 * 1024) stream.insert(stream.end(), mp3.begin(), mp3.end());
    WriteBytes("long.mp3", stream);
    std::string out;
    ASSERT_EQ(RunCommand(Tool("tonempeg") + " long.mp3 -o file.wav", &out), 0) << out;
    ASSERT_EQ(RunCommand("cat long.mp3 | " + Tool("tonempeg") + " /dev/stdin -o pipe.wav", &out), 0) << out;
    ASSERT_EQ(RunCommand(Tool("tonecat") + " long.mp3 -o source.wav", &out), 0) << out;
    Bytes file = ReadBytes("file.wav"), piped = ReadBytes("pipe.wav"), source = ReadBytes("source.wav");
    ASSERT_GT(file.size(), 44u + 40 * 4608 * 8);
    EXPECT_EQ(piped, file);
    ASSERT_EQ(source.size(), file.size());
    EXPECT_EQ(memcmp(source.data() + 44, file.data() + 44, file.size() - 44), 0);

    int exitCode = 0;
    long small = PeakKbFedThroughAPipe({Tool("tonempeg"), "/dev/stdin", "-o", "z.wav"}, 64 * 1024, &exitCode);
    EXPECT_EQ(exitCode, 1);
    long large = PeakKbFedThroughAPipe({Tool("tonempeg"), "/dev/stdin", "-o", "z.wav"}, 64 << 20, &exitCode);
    EXPECT_EQ(exitCode, 1) << "no MPEG audio frame in zeros";
    ASSERT_GT(small, 0);
    EXPECT_LT(large, small + 8 * 1024) << "KB at the peak, against " << small << " KB for 64 KB of input";
    EXPECT_TRUE(NoOutput("z.wav"));
}

TEST(Tools, TonecatFailsOnDamagedEntriesAndReadErrors) {
    ScratchDir dir;
    WriteBytes("src/a.wav", PcmWavImage(TestMusic(1000), 2, 44100));
    std::string out;
    ASSERT_EQ(RunCommand(Tool("tonepack") + " create bgm.arc src/a.wav", &out), 0) << out;
    Bytes good = ReadBytes("bgm.arc");
    const size_t sizeField = 8 + 12 + 8;  // the only entry's size
    struct Case {
        const char* what;
        uint32_t size;
    } cases[] = {{"runs past the archive", (uint32_t)good.size()}, {"empty", 0}, {"negative", 0xFFFFFF00u}};
    for (const Case& c : cases) {
        Bytes bad = good;
        PutLe32(bad.data() + sizeField, c.size);
        WriteBytes("bgm.arc", bad);
        EXPECT_NE(RunCommand(Tool("tonecat") + " 'bgm\\a.wav' -o out.wav", &out), 0) << c.what;
        EXPECT_NE(out.find("archive entry"), std::string::npos) << c.what << ": " << out;
        EXPECT_TRUE(NoOutput("out.wav")) << c.what;
    }
    WriteBytes("bgm.arc", good);
    EXPECT_EQ(RunCommand(Tool("tonecat") + " 'bgm\\a.wav' -o out.wav", &out), 0) << out;

    // The kernel refuses reads of this file at offset 0 (EIO): an error, not a
    // short sound.
    std::filesystem::create_symlink("/proc/self/mem", "mem.bgm");
    EXPECT_NE(RunCommand(Tool("tonecat") + " mem.bgm -o err.wav", &out), 0);
    EXPECT_NE(out.find("read error"), std::string::npos) << out;
    EXPECT_TRUE(NoOutput("err.wav"));

    // Reads failing part way through the second of three reads (about 14 s of
    // 20), once the output is being written: a file's temporary is removed,
    // standard output gets nothing.
    WriteBytes("long.wav", PcmWavImage(TestMusic(20 * 44100), 2, 44100));
    const std::string preload = std::string("LD_PRELOAD=") + TONE_BUILD_DIR + "/tests/failing_reads.so " +
                                "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 ";
    ASSERT_EQ(RunCommand(preload + Tool("tonecat") + " long.wav -o whole.wav", &out), 0) << out;
    EXPECT_EQ(ReadBytes("whole.wav"), ReadBytes("long.wav"));
    for (const char* output : {"cut.wav", "-"}) {
        std::string command = preload + "TONE_FAIL_READS_AFTER=2500000 " + Tool("tonecat") + " long.wav -o " + output;
        EXPECT_NE(RunCommand("{ " + command + " 2>&1 > standard.out; }", &out), 0) << output;
        EXPECT_NE(out.find("read error; the sound would be cut short"), std::string::npos) << output << ": " << out;
        EXPECT_TRUE(NoOutput("cut.wav")) << output;
        EXPECT_TRUE(ReadBytes("standard.out").empty()) << output;
    }
}

// A file the music path opens but whose header names no format the engine
// plays (any name without a kind of its own reads as an ADPCM stream, and an
// enciphered effect is deciphered only as an effect) gives no WAV file: the
// engine refuses it the same way.
TEST(Tools, TonecatRefusesWhatTheEngineCannotPlay) {
    ScratchDir dir;
    const std::string text = "garbage, not a sound, but long enough to fill a header\n";
    WriteBytes("notes.txt", Bytes(text.begin(), text.end()));
    WriteBytes("plain.wav", PcmWavImage(TestMusic(1000), 2, 44100));
    std::string out;
    ASSERT_EQ(RunCommand(Tool("toneseal") + " encipher plain.wav coin.wam", &out), 0) << out;
    for (const char* name : {"notes.txt", "coin.wam"}) {
        EXPECT_NE(RunCommand(Tool("tonecat") + " " + name + " -o out.wav", &out), 0) << name;
        EXPECT_NE(out.find("unsupported format (format tag"), std::string::npos) << name << ": " << out;
        EXPECT_EQ(Lines(out), 1) << name << ": " << out;
        EXPECT_TRUE(NoOutput("out.wav")) << name;
    }
}

// tonecat's output is a WAV file of its own making whatever the source's
// header looked like, and other programs read it back to the same samples.
TEST(Tools, TonecatWritesWavFilesSoxReads) {
    ScratchDir dir;
    Bytes pcm8 = Pattern(999, 7);
    Bytes pcm16 = Pattern(4000, 8);
    Bytes list = Chunk("LIST", Bytes(26, 'i'));
    struct Case {
        const char* what;
        Bytes file;
        const Bytes& pcm;
    } cases[] = {
        {"18-byte format", Riff({Chunk("fmt ", FormatBody(1, 1, 11025, 8, 18)), Chunk("data", pcm8)}), pcm8},
        {"fact chunk",
         Riff({Chunk("fmt ", FormatBody(1, 2, 22050, 16, 18)), Chunk("fact", Bytes(4, 9)), Chunk("data", pcm16)}),
         pcm16},
        {"LIST around data", Riff({Chunk("fmt ", FormatBody(1, 2, 44100, 16)), list, Chunk("data", pcm16), list}),
         pcm16},
        {"extensible PCM", Riff({Chunk("fmt ", FormatBody(0xFFFE, 2, 48000, 16, 40)), Chunk("data", pcm16)}), pcm16},
    };
    for (const Case& c : cases) {
        WriteBytes("in.wav", c.file);
        std::string out;
        ASSERT_EQ(RunCommand(Tool("tonecat") + " in.wav -o out.wav", &out), 0) << c.what << ": " << out;
        std::filesystem::remove("back.raw");
        ASSERT_EQ(RunCommand("sox out.wav -t raw back.raw", &out), 0) << c.what << ": " << out;
        EXPECT_EQ(ReadBytes("back.raw"), c.pcm) << c.what;
        ASSERT_EQ(RunCommand("soxi -r out.wav", &out), 0) << c.what;
        EXPECT_EQ(std::stoul(out), (unsigned long)Le32(c.file.data() + 24)) << c.what;
    }
}

// Every program says its name and the project's one version, and does
// nothing else.
TEST(Tools, EveryProgramSaysItsVersion) {
    const std::string build = TONE_BUILD_DIR;
    const char* tools[] = {"tonecat", "tonerun", "tonepack", "toneseal", "toneenc", "tonempeg", "toneregistry"};
    std::vector<std::pair<std::string, std::string>> programs;
    for (const char* t : tools) programs.push_back({t, Tool(t)});
    programs.push_back({"patchsetup", build + "/installer/patchsetup"});
    programs.push_back({"tonehost", build + "/tonehost"});
    for (const auto& [name, path] : programs) {
        std::string out;
        EXPECT_EQ(RunCommand(path + " --version", &out), 0) << name << ": " << out;
        EXPECT_EQ(out.rfind(name + " " + TONE_VERSION, 0), 0u) << name << ": " << out;
        EXPECT_EQ(Lines(out), 1) << name << ": " << out;
    }
}
