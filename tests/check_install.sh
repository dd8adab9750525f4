#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds the first program
# against it the two ways the README shows (pkg-config, find_package), then
# runs both. Usage: check_install.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

pc=$(find "$prefix" -name tonecore.pc)
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc")
[ "$(realpath "$(pkg-config --variable=prefix tonecore)")" = "$(realpath "$prefix")" ] ||
  { echo "tonecore.pc does not point at $prefix"; exit 1; }
cc "$src/examples/first_program.c" $(pkg-config --cflags --libs tonecore) -o "$tmp/by_pkgconfig"

mkdir "$tmp/project"
cat >"$tmp/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(first C)
find_package(tonecore REQUIRED)
add_executable(by_cmake first_program.c)
target_link_libraries(by_cmake PRIVATE tonecore::tonecore)
CMAKE
cp "$src/examples/first_program.c" "$tmp/project/"
cmake -S "$tmp/project" -B "$tmp/project/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/project/build" >/dev/null

for program in "$tmp/by_pkgconfig" "$tmp/project/build/by_cmake"; do
  "$src/tests/check_first_program.sh" "$program"
done
