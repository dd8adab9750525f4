// The codec manager's Microsoft ADPCM codec: bit-exact against ffmpeg's
// decoder on sox-encoded material (all seven predictors) and on odd block
// aligns, the truncating prediction, the encoder's quality, and the
// conversion calls' flags and errors.
#include <algorithm>

#include "platform/codec/acm.h"
#include "platform/codec/msadpcm.h"
#include "sound_test_util.h"

// The fmt chunk (WAVEFORMATEX and extra bytes) and the data of an ADPCM WAV.
static PcmWave ParseAdpcmWav(const Bytes& image) {
    // ParseWave answers an empty string when the image parses; on failure the test goes on with
    // whatever w holds, so later size checks report the fault.
    PcmWave w;
    EXPECT_EQ(ParseWave(image, &w), "");
    return w;
}

static Bytes AdpcmWavImage(const ADPCMWAVEFORMAT& fmt, const Bytes& data) {
    Bytes out(12);
    memcpy(out.data(), "RIFF", 4);
    memcpy(out.data() + 8, "WAVE", 4);
    // Each chunk is an 8-byte head (id, then little-endian body length) followed by the body; an
    // odd body gets one zero pad byte, which the chunk length leaves out but the RIFF length
    // counts.
    auto chunk = [&](const char* id, const uint8_t* p, uint32_t n) {
        uint8_t head[8];
        memcpy(head, id, 4);
        PutLe32(head + 4, n);
        out.insert(out.end(), head, head + 8);
        out.insert(out.end(), p, p + n);
        if (n & 1) out.push_back(0);
    };
    chunk("fmt ", (const uint8_t*)&fmt, sizeof fmt);
    chunk("data", data.data(), (uint32_t)data.size());
    // The RIFF length covers everything after its own first 8 bytes, so it can only be written
    // once both chunks are in.
    PutLe32(out.data() + 4, (uint32_t)out.size() - 8);
    return out;
}

// Converts everything in src through one conversion stream.
static Bytes Convert(const WAVEFORMATEX* from, const WAVEFORMATEX* to, const Bytes& src, size_t dstBytes,
                     DWORD flags = ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END) {
    // One stream, one header, one conversion: the header must be prepared before converting and
    // unprepared before closing, in that order.
    HACMSTREAM s;
    EXPECT_EQ(acmStreamOpen(&s, nullptr, from, to, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
    Bytes dst(dstBytes);
    ACMSTREAMHEADER h = {};
    h.cbStruct = kAcmStreamHeaderBytes;
    h.pbSrc = (BYTE*)src.data();
    h.cbSrcLength = (DWORD)src.size();
    h.pbDst = dst.data();
    h.cbDstLength = (DWORD)dst.size();
    EXPECT_EQ(acmStreamPrepareHeader(s, &h, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamConvert(s, &h, flags), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamUnprepareHeader(s, &h, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamClose(s, 0), MMSYSERR_NOERROR);
    // Only the bytes the conversion reports as used are kept, so the spare room callers give (one
    // block more than needed) adds no trailing zeros.
    dst.resize(h.cbDstLengthUsed);
    return dst;
}

static std::vector<int16_t> FfmpegDecode(const std::string& path) {
    std::string raw = path + ".raw";
    std::string out;
    // ffmpeg writes interleaved signed 16-bit little-endian samples beside the file as path.raw;
    // -nostdin keeps it off the test's input. A failure is recorded with ffmpeg's output, and the
    // samples read back then come out empty.
    EXPECT_EQ(RunCommand("ffmpeg -nostdin -loglevel error -y -i " + path + " -f s16le " + raw, &out), 0) << out;
    return Samples(ReadBytes(raw));
}

static std::vector<int16_t> OurDecode(const PcmWave& w) {
    const WAVEFORMATEX* f = (const WAVEFORMATEX*)w.fmt.data();
    // The target is 16-bit PCM with the source's channels and rate, so a frame takes 2 * nChannels
    // bytes.
    WAVEFORMATEX pcm = {WAVE_FORMAT_PCM,
                        f->nChannels,
                        f->nSamplesPerSec,
                        f->nSamplesPerSec * 2 * f->nChannels,
                        (WORD)(2 * f->nChannels),
                        16,
                        0};
    // One block more than the whole blocks gives room for a last partial block. For example, 5120
    // bytes at align 2048 give 2 + 1 = 3 blocks.
    size_t blocks = w.data.size() / f->nBlockAlign + 1;
    size_t frames = blocks * MsAdpcm_SamplesPerBlock(f->nBlockAlign, f->nChannels);
    // Flags 0, not START and END: without BLOCKALIGN the partial last block is decoded too, as
    // ffmpeg does.
    return Samples(Convert(f, &pcm, w.data, frames * 2 * f->nChannels, 0));
}

// Compares every sample; both decoders must agree on the length too.
static void ExpectSameAsFfmpeg(const std::string& path) {
    PcmWave w = ParseAdpcmWav(ReadBytes(path));
    // 50 bytes is the 18 of WAVEFORMATEX plus a cbSize of 32: samples per block, coefficient count
    // and seven 4-byte coefficient pairs.
    ASSERT_GE(w.fmt.size(), 50u);
    std::vector<int16_t> ours = OurDecode(w), theirs = FfmpegDecode(path);
    // A lower bound, so that two decoders that both produce almost nothing cannot pass.
    ASSERT_GT(theirs.size(), 1000u) << path;
    ASSERT_EQ(ours.size(), theirs.size()) << path;
    // Counts every mismatch instead of stopping at the first, so the message says how many samples
    // of how many differ.
    size_t differing = 0;
    for (size_t i = 0; i < ours.size(); i++) differing += ours[i] != theirs[i];
    EXPECT_EQ(differing, 0u) << path << " of " << ours.size();
}

TEST(AdpcmCodec, DecodesSoxFilesBitExactLikeFfmpeg) {
    ScratchDir dir;
    for (const char* name : {"stereo_44k.wav", "mono_22k.wav"}) {
        std::string path = std::string(TONE_FIXTURES) + "/sources/" + name;
        PcmWave w = ParseAdpcmWav(ReadBytes(path));
        const WAVEFORMATEX* f = (const WAVEFORMATEX*)w.fmt.data();
        // The fixture must exercise every predictor for this to mean anything.
        bool used[8] = {};
        // The first nChannels bytes of each whole block are the channels' predictor indices;
        // std::min folds any index above 6 into slot 7, which is not checked.
        for (size_t b = 0; b + f->nBlockAlign <= w.data.size(); b += f->nBlockAlign)
            for (int c = 0; c < f->nChannels; c++) used[std::min<int>(w.data[b + c], 7)] = true;
        for (int p = 0; p < 7; p++) EXPECT_TRUE(used[p]) << name << " predictor " << p;
        // A copy in the scratch folder, so ffmpeg's .raw output lands there and not among the
        // fixtures.
        WriteBytes(name, ReadBytes(path));
        ExpectSameAsFfmpeg(name);
    }
}

TEST(AdpcmCodec, AnyBlockAlignRoundTripsAndMatchesFfmpeg) {
    ScratchDir dir;
    std::vector<int16_t> music = TestMusic(9000, 5);
    struct Case {
        int channels, blockAlign, rate;
    } cases[] = {{2, 1000, 44100}, {1, 333, 22050}, {2, 14 + 1, 44100}, {1, 4096, 11025}};
    for (const Case& c : cases) {
        std::vector<int16_t> pcm;
        for (size_t i = 0; i < music.size(); i += 2) {
            // Mono cases take only the left channel of the stereo material.
            pcm.push_back(music[i]);
            if (c.channels == 2) pcm.push_back(music[i + 1]);
        }
        ADPCMWAVEFORMAT fmt;
        MsAdpcm_Format(&fmt, c.rate, c.channels);
        fmt.wfx.nBlockAlign = (WORD)c.blockAlign;
        fmt.wSamplesPerBlock = (WORD)MsAdpcm_SamplesPerBlock(c.blockAlign, c.channels);
        // For example, stereo at align 1000 has 988 frames per block, so 44100 * 1000 / 988 =
        // 44635 bytes per second.
        fmt.wfx.nAvgBytesPerSec = c.rate * c.blockAlign / fmt.wSamplesPerBlock;
        WAVEFORMATEX pcmFormat = {WAVE_FORMAT_PCM,
                                  (WORD)c.channels,
                                  (DWORD)c.rate,
                                  (DWORD)(c.rate * 2 * c.channels),
                                  (WORD)(2 * c.channels),
                                  16,
                                  0};
        Bytes pcmBytes((const uint8_t*)pcm.data(), (const uint8_t*)pcm.data() + pcm.size() * 2);
        // One block beyond the whole ones for the padded last block. For example, 9000 frames /
        // 988 = 9, giving 10 blocks and 10000 bytes.
        size_t blocks = pcm.size() / c.channels / fmt.wSamplesPerBlock + 1;
        Bytes adpcm = Convert(&pcmFormat, &fmt.wfx, pcmBytes, blocks * c.blockAlign);
        ASSERT_EQ(adpcm.size() % c.blockAlign, 0u);
        std::string path = "odd_" + std::to_string(c.blockAlign) + ".wav";
        WriteBytes(path, AdpcmWavImage(fmt, adpcm));
        ExpectSameAsFfmpeg(path);
        std::vector<int16_t> back = OurDecode(ParseAdpcmWav(ReadBytes(path)));
        // The decoding runs to the end of the padded last block, so only the first pcm.size()
        // samples are compared.
        ASSERT_GE(back.size(), pcm.size());
        // The 15-byte align gets the lower bar; its blocks are almost all header.
        EXPECT_GT(SnrDb(pcm.data(), back.data(), pcm.size()), c.blockAlign < 64 ? 18.0 : 25.0) << c.blockAlign;
    }
}

TEST(AdpcmCodec, PredictionTruncatesTowardZero) {
    // Predictor 3 (192, 64) with sample1 -1, sample2 0 predicts -192 / 256:
    // 0 when truncated, -1 when rounded down.
    uint8_t block[7 + 2] = {3, 16, 0, 0xFF, 0xFF, 0, 0, 0x00, 0x00};
    int16_t out[6];
    // 7 header bytes plus 2 bytes of nibbles: the two stored samples and four decoded ones make 6.
    ASSERT_EQ(MsAdpcm_DecodeBlock(block, sizeof block, 1, out), 6);
    EXPECT_EQ(out[0], 0);   // sample2 comes first
    EXPECT_EQ(out[1], -1);  // then sample1
    EXPECT_EQ(out[2], 0);   // (-1 * 192 + 0 * 64) / 256 -> 0
    // A predictor index outside the seven pairs decodes as silence, not out of the table.
    uint8_t bad[7 + 2] = {200, 16, 0, 0x34, 0x12, 0x21, 0x43, 0x77, 0x77};
    ASSERT_EQ(MsAdpcm_DecodeBlock(bad, sizeof bad, 1, out), 6);
    for (int16_t s : out) EXPECT_EQ(s, 0);
    EXPECT_EQ(MsAdpcm_DecodeBlock(bad, 6, 1, out), 0);  // shorter than its header
}

TEST(AdpcmCodec, EncoderIsAtLeastAsGoodAsSox) {
    ScratchDir dir;
    // The varied material of the sox fixture, decoded, is the input of both encoders.
    WriteBytes("fixture.wav", ReadBytes(std::string(TONE_FIXTURES) + "/sources/stereo_44k.wav"));
    // ffmpeg's decoding of the fixture becomes the PCM that both encoders are given.
    std::vector<int16_t> music = FfmpegDecode("fixture.wav");
    WriteBytes("in.wav", PcmWavImage(music, 2, 44100));
    std::string out;
    ASSERT_EQ(RunCommand("sox in.wav -e ms-adpcm sox.wav", &out), 0) << out;
    std::vector<int16_t> soxBack = FfmpegDecode("sox.wav");

    ADPCMWAVEFORMAT fmt;
    MsAdpcm_Format(&fmt, 44100, 2);
    WAVEFORMATEX pcmFormat = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    Bytes pcmBytes((const uint8_t*)music.data(), (const uint8_t*)music.data() + music.size() * 2);
    // ADPCM takes fewer bytes than its 16-bit PCM, so the PCM size is room enough.
    Bytes adpcm = Convert(&pcmFormat, &fmt.wfx, pcmBytes, pcmBytes.size());
    WriteBytes("ours.wav", AdpcmWavImage(fmt, adpcm));
    // Both encodings are decoded by ffmpeg, so only the encoders differ between the two scores.
    std::vector<int16_t> ourBack = FfmpegDecode("ours.wav");
    ASSERT_GE(soxBack.size(), music.size());
    ASSERT_GE(ourBack.size(), music.size());
    double sox = SnrDb(music.data(), soxBack.data(), music.size());
    double ours = SnrDb(music.data(), ourBack.data(), music.size());
    printf("SNR on the fixture material: ours %.2f dB, sox %.2f dB\n", ours, sox);
    EXPECT_GE(ours, sox - 0.25);
    int predictorsUsed = 0;
    bool used[7] = {};
    // Steps by 2048 bytes, the block align taken here, and marks the two predictor bytes that
    // start each block.
    for (size_t b = 0; b < adpcm.size(); b += 2048)
        for (int c = 0; c < 2; c++) used[adpcm[b + c]] = true;
    for (bool u : used) predictorsUsed += u;
    EXPECT_GE(predictorsUsed, 5);
}

TEST(AdpcmCodec, ConversionCallsCheckFormatsFlagsAndHeaders) {
    WAVEFORMATEX pcm = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    uint8_t buf[1024] = {};
    ADPCMWAVEFORMAT* adpcm = (ADPCMWAVEFORMAT*)buf;
    adpcm->wfx.wFormatTag = WAVE_FORMAT_ADPCM;
    ASSERT_EQ(acmFormatSuggest(nullptr, &pcm, &adpcm->wfx, sizeof buf, ACM_FORMATSUGGESTF_WFORMATTAG),
              MMSYSERR_NOERROR);
    // 2036 frames = (2048 - 14) * 2 nibbles / 2 channels + 2 stored samples.
    EXPECT_EQ(adpcm->wfx.nBlockAlign, 2048);
    EXPECT_EQ(adpcm->wSamplesPerBlock, 2036);
    // 44100 * 2048 / 2036 = 44359 after integer division.
    EXPECT_EQ(adpcm->wfx.nAvgBytesPerSec, 44359u);
    // 32 = 2 for samples per block + 2 for the coefficient count + 7 * 4 for the pairs; aCoef[5]
    // checks one entry of the table.
    EXPECT_EQ(adpcm->wfx.cbSize, 32);
    EXPECT_EQ(adpcm->aCoef[5].iCoef2, -208);

    WAVEFORMATEX back = {};
    back.wFormatTag = WAVE_FORMAT_PCM;
    back.nChannels = 2;
    EXPECT_EQ(acmFormatSuggest(nullptr, &adpcm->wfx, &back, sizeof back,
                               ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS),
              MMSYSERR_NOERROR);
    EXPECT_EQ(back.nBlockAlign, 4);
    EXPECT_EQ(back.wBitsPerSample, 16);
    // The codec keeps the channel count, so mono from stereo ADPCM cannot be suggested.
    back.nChannels = 1;
    EXPECT_EQ(acmFormatSuggest(nullptr, &adpcm->wfx, &back, sizeof back, ACM_FORMATSUGGESTF_NCHANNELS),
              ACMERR_NOTPOSSIBLE);
    // 20 bytes cannot hold the 50-byte ADPCM format.
    EXPECT_EQ(acmFormatSuggest(nullptr, &pcm, &adpcm->wfx, 20, 0), ACMERR_NOTPOSSIBLE);  // too small
    EXPECT_EQ(acmFormatSuggest(nullptr, &pcm, &adpcm->wfx, sizeof buf, 0x1), MMSYSERR_INVALFLAG);
    // With the codec uninstalled, both suggesting and opening refuse; it is reinstalled before the
    // stream tests.
    Acm_SetCodecInstalled(false);
    EXPECT_EQ(acmFormatSuggest(nullptr, &pcm, &adpcm->wfx, sizeof buf, 0), ACMERR_NOTPOSSIBLE);
    HACMSTREAM s;
    EXPECT_EQ(acmStreamOpen(&s, nullptr, &adpcm->wfx, &pcm, nullptr, 0, 0, 0), ACMERR_NOTPOSSIBLE);
    Acm_SetCodecInstalled(true);

    // Two and a half blocks: BLOCKALIGN converts the whole ones only; without
    // it the partial block is decoded too; a short output takes whole blocks.
    Bytes src = Pattern(2048 * 2 + 1024, 4);
    // Predictor 1 for both channels at every block start keeps each block's index inside the
    // table.
    for (size_t b = 0; b < src.size(); b += 2048) src[b] = src[b + 1] = 1;
    ASSERT_EQ(acmStreamOpen(&s, nullptr, &adpcm->wfx, &pcm, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
    // Room for three whole blocks of stereo 16-bit frames, 2036 * 4 bytes each.
    Bytes dst(3 * 2036 * 4);
    ACMSTREAMHEADER h = {};
    h.cbStruct = kAcmStreamHeaderBytes;
    h.pbSrc = src.data();
    h.cbSrcLength = (DWORD)src.size();
    h.pbDst = dst.data();
    h.cbDstLength = (DWORD)dst.size();
    // Converting through a header that was never prepared is refused.
    EXPECT_EQ(acmStreamConvert(s, &h, 0), ACMERR_UNPREPARED);
    ASSERT_EQ(acmStreamPrepareHeader(s, &h, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamConvert(s, &h, ACM_STREAMCONVERTF_BLOCKALIGN), MMSYSERR_NOERROR);
    EXPECT_EQ(h.cbSrcLengthUsed, 4096u);
    EXPECT_EQ(h.cbDstLengthUsed, 2u * 2036 * 4);
    EXPECT_TRUE(h.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE);
    // The same prepared header is converted again. Without BLOCKALIGN the 1024-byte remainder
    // yields (1024 - 14) nibble bytes * 2 / 2 channels = 1010 frames plus its 2 stored samples.
    EXPECT_EQ(acmStreamConvert(s, &h, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(h.cbSrcLengthUsed, (DWORD)src.size());
    EXPECT_EQ(h.cbDstLengthUsed, (2u * 2036 + (1024 - 14) + 2) * 4);
    // Room for one block's frames and 100 bytes more takes a single whole block, hence 2048 source
    // bytes.
    h.cbDstLength = 2036 * 4 + 100;
    EXPECT_EQ(acmStreamConvert(s, &h, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(h.cbSrcLengthUsed, 2048u);
    EXPECT_EQ(acmStreamConvert(s, &h, 0x100), MMSYSERR_INVALFLAG);
    EXPECT_EQ(acmStreamUnprepareHeader(s, &h, 0), MMSYSERR_NOERROR);
    // A second unprepare and a second close are both refused, and no stream stays open afterwards.
    EXPECT_EQ(acmStreamUnprepareHeader(s, &h, 0), ACMERR_UNPREPARED);
    EXPECT_EQ(acmStreamClose(s, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamClose(s, 0), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(Acm_OpenStreamCount(), 0);
}

// Where the system has a codec manager (Windows), decoding streams open on its
// Microsoft ADPCM codec, and it gives the samples our decoder gives: loud
// music (every predictor, deltas up to clipping) as the encoder makes it,
// mono and stereo, at the block aligns the format suggests, with a last
// partial block (which ours converts).
TEST(AdpcmCodec, SystemCodecDecodesAsOursDoes) {
#ifndef _WIN32
    GTEST_SKIP() << "Linux has no codec manager of its own: our decoder is the only one";
#endif
    std::vector<int16_t> music = TestMusic(3 * 44100, 9);
    // Amplified 2.5 times and clamped to the 16-bit range, so deltas reach clipping; the product
    // is taken in int before the clamp.
    for (int16_t& v : music) v = (int16_t)std::clamp(v * 5 / 2, -32768, 32767);
    for (int channels : {1, 2}) {
        for (DWORD rate : {11025u, 22050u, 44100u}) {
            WAVEFORMATEX pcm = {
                WAVE_FORMAT_PCM, (WORD)channels, rate, rate * 2 * channels, (WORD)(2 * channels), 16, 0};
            ADPCMWAVEFORMAT adpcm;
            adpcm.wfx.wFormatTag = WAVE_FORMAT_ADPCM;
            ASSERT_EQ(acmFormatSuggest(nullptr, &pcm, &adpcm.wfx, sizeof adpcm, ACM_FORMATSUGGESTF_WFORMATTAG),
                      MMSYSERR_NOERROR);
            const size_t align = adpcm.wfx.nBlockAlign;
            SCOPED_TRACE(std::to_string(channels) + " channels, block align " + std::to_string(align));
            Bytes input;
            for (size_t i = 0; i < music.size(); i += 2)
                for (int c = 0; c < channels; c++) {
                    // Samples are packed little-endian byte by byte.
                    input.push_back((uint8_t)music[i + c]);
                    input.push_back((uint8_t)(music[i + c] >> 8));
                }
            Bytes src = Convert(&pcm, &adpcm.wfx, input, input.size());
            // Half a block is dropped so the stream ends in a partial block.
            src.resize(src.size() - align / 2);  // a partial block last

            HACMSTREAM s;
            ASSERT_EQ(acmStreamOpen(&s, nullptr, &adpcm.wfx, &pcm, nullptr, 0, 0, 0), MMSYSERR_NOERROR);
            // The stream is only opened to check that it lands on the system's codec; the
            // conversions reopen their own.
            EXPECT_TRUE(Acm_StreamIsSystem(s)) << "the system's codec refused the format";
            EXPECT_EQ(acmStreamClose(s, 0), MMSYSERR_NOERROR);
            size_t frames = (src.size() / align + 1) * (size_t)MsAdpcm_SamplesPerBlock((int)align, channels);
            // Flags 0 so the partial block is decoded by both codecs.
            Bytes system = Convert(&adpcm.wfx, &pcm, src, frames * 2 * channels, 0);
            // Our decoder is used for just this conversion; the system codec is switched back on
            // so the following cases use it.
            Acm_UseSystemCodec(false);
            Bytes ours = Convert(&adpcm.wfx, &pcm, src, frames * 2 * channels, 0);
            Acm_UseSystemCodec(true);
            ASSERT_EQ(system.size(), ours.size());
            std::vector<int16_t> a = Samples(system), b = Samples(ours);
            size_t first = 0;
            while (first < a.size() && a[first] == b[first]) first++;
            EXPECT_EQ(first, a.size()) << "sample " << first << " (frame " << first / channels << " of block "
                                       << first / channels / MsAdpcm_SamplesPerBlock((int)align, channels)
                                       << "): the system's " << a[first] << ", ours " << b[first];
        }
    }
}
