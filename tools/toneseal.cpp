// toneseal: enciphers effect files and signs block ADPCM files under the base
// name of the file they are written to, and verifies both.

#include <cstring>

#include "common/le_bytes.h"
#include "sources/sound_cipher.h"
#include "common/riff_wav.h"
#include "sources/adpcm_codec.h"
#include "tools/common/tool_cli.h"
#include "tools/common/tool_files.h"

// Turns sound files into the forms read by name and checks them again. Encipher takes a PCM WAV
// file, computes two check values over the plain bytes, transforms the whole image in place with
// the output's base name, and appends a trailer holding the values. Sign puts a header in front of
// a block ADPCM file that holds two values derived from the output's base name. Verify picks the
// check by the last character of the path and recomputes it from the file's own base name. Because
// the key is the name the file is written under, renaming a sealed file makes it fail
// verification.
static const char* kTool = "toneseal";

// The base name key the cipher and the signature use for an output path.
static bool BaseNameOf(const std::string& path, std::string* out) {
    std::string name;
    char base[1024];
    // The base name comes from the path's last component in CP932; either step failing makes the
    // name unusable as a key.
    if (!FileNameCp932(path, &name) || !SoundName_BaseName(name.c_str(), base, sizeof base)) return false;
    *out = base;
    return true;
}

// An empty path gives 0, which matches neither 'm', 'M' nor '2'.
static char LastChar(const std::string& path) { return path.empty() ? 0 : path.back(); }

static int Encipher(const std::string& in, const std::string& out) {
    char c = LastChar(out);
    if (c != 'm' && c != 'M') return ToolFail(kTool, out + ": an enciphered file's name must end in 'm'");
    std::vector<uint8_t> image;
    if (!ReadWholeFile(in, &image)) return ToolFail(kTool, in + ": cannot read");
    PcmWave wave;
    std::string err = ParseWave(image, &wave);
    if (!err.empty()) return ToolFail(kTool, in + ": " + err);
    // Tag 1 is WAVE_FORMAT_PCM.
    if (wave.formatTag != 1) return ToolFail(kTool, in + ": not PCM");
    // Leaves room for the trailer, so the enciphered file's length still fits in an int32.
    if (image.size() > 0x7FFFFFFF - kCipherTrailerBytes) return ToolFail(kTool, in + ": too large");
    std::string base;
    if (!BaseNameOf(out, &base)) return ToolFail(kTool, out + ": name is not valid text");
    int32_t sum, xr;
    int32_t length = (int32_t)image.size();
    // The check values are taken from the plain bytes, before the transform, as Verify compares
    // them after deciphering.
    Cipher_CheckValues(image.data(), length, &sum, &xr);
    DecipherSound(image.data(), length, base.data(), 0, 0);  // the transform is its own inverse
    uint8_t trailer[kCipherTrailerBytes] = {};
    // Trailer bytes 4 to 7 hold the sum and bytes 8 to 11 the xr value; Verify reads them at the
    // same offsets and leaves the other bytes unread.
    PutLe32(trailer + 4, (uint32_t)sum);
    PutLe32(trailer + 8, (uint32_t)xr);
    image.insert(image.end(), trailer, trailer + kCipherTrailerBytes);
    if (std::string why; !Tool_WriteFile(out, image, &why)) return ToolFail(kTool, out + ": " + why);
    return 0;
}

static int Sign(const std::string& in, const std::string& out) {
    if (LastChar(out) != '2') return ToolFail(kTool, out + ": a signed file's name must end in '2'");
    std::vector<uint8_t> image;
    if (!ReadWholeFile(in, &image)) return ToolFail(kTool, in + ": cannot read");
    // The first four bytes must be "RIFF" and the file must reach at least 8 bytes past the WAV
    // header.
    if (image.size() < kWavHeaderBytes + 8 || memcmp(image.data(), "RIFF", 4) != 0)
        return ToolFail(kTool, in + ": not a block ADPCM file");
    int32_t first = Le32(image.data() + kWavHeaderBytes);
    // The first 32-bit value after the WAV header must lie from 1 to kCodecSrcBytes.
    if (first <= 0 || first > (int32_t)kCodecSrcBytes) return ToolFail(kTool, in + ": not a block ADPCM file");
    std::string base;
    if (!BaseNameOf(out, &base)) return ToolFail(kTool, out + ": name is not valid text");
    int32_t sum, xr;
    NameSignature_Values(base.data(), &sum, &xr);
    uint8_t head[kSignedHeaderBytes] = {};
    PutLe32(head, (uint32_t)sum);
    PutLe32(head + 4, (uint32_t)xr);
    PutLe32(head + 12, (uint32_t)(0 ^ xr));  // the image follows the header directly
    // The input's bytes follow the header unchanged, so the file grows by exactly
    // kSignedHeaderBytes.
    image.insert(image.begin(), head, head + kSignedHeaderBytes);
    if (std::string why; !Tool_WriteFile(out, image, &why)) return ToolFail(kTool, out + ": " + why);
    return 0;
}

static int Verify(const std::string& path) {
    std::vector<uint8_t> image;
    if (!ReadWholeFile(path, &image)) return ToolFail(kTool, path + ": cannot read");
    std::string base;
    if (!BaseNameOf(path, &base)) return ToolFail(kTool, path + ": name is not valid text");
    char c = LastChar(path);
    if (c == 'm' || c == 'M') {
        // The upper bound keeps the length a positive int32 once the trailer is taken off.
        if (image.size() < (size_t)kCipherTrailerBytes || image.size() > 0x7FFFFFFF)
            return ToolFail(kTool, path + ": too short for an enciphered file");
        int32_t length = (int32_t)image.size() - kCipherTrailerBytes;
        const uint8_t* trailer = image.data() + length;
        // The image is deciphered in memory only; the file on disk is left as it is.
        if (!DecipherSound(image.data(), length, base.data(), Le32(trailer + 4), Le32(trailer + 8)))
            return ToolFail(kTool, path + ": cipher check failed");
        printf("%s: cipher check passed\n", path.c_str());
        return 0;
    }
    if (c == '2') {
        if (image.size() < (size_t)kSignedHeaderBytes) return ToolFail(kTool, path + ": too short for a signed file");
        // Only the first two header words are compared with the values derived from the base name.
        if (!CheckNameSignature(base.data(), Le32(image.data()), Le32(image.data() + 4)))
            return ToolFail(kTool, path + ": name signature does not match");
        printf("%s: name signature matches\n", path.c_str());
        return 0;
    }
    return ToolFail(kTool, path + ": neither enciphered (name ends in 'm') nor signed (ends in '2')");
}

int main(int argc, char** argv) {
    ToolCommandLine app{"Enciphers effect files and signs block ADPCM files under their base name; verifies both."};
    app.RequireSubcommand();
    std::string in, out;
    ToolCommand encipher = app.Subcommand("encipher", "Encipher a PCM WAV file for the name OUT");
    encipher.Option("in", in, "PCM WAV file").Required().ExistingFile();
    encipher.Option("out", out, "enciphered file (name ends in 'm')").Required();
    ToolCommand sign = app.Subcommand("sign", "Sign a block ADPCM file for the name OUT");
    sign.Option("in", in, "block ADPCM file").Required().ExistingFile();
    sign.Option("out", out, "signed file (name ends in '2')").Required();
    ToolCommand verify = app.Subcommand("verify", "Check an enciphered or signed file against its name");
    verify.Option("file", in, "file to check").Required().ExistingFile();
    int status = 0;
    if (!Tool_ParseCommandLine(app, kTool, argc, argv, &status)) return status;
    if (encipher.Parsed()) return Encipher(in, out);
    if (sign.Parsed()) return Sign(in, out);
    // A subcommand is required, so when neither encipher nor sign was parsed, verify was, with its
    // file in in.
    return Verify(in);
}
