// Ogg Vorbis through the sound source, two measures (bench/bench_ogg_vorbis.sh
// makes the files and runs the peers):
//
//   bench_ogg_vorbis decode FILE [OUT]
//       opens FILE as the engine does and decodes it whole through the source
//       in one-second reads, as the BGM refill reads it, writing the
//       canonical stream (header and PCM) to OUT when given ("-": standard
//       output), as oggdec writes its file. One pass per process: the script
//       times whole processes, ours and oggdec's alike.
//   bench_ogg_vorbis wrap FILE LOOP_SECONDS [REPEATS]
//       the move to a loop start and the one-second refill that holds it,
//       for the loop start at LOOP_SECONDS and for a loop to the piece's
//       first sample (a restart from the first page): cold, on a source
//       just opened (its open timed apart), and warm, after the piece was
//       played through once as a BGM slot does before its first wrap.
//       Thread CPU, medians over REPEATS (default 9). Checks that every read gives the
//       bytes of the straight decode and prints what the page map and the
//       remembered restart points cost in memory.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "decoders/ogg_vorbis_stream.h"
#include "platform/clock.h"
#include "sources/sound_source.h"

namespace {

// Thread CPU: on a shared machine wall time measures the others' load.
double Now() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Opens name as the engine does; 0 on failure.
int OpenSource(SoundSource& s, const char* name, WavHeader* header) {
    s = SoundSource{};
    if (!s.Open(name)) return 0;
    s.Seek(0);
    return s.Read(header, kWavHeaderBytes) == kWavHeaderBytes ? 1 : 0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int Decode(const char* name, const char* outName) {
    FILE* out = nullptr;
    if (outName) {
        out = strcmp(outName, "-") ? fopen(outName, "wb") : stdout;
        if (!out) {
            fprintf(stderr, "bench_ogg_vorbis: %s: cannot write\n", outName);
            return 1;
        }
    }
    SoundSource s;
    WavHeader h;
    if (!OpenSource(s, name, &h)) {
        fprintf(stderr, "bench_ogg_vorbis: %s: cannot open\n", name);
        return 1;
    }
    if (out) fwrite(&h, 1, kWavHeaderBytes, out);
    s.Seek(kWavHeaderBytes);
    uint64_t bytes = 0;
    std::vector<uint8_t> piece(176400);
    for (;;) {
        uint32_t delivered = s.Read(piece.data(), (uint32_t)piece.size());
        if (out) fwrite(piece.data(), 1, delivered, out);
        bytes += delivered;
        if (delivered < piece.size()) break;
    }
    s.Close();
    if (out && (fflush(out) != 0 || (out != stdout && fclose(out) != 0))) {
        fprintf(stderr, "bench_ogg_vorbis: %s: write error\n", outName);
        return 1;
    }
    fprintf(stderr, "decode: %llu PCM bytes\n", (unsigned long long)bytes);
    return 0;
}

// The straight decode of a whole source, from a source of its own.
bool Straight(const char* name, std::vector<uint8_t>* pcm, WavHeader* h) {
    SoundSource s;
    if (!OpenSource(s, name, h)) return false;
    s.Seek(kWavHeaderBytes);
    std::vector<uint8_t> piece(176400);
    for (;;) {
        uint32_t delivered = s.Read(piece.data(), (uint32_t)piece.size());
        pcm->insert(pcm->end(), piece.begin(), piece.begin() + delivered);
        if (delivered < piece.size()) break;
    }
    s.Close();
    return true;
}

// Times one move to `target` (a stream position) and its refill: the move
// and the first 4096 bytes, then the whole refill. Counts a failure when
// the bytes differ from the straight decode's.
void TimeMove(SoundSource& s, uint32_t target, const std::vector<uint8_t>& straight, std::vector<double>* first,
              std::vector<double>* whole, int* failures) {
    const uint32_t refill = 176400;
    std::vector<uint8_t> piece(refill);
    double t0 = Now();
    s.Seek(target);
    s.Read(piece.data(), 4096);
    double t1 = Now();
    s.Read(piece.data() + 4096, refill - 4096);
    double t2 = Now();
    first->push_back(t1 - t0);
    whole->push_back(t2 - t0);
    if (memcmp(piece.data(), straight.data() + (target - kWavHeaderBytes), refill) != 0) (*failures)++;
}

int Wrap(const char* name, double loopSeconds, int repeats) {
    const uint32_t refill = 176400;
    std::vector<uint8_t> straight;
    WavHeader h;
    if (!Straight(name, &straight, &h)) {
        fprintf(stderr, "bench_ogg_vorbis: %s: cannot open\n", name);
        return 1;
    }
    const uint32_t loopStart = (uint32_t)(loopSeconds * h.samplesPerSec) * h.blockAlign + kWavHeaderBytes;
    if (loopStart + refill > kWavHeaderBytes + straight.size()) {
        fprintf(stderr, "bench_ogg_vorbis: the loop start lies too near the end\n");
        return 1;
    }
    const double minutes = straight.size() / (double)h.bytesPerSec / 60;
    printf("piece: %.1f s of %u Hz, %u channels; loop start %.1f s; medians of %d\n", minutes * 60, h.samplesPerSec,
           h.channels, loopSeconds, repeats);
    const uint32_t targets[2] = {loopStart, kWavHeaderBytes};
    const char* labels[2] = {"to the loop start", "restart from the first page"};
    int failures = 0;
    std::vector<double> open;
    std::vector<double> first[2][2], whole[2][2];  // [cold, warm][target]
    for (int rep = 0; rep < repeats; rep++)
        for (int t = 0; t < 2; t++) {
            // Cold: the move right after the open, as a start at a position is.
            SoundSource s;
            WavHeader opened;
            double t0 = Now();
            if (!OpenSource(s, name, &opened)) return 1;
            open.push_back(Now() - t0);
            TimeMove(s, targets[t], straight, &first[0][t], &whole[0][t], &failures);
            // Warm: played through once, then wrapped from near the end.
            s.Seek(kWavHeaderBytes);
            std::vector<uint8_t> piece(refill);
            while (s.Read(piece.data(), refill) == refill) {
            }
            s.Seek(kWavHeaderBytes + (uint32_t)straight.size() - 4096);
            s.Read(piece.data(), 4096);
            TimeMove(s, targets[t], straight, &first[1][t], &whole[1][t], &failures);
            if (rep == 0 && t == 0) {
                OggVorbisStream* stream = (OggVorbisStream*)s.state;
                printf("moves %s; page map %d pages, with the restart points' room %.0f bytes per minute of audio\n",
                       stream->granuleMoves ? "planned on granule positions" : "from remembered page boundaries",
                       stream->map.count,
                       stream->map.count * (sizeof(OggPageEntry) + sizeof(OggRestartPoint)) / minutes);
            }
            s.Close();
        }
    printf("open (whole file loaded, page map read): %.3f ms\n", Median(open) * 1000);
    for (int t = 0; t < 2; t++)
        for (int warm = 0; warm < 2; warm++)
            printf("wrap %s, %s: move and first 4096 bytes %.3f ms, whole refill %.3f ms\n", labels[t],
                   warm ? "warm" : "cold", Median(first[warm][t]) * 1000, Median(whole[warm][t]) * 1000);
    // One refill without a move, for scale.
    SoundSource s;
    WavHeader opened;
    if (!OpenSource(s, name, &opened)) return 1;
    s.Seek(loopStart);
    std::vector<uint8_t> piece(refill);
    s.Read(piece.data(), 4096);
    std::vector<double> plain;
    for (int rep = 0; rep < repeats; rep++) {
        double t0 = Now();
        if (s.Read(piece.data(), refill) < refill) break;
        plain.push_back(Now() - t0);
    }
    s.Close();
    if (!plain.empty()) printf("refill of one second without a move: %.3f ms\n", Median(plain) * 1000);
    printf("bytes after every move %s the straight decode's\n", failures ? "DIFFER FROM" : "equal");
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    Clock_UseVirtual(0);
    if (argc >= 3 && argc <= 4 && !strcmp(argv[1], "decode")) return Decode(argv[2], argc > 3 ? argv[3] : nullptr);
    if (argc >= 4 && !strcmp(argv[1], "wrap")) {
        int repeats = argc > 4 ? atoi(argv[4]) : 9;
        return Wrap(argv[2], atof(argv[3]), repeats < 1 ? 1 : repeats);
    }
    fprintf(stderr, "usage: bench_ogg_vorbis decode FILE [OUT] | wrap FILE LOOP_SECONDS [REPEATS]\n");
    return 2;
}
