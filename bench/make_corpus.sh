#!/bin/sh
# Builds the benchmark corpus from files this machine's packages installed:
#   text.tar    headers from /usr/include
#   binary.tar  ELF programs from /usr/bin
#   mixed.tar   documentation from /usr/share/doc (plain text, compressed changelogs, HTML)
# Each holds about TARGET_MB of file content (20 to 50 MB of tar). Files are taken in byte order
# of their paths and sampled evenly through the tree; tar headers carry fixed owners and times,
# so two runs on the same machine give identical archives.
# Usage: make_corpus.sh OUTDIR
set -eu

out=${1:?usage: make_corpus.sh OUTDIR}
target_mb=${TARGET_MB:-32}
mkdir -p "$out"
export LC_ALL=C

# list_files ROOT MAXSIZE FILTER > list: regular files below ROOT, relative to /, sorted.
list_files() {
  find "$1" -type f -size -"$2"k -printf '%s %P\n' 2>/dev/null | sed "s|^\([0-9]*\) |\1 ${1#/}/|" |
    sort -k2
}

# sample TARGET_BYTES < "size path" lines > paths: keeps the selected bytes a steady fraction of
# the bytes seen, so the sample spreads over the whole tree.
sample() {
  awk -v target="$1" '
    { size[NR] = $1; sub(/^[0-9]+ /, ""); path[NR] = $0; total += size[NR] }
    END {
      r = total > 0 ? target / total : 1
      for (i = 1; i <= NR; i++) {
        seen += size[i]
        if (r >= 1 || kept + size[i] <= r * seen) { kept += size[i]; print path[i] }
      }
    }'
}

is_elf() { [ "$(head -c 4 "/$1" | od -An -c | tr -d ' ')" = "177ELF" ]; }

make_tar() {
  name=$1
  list=$out/$name.list
  tar -C / --no-recursion --files-from "$list" --mtime='2000-01-01 00:00:00Z' \
    --owner=0 --group=0 --numeric-owner --format=gnu -cf "$out/$name.tar"
  size=$(stat -c %s "$out/$name.tar")
  if [ "$size" -lt 20000000 ] || [ "$size" -gt 50000000 ]; then
    echo "make_corpus: $name.tar is $size bytes, outside 20 to 50 MB" >&2
    exit 1
  fi
  echo "$name.tar: $(wc -l < "$list") files, $size bytes"
}

target=$((target_mb * 1024 * 1024))

list_files /usr/include 4096 | sample "$target" > "$out/text.list"
make_tar text

list_files /usr/bin 4096 | while read -r size path; do
  if is_elf "$path"; then echo "$size $path"; fi
done | sample "$target" > "$out/binary.list"
make_tar binary

list_files /usr/share/doc 4096 | sample "$target" > "$out/mixed.list"
make_tar mixed
