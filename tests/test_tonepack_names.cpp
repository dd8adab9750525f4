// Japanese names in sound archives: the second byte of a double-byte
// character is never case-folded, so tonepack keeps ドア and ドヂ apart,
// lists and extracts them as they were named, and the engine finds both;
// archives packed with the old folding keep working.
#include <algorithm>

#include "platform/clock.h"
#include "platform/text.h"
#include "sound_test_util.h"
#include "sources/sound_file.h"

static std::string Cp932Of(const char* utf8) {
    char out[256];
    EXPECT_TRUE(Text_Utf8ToCp932(utf8, out, sizeof out));
    return out;
}

static Bytes Entry(const std::string& cp932Name) {
    SoundFile f = {};
    if (f.Open(cp932Name.c_str(), "rb") != 1) return Bytes();
    Bytes b((size_t)f.size);
    f.Read(b.data(), 1, f.size);
    f.Close();
    return b;
}

struct TonepackNames : testing::Test {
    ScratchDir dir;
    std::string out;
    void SetUp() override { Clock_UseVirtual(0); }
};

TEST_F(TonepackNames, SecondBytesKeepTheirCaseEverywhere) {
    // ア is 83 41 and ヂ 83 61: folding the 41 made them one key.
    const struct {
        const char* name;  // UTF-8
        uint32_t seed;
    } files[] = {{"ドア.wav", 1}, {"ドヂ.wav", 2}, {"Door.WAV", 3}, {"a長い名前.wav", 4}};
    std::string list;
    for (const auto& f : files) {
        WriteBytes(std::string("src/") + f.name, Pattern(100 + f.seed, f.seed));
        list += std::string(" src/") + f.name;
    }
    ASSERT_EQ(RunCommand(ToolPath("tonepack") + " create se.arc" + list, &out), 0) << out;

    ASSERT_EQ(RunCommand(ToolPath("tonepack") + " list se.arc", &out), 0) << out;
    // Keys keep 8 bytes of the base name: the half of 前 in them is dropped.
    for (const char* shown : {"ドア.wav ", "ドヂ.wav ", "door.wav ", "a長い名.wav "})
        EXPECT_NE(out.find(shown), std::string::npos) << shown << "\n" << out;

    ASSERT_EQ(RunCommand("mkdir out && " + ToolPath("tonepack") + " extract se.arc -C out", &out), 0) << out;
    EXPECT_EQ(ReadBytes("out/ドア.wav"), Pattern(101, 1));
    EXPECT_EQ(ReadBytes("out/ドヂ.wav"), Pattern(102, 2));
    EXPECT_EQ(ReadBytes("out/a長い名.wav"), Pattern(104, 4));

    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(Entry("se\\" + Cp932Of(f.name)), Pattern(100 + f.seed, f.seed));
    }
    EXPECT_EQ(Entry("se\\" + Cp932Of("ドア.WAV")), Pattern(101, 1));  // the extension still folds
}

TEST_F(TonepackNames, ArchivesWithTheOldFoldingAreStillFound) {
    WriteBytes("src/ドア.wav", Pattern(300, 7));
    ASSERT_EQ(RunCommand(ToolPath("tonepack") + " create se.arc src/ドア.wav", &out), 0) << out;
    // Rewrite the key as packers wrote it before: ドヂ's bytes.
    Bytes arc = ReadBytes("se.arc");
    const uint8_t key[] = {0x83, 0x68, 0x83, 0x41};
    auto at = std::search(arc.begin(), arc.end(), key, key + 4);
    ASSERT_NE(at, arc.end());
    at[3] = 0x61;
    WriteBytes("se.arc", arc);
    EXPECT_EQ(Entry("se\\" + Cp932Of("ドア.wav")), Pattern(300, 7));
}
