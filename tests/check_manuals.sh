#!/usr/bin/env bash
# Checks the installed manual pages against the installed programs: every
# page renders without a warning (groff -ww, and man -l as a reader runs it),
# every program has its page and every section 1 page its program, and a
# page names exactly the long options its program's --help lists (with its
# subcommands'), so that a page never describes an option the program lacks
# nor leaves one out. Pages may be compressed, as packages install them.
# Usage: check_manuals.sh MANDIR BINDIR
set -euo pipefail
mandir=$1
bindir=$2
failed=0
stderr=$(mktemp)
trap 'rm -f "$stderr"' EXIT
fail() { echo "check_manuals: $*"; failed=1; }

# The page's roff source, whether compressed or not.
source_of() { case "$1" in *.gz) zcat "$1" ;; *) cat "$1" ;; esac; }

# The page as plain text on lines long enough that no option is broken.
plain_text() {
  source_of "$1" | groff -k -t -man -Tutf8 -rLL=5000n -rHY=0 -P-cbou 2>/dev/null |
    sed 's/\xe2\x80\x90/-/g; s/\xe2\x88\x92/-/g'
}

# The long options in a text, one a line, sorted.
long_options() { grep -oE -- '--[a-z][a-z0-9-]*[a-z0-9]' | sort -u; }

shopt -s nullglob
pages=("$mandir"/man1/*.1 "$mandir"/man1/*.1.gz "$mandir"/man3/*.3 "$mandir"/man3/*.3.gz)
[ ${#pages[@]} -gt 0 ] || { echo "check_manuals: no pages under $mandir"; exit 1; }
for page in "${pages[@]}"; do
  warnings=$(source_of "$page" | groff -k -t -man -ww -z -Tutf8 2>&1 >/dev/null || echo "groff failed")
  [ -z "$warnings" ] || fail "$page: groff: $warnings"
  rendered=$(man --warnings -l "$page" 2>"$stderr" | wc -c)
  [ ! -s "$stderr" ] || fail "$page: man -l: $(cat "$stderr")"
  [ "$rendered" -gt 200 ] || fail "$page: man -l rendered $rendered bytes"
done
[ -f "$mandir/man3/tonecore.3" ] || [ -f "$mandir/man3/tonecore.3.gz" ] || fail "no tonecore(3) page"

for page in "$mandir"/man1/*; do
  name=$(basename "$page"); name=${name%.gz}; name=${name%.1}
  [ -x "$bindir/$name" ] || fail "$page: no program $name in $bindir"
done

for program in "$bindir"/*; do
  name=$(basename "$program")
  page=
  for candidate in "$mandir/man1/$name.1" "$mandir/man1/$name.1.gz"; do
    [ -f "$candidate" ] && page=$candidate
  done
  if [ -z "$page" ]; then fail "$name has no manual page"; continue; fi
  help=$("$program" --help 2>&1) || { fail "$name --help failed"; continue; }
  text=$(plain_text "$page")
  # A subcommand's options are in its own --help.
  subcommands=$(printf '%s\n' "$help" | sed -n '/^Subcommands:/,/^$/p' | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p')
  for sub in $subcommands; do
    help+=$'\n'$("$program" "$sub" --help 2>&1) || fail "$name $sub --help failed"
    grep -qw -- "$sub" <<<"$text" || fail "$page: no subcommand $sub"
  done
  documented=$(long_options <<<"$text")
  offered=$(printf '%s\n' "$help" | long_options)
  lacking=$(comm -23 <(printf '%s\n' "$documented") <(printf '%s\n' "$offered") | tr '\n' ' ')
  missing=$(comm -13 <(printf '%s\n' "$documented") <(printf '%s\n' "$offered") | tr '\n' ' ')
  [ -z "$lacking" ] || fail "$page describes options $name lacks: $lacking"
  [ -z "$missing" ] || fail "$page leaves out options of $name: $missing"
done
exit $failed
