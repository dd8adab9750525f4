#!/usr/bin/env bash
# Runs a build of examples/first_program on two sounds made here (a stereo
# 44.1 kHz piece, a mono 22.05 kHz effect) with the null output.
# Usage: check_first_program.sh PROGRAM
set -euo pipefail
program=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
sox -n -r 44100 -c 2 -b 16 music.wav synth 2 sine 440
sox -n -r 22050 -c 1 -b 16 effect.wav synth 0.3 sine 880
TONE_AUDIO=null "$program" music.wav effect.wav 0.6
