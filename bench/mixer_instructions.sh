#!/usr/bin/env bash
# Instructions per second of audio inside our render call, OpenAL Soft's and
# the floor's (the least work any mixer does for the same voices), counted by
# callgrind in one run of bench_mixer_vs_openal per call size, so the ratios
# do not depend on the machine's load. Also the cost of single
# voices of each resampled kind (per output frame), for the mixer's inner loops.
# Usage: bench/mixer_instructions.sh [BUILD_DIR]   (default build; a few minutes)
set -euo pipefail
build=${1:-build}
prog=$build/bench/bench_mixer_vs_openal
[ -x "$prog" ] || { echo "mixer_instructions: build bench_mixer_vs_openal first" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Inclusive instructions of a function in a callgrind profile.
inclusive() {
  callgrind_annotate --inclusive=yes --threshold=100 "$1" 2>/dev/null |
    awk -v f="$2" 'index($0, f) { gsub(",", "", $1); print $1; exit }'
}

run() {  # frames voices [ours peer resamplers] -> "ours peer floor" instructions per second of audio
  local out=$tmp/cg.$1.$2.${3:-linear}
  TONE_RESAMPLER=${3:-linear} valgrind --tool=callgrind --callgrind-out-file="$out" "$prog" --frames "$1" --seconds 1 \
    --voices "$2" --openal-resampler "${4:-linear}" --no-check >/dev/null 2>&1
  echo "$(inclusive "$out" AudioMixer_Render) $(inclusive "$out" alcRenderSamplesSOFT) $(inclusive "$out" FloorRender)"
}

# Like with like: our linear against OpenAL's linear, our sinc against its
# 24-tap band-limited sinc.
all=$(seq -s, 0 25)
echo "26 voices: instructions per second of audio (millions)"
printf '%-16s %8s %10s %10s %10s %9s %10s\n' resamplers frames ours openal floor ours/oal ours/floor
for pair in "linear linear" "sinc bsinc24"; do
  set -- $pair
  for frames in 44 1024 44100; do
    read -r ours peer floor < <(run "$frames" "$all" "$1" "$2")
    awk -v p="$1/$2" -v f="$frames" -v a="$ours" -v b="$peer" -v c="${floor:-0}" \
      'BEGIN { printf "%-16s %8d %10.2f %10.2f %10.2f %9.2f %10.2f\n", p, f, a/1e6, b/1e6, c/1e6, a/b, (c > 0 ? a/c : 0) }'
  done
done

echo "one voice alone, 1024-frame calls: instructions per output frame"
printf '%-26s %8s %8s %8s %8s\n' voice ours_lin oal_lin ours_snc oal_bs24
for v in "2 22050 Hz mono 16-bit" "4 11025 Hz mono 8-bit" "10 11025 Hz stereo 16-bit" "13 48000 Hz stereo 8-bit" "6 44100 Hz mono 16-bit"; do
  set -- $v
  read -r ours peer _ < <(run 1024 "$1" linear linear)
  read -r sinc bsinc _ < <(run 1024 "$1" sinc bsinc24)
  awk -v n="${*:2}" -v a="$ours" -v b="$peer" -v c="$sinc" -v d="$bsinc" \
    'BEGIN { printf "%-26s %8.1f %8.1f %8.1f %8.1f\n", n, a/44100, b/44100, c/44100, d/44100 }'
done
