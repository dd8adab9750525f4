// The sound card's mixer controls: the volumes of the wave output, the
// synthesizer, CD audio and the main output, the synthesizer's pan and the
// output's peak meter, named by (line group, control index). Each position is
// read from the hardware at most once per MixOpen; later reads answer from the
// cache, which only SetParam changes.
//
// The four exports may be called from any thread: the handle, the control ids
// and the cache are one state under the mixer lock, taken after the BGM lock
// (which serialises the hardware calls with the music) so that a caller that
// holds the BGM lock through IEnter cannot deadlock with another.
#include <cstdlib>
#include <cstring>

#include "engine/engine_state.h"
#include "include/tonecore.h"
#include "platform/hwmixer.h"

namespace {

constexpr int kGroups = 64, kIndexes = 64;
constexpr int kPositions = kGroups * kIndexes;
constexpr DWORD kNone = 0xFFFFFFFF;  // the control is not available

struct MixerState {
    HMIXER handle;
    DWORD volume[4];  // control ids of index 5 of groups 0-3
    DWORD index4[4];  // index 4: the synthesizer's pan; none elsewhere
    DWORD peakMeter;  // index 6 of group 3
    int32_t cache[kPositions];
    uint8_t read[kPositions];
};
Mutex s_mixerLock;
MixerState s_mixer GUARDED_BY(s_mixerLock);

// The mixer calls serialise with the music under the BGM lock while the
// engine runs; otherwise no music plays and the lock is not taken. (Taken on
// a condition: beyond what the analysis follows.)
bool EnterBgmLock() NO_THREAD_SAFETY_ANALYSIS {
    bool running = Engine_Running();
    if (running) EnterCriticalSection(&g_engine.bgmLock);
    return running;
}
void LeaveBgmLock(bool entered) NO_THREAD_SAFETY_ANALYSIS {
    if (entered) LeaveCriticalSection(&g_engine.bgmLock);
}

// Both locks for one export, in their order.
class SCOPED_CAPABILITY MixerHold {
public:
    MixerHold() ACQUIRE(s_mixerLock) : bgm_(EnterBgmLock()) { s_mixerLock.Lock(); }
    ~MixerHold() RELEASE() {
        s_mixerLock.Unlock();
        LeaveBgmLock(bgm_);
    }
    MixerHold(const MixerHold&) = delete;
    MixerHold& operator=(const MixerHold&) = delete;

private:
    bool bgm_;
};

// The id of a line found by one lookup; 0 when the lookup failed, and the
// controls looked up on it are then missing.
DWORD LineId(MIXERLINEA* line, DWORD how) REQUIRES(s_mixerLock) {
    line->cbStruct = sizeof *line;
    return mixerGetLineInfoA(s_mixer.handle, line, how) == MMSYSERR_NOERROR ? line->dwLineID : 0;
}

DWORD LineByType(DWORD componentType) REQUIRES(s_mixerLock) {
    MIXERLINEA line;
    memset(&line, 0, sizeof line);
    line.dwComponentType = componentType;
    return LineId(&line, MIXER_GETLINEINFOF_COMPONENTTYPE);
}

DWORD Destination() REQUIRES(s_mixerLock) {
    MIXERLINEA line;
    memset(&line, 0, sizeof line);
    return LineId(&line, MIXER_GETLINEINFOF_DESTINATION);
}

DWORD ControlOfLine(DWORD lineId, DWORD controlType) REQUIRES(s_mixerLock) {
    MIXERCONTROLA control;
    memset(&control, 0, sizeof control);
    control.cbStruct = sizeof control;
    MIXERLINECONTROLSA query;
    memset(&query, 0, sizeof query);
    query.cbStruct = sizeof query;
    query.dwLineID = lineId;
    query.dwControlType = controlType;
    query.cControls = 1;
    query.cbmxctrl = sizeof control;
    query.pamxctrl = &control;
    if (mixerGetLineControlsA(s_mixer.handle, &query, MIXER_GETLINECONTROLSF_ONEBYTYPE) != MMSYSERR_NOERROR)
        return kNone;
    return control.dwControlID;
}

// The cache position of (group, index), or -1 outside the cache.
int Position(int32_t group, int32_t index) {
    int64_t p = (int64_t)group * kIndexes + index;
    return p >= 0 && p < kPositions ? (int)p : -1;
}

MMRESULT Capabilities() REQUIRES(s_mixerLock) {
    MIXERCAPSA caps;
    return mixerGetDevCapsA(s_mixer.handle, &caps, sizeof caps);
}

// Opens device 0 afresh after the system invalidated the handle.
bool Reopen() REQUIRES(s_mixerLock) {
    mixerClose(s_mixer.handle);
    s_mixer.handle = nullptr;
    return mixerOpen(&s_mixer.handle, 0, 0, 0, 0) == MMSYSERR_NOERROR;
}

MIXERCONTROLDETAILS OneValue(DWORD id, int32_t* value) {
    MIXERCONTROLDETAILS d;
    memset(&d, 0, sizeof d);
    d.cbStruct = sizeof d;
    d.dwControlID = id;
    d.cChannels = 1;
    d.cbDetails = 4;
    d.paDetails = value;
    return d;
}

}  // namespace

extern "C" {

int32_t MixOpen(void) {
    MixerHold hold;
    // Opened again without a close: the same handle is reopened, so repeated
    // opens never use up the system's handles.
    if (s_mixer.handle) {
        mixerClose(s_mixer.handle);
        s_mixer.handle = nullptr;
    }
    mixerOpen(&s_mixer.handle, 0, 0, 0, 0);
    // Wave output: volume, and the peak meter that stands for the output's.
    DWORD line = LineByType(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT);
    s_mixer.volume[0] = ControlOfLine(line, MIXERCONTROL_CONTROLTYPE_VOLUME);
    s_mixer.peakMeter = ControlOfLine(line, MIXERCONTROL_CONTROLTYPE_PEAKMETER);
    s_mixer.index4[0] = kNone;
    line = LineByType(MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER);
    s_mixer.volume[1] = ControlOfLine(line, MIXERCONTROL_CONTROLTYPE_VOLUME);
    s_mixer.index4[1] = ControlOfLine(line, MIXERCONTROL_CONTROLTYPE_PAN);
    line = LineByType(MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC);
    s_mixer.volume[2] = ControlOfLine(line, MIXERCONTROL_CONTROLTYPE_VOLUME);
    s_mixer.index4[2] = kNone;

    line = Destination();
    // Only an id of 0 (a lookup that answered without an id) falls back to
    // the output's own meter; a failed lookup is "not available".
    if (s_mixer.peakMeter == 0) s_mixer.peakMeter = ControlOfLine(line, MIXERCONTROL_CONTROLTYPE_PEAKMETER);
    s_mixer.index4[3] = kNone;
    s_mixer.volume[3] = ControlOfLine(line, MIXERCONTROL_CONTROLTYPE_VOLUME);

    memset(s_mixer.cache, 0, sizeof s_mixer.cache);
    memset(s_mixer.read, 0, sizeof s_mixer.read);
    return 1;
}

int32_t MixClose(void) {
    MixerHold hold;
    // The ids and the cache stay; the next MixOpen rebuilds them.
    if (s_mixer.handle) {
        mixerClose(s_mixer.handle);
        s_mixer.handle = nullptr;
    }
    return 0;
}

int32_t GetParam(int32_t group, int32_t index) {
    int p = Position(group, index);
    if (p < 0) return 0;
    MixerHold hold;
    if (s_mixer.read[p]) return s_mixer.cache[p];
    s_mixer.read[p] = 1;  // first, so a failed read is not tried again
    if (!s_mixer.handle) return 0;
    MMRESULT caps = Capabilities();
    if (caps == MMSYSERR_INVALHANDLE) return Reopen() ? s_mixer.cache[p] : 0;
    if (caps != MMSYSERR_NOERROR) return 0;
    DWORD id = kNone;
    if (index == 5 && group >= 0 && group <= 3) id = s_mixer.volume[group];
    if (index == 6 && group == 3) id = s_mixer.peakMeter;
    if (id == kNone) return 0;

    int32_t value = 0;
    MIXERCONTROLDETAILS d = OneValue(id, &value);
    MMRESULT r = mixerGetControlDetailsA(s_mixer.handle, &d, MIXER_GETCONTROLDETAILSF_VALUE);
    // A pan's sign is lost here: the value is read as a magnitude.
    int32_t result = r == MMSYSERR_NOERROR ? (value == INT32_MIN ? INT32_MAX : abs(value)) : 0;
    s_mixer.cache[p] = result;
    return result;
}

int32_t SetParam(int32_t group, int32_t index, int32_t value) {
    int p = Position(group, index);
    if (p < 0) return 0;
    MixerHold hold;
    if (s_mixer.cache[p] == value) return 0;
    if (!s_mixer.handle) return 0;
    MMRESULT caps = Capabilities();
    if (caps == MMSYSERR_INVALHANDLE) {
        Reopen();
        return 0;
    }
    if (caps != MMSYSERR_NOERROR) return 0;
    if (group < 0 || group > 3) return 0;
    DWORD id = kNone;
    if (index == 4) id = s_mixer.index4[group];
    if (index == 5) id = s_mixer.volume[group];
    if (index == 6 && group == 3) id = s_mixer.peakMeter;
    if (id == kNone) return 0;

    MIXERCONTROLDETAILS d = OneValue(id, &value);
    mixerSetControlDetails(s_mixer.handle, &d, MIXER_SETCONTROLDETAILSF_VALUE);  // not checked
    s_mixer.cache[p] = value;
    return 1;
}

}  // extern "C"
