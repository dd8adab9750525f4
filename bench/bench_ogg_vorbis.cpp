// Ogg Vorbis through the sound source, two measures (bench/bench_ogg_vorbis.sh
// makes the files and runs the peers):
//
//   bench_ogg_vorbis decode FILE [PASSES]
//       decodes the whole file through a source in one-second reads, as the
//       BGM refill reads it; prints the best wall time of the passes. Run
//       under callgrind with PASSES 1 for instructions.
//   bench_ogg_vorbis wrap FILE LOOP_SECONDS
//       plays the file through once (as a BGM slot does before its first loop
//       wrap), then wraps to the loop start: the move and the first read
//       there, and the whole one-second refill that holds the wrap. Checks
//       that it reads the bytes of the straight decode and prints what the
//       page map and the remembered restart points cost in memory.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "decoders/ogg_vorbis_stream.h"
#include "platform/clock.h"
#include "sources/sound_source.h"

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Opens name as the engine does; 0 on failure.
int OpenSource(SoundSource& s, const char* name, WavHeader* header) {
    s = SoundSource{};
    if (!s.Open(name)) return 0;
    s.Seek(0);
    return s.Read(header, kWavHeaderBytes) == kWavHeaderBytes ? 1 : 0;
}

int Decode(const char* name, int passes) {
    double best = 1e9;
    uint64_t bytes = 0;
    std::vector<uint8_t> piece(176400);
    for (int p = 0; p < passes; p++) {
        SoundSource s;
        WavHeader h;
        double t0 = Now();
        if (!OpenSource(s, name, &h)) {
            fprintf(stderr, "bench_ogg_vorbis: %s: cannot open\n", name);
            return 1;
        }
        s.Seek(kWavHeaderBytes);
        bytes = 0;
        for (;;) {
            uint32_t delivered = s.Read(piece.data(), (uint32_t)piece.size());
            bytes += delivered;
            if (delivered < piece.size()) break;
        }
        s.Close();
        best = std::min(best, Now() - t0);
    }
    printf("decode: %llu PCM bytes, best of %d passes %.4f s\n", (unsigned long long)bytes, passes, best);
    return 0;
}

int Wrap(const char* name, double loopSeconds) {
    const uint32_t refill = 176400;
    std::vector<uint8_t> straight;
    std::vector<uint8_t> piece(refill);
    SoundSource s;
    WavHeader h;
    if (!OpenSource(s, name, &h)) {
        fprintf(stderr, "bench_ogg_vorbis: %s: cannot open\n", name);
        return 1;
    }
    s.Seek(kWavHeaderBytes);
    for (;;) {
        uint32_t delivered = s.Read(piece.data(), refill);
        straight.insert(straight.end(), piece.begin(), piece.begin() + delivered);
        if (delivered < refill) break;
    }
    OggVorbisStream* stream = (OggVorbisStream*)s.state;
    const uint32_t loopStart = (uint32_t)(loopSeconds * h.samplesPerSec) * h.blockAlign + kWavHeaderBytes;
    if (loopStart + refill > kWavHeaderBytes + straight.size()) {
        fprintf(stderr, "bench_ogg_vorbis: the loop start lies too near the end\n");
        return 1;
    }
    const double minutes = straight.size() / (double)h.bytesPerSec / 60;
    printf("piece: %.1f s of %u Hz, %u channels; loop start %.1f s\n", minutes * 60, h.samplesPerSec, h.channels,
           loopSeconds);
    printf("moves %s; page map %d pages, with the restart points' room %.0f bytes per minute of audio\n",
           stream->granuleMoves ? "planned on granule positions" : "from remembered page boundaries", stream->map.count,
           stream->map.count * (sizeof(OggPageEntry) + sizeof(OggRestartPoint)) / minutes);
    int failures = 0;
    double bestFirst = 1e9, bestRefill = 1e9;
    for (int rep = 0; rep < 5; rep++) {
        // Move away, as the end of the piece is, before each wrap.
        s.Seek(kWavHeaderBytes + (uint32_t)straight.size() - 4096);
        s.Read(piece.data(), 4096);
        double t0 = Now();
        s.Seek(loopStart);
        s.Read(piece.data(), 4096);
        double t1 = Now();
        s.Read(piece.data() + 4096, refill - 4096);
        double t2 = Now();
        bestFirst = std::min(bestFirst, t1 - t0);
        bestRefill = std::min(bestRefill, t2 - t0);
        if (memcmp(piece.data(), straight.data() + (loopStart - kWavHeaderBytes), refill) != 0) failures++;
    }
    printf("wrap: move and first 4096 bytes %.3f ms, whole refill %.3f ms (best of 5)\n", bestFirst * 1000,
           bestRefill * 1000);
    // One refill without a wrap, for scale.
    double t0 = Now();
    s.Seek(loopStart);
    s.Read(piece.data(), refill);
    printf("refill of one second without a wrap: %.3f ms\n", (Now() - t0) * 1000);
    printf("bytes after the wrap %s the straight decode's\n", failures ? "DIFFER FROM" : "equal");
    s.Close();
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    Clock_UseVirtual(0);
    if (argc >= 3 && !strcmp(argv[1], "decode")) return Decode(argv[2], argc > 3 ? atoi(argv[3]) : 3);
    if (argc >= 4 && !strcmp(argv[1], "wrap")) return Wrap(argv[2], atof(argv[3]));
    fprintf(stderr, "usage: bench_ogg_vorbis decode FILE [PASSES] | wrap FILE LOOP_SECONDS\n");
    return 2;
}
