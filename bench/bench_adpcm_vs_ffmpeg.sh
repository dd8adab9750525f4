#!/usr/bin/env bash
# MS ADPCM decoding, ours against ffmpeg's decoder library (libavcodec), decode
# only on both sides, on the same file in one run: thread CPU of alternating
# passes (bench_adpcm_vs_libavcodec), then callgrind instructions of one pass
# each when valgrind is there. Ratios are ours over libavcodec's, as in every
# other bench: below 1 means ours costs less.
# libavcodec pulls in libhwy, whose start-up reads the processor's timer with
# an instruction valgrind cannot run: under callgrind a stub of that one call
# (build/bench/libhwy_timer_stub.so, built with the bench) is preloaded.
# Usage: bench/bench_adpcm_vs_ffmpeg.sh BUILD_DIR [SECONDS_OF_AUDIO]
set -euo pipefail
build=${1:?build folder}
seconds=${2:-600}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Plucked notes over a tone and a little noise: sox's encoder uses all predictors on it.
sox -n -r 44100 -b 16 -c 2 "$tmp/pcm.wav" synth "$seconds" pluck C3 pluck E4 sine 1500 \
    remix 1,3 2,3 gain -6 2>/dev/null
sox "$tmp/pcm.wav" -e ms-adpcm "$tmp/adpcm.wav"
bench=$build/bench/bench_adpcm_vs_libavcodec
export TONE_BENCH_ADPCM=$tmp/adpcm.wav
"$bench"

if command -v valgrind >/dev/null; then
  stub=$build/bench/libhwy_timer_stub.so
  if [ ! -f "$stub" ]; then
    echo "no $stub: build the hwy_timer_stub target" >&2
    exit 1
  fi
  for side in ours libavcodec; do
    fn=DecodeOurs
    [ "$side" = libavcodec ] && fn=DecodeTheirs
    if ! LD_PRELOAD=$stub valgrind --tool=callgrind --callgrind-out-file="$tmp/$side.cg" --toggle-collect="*$fn*" \
      "$bench" --once "$side" > /dev/null 2> "$tmp/$side.log"; then
      echo "callgrind of $side failed:" >&2
      tail -5 "$tmp/$side.log" >&2
      exit 1
    fi
    ir=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$tmp/$side.log")
    printf "callgrind, one pass, %-10s %14s instructions\n" "$side:" "$ir"
    echo "$ir" > "$tmp/$side.ir"
  done
  awk -v a="$(cat "$tmp/ours.ir")" -v b="$(cat "$tmp/libavcodec.ir")" \
    'BEGIN {printf "ratio ours / libavcodec instructions: %.2f (below 1: ours decodes in fewer)\n", a / b}'
fi
