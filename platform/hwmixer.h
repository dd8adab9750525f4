// The sound card's mixer, through the multimedia mixer operations the engine
// uses: open device 0, find lines by component type or destination, find a
// line's control by type, read and write single values.
//
// Backends are chosen like the audio output's, by TONE_MIXER: "alsa", the
// machine's real card through its simple mixer (wave output = "PCM",
// synthesizer = "Synth", CD = "CD", destination 0 = "Master"; raw values on
// the 0-65535 scale; pan from the balance of the left and right volumes where
// the element has both), or "sim", a simulated card with every line and
// control, which tests can invalidate and strip of lines. Default: alsa when
// a card opens, else sim with a one-line warning.
#pragma once

#include "platform/mm_results.h"
#include "platform/win_types.h"

struct HMIXER__;
typedef HMIXER__* HMIXER;
typedef HMIXER__* HMIXEROBJ;

constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MIXERR_INVALLINE = 1024;
constexpr MMRESULT MIXERR_INVALCONTROL = 1025;

constexpr DWORD MIXERLINE_COMPONENTTYPE_DST_SPEAKERS = 0x00000004;
constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER = 0x00001004;
constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC = 0x00001005;
constexpr DWORD MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT = 0x00001008;
constexpr DWORD MIXERCONTROL_CONTROLTYPE_PEAKMETER = 0x10010001;
constexpr DWORD MIXERCONTROL_CONTROLTYPE_PAN = 0x40020001;
constexpr DWORD MIXERCONTROL_CONTROLTYPE_VOLUME = 0x50030001;
constexpr DWORD MIXER_GETLINEINFOF_DESTINATION = 0x0;
constexpr DWORD MIXER_GETLINEINFOF_COMPONENTTYPE = 0x3;
constexpr DWORD MIXER_GETLINECONTROLSF_ONEBYTYPE = 0x2;
constexpr DWORD MIXER_GETCONTROLDETAILSF_VALUE = 0x0;
constexpr DWORD MIXER_SETCONTROLDETAILSF_VALUE = 0x0;

struct MIXERCAPSA {
    WORD wMid;
    WORD wPid;
    DWORD vDriverVersion;
    char szPname[32];
    DWORD fdwSupport;
    DWORD cDestinations;
};
static_assert(sizeof(MIXERCAPSA) == 48);

struct MIXERLINEA {
    DWORD cbStruct;
    DWORD dwDestination;
    DWORD dwSource;
    DWORD dwLineID;
    DWORD fdwLine;
    DWORD_PTR dwUser;
    DWORD dwComponentType;
    DWORD cChannels;
    DWORD cConnections;
    DWORD cControls;
    char szShortName[16];
    char szName[64];
    struct {
        DWORD dwType;
        DWORD dwDeviceID;
        WORD wMid;
        WORD wPid;
        DWORD vDriverVersion;
        char szPname[32];
    } Target;
};

struct MIXERCONTROLA {
    DWORD cbStruct;
    DWORD dwControlID;
    DWORD dwControlType;
    DWORD fdwControl;
    DWORD cMultipleItems;
    char szShortName[16];
    char szName[64];
    LONG lMinimum, lMaximum;
    DWORD reservedBounds[4];
    DWORD cSteps;
    DWORD reservedMetrics[5];
};
static_assert(sizeof(MIXERCONTROLA) == 148);

struct MIXERLINECONTROLSA {
    DWORD cbStruct;
    DWORD dwLineID;
    DWORD dwControlType;  // or the control id, by the query
    DWORD cControls;
    DWORD cbmxctrl;
    MIXERCONTROLA* pamxctrl;
};

struct MIXERCONTROLDETAILS {
    DWORD cbStruct;
    DWORD dwControlID;
    DWORD cChannels;
    DWORD cMultipleItems;
    DWORD cbDetails;
    void* paDetails;
};

// Device 0 only. callback, instance and flags are not supported (pass 0).
MMRESULT mixerOpen(HMIXER* mixer, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT mixerClose(HMIXER mixer);
// mixer: an open handle (an invalidated one answers MMSYSERR_INVALHANDLE).
MMRESULT mixerGetDevCapsA(HMIXER mixer, MIXERCAPSA* caps, UINT size);
MMRESULT mixerGetLineInfoA(HMIXEROBJ mixer, MIXERLINEA* line, DWORD flags);
MMRESULT mixerGetLineControlsA(HMIXEROBJ mixer, MIXERLINECONTROLSA* controls, DWORD flags);
MMRESULT mixerGetControlDetailsA(HMIXEROBJ mixer, MIXERCONTROLDETAILS* details, DWORD flags);
MMRESULT mixerSetControlDetails(HMIXEROBJ mixer, MIXERCONTROLDETAILS* details, DWORD flags);

// Chooses the backend by name ("alsa" or "sim") before the first open;
// null: TONE_MIXER, else the default. Returns 0 for an unknown name.
int HwMixer_Select(const char* name);
// The backend in use after the first open ("alsa" or "sim").
const char* HwMixer_BackendName();
// Hardware reads and writes made since the start (for tests).
int HwMixer_ReadCount();
int HwMixer_WriteCount();

// The simulated card. Lines: 0 wave output, 1 synthesizer, 2 CD, 3 the main
// output; controls: 0 volume, 1 pan, 2 peak meter.
constexpr int kHwLines = 4, kHwControls = 3;
void HwMixerSim_Reset();  // every line and control back, values at their start
// Every handle open now becomes invalid, as after a device change.
void HwMixerSim_InvalidateHandles();
void HwMixerSim_RemoveLine(int line);
void HwMixerSim_RemoveControl(int line, int control);
int32_t HwMixerSim_Value(int line, int control);
void HwMixerSim_SetValue(int line, int control, int32_t value);
// Reads and writes fail (the hardware answers with an error) while set.
void HwMixerSim_FailIo(bool fail);
