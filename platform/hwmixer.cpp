// The mixer operations over the chosen backend. Lines get ids (line + 1) << 16
// and controls (line << 4 | control) + 1, so neither is ever 0. Handles are
// numbered; an invalidated card makes every handle open at that moment
// answer MMSYSERR_INVALHANDLE until it is closed.
#include "platform/hwmixer.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "common/thread_safety.h"
#include "platform/hwmixer/backend.h"

namespace {

#ifdef _WIN32
// The card's own mixer on Windows is the system's mixer API.
const HwMixerBackend* const kBackends[] = {&kWinmmMixer, &kSimMixer};
// *b is set even when opening fails, and OpenCard then replaces it with kSimMixer.
bool OpenCardMixer(const HwMixerBackend** b) {
    *b = &kWinmmMixer;
    return kWinmmMixer.open();
}
#else
// kBackends[0] is the card's own backend, the name suggested in the unknown-name message; ByName
// searches only these two.
const HwMixerBackend* const kBackends[] = {&kAlsaMixer, &kSimMixer};
bool OpenCardMixer(const HwMixerBackend** b) {
    *b = &kAlsaMixer;
    return kAlsaMixer.open();
}
#endif
constexpr int kHandles = 8;
// Handle i is the value kHandleBase + i, so no handle is null and Slot recovers i by subtraction.
constexpr uintptr_t kHandleBase = 0x4D580000;  // "MX"

Mutex s_lock;
const HwMixerBackend* s_chosen GUARDED_BY(s_lock) = nullptr;  // by HwMixer_Select
// Set by OpenCard even when the open fails, so it names the last backend tried.
const HwMixerBackend* s_active GUARDED_BY(s_lock) = nullptr;  // after the first open
bool s_open GUARDED_BY(s_lock) = false;
bool s_handleOpen[kHandles] GUARDED_BY(s_lock);
// Marks handles that were open when the card went away; they fail until closed.
bool s_handleStale[kHandles] GUARDED_BY(s_lock);
// Incremented under s_lock but read without it, hence atomic.
std::atomic<int> s_reads{0}, s_writes{0};

const HwMixerBackend* ByName(const char* name) {
    for (const HwMixerBackend* b : kBackends)
        if (name && strcmp(name, b->name) == 0) return b;
    return nullptr;
}

// Opens the card once, with the chosen backend, else TONE_MIXER's, else the
// card's own (alsa, or winmm on Windows) falling back to sim.
bool OpenCard() REQUIRES(s_lock) {
    // Once open, the card stays with its backend until HwMixer_Select or mixerOpen closes it.
    if (s_open) return true;
    const HwMixerBackend* b = s_chosen;
    const char* env = getenv("TONE_MIXER");
    if (!b && env && env[0]) {
        b = ByName(env);
        // b stays null, so the choice goes on as if TONE_MIXER were unset.
        if (!b) fprintf(stderr, "tonecore: unknown mixer '%s' (%s or sim); using sim\n", env, kBackends[0]->name);
    }
    if (b) {
        // An explicit choice has no fallback: a failed open leaves s_open false.
        s_open = b->open();
    } else if (OpenCardMixer(&b)) {
        s_open = true;
    } else {
        fprintf(stderr, "tonecore: no sound card mixer; using the simulated one\n");
        b = &kSimMixer;
        s_open = b->open();
    }
    s_active = b;
    return s_open;
}

// The handle's slot, or -1 (unknown or invalidated).
int Slot(HMIXER h, MMRESULT* error) REQUIRES(s_lock) {
    uintptr_t v = (uintptr_t)h;
    int i = (int)(v - kHandleBase);
    // Example: kHandleBase + 8 is past the last slot and rejected, as is a slot already closed.
    if (v < kHandleBase || i >= kHandles || !s_handleOpen[i]) {
        *error = MMSYSERR_INVALHANDLE;
        return -1;
    }
    // The card is asked only while this handle is still fresh; a lost card marks every open handle
    // stale, not only this one.
    if (!s_handleStale[i] && !s_active->stillValid())
        for (int k = 0; k < kHandles; k++) s_handleStale[k] = s_handleOpen[k];
    if (s_handleStale[i]) {
        *error = MMSYSERR_INVALHANDLE;
        return -1;
    }
    return i;
}

bool DecodeControl(DWORD id, int* line, int* control) {
    if (id == 0) return false;
    *line = (int)((id - 1) >> 4);
    *control = (int)((id - 1) & 0xF);
    return *line < kHwLines && *control < kHwControls;
}

constexpr DWORD kControlTypes[kHwControls] = {MIXERCONTROL_CONTROLTYPE_VOLUME, MIXERCONTROL_CONTROLTYPE_PAN,
                                              MIXERCONTROL_CONTROLTYPE_PEAKMETER};
constexpr DWORD kLineTypes[kHwLines] = {MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER,
                                        MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS};

}  // namespace

int HwMixer_Select(const char* name) {
    MutexHold hold(s_lock);
    // Clearing the choice leaves an open card open with its current backend.
    if (!name) {
        s_chosen = nullptr;
        return 1;
    }
    const HwMixerBackend* b = ByName(name);
    if (!b) return 0;
    // Choosing another backend closes the open card so that the next mixerOpen opens the new one;
    // choosing the active one keeps it open.
    if (s_open && s_active != b) {
        s_active->close();
        s_open = false;
    }
    s_chosen = b;
    return 1;
}

const char* HwMixer_BackendName() {
    MutexHold hold(s_lock);
    // Empty until the first open has been tried.
    return s_active ? s_active->name : "";
}
int HwMixer_ReadCount() { return s_reads.load(); }
int HwMixer_WriteCount() { return s_writes.load(); }

MMRESULT mixerOpen(HMIXER* mixer, UINT deviceId, DWORD_PTR, DWORD_PTR, DWORD) {
    if (!mixer) return MMSYSERR_INVALPARAM;
    *mixer = nullptr;
    MutexHold hold(s_lock);
    if (deviceId != 0) return MMSYSERR_BADDEVICEID;
    // Checked before each open so a new handle never lands on a card that has gone.
    if (s_open && !s_active->stillValid()) {
        // A card that went away is opened afresh; older handles stay invalid.
        for (int k = 0; k < kHandles; k++) s_handleStale[k] = s_handleOpen[k];
        s_active->close();
        s_open = false;
    }
    if (!OpenCard()) return MMSYSERR_BADDEVICEID;
    // The first free slot is taken; with all eight open the call fails with MMSYSERR_NOMEM.
    for (int i = 0; i < kHandles; i++) {
        if (s_handleOpen[i]) continue;
        s_handleOpen[i] = true;
        s_handleStale[i] = false;
        *mixer = (HMIXER)(kHandleBase + (uintptr_t)i);
        return MMSYSERR_NOERROR;
    }
    return MMSYSERR_NOMEM;
}

MMRESULT mixerClose(HMIXER mixer) {
    MutexHold hold(s_lock);
    uintptr_t v = (uintptr_t)mixer;
    int i = (int)(v - kHandleBase);
    // Stale handles are accepted here, so closing is how their slots are freed.
    if (v < kHandleBase || i >= kHandles || !s_handleOpen[i]) return MMSYSERR_INVALHANDLE;
    s_handleOpen[i] = false;
    s_handleStale[i] = false;
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetDevCapsA(HMIXER mixer, MIXERCAPSA* caps, UINT size) {
    if (!caps || size < sizeof(MIXERCAPSA)) return MMSYSERR_INVALPARAM;
    MutexHold hold(s_lock);
    MMRESULT error;
    if (Slot(mixer, &error) < 0) return error;
    memset(caps, 0, sizeof *caps);
    // The device name is the active backend's name followed by " mixer".
    snprintf(caps->szPname, sizeof caps->szPname, "%s mixer", s_active->name);
    caps->cDestinations = 1;
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineInfoA(HMIXEROBJ mixer, MIXERLINEA* line, DWORD flags) {
    if (!line || line->cbStruct != sizeof(MIXERLINEA)) return MMSYSERR_INVALPARAM;
    MutexHold hold(s_lock);
    MMRESULT error;
    if (Slot(mixer, &error) < 0) return error;
    int found = -1;
    if (flags == MIXER_GETLINEINFOF_COMPONENTTYPE) {
        // Only the three source lines are searched by type; the speakers line, index 3, is reached
        // only as destination 0.
        for (int l = 0; l < 3; l++)
            if (kLineTypes[l] == line->dwComponentType) found = l;
    } else if (flags == MIXER_GETLINEINFOF_DESTINATION) {
        if (line->dwDestination == 0) found = 3;
    } else {
        return MMSYSERR_NOTSUPPORTED;
    }
    // A line the backend lacks is reported as invalid even when its type is known.
    if (found < 0 || !s_active->hasLine(found)) return MIXERR_INVALLINE;
    // Example: CD audio, index 2, gets id 0x30000.
    line->dwLineID = (DWORD)(found + 1) << 16;
    line->dwComponentType = kLineTypes[found];
    line->cChannels = 2;
    line->cControls = 0;
    for (int c = 0; c < kHwControls; c++) line->cControls += s_active->hasControl(found, c);
    static const char* const kNames[kHwLines] = {"Wave", "SW Synth", "CD Audio", "Master"};
    snprintf(line->szShortName, sizeof line->szShortName, "%s", kNames[found]);
    snprintf(line->szName, sizeof line->szName, "%s", kNames[found]);
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineControlsA(HMIXEROBJ mixer, MIXERLINECONTROLSA* controls, DWORD flags) {
    if (!controls || controls->cbStruct != sizeof(MIXERLINECONTROLSA) || !controls->pamxctrl ||
        controls->cbmxctrl != sizeof(MIXERCONTROLA) || controls->cControls != 1)
        return MMSYSERR_INVALPARAM;
    if (flags != MIXER_GETLINECONTROLSF_ONEBYTYPE) return MMSYSERR_NOTSUPPORTED;
    MutexHold hold(s_lock);
    MMRESULT error;
    if (Slot(mixer, &error) < 0) return error;
    int line = (int)(controls->dwLineID >> 16) - 1;
    if (line < 0 || line >= kHwLines || (controls->dwLineID & 0xFFFF) || !s_active->hasLine(line))
        return MIXERR_INVALLINE;
    for (int c = 0; c < kHwControls; c++) {
        if (kControlTypes[c] != controls->dwControlType || !s_active->hasControl(line, c)) continue;
        MIXERCONTROLA* out = controls->pamxctrl;
        out->dwControlID = (DWORD)((line << 4) | c) + 1;
        out->dwControlType = kControlTypes[c];
        // Volume runs 0..65535; pan and the peak meter run -32768..32767.
        out->lMinimum = c == 0 ? 0 : -32768;
        out->lMaximum = c == 0 ? 65535 : 32767;
        return MMSYSERR_NOERROR;
    }
    return MIXERR_INVALCONTROL;
}

static MMRESULT Details(HMIXEROBJ mixer, MIXERCONTROLDETAILS* details, bool write) {
    // Only one channel with one 4-byte value is exchanged per call.
    if (!details || details->cbStruct != sizeof(MIXERCONTROLDETAILS) || details->cChannels != 1 ||
        details->cMultipleItems != 0 || details->cbDetails != 4 || !details->paDetails)
        return MMSYSERR_INVALPARAM;
    MutexHold hold(s_lock);
    MMRESULT error;
    if (Slot(mixer, &error) < 0) return error;
    int line, control;
    if (!DecodeControl(details->dwControlID, &line, &control) || !s_active->hasControl(line, control))
        return MIXERR_INVALCONTROL;
    int32_t value;
    if (write) {
        // Counted before the backend call, so a failed set still counts as a write.
        s_writes++;
        // memcpy makes no assumption about the alignment of paDetails.
        memcpy(&value, details->paDetails, 4);
        return s_active->set(line, control, value) ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
    }
    s_reads++;
    if (!s_active->get(line, control, &value)) return MMSYSERR_ERROR;
    memcpy(details->paDetails, &value, 4);
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetControlDetailsA(HMIXEROBJ mixer, MIXERCONTROLDETAILS* details, DWORD flags) {
    if (flags != MIXER_GETCONTROLDETAILSF_VALUE) return MMSYSERR_NOTSUPPORTED;
    return Details(mixer, details, false);
}

MMRESULT mixerSetControlDetails(HMIXEROBJ mixer, MIXERCONTROLDETAILS* details, DWORD flags) {
    if (flags != MIXER_SETCONTROLDETAILSF_VALUE) return MMSYSERR_NOTSUPPORTED;
    return Details(mixer, details, true);
}
