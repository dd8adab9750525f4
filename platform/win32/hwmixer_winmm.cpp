// The sound card's mixer on Windows: the system's mixer API (winmm), device 0.
// Lines are found as the engine names them (wave output, synthesizer and CD
// by component type, the main output as destination 0) and their volume, pan
// and peak meter by control type. Values are read and written uniformly (one
// channel), scaled from the control's own range to the system's usual
// 0-65535 for volumes and -32768..32767 for pans and meters.
#include <windows.h>
#include <mmsystem.h>

#include <climits>
#include <cmath>

#include "platform/hwmixer/backend.h"

namespace {

constexpr int kLines = 4, kControls = 3;
constexpr DWORD kLineTypes[kLines - 1] = {MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER,
                                          MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC};
constexpr DWORD kControlTypes[kControls] = {MIXERCONTROL_CONTROLTYPE_VOLUME, MIXERCONTROL_CONTROLTYPE_PAN,
                                            MIXERCONTROL_CONTROLTYPE_PEAKMETER};

struct Control {
    bool present;
    DWORD id;
    LONG minimum, maximum;
};

HMIXER s_mixer = nullptr;
bool s_lines[kLines];
Control s_controls[kLines][kControls];

HMIXEROBJ Object() { return reinterpret_cast<HMIXEROBJ>(s_mixer); }

void FindControls(int line, DWORD lineId) {
    for (int c = 0; c < kControls; c++) {
        MIXERCONTROLA control{};
        control.cbStruct = sizeof control;
        MIXERLINECONTROLSA query{};
        query.cbStruct = sizeof query;
        query.dwLineID = lineId;
        query.dwControlType = kControlTypes[c];
        query.cControls = 1;
        query.cbmxctrl = sizeof control;
        query.pamxctrl = &control;
        if (mixerGetLineControlsA(Object(), &query, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE) !=
                MMSYSERR_NOERROR ||
            control.Bounds.lMaximum <= control.Bounds.lMinimum)
            continue;
        s_controls[line][c] = {true, control.dwControlID, control.Bounds.lMinimum, control.Bounds.lMaximum};
    }
}

bool Open() {
    for (int l = 0; l < kLines; l++) {
        s_lines[l] = false;
        for (Control& c : s_controls[l]) c = Control{};
    }
    if (mixerGetNumDevs() == 0 || mixerOpen(&s_mixer, 0, 0, 0, MIXER_OBJECTF_MIXER) != MMSYSERR_NOERROR) {
        s_mixer = nullptr;
        return false;
    }
    for (int l = 0; l < kLines; l++) {
        MIXERLINEA line{};
        line.cbStruct = sizeof line;
        DWORD how = MIXER_GETLINEINFOF_DESTINATION;
        if (l < kLines - 1) {
            line.dwComponentType = kLineTypes[l];
            how = MIXER_GETLINEINFOF_COMPONENTTYPE;
        }
        if (mixerGetLineInfoA(Object(), &line, MIXER_OBJECTF_HMIXER | how) != MMSYSERR_NOERROR) continue;
        s_lines[l] = true;
        FindControls(l, line.dwLineID);
    }
    return true;
}

void Close() {
    if (s_mixer) mixerClose(s_mixer);
    s_mixer = nullptr;
}

bool StillValid() {
    MIXERCAPSA caps;
    return s_mixer && mixerGetDevCapsA(reinterpret_cast<UINT_PTR>(s_mixer), &caps, sizeof caps) == MMSYSERR_NOERROR;
}

// One value of a control, for one channel, in raw.
MIXERCONTROLDETAILS ValueDetails(DWORD id, LONG* raw) {
    MIXERCONTROLDETAILS details{};
    details.cbStruct = sizeof details;
    details.dwControlID = id;
    details.cChannels = 1;
    details.cbDetails = sizeof *raw;
    details.paDetails = raw;
    return details;
}

bool HasLine(int line) { return s_lines[line]; }

bool HasControl(int line, int control) { return s_controls[line][control].present; }

// The control's range onto ours: 0..65535 for a volume, -32768..32767 else.
double OurLow(int control) { return control == 0 ? 0.0 : -32768.0; }
double OurHigh(int control) { return control == 0 ? 65535.0 : 32767.0; }

bool Get(int line, int control, int32_t* value) {
    const Control& c = s_controls[line][control];
    if (!c.present) return false;
    // A driver may answer success without writing a value: one outside the
    // control's range is taken as a failed read.
    LONG raw = LONG_MIN;
    MIXERCONTROLDETAILS details = ValueDetails(c.id, &raw);
    if (mixerGetControlDetailsA(Object(), &details, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE) !=
        MMSYSERR_NOERROR)
        return false;
    // A volume's unsigned value read as its bits.
    double v = control == 0 ? (double)(DWORD)raw : (double)raw;
    if (v < c.minimum || v > c.maximum) return false;
    double t = (v - c.minimum) / ((double)c.maximum - c.minimum);
    *value = (int32_t)std::lround(OurLow(control) + t * (OurHigh(control) - OurLow(control)));
    return true;
}

bool Set(int line, int control, int32_t value) {
    const Control& c = s_controls[line][control];
    if (!c.present) return false;
    double v = value < OurLow(control) ? OurLow(control) : value > OurHigh(control) ? OurHigh(control) : value;
    double t = (v - OurLow(control)) / (OurHigh(control) - OurLow(control));
    LONG raw = (LONG)std::lround(c.minimum + t * ((double)c.maximum - c.minimum));
    MIXERCONTROLDETAILS details = ValueDetails(c.id, &raw);
    return mixerSetControlDetails(Object(), &details, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE) ==
           MMSYSERR_NOERROR;
}

}  // namespace

const HwMixerBackend kWinmmMixer = {"winmm", Open, Close, StillValid, HasLine, HasControl, Get, Set};
