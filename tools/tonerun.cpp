// tonerun: plays a session script of engine calls on the virtual clock and
// writes everything the sound device rendered as a 44100 Hz stereo WAV file.
// Each call's result is printed as it is made. With --play, the written mix
// is then played through the system's sound device in real time.
//
// Time: the script's @0 is the first output frame. The virtual tick count
// starts at kClockStart, not 0, so that queued effects are not taken for
// stale ones in the first second. Calls at a time run after the sound up to
// that time has been rendered and the ticks due by then have run.
#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/sound_channel.h"
#include "include/tonecore.h"
#include "platform/audio/audio_output.h"
#include "platform/audio/dsound.h"
#include "platform/clock.h"
#include "platform/tool_output.h"
#include "platform/timer.h"
#include "common/riff_wav.h"
#include "platform/text.h"
#include "tools/common/tonerun_script.h"
#include "tools/common/tool_cli.h"
#include "tools/common/tool_files.h"

static const char* kTool = "tonerun";

constexpr DWORD kClockStart = 100000;
// A script without "end" renders this long after its last call.
constexpr uint32_t kTailMs = 2000;
// The window handle handed to Init(): any non-null value will do.
constexpr int32_t kWindow = 0x7001;

// Makes one call. Returns false for a call without a result (SetLoopPos).
static bool Call(const ScriptLine& l, int64_t* result) {
    ScriptArg args[kScriptMaxArgs] = {};
    for (int k = 0; k < l.argCount; k++) {
        args[k] = l.args[k];
        args[k].s = l.nameCp932.c_str();
    }
    if (l.call == kCallInit && !l.hasWindow) args[0].i = kWindow;
    switch (l.call) {
#define TONERUN_CALL(prefix, name, kinds, usage) \
    case kCall##name: return ToneCall_Invoke(&prefix##name, args, result);
        TONECORE_CALLS(TONERUN_CALL)
#undef TONERUN_CALL
    }
    return false;
}

// The mix and the header are written as they lie in memory.
static_assert(std::endian::native == std::endian::little);

// Moves the frames rendered since the last call into the output.
static bool DrainCapture(ToolOutput* out) {
    size_t frames = 0;
    const int16_t* mix = AudioOutput_Captured(&frames);
    bool ok = ToolOutput_Write(out, mix, frames * 4);
    AudioOutput_StartCapture();  // starts over, empty
    return ok;
}

// Advances the virtual clock from *now to ms, a second at a time, so that no
// more than a second of the mix is held before it is written.
static bool RenderUntil(uint32_t* now, uint32_t ms, ToolOutput* out) {
    while (*now < ms) {
        uint32_t step = std::min<uint32_t>(ms - *now, 1000);
        Clock_Advance(step);
        *now += step;
        if (!DrainCapture(out)) return false;
    }
    return true;
}

// The engine's tick runs the queued calls every 10 ms.
constexpr uint32_t kTickPeriodMs = 10;

// The lines of one call as printed: the call with its result, then why
// starts failed.
struct CallReport {
    uint32_t ms;
    std::string text;
    std::string nameCp932;  // the sound it names; empty for none
    std::vector<std::string> failures;
};

// A start that failed, as the engine reports it.
struct FailedStart {
    std::string nameCp932;
    std::string reason;
};
static std::vector<FailedStart> s_failed;

static void NoteFailedStart(const char* name, const char* reason) { s_failed.push_back({name, reason}); }

// The starts that failed since the last call, taken. The engine names sounds
// in its code page: they are shown in UTF-8, as the script wrote them.
static std::vector<FailedStart> TakeFailedStarts() {
    std::vector<FailedStart> taken;
    taken.swap(s_failed);
    return taken;
}

static std::string FailureLine(const FailedStart& f) {
    std::vector<char> name(f.nameCp932.size() * 3 + 1);
    bool shown = Text_Cp932ToUtf8(f.nameCp932.c_str(), name.data(), name.size());
    return "tonecore: cannot play " + (shown ? std::string(name.data()) : f.nameCp932) + ": " + f.reason;
}

static std::vector<std::string> FailureLines(const std::vector<FailedStart>& failures) {
    std::vector<std::string> lines;
    for (const FailedStart& f : failures) lines.push_back(FailureLine(f));
    return lines;
}

// A queued start fails in a later tick: its line goes under the latest call
// still printed that names the same sound and has not failed at once (that
// one has said so already), else under the latest call.
static void AttachTickFailures(std::vector<CallReport>& pending, const std::vector<FailedStart>& failures) {
    for (const FailedStart& f : failures) {
        if (pending.empty()) break;
        CallReport* owner = &pending.back();
        for (size_t k = pending.size(); k-- > 0;)
            if (pending[k].failures.empty() && pending[k].nameCp932 == f.nameCp932) {
                owner = &pending[k];
                break;
            }
        owner->failures.push_back(FailureLine(f));
    }
}

// Prints the calls made before until: a queued call has reached a tick by a
// tick period after it was made.
static void PrintReports(FILE* results, std::vector<CallReport>& pending, uint32_t until) {
    size_t n = 0;
    while (n < pending.size() && pending[n].ms < until) {
        fprintf(results, "%s\n", pending[n].text.c_str());
        for (const std::string& f : pending[n].failures) fprintf(results, "  %s\n", f.c_str());
        n++;
    }
    pending.erase(pending.begin(), pending.begin() + (ptrdiff_t)n);
}

// Runs the script and writes the mix to path; the call lines go to results.
static int RunScript(const Script& script, const std::string& path, FILE* results) {
    uint32_t endMs = script.hasEnd ? script.endMs : (script.lines.empty() ? 0 : script.lines.back().ms) + kTailMs;
    uint64_t frames = (uint64_t)endMs * kOutputRate / 1000;
    static ToolOutput out;
    if (!ToolOutput_Open(&out, path.c_str())) return ToolFail(kTool, path + ": " + out.error);
    // The length is known before the first frame, so a pipe gets a whole header too.
    WavHeader header =
        WavHeader_Make(kOutputChannels, kOutputRate, kOutputBitsPerSample, (uint32_t)(frames * kOutputFrameBytes));
    bool ok = ToolOutput_Write(&out, &header, kWavHeaderBytes);
    Clock_UseVirtual(kClockStart);
    // The mix is captured rather than written by the device, so that it goes
    // through the same output as every tool's.
    if (!AudioOutput_Open("null")) {
        ToolOutput_Abandon(&out);
        return ToolFail(kTool, "the virtual sound output does not open");
    }
    AudioOutput_StartCapture();

    // While the script holds the BGM lock (Enter), the tick would wait for it
    // on its own thread; here it shares ours, so it is held back instead.
    int entered = 0;
    uint32_t now = 0;
    // The calls since the last render are printed after it, so that a
    // queued start that fails in the tick shows under its own call.
    std::vector<CallReport> pending;
    Channel_SetFailureObserver(NoteFailedStart);
    for (size_t i = 0; ok && i < script.lines.size(); i++) {
        const ScriptLine& line = script.lines[i];
        ok = RenderUntil(&now, line.ms, &out);
        AttachTickFailures(pending, TakeFailedStarts());
        PrintReports(results, pending, now >= kTickPeriodMs ? now - kTickPeriodMs + 1 : 0);
        if (!ok) break;
        int64_t result = 0;
        bool hasResult = Call(line, &result);
        if (line.call == kCallEnter && result == 1) entered++;
        if (line.call == kCallLeave && result == 1 && entered > 0) entered--;
        if (line.call == kCallRelease) entered = 0;
        Timer_SetStalled(entered > 0);
        std::string text = "@" + std::to_string(line.ms) + " " + Script_FormatCall(line);
        if (hasResult) text += " = " + std::to_string(result);
        pending.push_back({line.ms, text, line.nameCp932, FailureLines(TakeFailedStarts())});
    }
    ok = ok && RenderUntil(&now, endMs, &out);
    AttachTickFailures(pending, TakeFailedStarts());
    PrintReports(results, pending, UINT32_MAX);
    fflush(results);
    while (entered-- > 0) ILeave();
    Timer_SetStalled(false);
    IRelease();
    Channel_SetFailureObserver(nullptr);
    ok = ok && DrainCapture(&out);
    AudioOutput_StopCapture();
    AudioOutput_Close();

    if (ok && out.written != kWavHeaderBytes + frames * kOutputFrameBytes) {
        ToolOutput_Abandon(&out);
        return ToolFail(kTool, path + ": the mix came out " + std::to_string(out.written) + " bytes long, not " +
                                   std::to_string(kWavHeaderBytes + frames * kOutputFrameBytes));
    }
    if (!ok || !ToolOutput_Commit(&out)) {
        ToolOutput_Abandon(&out);
        return ToolFail(kTool, path + ": " + out.error);
    }
    return 0;
}

// Plays a 16-bit PCM WAV file through the sound device in real time. Returns
// false, with the reason, when there is no device to play on.
static bool PlayWave(const std::string& path, std::string* why) {
    std::vector<uint8_t> image;
    PcmWave wave;
    if (!ReadWholeFile(path, &image)) return *why = path + ": cannot read", false;
    std::string error = ParseWave(image, &wave);
    if (!error.empty()) return *why = path + ": " + error, false;
    if (wave.formatTag != WAVE_FORMAT_PCM || wave.bitsPerSample != 16 || wave.channels < 1 || wave.channels > 2)
        return *why = path + ": not 16-bit PCM", false;
    size_t block = (size_t)wave.channels * 2;
    wave.data.resize(wave.data.size() / block * block);
    if (wave.data.size() < DSBSIZE_MIN || wave.data.size() > DSBSIZE_MAX)
        return *why = path + ": no sound to play", false;

    Clock_UseReal();
    if (!AudioOutput_Open("sdl") || strcmp(AudioOutput_Name(), "sdl") != 0) {
        AudioOutput_Close();
        return *why = "no sound device", false;
    }
    IDirectSound8* device = nullptr;
    if (DirectSoundCreate8(nullptr, &device, nullptr) != DS_OK) {
        AudioOutput_Close();
        return *why = "no sound device", false;
    }
    device->SetCooperativeLevel(reinterpret_cast<HWND>((intptr_t)kWindow), DSSCL_PRIORITY);
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = (WORD)wave.channels;
    format.nSamplesPerSec = (DWORD)wave.samplesPerSec;
    format.nBlockAlign = (WORD)block;
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    format.wBitsPerSample = 16;
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
    desc.dwBufferBytes = (DWORD)wave.data.size();
    desc.lpwfxFormat = &format;
    IDirectSoundBuffer* buffer = nullptr;
    bool played = false;
    if (device->CreateSoundBuffer(&desc, &buffer, nullptr) == DS_OK) {
        void* p1 = nullptr;
        void* p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        if (buffer->Lock(0, desc.dwBufferBytes, &p1, &n1, &p2, &n2, 0) == DS_OK) {
            memcpy(p1, wave.data.data(), n1);
            if (p2) memcpy(p2, wave.data.data() + n1, n2);
            buffer->Unlock(p1, n1, p2, n2);
            played = buffer->Play(0, 0, 0) == DS_OK;
            DWORD status = DSBSTATUS_PLAYING;
            while (played && buffer->GetStatus(&status) == DS_OK && (status & DSBSTATUS_PLAYING)) Sleep(50);
        }
        buffer->Release();
    }
    device->Release();
    AudioOutput_Close();
    if (!played) *why = "the sound device refused the buffer";
    return played;
}

int main(int argc, char** argv) {
    ToolCommandLine app{
        "Runs a script of engine calls on the virtual clock and writes the mix as a 44100 Hz stereo WAV file.\n"
        "A line is '@<ms> <Call>(<args>)', e.g. '@0 PlayB(0,bgm\\ed01.wav,0,0,-1,1)', or '@<ms> end';\n"
        "'#' starts a comment line. Calls are the exports without their leading I, arguments in their order;\n"
        "pointer arguments (effect positions) are a float or '-' for null. Init() gets a window from tonerun.\n"
        "Without 'end' the render stops 2000 ms after the last call. Sound names resolve against the\n"
        "current folder."};
    std::string scriptPath, out;
    bool play = false;
    app.Option("script", scriptPath, "the session script").Required();
    app.Option("-o,--output", out, "WAV file to write").Required();
    app.Flag("--play", play, "then play the WAV file through the sound device in real time");
    int status = 0;
    if (!Tool_ParseCommandLine(app, kTool, argc, argv, &status)) return status;
    // The mix is played from its file once written: a stream cannot be read back.
    if (play && out == "-") return ToolFail(kTool, "--play plays the written file: give -o a file, not -");

    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(scriptPath, &bytes)) return ToolFail(kTool, scriptPath + ": cannot read");
    Script script;
    std::string error;
    if (!Script_Parse(std::string(bytes.begin(), bytes.end()), &script, &error))
        return ToolFail(kTool, scriptPath + ": " + error);

    // With the mix on standard output, the call lines go to standard error.
    status = RunScript(script, out, out == "-" ? stderr : stdout);
    if (status != 0 || !play) return status;
    if (!PlayWave(out, &error)) {
        fprintf(stderr, "%s: %s; not played (the mix is in %s)\n", kTool, error.c_str(), out.c_str());
    }
    return 0;
}
