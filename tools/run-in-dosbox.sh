#!/bin/sh
# Runs any installer file in DOSBox on a fresh C: drive with the Start-menu Programs folder:
#   tools/run-in-dosbox.sh FILE [DRIVE_DIR]
# The file is copied onto C: under the name its DOS program opens: the name the product
# description gives (arcv list shows it as "File:"), else the file's own name. DOSBox stays
# open afterwards (type "exit"). ARCV names the arcv to ask (default: the one beside this
# script, on PATH, or build/arcv); DOSBOX the program to run (default: dosbox).
set -eu
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 FILE [DRIVE_DIR]" >&2
  exit 2
fi
file=$1
[ -f "$file" ] || { echo "$0: $file: no such file" >&2; exit 1; }
# arcv beside this script (installed), on PATH, or in the tree's build directory.
here=$(cd "$(dirname "$0")" && pwd)
if [ -n "${ARCV:-}" ]; then arcv=$ARCV
elif [ -x "$here/arcv" ]; then arcv=$here/arcv
elif command -v arcv >/dev/null 2>&1; then arcv=$(command -v arcv)
else arcv=$here/../build/arcv
fi
dosbox=${DOSBOX:-dosbox}
name=$(basename "$file")
if [ -x "$arcv" ]; then
  given=$("$arcv" list "$file" 2>/dev/null | sed -n 's/^File: *//p' | head -n 1)
  [ -n "$given" ] && name=$given
fi
drive=${2:-$(mktemp -d "${TMPDIR:-/tmp}/orv-dosbox.XXXXXX")}
mkdir -p "$drive/WINDOWS/STARTM~1/PROGRAMS"
upper=$(printf '%s' "$name" | tr 'a-z' 'A-Z')
cp "$file" "$drive/$upper"
conf="$drive.conf"
cat > "$conf" <<CONF
[sdl]
autolock=false
[dosbox]
memsize=16
[autoexec]
mount c "$drive"
c:
$upper
CONF
echo "C: is $drive; running $upper"
exec "$dosbox" -conf "$conf"
