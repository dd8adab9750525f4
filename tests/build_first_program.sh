#!/usr/bin/env bash
# Builds examples/first_program.c against an installed engine only, the two
# ways the README shows, into WORK/by_pkgconfig and WORK/project/build/by_cmake,
# and checks that find_package refuses a version the installed one is not.
# Usage: build_first_program.sh SOURCE_DIR PREFIX PKGCONFIG_DIR WORK
set -euo pipefail
src=$1
prefix=$2
pc_dir=$3
work=$4
mkdir -p "$work/project" "$work/newer"

flags=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --define-variable=prefix="$prefix" --cflags --libs tonecore)
cc "$src/examples/first_program.c" $flags -o "$work/by_pkgconfig"

project() {
  cat <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(first C)
find_package(tonecore $1 REQUIRED)
add_executable(by_cmake first_program.c)
target_link_libraries(by_cmake PRIVATE tonecore::tonecore)
CMAKE
}
project 0.1 > "$work/project/CMakeLists.txt"
cp "$src/examples/first_program.c" "$work/project/"
cmake -S "$work/project" -B "$work/project/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/project/build" >/dev/null

project 1.0 > "$work/newer/CMakeLists.txt"
cp "$src/examples/first_program.c" "$work/newer/"
if cmake -S "$work/newer" -B "$work/newer/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null 2>&1; then
  echo "find_package(tonecore 1.0) accepted version 0.1"
  exit 1
fi
