// tonempeg: decodes a raw MPEG audio file frame by frame to a WAV file at the
// stream's own sampling rate and channel count, for comparison with other
// decoders. Frames that do not decode are skipped by searching for the next
// sync, as the engine's MPEG audio source does. The input streams through a
// small window: a pipe or a file of any length takes the same memory.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "decoders/mpeg_audio.h"
#include "platform/tool_output.h"
#include "common/riff_wav.h"
#include "tools/common/tool_cli.h"
#include "tools/common/tool_files.h"

static const char* kTool = "tonempeg";

// The header of the decoded PCM; open-ended lengths when the size is not known
// yet (standard output, pipes and devices are never rewritten).
static WavHeader HeaderFor(const MpegStreamInfo& info, uint32_t dataBytes) {
    WavHeader h =
        WavHeader_Make((uint16_t)info.channels, (uint32_t)info.sampleRate, (uint16_t)info.bitsPerSample, dataBytes);
    if (dataBytes == 0xFFFFFFFFu) h.riffLength = dataBytes;
    return h;
}

// Zero bytes after the input, so that a short last stretch still reads as a
// stream start.
constexpr int32_t kInputPad = 512;

// The input is read through a window, so that any length (a pipe, a device)
// takes the same memory: whatever is looked at has at least kLookahead bytes
// after it in the window (several of the largest frames), or the rest of the
// input.
constexpr int32_t kWindow = 64 * 1024;
constexpr int32_t kLookahead = 16 * 1024;

struct Input {
    FILE* file;
    int64_t size;    // the input's length when it is a regular file, else -1
    int64_t base;    // input offset of bytes[0]
    int32_t filled;  // input bytes in the window; kInputPad zeros follow them
    bool end;        // the input ends at base + filled
    bool failed;     // a read failed
    uint8_t bytes[kWindow + kInputPad];
};

static void Input_Read(Input* in, uint8_t* to, int64_t want, int64_t* got) {
    size_t n = std::fread(to, 1, (size_t)want, in->file);
    if (n == 0) {
        in->end = true;
        in->failed = std::ferror(in->file) != 0;
    }
    *got = (int64_t)n;
}

// The bytes from input offset `at` on, with *available set to how many of
// them the input has in the window. The offsets asked for only move on: a
// gap between the window and `at` is read and dropped.
static const uint8_t* Input_At(Input* in, int64_t at, int32_t* available) {
    if (at - in->base + kLookahead > in->filled && !in->end) {
        int64_t from = at - in->base;
        if (from < in->filled) {
            in->filled -= (int32_t)from;
            std::memmove(in->bytes, in->bytes + from, (size_t)in->filled);
            in->base = at;
        } else {
            in->base += in->filled;
            in->filled = 0;
            while (in->base < at && !in->end) {
                int64_t got = 0;
                Input_Read(in, in->bytes, at - in->base < kWindow ? at - in->base : kWindow, &got);
                in->base += got;
            }
        }
        while (in->filled < kWindow && !in->end) {
            int64_t got = 0;
            Input_Read(in, in->bytes + in->filled, kWindow - in->filled, &got);
            in->filled += (int32_t)got;
        }
        std::memset(in->bytes + in->filled, 0, kInputPad);
    }
    int64_t from = at - in->base;
    *available = from < in->filled ? in->filled - (int32_t)from : 0;
    return in->bytes + (from < in->filled ? from : in->filled);
}

// Leading ID3v2 tags are skipped whole, by their declared sizes: their text
// and pictures hold sync patterns. A file's tag that claims more than the
// file holds is not skipped.
static int64_t LeadingTagBytes(Input* in) {
    int64_t start = 0;
    for (int tags = 0; tags < 4; tags++) {
        int32_t available = 0;
        const uint8_t* h = Input_At(in, start, &available);
        if (available < 10 || std::memcmp(h, "ID3", 3) != 0 || ((h[6] | h[7] | h[8] | h[9]) & 0x80)) break;
        int64_t tag = 10 + ((int64_t)h[6] << 21 | h[7] << 14 | h[8] << 7 | h[9]) + ((h[5] & 0x10) ? 10 : 0);
        if (in->size >= 0 && tag > in->size - start) break;
        start += tag;
    }
    return start;
}

// The input offset of the first sync pattern at or after `at`, or -1.
static int64_t FindSyncFrom(Input* in, MpegDecoder* decoder, int64_t at) {
    for (;;) {
        int32_t available = 0;
        const uint8_t* p = Input_At(in, at, &available);
        int32_t found = 0;
        if (decoder->FindSync(p, available, &found)) return at + found;
        // The last three bytes cannot start a header yet: they are looked at
        // again with what follows them.
        if (in->end || available <= 3) return -1;
        at += available - 3;
    }
}

int main(int argc, char** argv) {
    ToolCommandLine app{"Decode a raw MPEG audio file (Layer I, II or III) to WAV"};
    std::string input, output;
    int reduction = 0, conversion = 0, limit = 24000, frames = -1;
    bool eightBit = false;
    app.Option("input", input, "MPEG audio file").Required();
    app.Option("-o,--output", output, "WAV file to write, - for standard output").Required();
    app.Option("-r,--reduction", reduction, "0 full, 1 half, 2 quarter rate").Range(0, 2);
    app.Option("-c,--channels", conversion, "0 keep, 1 sum, 2 first, 3 second channel").Range(0, 3);
    app.Option("-l,--limit", limit, "highest frequency to decode, in Hz").Range(0, 1000000);
    app.Option("-n,--frames", frames, "decode at most this many frames").Range(0, 0x7FFFFFFF);
    app.Flag("-8,--eight-bit", eightBit, "8-bit output");
    int status = 0;
    if (!Tool_ParseCommandLine(app, kTool, argc, argv, &status)) return status;

    static Input in;  // kept off the stack
    in.file = std::fopen(input.c_str(), "rb");
    if (!in.file) return ToolFail(kTool, input + ": cannot read");
    struct stat st;
    in.size = fstat(fileno(in.file), &st) == 0 && S_ISREG(st.st_mode) ? (int64_t)st.st_size : -1;
    static MpegDecoder decoderState;  // about 40 KB: kept off the stack
    MpegDecoder* decoder = &decoderState;
    decoder->Init();
    MpegOptions options{reduction, conversion | (eightBit ? kMpegConvert8Bit : 0), limit};
    decoder->SetOptions(&options);

    int64_t offset = LeadingTagBytes(&in);
    MpegStreamInfo info;
    for (;;) {
        offset = FindSyncFrom(&in, decoder, offset);
        if (offset < 0) {
            if (in.failed) return ToolFail(kTool, input + ": cannot read");
            return ToolFail(kTool, input + ": no MPEG audio frame");
        }
        int32_t available = 0;
        const uint8_t* p = Input_At(&in, offset, &available);
        // A sync pattern turns up in any data (a WAV file's samples): the
        // stream starts where the engine's MPEG audio source starts it.
        if (decoder->ReadStreamInfo(p, available + kInputPad, &info) && MpegFrameStartsStream(p, available, in.end) &&
            decoder->StartDecoding(p, available + kInputPad))
            break;
        offset++;
    }
    // A Xing or Info frame describes the stream and holds no audio.
    offset += info.skipSize;

    // Frames stream to the output; a file gets its lengths once complete.
    static ToolOutput out;
    if (!ToolOutput_Open(&out, output.c_str())) return ToolFail(kTool, output + ": " + out.error);
    WavHeader header = HeaderFor(info, 0xFFFFFFFFu);
    bool ok = ToolOutput_Write(&out, &header, kWavHeaderBytes);
    std::vector<uint8_t> frame(info.outputSize);
    uint32_t written = 0;
    int32_t decoded = 0;
    for (;;) {
        int32_t available = 0;
        const uint8_t* p = Input_At(&in, offset, &available);
        if (!ok || available <= 0 || (frames >= 0 && decoded >= frames)) break;
        MpegFrameRequest request{};
        request.input = p;
        request.inputSize = available;
        request.output = frame.data();
        if (!decoder->DecodeFrame(&request)) {
            offset = FindSyncFrom(&in, decoder, offset + 1);
            if (offset < 0) break;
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
    // A read error is not the input's end: the output would be cut short.
    if (in.failed) {
        ToolOutput_Abandon(&out);
        return ToolFail(kTool, input + ": cannot read");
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
