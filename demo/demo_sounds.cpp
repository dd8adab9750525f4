// demo_sounds: synthesises the demo session's music and effects as 44100 Hz
// 16-bit PCM WAV files into a folder. Deterministic: the same files on every
// run. scripts/demo then turns some of them into the engine's other kinds.
//
//   town.wav     music, C major, 100 bpm: 2-bar intro, then a 4-bar loop
//   night.wav    music, A minor, 84 bpm: a 4-bar loop
//   fanfare.wav  a closing jingle
//   chime.wav    plain effect (stereo); bird, step, brook, bell: mono, for 3D
//   coin.wav     plain effect, to be enciphered
//
// Build (from the top folder): g++ -O2 -std=c++20 -I. demo/demo_sounds.cpp
// common/riff_wav.cpp -o demo_sounds; run: demo_sounds DIR
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "common/riff_wav.h"

namespace {

// Every generator turns seconds into frames at this rate, and WriteWav puts it in each header.
constexpr int kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

// Generators add into both buffers, so sounds mix by summing.
struct Track {
    std::vector<float> l, r;
    explicit Track(size_t frames) : l(frames), r(frames) {}
    size_t frames() const { return l.size(); }
};

// A fixed seed makes every run write the same files, but the state is shared: each track's noise
// depends on how many values earlier tracks drew, so changing which generators run in main, or
// their order, changes later files.
uint32_t s_noise = 22222;
double Noise() {
    s_noise = s_noise * 1664525u + 1013904223u;
    // Takes the top 24 bits of the state and centres them, giving values in [-1, 1): a state of 0
    // gives (0 - 2^23) / 2^23 = -1.
    return ((int32_t)(s_noise >> 8) - (1 << 23)) / (double)(1 << 23);
}

// Equal-tempered pitch from a MIDI note number: 69 gives 440 Hz, and 81, an octave up, gives 880
// Hz.
double Midi(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// Equal-power pan, -1 left .. 1 right.
void Put(Track& t, size_t i, double v, double pan) {
    // Frames past the track's end are dropped, so a sound that runs on beyond it is cut off.
    if (i >= t.frames()) return;
    // Maps pan onto an angle from 0 to π/2: -1 gives cos 1 and sin 0 (left only), and 0 gives
    // 0.707 on each side, so the summed power stays the same.
    double a = (pan + 1) * kPi / 4;
    t.l[i] += (float)(v * std::cos(a));
    t.r[i] += (float)(v * std::sin(a));
}

// Plucked string (Karplus-Strong): a noise burst in a delay line that a
// two-tap average slowly darkens.
void Pluck(Track& t, double at, double seconds, int note, double gain, double pan) {
    size_t start = (size_t)(at * kRate), n = (size_t)(seconds * kRate);
    // The delay line is one period long, which sets the pitch: note 69 at 440 Hz gives
    // lround(100.2) = 100 frames.
    size_t period = (size_t)std::lround(kRate / Midi(note));
    std::vector<double> line(period);
    for (double& x : line) x = Noise();
    double prev = 0;
    for (size_t i = 0; i < n; i++) {
        size_t k = i % period;
        double out = line[k];
        // Averaging each sample with the one before damps the high partials first, and 0.996 takes
        // a little energy from every pass.
        line[k] = 0.996 * 0.5 * (out + prev);
        prev = out;
        // A linear fade over the last 2000 frames avoids a click where the note is cut.
        double release = i + 2000 > n ? (n - i) / 2000.0 : 1;
        Put(t, start + i, gain * out * release, pan);
    }
}

// Two-operator FM: ratio 1 gives an electric piano, a non-integer ratio a bell.
void Fm(Track& t, double at, double seconds, double freq, double ratio, double index, double decay, double gain,
        double pan) {
    size_t start = (size_t)(at * kRate), n = (size_t)(seconds * kRate);
    for (size_t i = 0; i < n; i++) {
        double s = (double)i / kRate;
        // A 4 ms attack, an exponential decay at the given rate and a 1500-frame release at the
        // end.
        double env = std::exp(-decay * s) * std::min(1.0, s / 0.004) * std::min(1.0, (n - i) / 1500.0);
        // The modulation depth decays too, so the tone starts bright and mellows. With index 0 the
        // output is a plain sine, which Chime and Bell use to add up partials.
        double mod = index * std::exp(-2.5 * s) * std::sin(2 * kPi * freq * ratio * s);
        Put(t, start + i, gain * env * std::sin(2 * kPi * freq * s + mod), pan);
    }
}

// A soft pad: detuned band-limited saws with slow attack and release.
void Pad(Track& t, double at, double seconds, const std::vector<int>& notes, double gain) {
    size_t start = (size_t)(at * kRate), n = (size_t)(seconds * kRate);
    // Three voices per note, slightly detuned and spread left, centre and right, beat against each
    // other and widen the sound.
    const double detune[3] = {-0.004, 0.0, 0.005};
    const double pans[3] = {-0.6, 0.0, 0.6};
    for (int note : notes) {
        double f = Midi(note);
        for (int v = 0; v < 3; v++) {
            double fv = f * (1 + detune[v]);
            for (size_t i = 0; i < n; i++) {
                double s = (double)i / kRate;
                double env = std::min(1.0, s / 0.35) * std::min(1.0, (n - i) / (0.5 * kRate));
                double x = 0;
                // The harmonics are weighted 1/(0.7h²+0.3): 1 for the fundamental, about 0.32 for
                // the second and 0.04 for the sixth. The voice index v also offsets each voice's
                // phase.
                for (int h = 1; h <= 6; h++) x += std::sin(2 * kPi * fv * h * s + v) / (h * h * 0.7 + 0.3);
                // Dividing by the note count keeps a four-note chord no louder than a single note.
                Put(t, start + i, gain * env * x / notes.size(), pans[v]);
            }
        }
    }
}

void Bass(Track& t, double at, double seconds, int note, double gain) {
    size_t start = (size_t)(at * kRate), n = (size_t)(seconds * kRate);
    double f = Midi(note);
    for (size_t i = 0; i < n; i++) {
        double s = (double)i / kRate;
        double env = std::exp(-1.8 * s) * std::min(1.0, s / 0.006) * std::min(1.0, (n - i) / 800.0);
        double x = std::sin(2 * kPi * f * s) + 0.3 * std::sin(4 * kPi * f * s) + 0.1 * std::sin(6 * kPi * f * s);
        Put(t, start + i, gain * env * x, 0);
    }
}

void Kick(Track& t, double at, double gain) {
    size_t start = (size_t)(at * kRate), n = (size_t)(0.35 * kRate);
    double phase = 0;
    for (size_t i = 0; i < n; i++) {
        double s = (double)i / kRate;
        // The pitch falls from 135 Hz toward 45 Hz. The phase is accumulated frame by frame
        // because sin(2πft) with a changing f would jump.
        phase += 2 * kPi * (45 + 90 * std::exp(-30 * s)) / kRate;
        Put(t, start + i, gain * std::exp(-9 * s) * std::sin(phase), 0);
    }
}

void Hat(Track& t, double at, double gain, double pan, double decay = 45) {
    // The length is where the envelope reaches e^-6, about 0.25 %, capped at 1.5 s. Decay 45 gives
    // 0.13 s, 8 gives 0.75 s, and 2.5 would give 2.4 s, so it is cut to 1.5 s.
    size_t start = (size_t)(at * kRate), n = (size_t)(std::min(1.5, 6.0 / decay) * kRate);
    double prev = 0;
    for (size_t i = 0; i < n; i++) {
        double x = Noise();
        double hp = x - prev;  // keeps the hiss, loses the rumble
        prev = x;
        Put(t, start + i, gain * std::exp(-decay * i / (double)kRate) * hp, pan);
    }
}

// A small room: four feedback combs and two all-passes per side.
void Reverb(Track& t, double wet) {
    // Each side has its own delay lengths, so the left and right tails differ.
    const int combs[2][4] = {{1557, 1617, 1491, 1422}, {1580, 1640, 1514, 1445}};
    const int passes[2][2] = {{225, 556}, {248, 579}};
    for (int side = 0; side < 2; side++) {
        std::vector<float>& x = side ? t.r : t.l;
        std::vector<float> out(x.size());
        for (int c = 0; c < 4; c++) {
            std::vector<float> line(combs[side][c]);
            float damp = 0;
            for (size_t i = 0; i < x.size(); i++) {
                size_t k = i % line.size();
                float y = line[k];
                // A one-pole low-pass inside the feedback darkens each repeat, and the 0.8
                // feedback sets how long the room rings.
                damp = 0.7f * y + 0.3f * damp;
                line[k] = x[i] + 0.8f * damp;
                out[i] += y * 0.25f;
            }
        }
        // The all-passes run in series on the summed combs.
        for (int p = 0; p < 2; p++) {
            std::vector<float> line(passes[side][p]);
            for (size_t i = 0; i < out.size(); i++) {
                size_t k = i % line.size();
                float b = line[k];
                float y = -out[i] + b;
                line[k] = out[i] + 0.5f * b;
                out[i] = y;
            }
        }
        // The wet signal is added to the dry one. The tail cannot run past the buffer's end, which
        // is why the music tracks are made longer than their loops.
        for (size_t i = 0; i < x.size(); i++) x[i] += (float)wet * out[i];
    }
}

// Folds what rang on past the loop's end into its start, so the loop joins
// without a click, and cuts the track to length frames.
void WrapTail(Track& t, size_t loopStart, size_t length) {
    // Frame length + j is added onto loopStart + j. The fold stops at the track's end, or where
    // the target would reach length itself.
    for (size_t i = length; i < t.frames(); i++) {
        size_t to = loopStart + (i - length);
        if (to >= length) break;
        t.l[to] += t.l[i];
        t.r[to] += t.r[i];
    }
    t.l.resize(length);
    t.r.resize(length);
}

bool WriteWav(const std::string& path, const Track& t, int channels, double peak) {
    // Starting above zero keeps a silent track from dividing by zero.
    double most = 1e-9;
    for (size_t i = 0; i < t.frames(); i++)
        most = std::max({most, (double)std::fabs(t.l[i]), (double)std::fabs(t.r[i])});
    // Scales the loudest sample of either side to peak times full scale: peak 0.6 puts it at about
    // 19660.
    double scale = peak * 32767 / most;
    std::vector<int16_t> pcm;
    for (size_t i = 0; i < t.frames(); i++) {
        if (channels == 1) {
            // A centred sound carries 0.707 of its level on each side, so the mean of the two
            // times √2 gives the full level back.
            pcm.push_back((int16_t)std::lround(scale * 0.5 * (t.l[i] + t.r[i]) * std::sqrt(2.0)));
        } else {
            pcm.push_back((int16_t)std::lround(scale * t.l[i]));
            pcm.push_back((int16_t)std::lround(scale * t.r[i]));
        }
    }
    uint32_t data = (uint32_t)(pcm.size() * 2);
    WavHeader h = WavHeader_Make((uint16_t)channels, kRate, 16, data);
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    // A short write of the header or the data, or a failed close, makes the result false.
    bool ok = fwrite(&h, 1, kWavHeaderBytes, f) == kWavHeaderBytes && fwrite(pcm.data(), 1, data, f) == data;
    return (fclose(f) == 0) && ok;
}

// A chord as MIDI notes: root and the intervals above it.
std::vector<int> Chord(int root, std::vector<int> intervals) {
    std::vector<int> notes;
    for (int i : intervals) notes.push_back(root + i);
    return notes;
}

// The note is a MIDI number, beat is its start counted from the melody's first beat, and beats is
// its length.
struct MelodyNote {
    int note;
    double beat, beats;
};

// C major, 100 bpm. Bars 0-1 are the intro (Fmaj7, G), bars 2-5 the loop
// (C, Am, F, G) with the melody, bass and drums.
Track Town(size_t* loopStartFrame) {
    const double beat = 0.6;
    const size_t barFrames = (size_t)(4 * beat * kRate);  // 105840
    // Two bars beyond the six that are played leave room for what rings past the last bar, which
    // WrapTail then folds back.
    Track t(8 * barFrames);
    struct Bar {
        int root;
        std::vector<int> chord;
    } bars[6] = {{53, {0, 4, 7, 11}}, {55, {0, 4, 7, 10}}, {48, {0, 4, 7, 12}},
                 {57, {0, 3, 7, 12}}, {53, {0, 4, 7, 12}}, {55, {0, 4, 7, 10}}};
    const int arpeggio[8] = {0, 2, 1, 3, 2, 1, 3, 2};
    for (int b = 0; b < 6; b++) {
        double at = b * 4 * beat;
        std::vector<int> chord = Chord(bars[b].root, bars[b].chord);
        // Each pad lasts 0.4 s into the next bar, so the chords overlap instead of leaving a gap.
        Pad(t, at, 4 * beat + 0.4, chord, 0.10);
        for (int e = 0; e < 8; e++)
            Pluck(t, at + e * beat / 2, 1.2, chord[arpeggio[e]] + 12, e % 2 ? 0.16 : 0.22, e % 2 ? 0.45 : -0.35);
        if (b >= 2) {
            // Drops the root two octaves, or one when it is below 52: 48 becomes 36, and 57
            // becomes 33.
            int root = bars[b].root - 24 + (bars[b].root < 52 ? 12 : 0);
            // The pattern is the root on beat one, the root again half a beat after beat two, and
            // the fifth (+7) from the middle of beat three.
            Bass(t, at, 1.4 * beat, root, 0.45);
            Bass(t, at + 1.5 * beat, 0.5 * beat, root, 0.3);
            Bass(t, at + 2.5 * beat, 1.4 * beat, root + 7, 0.35);
            Kick(t, at, 0.55);
            Kick(t, at + 2 * beat, 0.45);
            for (int e = 0; e < 8; e++) Hat(t, at + e * beat / 2, e % 2 ? 0.05 : 0.03, 0.3);
        }
    }
    const MelodyNote melody[] = {
        {76, 0, 1}, {79, 1, 1}, {84, 2, 1.5}, {83, 3.5, 0.5}, {81, 4, 1.5},  {79, 5.5, 0.5},  {76, 6, 1},  {72, 7, 1},
        {77, 8, 1}, {81, 9, 1}, {84, 10, 1},  {81, 11, 1},    {83, 12, 1.5}, {81, 13.5, 0.5}, {79, 14, 1}, {74, 15, 1}};
    for (const MelodyNote& m : melody)
        Fm(t, (8 + m.beat) * beat, m.beats * beat + 0.5, Midi(m.note), 1.0, 1.6, 2.2, 0.28, 0.1);
    Reverb(t, 0.25);
    *loopStartFrame = 2 * barFrames;
    WrapTail(t, 2 * barFrames, 6 * barFrames);
    return t;
}

// A minor, 84 bpm, one 4-bar loop (Am, F, C, E): pad, slow arpeggio, bells.
Track Night() {
    const double beat = 60.0 / 84;
    const size_t barFrames = (size_t)std::lround(4 * beat * kRate);  // 126000
    Track t(6 * barFrames);
    struct Bar {
        int root;
        std::vector<int> chord;
    } bars[4] = {{57, {0, 3, 7, 12}}, {53, {0, 4, 7, 12}}, {48, {0, 4, 7, 12}}, {52, {0, 4, 7, 11}}};
    const int arpeggio[8] = {0, 1, 2, 3, 2, 1, 2, 1};
    for (int b = 0; b < 4; b++) {
        double at = b * 4 * beat;
        std::vector<int> chord = Chord(bars[b].root, bars[b].chord);
        Pad(t, at, 4 * beat + 0.5, chord, 0.13);
        for (int e = 0; e < 8; e++) Pluck(t, at + e * beat / 2, 1.6, chord[arpeggio[e]], 0.15, e % 2 ? 0.5 : -0.5);
        // One long bass note per bar, dropped the same way as in Town.
        Bass(t, at, 3.8 * beat, bars[b].root - 24 + (bars[b].root < 52 ? 12 : 0), 0.35);
        Hat(t, at + 2 * beat, 0.02, -0.2, 8);  // a soft brush on the back beat
    }
    const MelodyNote melody[] = {{81, 0, 2},   {84, 2, 1},     {83, 3, 1},  {81, 4, 1},  {77, 5, 1},  {76, 6, 2},
                                 {79, 8, 1.5}, {76, 9.5, 0.5}, {72, 10, 2}, {71, 12, 1}, {76, 13, 1}, {80, 14, 2}};
    for (const MelodyNote& m : melody)
        Fm(t, m.beat * beat, m.beats * beat + 1.2, Midi(m.note), 3.5, 1.2, 1.4, 0.22, -0.15);
    Reverb(t, 0.4);
    // The loop is the whole piece, so the two bars of tail fold onto its first bars.
    WrapTail(t, 0, 4 * barFrames);
    return t;
}

// Rising triplets into a held C major chord with a cymbal.
Track Fanfare() {
    // The fanfare plays once, so nothing is wrapped. Four seconds leaves room for the held chord
    // and the reverb.
    Track t((size_t)(4.0 * kRate));
    const int notes[] = {67, 72, 76, 79};
    for (int i = 0; i < 4; i++) {
        double at = i * 0.14;
        // The notes come 0.14 s apart and pan -0.3, -0.1, 0.1 and 0.3, moving from left to right.
        Fm(t, at, 0.5, Midi(notes[i]), 1.0, 2.5, 4.0, 0.35, (i - 1.5) * 0.2);
        Pluck(t, at, 0.5, notes[i] - 12, 0.2, 0);
    }
    // 0.56 s is four steps of 0.14 s, one step after the last rising note.
    Pad(t, 0.56, 2.6, {60, 64, 67, 72, 76}, 0.22);
    Fm(t, 0.56, 2.8, Midi(84), 1.0, 2.0, 1.2, 0.3, 0.2);
    Bass(t, 0.56, 2.0, 36, 0.5);
    Kick(t, 0.56, 0.6);
    Hat(t, 0.56, 0.12, 0, 2.5);
    Reverb(t, 0.3);
    return t;
}

Track Chime() {
    Track t((size_t)(1.8 * kRate));
    // Each pair is a frequency ratio and a relative level.
    const double partials[4][2] = {{1.0, 1.0}, {2.76, 0.5}, {5.40, 0.25}, {8.93, 0.12}};
    for (int n = 0; n < 2; n++)
        for (const auto& p : partials)
            Fm(t, n * 0.12, 1.6, (n ? 1318.5 : 987.8) * p[0], 1.0, 0.0, 3.0 + p[0], 0.3 * p[1], n ? 0.4 : -0.4);
    return t;
}

Track Coin() {
    Track t((size_t)(0.5 * kRate));
    // Each row holds a start and end in seconds and a frequency: a short tone, then a longer one.
    const double tones[2][3] = {{0.0, 0.08, 987.8}, {0.08, 0.42, 1318.5}};
    for (const auto& tone : tones) {
        size_t start = (size_t)(tone[0] * kRate), n = (size_t)((tone[1] - tone[0]) * kRate);
        for (size_t i = 0; i < n; i++) {
            double s = (double)i / kRate;
            // The first two terms of a square wave's series, the fundamental plus the third
            // harmonic at a third.
            double square = std::sin(2 * kPi * tone[2] * s) + std::sin(6 * kPi * tone[2] * s) / 3;
            Put(t, start + i, 0.3 * square * std::exp(-6 * s) * std::min(1.0, (n - i) / 300.0), 0);
        }
    }
    return t;
}

Track Bird() {
    Track t((size_t)(0.7 * kRate));
    for (int c = 0; c < 3; c++) {
        size_t start = (size_t)((c * 0.2) * kRate), n = (size_t)(0.12 * kRate);
        double phase = 0;
        for (size_t i = 0; i < n; i++) {
            double s = (double)i / kRate;
            // Sweeps from 2800 Hz to 4500 Hz over a chirp with a 250 Hz wobble at 60 Hz. The phase
            // is accumulated for the same reason as in Kick.
            double f = 2800 + 1700 * s / 0.12 + 250 * std::sin(2 * kPi * 60 * s);
            phase += 2 * kPi * f / kRate;
            // A half-sine envelope makes each chirp swell in and out without a click.
            Put(t, start + i, 0.5 * std::sin(kPi * s / 0.12) * std::sin(phase), 0);
        }
    }
    return t;
}

Track Step() {
    Track t((size_t)(0.25 * kRate));
    // The 0.35 s kick is cut to the 0.25 s track by Put.
    Kick(t, 0, 0.5);
    double low = 0;
    for (size_t i = 0; i < t.frames(); i++) {
        low += 0.25 * (Noise() - low);
        Put(t, i, 0.8 * low * std::exp(-25.0 * i / kRate), 0);
    }
    return t;
}

// Running water: band-limited noise with bubbling swells; 3 s that loop.
Track Brook() {
    const size_t n = 3 * kRate, fade = kRate / 4;
    Track t(n + fade);
    double a = 0, b = 0;
    for (size_t i = 0; i < t.frames(); i++) {
        double x = Noise();
        // Two one-pole low-passes, one fast and one slow, follow the same noise; their difference
        // a - b keeps a middle band.
        a += 0.3 * (x - a);
        b += 0.02 * (x - b);
        double s = (double)i / kRate;
        // The product of two slow sines makes the swell wander between 0.2 and 1.0.
        double swell = 0.6 + 0.4 * std::sin(2 * kPi * 1.3 * s) * std::sin(2 * kPi * 0.7 * s + 1);
        Put(t, i, (a - b) * swell, 0);
    }
    // Cross-fade the extra quarter second into the start.
    for (size_t i = 0; i < fade; i++) {
        // At i = 0 the frame is wholly frame n, which follows frame n-1 directly, so looping back
        // has no jump. By i = fade, the track's own start has taken over.
        double w = (double)i / fade;
        t.l[i] = (float)(t.l[i] * w + t.l[n + i] * (1 - w));
        t.r[i] = (float)(t.r[i] * w + t.r[n + i] * (1 - w));
    }
    t.l.resize(n);
    t.r.resize(n);
    return t;
}

Track Bell() {
    Track t((size_t)(3.0 * kRate));
    const double partials[5][2] = {{0.5, 0.6}, {1.0, 1.0}, {1.19, 0.5}, {2.0, 0.4}, {2.74, 0.2}};
    // The partials are ratios of 392 Hz, each decaying at 1.2 plus its ratio.
    for (const auto& p : partials) Fm(t, 0, 2.9, 392.0 * p[0], 1.0, 0.0, 1.2 + p[0], 0.3 * p[1], 0);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    // Returns 2 for a usage error and 1 for a write failure.
    if (argc != 2) {
        fprintf(stderr, "usage: demo_sounds DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    size_t loopStart = 0;
    // Town is made first so that its loop start is known for the closing message.
    Track town = Town(&loopStart);
    struct Out {
        const char* name;
        Track track;
        int channels;
        double peak;
    } outs[] = {
        {"town.wav", town, 2, 0.6},     {"night.wav", Night(), 2, 0.6}, {"fanfare.wav", Fanfare(), 2, 0.75},
        {"chime.wav", Chime(), 2, 0.5}, {"coin.wav", Coin(), 1, 0.25},  {"bird.wav", Bird(), 1, 0.4},
        {"step.wav", Step(), 1, 0.3},   {"brook.wav", Brook(), 1, 0.4}, {"bell.wav", Bell(), 1, 0.7},
    };
    // Stops at the first file that cannot be written; files already written stay.
    for (const Out& o : outs) {
        if (!WriteWav(dir + "/" + o.name, o.track, o.channels, o.peak)) {
            fprintf(stderr, "demo_sounds: cannot write %s/%s\n", dir.c_str(), o.name);
            return 1;
        }
    }
    printf("demo_sounds: town.wav loops from frame %zu\n", loopStart);
    return 0;
}
