// The machine's sound card through ALSA's simple mixer. Volumes are scaled
// from the element's range to 0-65535; a pan is read from and written as the
// balance of the left and right volumes (-32768 all left .. 32767 all right);
// there is no peak meter. TONE_MIXER_CARD names the control device (default
// "default": on a desktop that is the sound server's, through ALSA's pulse
// plugin, whose Master is the default sink's volume).
#include <alsa/asoundlib.h>

#include <cmath>
#include <cstdlib>

#include "platform/hwmixer/backend.h"

namespace {

snd_mixer_t* s_mixer = nullptr;
snd_mixer_elem_t* s_elems[4];
const char* const kElementNames[4] = {"PCM", "Synth", "CD", "Master"};

// The library prints lines of its own when there is no card; the front end's
// one line says what happens instead.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

bool Attach() {
    if (snd_mixer_open(&s_mixer, 0) < 0) return false;
    const char* card = std::getenv("TONE_MIXER_CARD");
    if (snd_mixer_attach(s_mixer, card && *card ? card : "default") < 0 ||
        snd_mixer_selem_register(s_mixer, nullptr, nullptr) < 0 || snd_mixer_load(s_mixer) < 0) {
        snd_mixer_close(s_mixer);
        s_mixer = nullptr;
        return false;
    }
    snd_mixer_selem_id_t* id;
    snd_mixer_selem_id_alloca(&id);
    for (int i = 0; i < 4; i++) {
        snd_mixer_selem_id_set_index(id, 0);
        snd_mixer_selem_id_set_name(id, kElementNames[i]);
        s_elems[i] = snd_mixer_find_selem(s_mixer, id);
    }
    return true;
}

bool Open() {
    snd_lib_error_set_handler(Quiet);
    bool opened = Attach();
    snd_lib_error_set_handler(nullptr);
    return opened;
}

void Close() {
    if (s_mixer) snd_mixer_close(s_mixer);
    s_mixer = nullptr;
}

bool StillValid() { return s_mixer && snd_mixer_handle_events(s_mixer) >= 0; }

bool HasStereo(snd_mixer_elem_t* e) {
    return snd_mixer_selem_has_playback_channel(e, SND_MIXER_SCHN_FRONT_LEFT) &&
           snd_mixer_selem_has_playback_channel(e, SND_MIXER_SCHN_FRONT_RIGHT) && !snd_mixer_selem_is_playback_mono(e);
}

bool HasLine(int line) { return s_elems[line] != nullptr; }

bool HasControl(int line, int control) {
    snd_mixer_elem_t* e = s_elems[line];
    if (!e || !snd_mixer_selem_has_playback_volume(e)) return false;
    if (control == 0) return true;
    if (control == 1) return HasStereo(e);
    return false;
}

// The left and right volumes on 0..65535.
bool ReadSides(snd_mixer_elem_t* e, double* left, double* right) {
    long min, max, l, r;
    if (snd_mixer_selem_get_playback_volume_range(e, &min, &max) < 0 || max <= min) return false;
    if (snd_mixer_selem_get_playback_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &l) < 0) return false;
    r = l;
    if (HasStereo(e) && snd_mixer_selem_get_playback_volume(e, SND_MIXER_SCHN_FRONT_RIGHT, &r) < 0) return false;
    *left = 65535.0 * (double)(l - min) / (double)(max - min);
    *right = 65535.0 * (double)(r - min) / (double)(max - min);
    return true;
}

bool WriteSide(snd_mixer_elem_t* e, snd_mixer_selem_channel_id_t channel, double v) {
    long min, max;
    if (snd_mixer_selem_get_playback_volume_range(e, &min, &max) < 0 || max <= min) return false;
    long raw = min + std::lround(v / 65535.0 * (double)(max - min));
    return snd_mixer_selem_set_playback_volume(e, channel, raw) >= 0;
}

bool Get(int line, int control, int32_t* value) {
    snd_mixer_elem_t* e = s_elems[line];
    double l, r;
    if (!HasControl(line, control) || !ReadSides(e, &l, &r)) return false;
    if (control == 0) {
        *value = (int32_t)std::lround(l > r ? l : r);
    } else if (l == r) {
        *value = 0;
    } else {
        // The quieter side's share of the louder gives the balance.
        *value = l > r ? -(int32_t)std::lround(32768.0 * (1.0 - r / l)) : (int32_t)std::lround(32767.0 * (1.0 - l / r));
    }
    return true;
}

bool Set(int line, int control, int32_t value) {
    snd_mixer_elem_t* e = s_elems[line];
    if (!HasControl(line, control)) return false;
    if (control == 0) {
        double v = value < 0 ? 0 : value > 65535 ? 65535 : value;
        // One value for all channels, as the system's mixer sets a uniform one.
        return WriteSide(e, SND_MIXER_SCHN_FRONT_LEFT, v) &&
               (!HasStereo(e) || WriteSide(e, SND_MIXER_SCHN_FRONT_RIGHT, v));
    }
    double l, r;
    if (!ReadSides(e, &l, &r)) return false;
    double level = l > r ? l : r;
    double p = value < -32768 ? -32768 : value > 32767 ? 32767 : value;
    double left = p > 0 ? level * (1.0 - p / 32767.0) : level;
    double right = p < 0 ? level * (1.0 + p / 32768.0) : level;
    return WriteSide(e, SND_MIXER_SCHN_FRONT_LEFT, left) && WriteSide(e, SND_MIXER_SCHN_FRONT_RIGHT, right);
}

}  // namespace

const HwMixerBackend kAlsaMixer = {"alsa", Open, Close, StillValid, HasLine, HasControl, Get, Set};
