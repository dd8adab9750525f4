#!/usr/bin/env bash
# Ogg Vorbis through the sound source against oggdec, on the same files in one run:
#   decode cost: whole processes doing the same work, each decoding the file and
#     writing its WAV to /dev/null (ours: bench_ogg_vorbis decode through the
#     source in one-second reads; oggdec -o /dev/null), alternated over ROUNDS
#     rounds: CPU (user + system) and wall medians, and the median of the
#     rounds' CPU ratios ours / oggdec; instructions per second of audio
#     (callgrind) of the same commands on a one-minute file;
#   loop wrap: the move to a loop start 60 s into the piece, and a restart from
#     the first page, cold (on a source just opened) and warm (after a play
#     through), and what the page map costs per minute of audio.
# The piece is music-like (plucked chords, a tone, noise) at a normal bit
# rate, 128 kbit/s (printed).
# Usage: bench/bench_ogg_vorbis.sh BUILD_DIR [SECONDS_OF_AUDIO] [ROUNDS]   (a few minutes)
set -euo pipefail
build=${1:?build folder}
seconds=${2:-180}
rounds=${3:-9}
tool="$build/bench/bench_ogg_vorbis"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Plucked chords over a tone and noise, 44.1 kHz stereo, at 128 kbit/s (managed bit rate).
sox -n -r 44100 -b 16 -c 2 "$tmp/pcm.wav" synth "$seconds" pluck C3 pluck E4 pluck G4 sine 1500 whitenoise \
    remix 1,4,5v0.15 2,3,5v0.15 gain -6 2>/dev/null
oggenc -Q --managed -b 128 -o "$tmp/piece.ogg" "$tmp/pcm.wav"
# A one-minute file for the instruction counts (callgrind runs some 50 times slower).
sox "$tmp/pcm.wav" "$tmp/minute.wav" trim 0 60
oggenc -Q --managed -b 128 -o "$tmp/minute.ogg" "$tmp/minute.wav"
bytes=$(stat -c %s "$tmp/piece.ogg")
echo "file: ${seconds} s, ${bytes} bytes, $(awk -v b="$bytes" -v s="$seconds" 'BEGIN {printf "%.0f", b * 8 / s / 1000}') kbit/s"

# Whole processes, alternated; rusage CPU has microseconds where time(1) shows 10 ms steps.
python3 - "$rounds" "$tool" "$tmp/piece.ogg" <<'PY'
import os, statistics, subprocess, sys, time
rounds, tool, piece = int(sys.argv[1]), sys.argv[2], sys.argv[3]
cmds = [[tool, "decode", piece, "/dev/null"], ["oggdec", "-Q", "-o", "/dev/null", piece]]
cpu, wall = [[], []], [[], []]
for _ in range(rounds):
    for i, cmd in enumerate(cmds):
        start = time.perf_counter()
        child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        if status != 0:
            sys.exit("failed: " + " ".join(cmd))
        wall[i].append(time.perf_counter() - start)
        cpu[i].append(usage.ru_utime + usage.ru_stime)
ratio = statistics.median(a / b for a, b in zip(cpu[0], cpu[1]))
print(f"decode to /dev/null, whole process, {rounds} alternated rounds, medians:")
print(f"  CPU: ours {statistics.median(cpu[0]):.3f} s, oggdec {statistics.median(cpu[1]):.3f} s; "
      f"ratio ours/oggdec (median of the rounds' ratios) {ratio:.3f}")
print(f"  wall, for scale only: ours {statistics.median(wall[0]):.3f} s, oggdec {statistics.median(wall[1]):.3f} s")
PY

instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
ours_ir=$(instructions "$tool" decode "$tmp/minute.ogg" /dev/null)
peer_ir=$(instructions oggdec -Q -o /dev/null "$tmp/minute.ogg")
awk -v a="$ours_ir" -v b="$peer_ir" 'BEGIN {
    printf "instructions per second of audio, decode to /dev/null: ours %.0f, oggdec %.0f; ratio ours/oggdec %.3f\n",
        a / 60, b / 60, a / b }'

"$tool" wrap "$tmp/piece.ogg" 60
