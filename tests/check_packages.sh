#!/usr/bin/env bash
# Builds the Debian packages (dpkg-buildpackage, in build-packages/ from a
# copy of the sources) and checks them as a user's machine would meet them:
# lintian finds no error; every package has the project's version; installed
# into a scratch root with dpkg --root, no file names a path of the build
# machine, no program or library carries debug information (it is in the
# -dbgsym packages), the programs and manual pages agree (check_manuals.sh,
# check_versions.sh), and examples/first_program.c builds against the
# installed files with pkg-config and with find_package(tonecore 0.1) and
# plays; installed again over itself and purged, the root holds nothing of
# ours. Usage: tests/check_packages.sh (from anywhere; needs root for
# dpkg --root, else it checks an unpacked tree and says what it left out)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
dir="$src/build-packages"
version=$(grep -oP '^project\(tonecore VERSION \K[0-9.]+' "$src/CMakeLists.txt")
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
packages=(tonecore tonecore-dev tonecore-tools patchsetup)
start=$SECONDS
phase() { echo "check_packages: $* ($((SECONDS - start)) s)"; }
fail() { echo "check_packages: FAILED: $*"; exit 1; }

changelog=$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)
[ "$changelog" = "$version" ] || fail "debian/changelog has version $changelog, CMakeLists.txt $version"

# A fixed folder, so that ccache (when present) finds the same paths the
# next time and a rebuild of unchanged sources costs little.
rm -rf "$dir"
mkdir -p "$dir/src"
git -C "$src" ls-files -z -co --exclude-standard |
  (cd "$src" && tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -xf - -C "$dir/src"
# debhelper gives the build a HOME of its own: the cache is named here.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR="$dir"
  export CCACHE_DIR=${CCACHE_DIR:-$(ccache -k cache_dir)}
fi
if ! (cd "$dir/src" && DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -us -uc -b >"$dir/build.log" 2>&1); then
  tail -40 "$dir/build.log"
  fail "dpkg-buildpackage (log: $dir/build.log)"
fi
phase "built $(cd "$dir" && ls ./*.deb | tr '\n' ' ')"

changes="$dir/tonecore_${version}_$(dpkg-architecture -qDEB_HOST_ARCH).changes"
lint=0
lintian --fail-on error "$changes" >"$dir/lintian.log" 2>&1 || lint=$?
grep -v 'running with root privileges' "$dir/lintian.log" || true
[ $lint = 0 ] || fail "lintian reports an error"
phase "lintian: no error"

debs=()
for p in "${packages[@]}"; do
  deb=("$dir/${p}_${version}_"*.deb)
  [ -f "${deb[0]}" ] || fail "no package $p of version $version"
  [ "$(dpkg-deb -f "${deb[0]}" Version)" = "$version" ] || fail "$p has version $(dpkg-deb -f "${deb[0]}" Version)"
  debs+=("${deb[0]}")
done

root="$dir/root"
admin="$root/var/lib/dpkg"
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
touch "$admin/status" "$admin/available"
as_root=0
[ "$(id -u)" -eq 0 ] && as_root=1
# The scratch root has no libc, SDL, ... in its dpkg database: the
# dependencies are the host's.
install_all() {
  if [ $as_root = 1 ]; then
    dpkg --root="$root" --force-depends -i "${debs[@]}" >"$dir/dpkg.log" 2>&1 ||
      { cat "$dir/dpkg.log"; fail "dpkg -i"; }
  else
    for deb in "${debs[@]}"; do dpkg -x "$deb" "$root"; done
  fi
}
install_all
phase "installed into $root"

# The debug information went to the -dbgsym packages, one per package with
# programs, found there by each file's build id.
dbgsym=$(for deb in "$dir"/*-dbgsym_*.deb; do dpkg-deb -c "$deb"; done)
while IFS= read -r -d '' f; do
  [ "$(head -c4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  if readelf -S "$f" | grep -q '\.debug_'; then fail "${f#$root} carries debug information"; fi
  id=$(readelf -n "$f" | sed -n 's/.*Build ID: \([0-9a-f]*\)/\1/p')
  grep -q "/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" <<<"$dbgsym" ||
    fail "${f#$root}: no debug information in a -dbgsym package"
done < <(find "$root/usr" -type f -print0)

# No file names the folder the packages were built in, nor the sources'.
text_of() { case "$1" in *.gz) zcat "$1" | strings -a ;; *) strings -a "$1" ;; esac; }
while IFS= read -r -d '' f; do
  found=$(text_of "$f" | grep -F -e "$dir" -e "$src" | head -1 || true)
  [ -z "$found" ] || fail "${f#$root} names a path of the build machine: $found"
done < <(find "$root/usr" -type f -print0)
phase "no debug information, no build paths"

"$src/tests/check_versions.sh" "$root/usr" "lib/$triplet" "$version" || fail "versions"
"$src/tests/check_manuals.sh" "$root/usr/share/man" "$root/usr/bin" || fail "manual pages"
phase "versions and manual pages"

# The first program, against the installed files only.
work="$dir/first"
"$src/tests/build_first_program.sh" "$src" "$root/usr" "$root/usr/lib/$triplet/pkgconfig" "$work" ||
  fail "first_program did not build against the installed files"
for program in "$work/by_pkgconfig" "$work/project/build/by_cmake"; do
  engine=$(ldd "$program" | sed -n 's/.*tonecore\.so => \([^ ]*\).*/\1/p')
  [ "$engine" = "$root/usr/lib/$triplet/tonecore/tonecore.so" ] ||
    fail "$(basename "$program") loads the engine from '$engine', not the scratch root's"
  "$src/tests/check_first_program.sh" "$program" >/dev/null || fail "$(basename "$program") did not play"
done
phase "first_program built with pkg-config and find_package, and played"

# tonectl starts the installed server, which loads the installed engine
# from its own folder at the game's Init(); tonectl stop ends it.
runtime=$(mktemp -d)
chmod 700 "$runtime"
session=$(cd "$work" && export XDG_RUNTIME_DIR="$runtime" TONE_AUDIO=null &&
  "$root/usr/bin/tonectl" start && printf 'Init()\nhide\n' | "$root/usr/bin/tonectl" session 2>&1 &&
  "$root/usr/bin/tonectl" stop 2>&1) || fail "tonectl start, session and stop: $session"
[ "$(head -1 <<<"$session")" = "= 1" ] || fail "the installed server's Init() answered: $session"
for _ in $(seq 50); do pgrep -f "^$root/" >/dev/null || break; sleep 0.1; done
! pgrep -fa "^$root/" || fail "the installed server is still running after tonectl stop"
rm -rf "$runtime"
phase "tonectl started the installed server, which loaded the installed engine"

if [ $as_root = 0 ]; then
  echo "check_packages: not root: installed with dpkg -x; install again and purge not checked"
  exit 0
fi
# Over itself, then purged: nothing of ours is left, not even dpkg's records.
install_all
"$root/usr/bin/tonehost" --version >/dev/null || fail "tonehost does not run after installing again"
dpkg --root="$root" --purge "${packages[@]}" >"$dir/dpkg.log" 2>&1 || { cat "$dir/dpkg.log"; fail "dpkg --purge"; }
left=$(cd "$root" && find . -mindepth 1 ! -path ./var ! -path ./var/lib ! -path './var/lib/dpkg' \
  ! -path './var/lib/dpkg/*' | head)
[ -z "$left" ] || fail "left after purging: $left"
left=$(ls "$admin/info" | grep -E "^($(IFS='|'; echo "${packages[*]}"))[.:]" || true)
[ -z "$left" ] || fail "dpkg's records left after purging: $left"
for p in "${packages[@]}"; do
  status=$(dpkg-query --admindir="$admin" -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
  [ -z "$status" ] || [ "${status:0:2}" = "pn" ] || fail "$p is still known to dpkg as '$status'"
done
phase "installed again over itself, purged: nothing left"
