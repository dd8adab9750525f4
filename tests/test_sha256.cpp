// The installer's SHA-256: the standard's test vectors, padding at every
// length around a block's end, and input fed in any pieces; with the
// processor's SHA instructions and with the portable code alone (on a
// processor without them, both runs are the portable code).
#include <gtest/gtest.h>

#include <string>

#include "installer/sha256.h"
#include "sound_test_util.h"

static std::string Hex(const uint8_t* d) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < kSha256Bytes; i++) out += std::string{digits[d[i] >> 4], digits[d[i] & 15]};
    return out;
}

static std::string Digest(const std::string& text, size_t piece = 0) {
    Sha256 s;
    Sha256_Start(&s);
    if (piece == 0) piece = text.size() + 1;
    for (size_t at = 0; at < text.size(); at += piece)
        Sha256_Add(&s, text.data() + at, std::min(piece, text.size() - at));
    uint8_t d[kSha256Bytes];
    Sha256_Finish(&s, d);
    return Hex(d);
}

TEST(Sha256, StandardVectors) {
    const struct {
        std::string text, digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (bool portable : {false, true}) {
        Sha256_PortableOnly(portable);
        SCOPED_TRACE(Sha256_UsesShaInstructions() ? "SHA instructions" : "portable");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.text.substr(0, 20));
            EXPECT_EQ(Digest(c.text), c.digest);
            EXPECT_EQ(Digest(c.text, 7), c.digest);
            EXPECT_EQ(Digest(c.text, 64), c.digest);
            EXPECT_EQ(Digest(c.text, 1000), c.digest);  // whole blocks and a tail per piece
        }
    }
    Sha256_PortableOnly(false);
}

// Lengths 0..200 cover one and two padding blocks; sha256sum is the oracle.
TEST(Sha256, EveryLengthAroundTheBlockEndsMatchesSha256sum) {
    ScratchDir dir;
    Bytes all = Pattern(200, 5);
    std::string script;
    for (size_t n = 0; n <= all.size(); n++) {
        WriteBytes(dir.path + "/" + std::to_string(n), Bytes(all.begin(), all.begin() + (long)n));
        script += " " + dir.path + "/" + std::to_string(n);
    }
    std::string out;
    ASSERT_EQ(RunCommand("sha256sum" + script, &out), 0);
    size_t at = 0;
    for (size_t n = 0; n <= all.size(); n++) {
        std::string expected = out.substr(at, 64);
        at = out.find('\n', at) + 1;
        std::string text(all.begin(), all.begin() + (long)n);
        for (bool portable : {false, true}) {
            Sha256_PortableOnly(portable);
            EXPECT_EQ(Digest(text), expected) << n << (portable ? " portable" : "");
            EXPECT_EQ(Digest(text, 13), expected) << n << (portable ? " portable" : "");
        }
        Sha256_PortableOnly(false);
    }
}
