#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds the first program
# against it the two ways the README shows (pkg-config, find_package), then
# runs both; checks that the installed manual pages match the programs and
# that everything installed carries the project's version.
# Usage: check_install.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1
src=$2
version=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

pc=$(find "$prefix" -name tonecore.pc)
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc")
[ "$(realpath "$(pkg-config --variable=prefix tonecore)")" = "$(realpath "$prefix")" ] ||
  { echo "tonecore.pc does not point at $prefix"; exit 1; }
# Plain absolute paths: no "..", no "//".
for var in prefix libdir includedir; do
  value=$(pkg-config --variable=$var tonecore)
  case "$value" in
    *..*|*//*) echo "tonecore.pc: $var=$value is not a plain path"; exit 1 ;;
  esac
done
cc "$src/examples/first_program.c" $(pkg-config --cflags --libs tonecore) -o "$tmp/by_pkgconfig"

# The programs and libraries are installed without debug information.
for f in "$prefix"/bin/* "$prefix"/lib/tonecore/*; do
  [ -L "$f" ] && continue
  if readelf -S "$f" | grep -q '\.debug_info'; then echo "$f carries debug information"; exit 1; fi
done
# The server has a bin/ entry, and runs from it with its engine beside it.
[ "$("$prefix/bin/tonehost" --version)" = "tonehost 0.1" ] || { echo "bin/tonehost does not run"; exit 1; }
[ "$(realpath "$prefix/bin/tonehost")" = "$(realpath "$prefix"/lib/tonecore/tonehost)" ] ||
  { echo "bin/tonehost is not the server beside the engine"; exit 1; }

mkdir "$tmp/project"
cat >"$tmp/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(first C)
find_package(tonecore 0.1 REQUIRED)
add_executable(by_cmake first_program.c)
target_link_libraries(by_cmake PRIVATE tonecore::tonecore)
CMAKE
cp "$src/examples/first_program.c" "$tmp/project/"
cmake -S "$tmp/project" -B "$tmp/project/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$tmp/project/build" >/dev/null

# A version the installed one is not compatible with is refused.
sed 's/find_package(tonecore 0.1 REQUIRED)/find_package(tonecore 1.0 REQUIRED)/' "$tmp/project/CMakeLists.txt" \
  > "$tmp/project/CMakeLists.new"
mkdir "$tmp/newer" && mv "$tmp/project/CMakeLists.new" "$tmp/newer/CMakeLists.txt"
cp "$src/examples/first_program.c" "$tmp/newer/"
if cmake -S "$tmp/newer" -B "$tmp/newer/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null 2>&1; then
  echo "find_package(tonecore 1.0) accepted version 0.1"; exit 1
fi

"$src/tests/check_versions.sh" "$prefix" lib "$version"
"$src/tests/check_manuals.sh" "$prefix/share/man" "$prefix/bin"

for program in "$tmp/by_pkgconfig" "$tmp/project/build/by_cmake"; do
  "$src/tests/check_first_program.sh" "$program"
done
