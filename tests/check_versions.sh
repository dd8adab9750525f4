#!/usr/bin/env bash
# Checks that an installed tree carries the one version the project sets in
# CMakeLists.txt: every program's --version, the .pc file, the CMake
# package's version file and every manual page's footer.
# Usage: check_versions.sh PREFIX LIBDIR VERSION
#   LIBDIR: the library folder below PREFIX (lib, or lib/<triplet>)
set -euo pipefail
prefix=$1
libdir=$2
version=$3
failed=0
fail() { echo "check_versions: $*"; failed=1; }

for program in "$prefix"/bin/*; do
  name=$(basename "$program")
  # patchpack's --version is the update's it builds, not its own.
  [ "$name" = patchpack ] && continue
  said=$("$program" --version 2>&1) || fail "$name --version failed"
  [ "$said" = "$name $version" ] || fail "$name --version says '$said', not '$name $version'"
done

pc=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --modversion tonecore) ||
  fail "no tonecore.pc under $prefix/$libdir/pkgconfig"
[ "$pc" = "$version" ] || fail "tonecore.pc has version $pc"

config="$prefix/$libdir/cmake/tonecore/tonecoreConfigVersion.cmake"
said=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$config" 2>/dev/null) || true
[ "$said" = "$version" ] || fail "$config has version '$said'"

shopt -s nullglob
pages=("$prefix"/share/man/man[13]/*)
[ ${#pages[@]} -gt 0 ] || fail "no manual pages under $prefix/share/man"
for page in "${pages[@]}"; do
  case "$page" in *.gz) th=$(zcat "$page" | grep -m1 '^\.TH') ;; *) th=$(grep -m1 '^\.TH' "$page") ;; esac
  # .TH "NAME" "SECTION" "DATE" "tonecore VERSION"
  [[ "$th" == *"\"tonecore $version\""* ]] || fail "$page: footer is not tonecore $version: $th"
done
exit $failed
