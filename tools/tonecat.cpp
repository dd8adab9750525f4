// tonecat: opens NAME exactly as the engine does (the folder's archive, the
// kind by the last character) and writes the canonical stream it serves as a
// WAV file: a canonical header of the stream's format and of the length
// written, and the PCM read in pieces of whole seconds, up to the stream's
// end.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/image_memory.h"
#include "platform/text.h"
#include "platform/tool_output.h"
#include "sources/adpcm_codec.h"
#include "sources/sound_source.h"
#include "tools/common/tool_cli.h"
#include "tools/common/tool_files.h"

static const char* kTool = "tonecat";

// The most bytes a read of several seconds asks for: an image block of this
// size has a capacity of one large page.
constexpr uint32_t kPieceBytes = 1600u << 10;

static const char* const kReadFailed = "read error; the sound would be cut short";

// A header of its own, whatever chunks the source's file had; RIFF pads an
// odd data chunk with a byte that is not data.
static WavHeader HeaderFor(const WavHeader& format, uint32_t data) {
    WavHeader h = WavHeader_Make(format.channels, format.samplesPerSec, format.bitsPerSample, data);
    h.riffLength = kWavHeaderBytes - kRiffChunkHeadBytes + data + (data & 1);
    return h;
}

// Reads the PCM piece by piece into one buffer and writes each piece as it
// comes; a file's lengths are rewritten when the source delivered other than
// expected. Returns why it failed, else null: output->error itself when the
// output failed, so that the message names the output rather than the sound.
static const char* WriteAsRead(SoundSource* source, ToolOutput* output, const WavHeader& format, uint32_t start,
                               uint32_t expected, uint32_t piece) {
    WavHeader header = HeaderFor(format, expected);
    if (!ToolOutput_Write(output, &header, kWavHeaderBytes)) return output->error;
    // Image memory: a block this large faults in at once where the system
    // has large pages.
    uint8_t* buffer = (uint8_t*)ImageMemory_Take(std::min(piece, std::max(expected, 1u)));
    if (!buffer) return "out of memory";
    source->Seek(start);
    uint32_t data = 0;
    while (data < expected) {
        uint32_t want = std::min(piece, expected - data);
        uint32_t got = source->Read(buffer, want);
        if (got > 0 && !ToolOutput_Write(output, buffer, got)) {
            ImageMemory_Give(buffer);
            return output->error;
        }
        data += got;
        if (got < want) break;
    }
    ImageMemory_Give(buffer);
    if (source->ReadFailed()) return kReadFailed;
    if (data & 1) {
        static const uint8_t pad = 0;
        if (!ToolOutput_Write(output, &pad, 1)) return output->error;
    }
    if (data == expected) return nullptr;
    // A source that ran out before its reported end.
    if (output->direct) return "the sound ended before its length";
    header = HeaderFor(format, data);
    return ToolOutput_WriteAt(output, 0, &header, kWavHeaderBytes) ? nullptr : output->error;
}

// Reads the whole PCM into memory behind the header's room, then writes it
// at once: nothing reaches the output unless all of it was read.
static const char* WriteGathered(SoundSource* source, ToolOutput* output, const WavHeader& format, uint32_t start,
                                 uint32_t expected, uint32_t piece) {
    // Room for the whole stream is taken at once (bounded: a damaged header
    // may claim far more than it holds), and it is neither cleared first nor
    // copied: a long piece costs one pass over it. A source that runs out
    // before its reported end shows it by delivering less.
    size_t room = kWavHeaderBytes + (size_t)std::min<uint32_t>(expected, 256u << 20) + 1;
    uint8_t* file = (uint8_t*)malloc(room);
    size_t size = kWavHeaderBytes;
    source->Seek(start);
    uint32_t data = 0;
    while (file && data < expected) {
        uint32_t want = std::min(piece, expected - data);
        if (size + want + 1 > room) {  // + 1: room for RIFF's pad byte
            room = std::max(2 * room, size + want + 1);
            uint8_t* larger = (uint8_t*)realloc(file, room);
            if (!larger) free(file);
            file = larger;
            if (!file) break;
        }
        uint32_t got = source->Read(file + size, want);
        size += got;
        data += got;
        if (got < want) break;
    }
    if (!file) return "out of memory";
    if (source->ReadFailed()) {
        free(file);
        return kReadFailed;
    }
    if (data & 1) file[size++] = 0;
    WavHeader header = HeaderFor(format, data);
    memcpy(file, &header, kWavHeaderBytes);
    bool written = ToolOutput_Write(output, file, size);
    free(file);
    return written ? nullptr : output->error;
}

int main(int argc, char** argv) {
    ToolCommandLine app{"Writes the canonical stream of a sound, opened as the engine opens it, as a WAV file."};
    std::string name, out;
    int64_t start = kWavHeaderBytes;
    int64_t limit = -1;
    app.Option("name", name, "sound name as the engine gets it (e.g. se\\door.wav), relative to the current folder")
        .Required();
    app.Option("-o,--output", out, "WAV file to write").Required();
    app.Option("--start", start, "canonical position to start at (44 = first PCM byte)")
        .Range((int64_t)kWavHeaderBytes, (int64_t)0xFFFFFFFF);
    app.Option("--bytes", limit, "PCM bytes to read at most").Range((int64_t)0, (int64_t)0x7FFFFFFF);
    int status = 0;
    if (!Tool_ParseCommandLine(app, kTool, argc, argv, &status)) return status;

    char text[1024];
    if (!Text_Utf8ToCp932(name.c_str(), text, sizeof text))
        return ToolFail(kTool, name + ": not representable in the system's code page");
    SoundSource source = {};
    if (!source.Open(text)) {
        // The source says why, as the engine's messages do.
        return ToolFail(kTool, name + ": cannot open: " + source.failure);
    }
    // An archive entry that is empty or runs past its archive is damaged: the
    // engine plays what there is, a tool says so.
    if (source.file.IsOpen() && !source.file.EntryInsideArchive()) {
        source.Close();
        return ToolFail(kTool, name + ": its archive entry is empty or runs past the archive");
    }
    // Formats the engine does not play were refused by the open.
    WavHeader header = source.Header();

    uint32_t piece = header.bytesPerSec >= 4 && header.bytesPerSec <= 0x1000000 ? header.bytesPerSec : 176400;
    // At least one decoded block per read: a header with a tiny byte rate
    // must not make every few bytes decode a whole block again.
    if (piece < kAdpcmBlockPcmBytes) piece = kAdpcmBlockPcmBytes;
    // As many whole seconds as fit in a block of one large page: the MPEG
    // kind paces its reads with a pause or two each, which a tool has no
    // playback to pace for, so fewer reads wait less.
    if (piece < kPieceBytes) piece *= kPieceBytes / piece;
    uint64_t end = source.StreamEnd();
    if (limit >= 0 && (uint64_t)start + (uint64_t)limit < end) end = (uint64_t)start + limit;
    uint32_t expected = end > (uint64_t)start ? (uint32_t)(end - start) : 0;

    static ToolOutput output;  // large: kept off the stack
    if (!ToolOutput_Open(&output, out.c_str())) {
        source.Close();
        return ToolFail(kTool, out + ": " + output.error);
    }
    // A file is written as the PCM is read, through its temporary: a failure
    // removes it, and the lengths are put right once the PCM is all there.
    // A pipe or a device cannot be taken back or rewritten: it is written as
    // it is read only when the source holds the whole sound in memory and
    // knows its length (no read can fail or end early), else the PCM is
    // gathered first and written once complete.
    bool stream = !output.direct || (source.LengthExact() && !source.file.IsOpen());
    const char* failure = stream ? WriteAsRead(&source, &output, header, (uint32_t)start, expected, piece)
                                 : WriteGathered(&source, &output, header, (uint32_t)start, expected, piece);
    source.Close();
    if (failure) {
        ToolOutput_Abandon(&output);
        return ToolFail(kTool, (failure == output.error ? out : name) + ": " + failure);
    }
    if (!ToolOutput_Commit(&output)) {
        ToolOutput_Abandon(&output);
        return ToolFail(kTool, out + ": " + output.error);
    }
    return 0;
}
