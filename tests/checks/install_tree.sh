#!/bin/sh
# cmake --install into a fresh prefix: the installed arcv packs a DOS installer file without
# the build tree, the data and notes are in place, and man -l shows both manual pages without
# a warning. Exits 77 (skipped) with the reason when man is missing.
set -eu
build=$1
source=$2
if ! command -v man >/dev/null 2>&1; then
  echo "SKIPPED: man is not installed (Debian packages man-db and groff-base)"
  exit 77
fi
prefix=$(mktemp -d "${TMPDIR:-/tmp}/orv-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/arcv bin/orvne10d bin/arcv-run-dosbox share/man/man1/arcv.1 share/man/man1/orvne10d.1 \
         share/doc/orvane_installer/packing.md share/arcv/products/orvane/demo.ini; do
  [ -e "$prefix/$f" ] || { echo "missing after install: $f"; exit 1; }
done
if [ -e "$build/dos/orvne10d.exe" ]; then
  cmp "$build/dos/orvne10d.exe" "$prefix/share/arcv/dos/orvne10d.exe"
fi
if [ -e "$build/win/orvne10d.exe" ]; then
  cmp "$build/win/orvne10d.exe" "$prefix/share/arcv/win/orvne10d.exe"
fi
# The installed arcv on its own: no build tree in reach.
work=$prefix/work
mkdir "$work"
echo "hello" > "$work/readme.txt"
(cd "$work" && env -i PATH=/usr/bin:/bin "$prefix/bin/arcv" create --product "$prefix/share/arcv/products/orvane/demo.ini" \
   out.exe readme.txt && "$prefix/bin/arcv" test out.exe >/dev/null)
head -c 2 "$work/out.exe" | grep -q MZ
"$prefix/bin/arcv" list "$work/out.exe" | grep -q "^Product:    Orvane Version 1.02 Demo (demo edition)$"
if [ -e "$build/dos/orvne10d.exe" ]; then
  # The DOS installer in front: its MZ header as the build made it but for the page fields,
  # which now reach past the description.
  size=$(wc -c < "$build/dos/orvne10d.exe")
  head -c 28 "$work/out.exe" | tail -c 22 > "$work/a"; head -c 28 "$build/dos/orvne10d.exe" | tail -c 22 > "$work/b"
  cmp "$work/a" "$work/b"
  [ "$(wc -c < "$work/out.exe")" -gt "$size" ]
fi
for page in arcv orvne10d; do
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1" 2>&1 >/dev/null)
  [ -z "$out" ] || { echo "man -l $page.1: $out"; exit 1; }
  LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$prefix/share/man/man1/$page.1" | grep -q "^NAME"
done
echo "installed and checked in $prefix"
