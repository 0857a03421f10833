#!/bin/sh
# tools/run-in-dosbox.sh prepares a fresh C: drive for any installer file: the file under the
# name its description gives, the Start-menu Programs folder, and a DOSBox configuration that
# mounts the drive and runs the file (DOSBox itself replaced by a program that records it).
set -eu
build=$1
source=$2
t=$(mktemp -d "${TMPDIR:-/tmp}/orv-rundos.XXXXXX")
trap 'rm -rf "$t"' EXIT
printf '[product]\ntitle = Starfall\nfile = starfal.exe\ndirectory = C:\\Star\nname = Star\ncommand = STAR\n[page]\nline = ok\n' > "$t/p.ini"
echo hi > "$t/readme.txt"
"$build/arcv" create -q --product "$t/p.ini" "$t/any-name.exe" "$t/readme.txt"
printf '#!/bin/sh\necho "$@" > "%s/dosbox.args"\n' "$t" > "$t/fake-dosbox"
chmod +x "$t/fake-dosbox"
ARCV="$build/arcv" DOSBOX="$t/fake-dosbox" sh "$source/tools/run-in-dosbox.sh" "$t/any-name.exe" "$t/drive" > /dev/null
cmp "$t/any-name.exe" "$t/drive/STARFAL.EXE"
[ -d "$t/drive/WINDOWS/STARTM~1/PROGRAMS" ]
[ "$(cat "$t/dosbox.args")" = "-conf $t/drive.conf" ]
grep -qx "mount c \"$t/drive\"" "$t/drive.conf"
[ "$(tail -n 1 "$t/drive.conf")" = "STARFAL.EXE" ]
# A file without a description keeps its own name.
"$build/arcv" create -q "$t/plain.exe" "$t/readme.txt"
ARCV="$build/arcv" DOSBOX="$t/fake-dosbox" sh "$source/tools/run-in-dosbox.sh" "$t/plain.exe" "$t/drive2" > /dev/null
[ "$(tail -n 1 "$t/drive2.conf")" = "PLAIN.EXE" ]
echo ok
