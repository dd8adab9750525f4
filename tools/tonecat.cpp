// tonecat: opens NAME exactly as the engine does (the folder's archive, the
// kind by the last character) and writes the canonical stream it serves as a
// WAV file: a canonical header of the stream's format and of the length
// written, and the PCM read in one-second pieces as the BGM refill reads it,
// up to the stream's end.

#include <cstdlib>
#include <cstring>

#include "platform/text.h"
#include "platform/tool_output.h"
#include "sources/adpcm_codec.h"
#include "sources/sound_source.h"
#include "tools/common/tool_cli.h"
#include "tools/common/tool_files.h"

static const char* kTool = "tonecat";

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
    // The file is built in one buffer: the header's room, then the PCM read
    // straight behind it. Room for the whole stream is taken at once
    // (bounded: a damaged header may claim far more than it holds), and it is
    // neither cleared first nor copied: a long piece costs one pass over it.
    // A source that runs out before its reported end shows it by delivering less.
    uint64_t end = source.StreamEnd();
    if (limit >= 0 && (uint64_t)start + (uint64_t)limit < end) end = (uint64_t)start + limit;
    size_t room = kWavHeaderBytes + (size_t)std::min<uint64_t>(end > (uint64_t)start ? end - start : 0, 256u << 20) + 1;
    uint8_t* file = (uint8_t*)malloc(room);
    size_t size = kWavHeaderBytes;
    source.Seek((uint32_t)start);
    uint32_t pos = (uint32_t)start;
    while (file && pos < end) {
        uint32_t want = (uint32_t)std::min<uint64_t>(piece, end - pos);
        if (size + want + 1 > room) {  // + 1: room for RIFF's pad byte
            room = std::max(2 * room, size + want + 1);
            uint8_t* larger = (uint8_t*)realloc(file, room);
            if (!larger) free(file);
            file = larger;
            if (!file) break;
        }
        uint32_t got = source.Read(file + size, want);
        size += got;
        pos += got;
        if (got < want) break;
    }
    bool failed = source.ReadFailed();
    source.Close();
    if (!file) return ToolFail(kTool, name + ": out of memory");
    if (failed) {
        free(file);
        return ToolFail(kTool, name + ": read error; the sound would be cut short");
    }

    uint32_t data = (uint32_t)(size - kWavHeaderBytes);
    if (data & 1) file[size++] = 0;  // RIFF pads odd chunks; the pad is not data
    // A header of its own, whatever chunks the source's file had.
    WavHeader written = WavHeader_Make(header.channels, header.samplesPerSec, header.bitsPerSample, data);
    written.riffLength = (uint32_t)(size - kRiffChunkHeadBytes);
    memcpy(file, &written, kWavHeaderBytes);
    static ToolOutput output;  // large: kept off the stack
    bool committed =
        ToolOutput_Open(&output, out.c_str()) && ToolOutput_Write(&output, file, size) && ToolOutput_Commit(&output);
    free(file);
    if (!committed) {
        ToolOutput_Abandon(&output);
        return ToolFail(kTool, out + ": " + output.error);
    }
    return 0;
}
