#!/usr/bin/env bash
# Ogg Vorbis through the sound source against oggdec, on the same files in one run:
#   decode cost: wall time (best of 3) and instructions per second of audio (callgrind),
#   loop wrap: the stall of a wrap to 60 s into a 3-minute piece from a restart point,
#   and what the restart points cost per minute of audio.
# Usage: bench/bench_ogg_vorbis.sh BUILD_DIR [SECONDS_OF_AUDIO]   (about 4 minutes with callgrind)
set -euo pipefail
build=${1:?build folder}
seconds=${2:-180}
tool="$build/bench/bench_ogg_vorbis"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Plucked chords over a tone and a little noise, 44.1 kHz stereo, quality 4 (about 128 kbit/s).
sox -n -r 44100 -b 16 -c 2 "$tmp/pcm.wav" synth "$seconds" pluck C3 pluck E4 pluck G4 sine 1500 \
    remix 1,4 2,3 gain -6 2>/dev/null
oggenc -Q -q 4 -o "$tmp/piece.ogg" "$tmp/pcm.wav"
# A one-minute file for the instruction counts (callgrind runs some 50 times slower).
sox "$tmp/pcm.wav" "$tmp/minute.wav" trim 0 60
oggenc -Q -q 4 -o "$tmp/minute.ogg" "$tmp/minute.wav"
echo "file: ${seconds} s, $(stat -c %s "$tmp/piece.ogg") bytes"

best_of_3() {
    local best=
    for _ in 1 2 3; do
        local s e t
        s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N)
        t=$(awk -v s="$s" -v e="$e" 'BEGIN {printf "%.4f", e - s}')
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN {exit !(a < b)}'; then best=$t; fi
    done
    echo "$best"
}
peer=$(best_of_3 oggdec -Q -o /dev/null "$tmp/piece.ogg")
ours=$(best_of_3 "$tool" decode "$tmp/piece.ogg" 1)
echo "wall time, whole file (process included, best of 3): oggdec ${peer} s, ours ${ours} s"
awk -v a="$ours" -v b="$peer" 'BEGIN {printf "wall ratio ours/oggdec: %.3f\n", a / b}'

instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
peer_ir=$(instructions oggdec -Q -o /dev/null "$tmp/minute.ogg")
ours_ir=$(instructions "$tool" decode "$tmp/minute.ogg" 1)
awk -v a="$ours_ir" -v b="$peer_ir" 'BEGIN {
    printf "instructions per second of audio: oggdec %.0f, ours %.0f\n", b / 60, a / 60
    printf "instruction ratio ours/oggdec: %.3f\n", a / b }'

"$tool" wrap "$tmp/piece.ogg" 60
