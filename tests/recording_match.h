// Finds a reference mix in a recording of the sound server's output and says
// how faithfully it is there: where it starts (by cross-correlation), whether
// any part went missing or came twice (each 5 ms block of the reference is
// looked for at the lag of the block before it, and within 50 ms around it
// when it is not there), and the level of the recording against the
// reference. Nothing depends on when the recording started.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

struct RecordingMatch {
    bool found = false;   // the reference's start was found in the recording
    long lag = 0;         // recording frame = reference frame + lag (at the start)
    long onsetFrame = 0;  // the reference's first sound, in the recording
    double startCorrelation = 0;
    int lagChanges = 0;  // gaps (lag grew) and repeats (lag shrank)
    double largestLagChangeMs = 0;
    double longestUnmatchedMs = 0;    // the longest run of blocks not found at all
    double longestUnmatchedAtMs = 0;  // where it began, from the reference's first sound
    double levelDb = 0;               // recording against reference, over the matched blocks
    int blocks = 0;
};

namespace recording_match {

constexpr long kBlock = 220;       // 5 ms
constexpr long kSearch = 2205;     // 50 ms either side
constexpr double kMatched = 0.95;  // normalised correlation of a block found

// Stereo music to find in a recording: band-limited noise under a slow swell,
// so that every 5 ms of it is unlike every other and a block can only match
// where it really is.
inline std::vector<int16_t> MatchableMusic(uint32_t frames, uint32_t seed) {
    std::vector<int16_t> pcm(2 * (size_t)frames);
    uint32_t x = seed;
    double l = 0, r = 0;
    for (uint32_t i = 0; i < frames; i++) {
        double swell = 0.6 + 0.4 * std::sin(2 * M_PI * i / 44100.0);
        x = x * 1664525u + 1013904223u;
        l = 0.7 * l + 0.3 * (((int32_t)(x >> 16) - 32768) / 32768.0);
        x = x * 1664525u + 1013904223u;
        r = 0.7 * r + 0.3 * (((int32_t)(x >> 16) - 32768) / 32768.0);
        pcm[2 * i] = (int16_t)(30000 * swell * l);
        pcm[2 * i + 1] = (int16_t)(30000 * swell * r);
    }
    return pcm;
}

inline std::vector<double> Mono(const std::vector<int16_t>& stereo) {
    std::vector<double> m(stereo.size() / 2);
    for (size_t i = 0; i < m.size(); i++) m[i] = (stereo[2 * i] + stereo[2 * i + 1]) * 0.5;
    return m;
}

// Normalised correlation of ref[from, from+n) with rec at from+lag; -1 when
// out of the recording or when either side is silent.
inline double Correlation(const std::vector<double>& ref, const std::vector<double>& rec, long from, long n, long lag) {
    if (from + lag < 0 || from + lag + n > (long)rec.size() || from + n > (long)ref.size()) return -1;
    double xy = 0, xx = 0, yy = 0;
    for (long i = 0; i < n; i++) {
        double x = ref[from + i], y = rec[from + lag + i];
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }
    if (xx <= 0 || yy <= 0) return -1;
    return xy / std::sqrt(xx * yy);
}

inline long FirstLoud(const std::vector<double>& s, double threshold) {
    for (size_t i = 0; i < s.size(); i++)
        if (std::fabs(s[i]) > threshold) return (long)i;
    return -1;
}

}  // namespace recording_match

// ref and rec: interleaved stereo 16-bit at the same rate.
inline RecordingMatch MatchRecording(const std::vector<int16_t>& refStereo, const std::vector<int16_t>& recStereo) {
    using namespace recording_match;
    RecordingMatch m;
    std::vector<double> ref = Mono(refStereo), rec = Mono(recStereo);
    const double loud = 200;  // about -44 dBFS
    long refOnset = FirstLoud(ref, loud), recOnset = FirstLoud(rec, loud);
    if (refOnset < 0 || recOnset < 0) return m;
    long refEnd = (long)ref.size();
    while (refEnd > refOnset && std::fabs(ref[refEnd - 1]) <= loud) refEnd--;

    // The start: the best lag around the onsets' difference, over one second.
    long window = std::min(44100L, refEnd - refOnset);
    long coarse = recOnset - refOnset;
    double best = -1;
    for (long lag = coarse - 4096; lag <= coarse + 4096; lag++) {
        double c = Correlation(ref, rec, refOnset, window, lag);
        if (c > best) best = c, m.lag = lag;
    }
    m.startCorrelation = best;
    if (best < kMatched) return m;
    m.found = true;
    m.onsetFrame = refOnset + m.lag;

    // Block by block to the end of the reference's sound.
    long lag = m.lag, unmatched = 0;
    double refEnergy = 0, recEnergy = 0;
    for (long at = refOnset; at + kBlock <= refEnd; at += kBlock) {
        double energy = 0;
        for (long i = 0; i < kBlock; i++) energy += ref[at + i] * ref[at + i];
        if (energy < kBlock * loud * loud) continue;  // too quiet to place
        m.blocks++;
        double c = Correlation(ref, rec, at, kBlock, lag);
        long found = lag;
        if (c < kMatched) {
            double bestHere = -1;
            for (long l = lag - kSearch; l <= lag + kSearch; l++) {
                double cl = Correlation(ref, rec, at, kBlock, l);
                if (cl > bestHere) bestHere = cl, found = l;
            }
            c = bestHere;
        }
        if (c < kMatched) {
            unmatched++;
            if (unmatched * kBlock * 1000.0 / 44100 > m.longestUnmatchedMs) {
                m.longestUnmatchedMs = unmatched * kBlock * 1000.0 / 44100;
                m.longestUnmatchedAtMs = (at - refOnset - (unmatched - 1) * kBlock) * 1000.0 / 44100;
            }
            continue;
        }
        unmatched = 0;
        if (found != lag) {
            m.lagChanges++;
            m.largestLagChangeMs = std::max(m.largestLagChangeMs, std::labs(found - lag) * 1000.0 / 44100);
            lag = found;
        }
        for (long i = 0; i < kBlock; i++) {
            refEnergy += ref[at + i] * ref[at + i];
            recEnergy += rec[at + lag + i] * rec[at + lag + i];
        }
    }
    if (refEnergy > 0 && recEnergy > 0) m.levelDb = 10 * std::log10(recEnergy / refEnergy);
    return m;
}
