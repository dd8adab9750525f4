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

# The programs and libraries are installed without debug information.
for f in "$prefix"/bin/* "$prefix"/lib/tonecore/*; do
  [ -L "$f" ] && continue
  if readelf -S "$f" | grep -q '\.debug_info'; then echo "$f carries debug information"; exit 1; fi
done
# The server has a bin/ entry, and runs from it with its engine beside it.
[ "$("$prefix/bin/tonehost" --version)" = "tonehost 0.1" ] || { echo "bin/tonehost does not run"; exit 1; }
[ "$(realpath "$prefix/bin/tonehost")" = "$(realpath "$prefix"/lib/tonecore/tonehost)" ] ||
  { echo "bin/tonehost is not the server beside the engine"; exit 1; }

"$src/tests/build_first_program.sh" "$src" "$prefix" "$(dirname "$pc")" "$tmp/first"

"$src/tests/check_versions.sh" "$prefix" lib "$version"
"$src/tests/check_manuals.sh" "$prefix/share/man" "$prefix/bin"

for program in "$tmp/first/by_pkgconfig" "$tmp/first/project/build/by_cmake"; do
  "$src/tests/check_first_program.sh" "$program"
done
