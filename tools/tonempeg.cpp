// tonempeg: decodes a raw MPEG audio file frame by frame to a WAV file at the
// stream's own sampling rate and channel count, for comparison with other
// decoders. Frames that do not decode are skipped by searching for the next
// sync, as the engine's MPEG audio source does.
#include <cstring>

#include "decoders/mpeg_audio.h"
#include "platform/tool_output.h"
#include "sources/mpeg_audio_stream.h"
#include "sources/sound_file.h"
#include "common/riff_wav.h"
#include "tools/common/tool_cli.h"
#include "tools/common/tool_files.h"

static const char* kTool = "tonempeg";

// The header of the decoded PCM; open-ended lengths when the size is not known
// yet (standard output, pipes and devices are never rewritten).
static WavHeader HeaderFor(const MpegStreamInfo& info, uint32_t dataBytes) {
    WavHeader h = WavHeader_Make((uint16_t)info.channels, (uint32_t)info.sampleRate, (uint16_t)info.bitsPerSample,
                                 dataBytes);
    if (dataBytes == 0xFFFFFFFFu) h.riffLength = dataBytes;
    return h;
}

// Largest PCM of one frame: 1152 samples of two 16-bit channels.
constexpr int32_t kFramePcmBytes = 1152 * 2 * 2;
// Zero bytes after the input, so that a short last stretch still reads as a
// stream start.
constexpr int32_t kInputPad = 512;

// A sync pattern turns up in any data (a WAV file's samples): a frame is taken
// for the stream's start only when the next frame's header follows where it
// ends, in the same version, layer and rate, or when it ends the input.
static bool NextFrameFollows(const uint8_t* data, int32_t length, int32_t offset, const MpegOptions& options) {
    static MpegDecoder probe;
    static uint8_t pcm[kFramePcmBytes];
    probe.Init();
    probe.SetOptions(&options);
    if (!probe.StartDecoding(data + offset, length - offset + kInputPad)) return false;
    MpegFrameRequest request{};
    request.input = data + offset;
    request.inputSize = length - offset;
    request.output = pcm;
    if (!probe.DecodeFrame(&request) || request.inputSize <= 0) return false;
    int64_t next = (int64_t)offset + request.inputSize;
    if (next == length) return true;
    if (next + 4 > length) return false;
    const uint8_t* a = data + offset;
    const uint8_t* b = data + next;
    return b[0] == 0xFF && (b[1] | 1) == (a[1] | 1) && (b[2] & 0x0C) == (a[2] & 0x0C);
}

int main(int argc, char** argv) {
    CLI::App app{"Decode a raw MPEG audio file (Layer I, II or III) to WAV"};
    std::string input, output;
    int reduction = 0, conversion = 0, limit = 24000, frames = -1;
    bool eightBit = false;
    app.add_option("input", input, "MPEG audio file")->required();
    app.add_option("-o,--output", output, "WAV file to write, - for standard output")->required();
    app.add_option("-r,--reduction", reduction, "0 full, 1 half, 2 quarter rate")->check(CLI::Range(0, 2));
    app.add_option("-c,--channels", conversion, "0 keep, 1 sum, 2 first, 3 second channel")->check(CLI::Range(0, 3));
    app.add_option("-l,--limit", limit, "highest frequency to decode, in Hz")->check(CLI::Range(0, 1000000));
    app.add_option("-n,--frames", frames, "decode at most this many frames")->check(CLI::Range(0, 0x7FFFFFFF));
    app.add_flag("-8,--eight-bit", eightBit, "8-bit output");
    int status = 0;
    if (!Tool_ParseCommandLine(app, kTool, argc, argv, &status)) return status;

    std::vector<uint8_t> data;
    if (!ReadWholeFile(input, &data)) return ToolFail(kTool, input + ": cannot read");
    if (data.size() > 0x7FFFFE00) return ToolFail(kTool, input + ": too large");
    static MpegDecoder decoderState;  // about 40 KB: kept off the stack
    MpegDecoder* decoder = &decoderState;
    decoder->Init();
    MpegOptions options{reduction, conversion | (eightBit ? kMpegConvert8Bit : 0), limit};
    decoder->SetOptions(&options);

    int32_t length = (int32_t)data.size();
    data.resize(data.size() + kInputPad, 0);
    // A leading ID3v2 tag is skipped whole, by its declared size: its text and
    // pictures hold sync patterns.
    int32_t offset = 0;
    SoundFile tags{};
    if (length > 0 && tags.OpenMemory(data.data(), length)) {
        offset = Mpeg_LeadingTagBytes(&tags, length);
        tags.Close();
    }
    MpegStreamInfo info;
    for (;;) {
        int32_t found = 0;
        if (offset >= length || !decoder->FindSync(data.data() + offset, length - offset, &found))
            return ToolFail(kTool, input + ": no MPEG audio frame");
        offset += found;
        if (decoder->ReadStreamInfo(data.data() + offset, length - offset + kInputPad, &info) &&
            NextFrameFollows(data.data(), length, offset, options) &&
            decoder->StartDecoding(data.data() + offset, length - offset + kInputPad))
            break;
        offset++;
    }

    // Frames stream to the output; a file gets its lengths once complete.
    static ToolOutput out;
    if (!ToolOutput_Open(&out, output.c_str())) return ToolFail(kTool, output + ": " + out.error);
    WavHeader header = HeaderFor(info, 0xFFFFFFFFu);
    bool ok = ToolOutput_Write(&out, &header, kWavHeaderBytes);
    std::vector<uint8_t> frame(info.outputSize);
    uint32_t written = 0;
    int32_t decoded = 0;
    while (ok && offset < length && (frames < 0 || decoded < frames)) {
        MpegFrameRequest request{};
        request.input = data.data() + offset;
        request.inputSize = length - offset;
        request.output = frame.data();
        if (!decoder->DecodeFrame(&request)) {
            int32_t found = 0;
            if (!decoder->FindSync(data.data() + offset + 1, length - offset - 1, &found)) break;
            offset += 1 + found;
            continue;
        }
        offset += request.inputSize;
        if (written > 0xFFFFFFFFu - kWavHeaderBytes - (uint32_t)request.outputSize) {
            ToolOutput_Abandon(&out);
            return ToolFail(kTool, output + ": more PCM than a WAV file holds");
        }
        ok = ToolOutput_Write(&out, frame.data(), (size_t)request.outputSize);
        written += (uint32_t)request.outputSize;
        decoded++;
    }
    if (ok && !out.direct) {
        header = HeaderFor(info, written);
        ok = ToolOutput_WriteAt(&out, 0, &header, kWavHeaderBytes);
    }
    if (!ok || !ToolOutput_Commit(&out)) {
        ToolOutput_Abandon(&out);
        return ToolFail(kTool, output + ": " + out.error);
    }
    return 0;
}
