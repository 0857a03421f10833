#!/bin/sh
# The benchmark command: builds the benchmarks in their own build directory, makes the corpus
# and prints the whole table (codec, installation end to end, many small files, scale) in one
# run, then every goal with met or missed. Each comparison runs interleaved with its peer for
# several rounds; ratios are printed as median (min-max) of the rounds, and a goal is met when
# the median meets it. It installs lz4, zstd, gzip and the liblz4/libzstd/zlib development
# packages with apt-get when missing.
#
# Usage: bench/run.sh
# Settings (environment): BENCH_BUILD (build directory, default build-bench in the tree),
#   BENCH_WORK (corpus and scratch files, default /tmp/orv-bench; needs about 12 GB free),
#   BENCH_ROUNDS (install rounds, 3), BENCH_DEC_ROUNDS (5), BENCH_ENC_ROUNDS (3),
#   BENCH_PRODUCT_MB (200), BENCH_SCALE (1,10,100,1000), BENCH_KINDS (stored,compressed),
#   BENCH_OUT (where the table is also written, default $BENCH_WORK/results.md),
#   BENCH_CPUS (the cores the installation benchmarks are pinned to, default 0-3: the machine
#   stays usable), BENCH_CODEC_CPUS (the codec benchmarks', default 0-7: the best level on 8
#   threads gets 8 cores; every other codec run is single-threaded and uses one of them).
set -eu

src=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$src/build-bench}
work=${BENCH_WORK:-/tmp/orv-bench}
out=${BENCH_OUT:-$work/results.md}
cpus=${BENCH_CPUS:-0-3}
codec_cpus=${BENCH_CODEC_CPUS:-0-7}

missing=""
for tool in lz4 zstd gzip tar cmake g++ taskset; do
  command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
for pkg in liblz4-dev libzstd-dev zlib1g-dev; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing="$missing $pkg"
done
if [ -n "$missing" ]; then
  echo "bench: installing$missing" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  # shellcheck disable=SC2086
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
fi

cmake -S "$src" -B "$build" -DORV_BENCH=ON -DORV_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target orv_bench_codec orv_bench_install arcv -j 4 >/dev/null

mkdir -p "$work"
"$src/bench/make_corpus.sh" "$work/corpus" >&2
# Every program appends its goal lines here ("| area | goal | median (min-max) | met |").
BENCH_GOALS=$work/goals.md
export BENCH_GOALS
: >"$BENCH_GOALS"

status=0
{
  echo "## Benchmark run"
  echo
  echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC'); commit $(git -C "$src" rev-parse --short HEAD 2>/dev/null || echo unknown)"
  echo "- pinned: codec benchmarks to cores $codec_cpus ($(taskset -c "$codec_cpus" nproc) of $(nproc)),"\
       "installation benchmarks to cores $cpus ($(taskset -c "$cpus" nproc)); every program of a table runs there"
  echo "- machine: $(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -n 1), $(nproc) cores usable"\
       "($(grep -c '^processor' /proc/cpuinfo) in all),"\
       "$(awk '/MemTotal/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo), Linux $(uname -r);"\
       "load average $(cut -d ' ' -f 1-3 /proc/loadavg) at the start"
  echo "- file system of the scratch directory $work: $(findmnt -n -o FSTYPE,SOURCE -T "$work" 2>/dev/null | tr -s ' ' | head -n 1 || stat -f -c %T "$work")"
  echo "- peers: lz4 $(lz4 --version 2>&1 | grep -o 'v[0-9][0-9.]*' | head -n 1), zstd $(zstd --version | grep -o 'v[0-9][0-9.]*' | head -n 1),"\
       "$(gzip --version | head -n 1), $(tar --version | head -n 1); zlib, liblz4 and libzstd as packaged"
  echo "- ours: Release build (-O3) with $(g++ --version | head -n 1)"
  echo "- corpus: $(cd "$work/corpus" && for f in text binary mixed; do
      printf '%s.tar %s files, %s bytes, sha256 %.16s; ' "$f" "$(wc -l <"$f.list")" "$(stat -c %s "$f.tar")" \
        "$(sha256sum "$f.tar" | cut -d ' ' -f 1)"
    done)"
} | tee "$out"

# Progress goes to the terminal (standard error); each table is printed and appended once
# its program is done.
run() {
  on=$1
  shift
  taskset -c "$on" "$@" >"$work/part.md" || status=1
  cat "$work/part.md"
  cat "$work/part.md" >>"$out"
}
run "$codec_cpus" "$build/orv_bench_codec" "$work/corpus" --rounds "${BENCH_DEC_ROUNDS:-5}" --enc-rounds "${BENCH_ENC_ROUNDS:-3}"
run "$cpus" "$build/orv_bench_install" "$work/corpus" "$work/scratch" --rounds "${BENCH_ROUNDS:-3}" \
  --product-mb "${BENCH_PRODUCT_MB:-200}" --scale "${BENCH_SCALE:-1,10,100,1000}" \
  --kinds "${BENCH_KINDS:-stored,compressed}" --arcv "$build/arcv"
# Further benchmarks: one line each, run as `run CORES PROGRAM ARGS...`; each prints its tables
# on standard output and appends its goal lines to $BENCH_GOALS.
# DOS speed in DOSBox, in emulated time, beside the DOS program of BENCH_DOS_BASELINE (a git
# revision, default that of bench/dos_bench.py) (skipped with the reason without DOSBox or git).
cmake --build "$build" --target arcv orvne10d-dos -j 4 >/dev/null 2>&1 || echo "bench: no DOS program built" >&2
run "$cpus" python3 "$src/bench/dos_bench.py" --build "$build" --work "$work/dos" \
  ${BENCH_DOS_BASELINE:+--baseline "$BENCH_DOS_BASELINE"}
rm -rf "$work/scratch" "$work/part.md"

# Every goal of the run; a goal no program reported is listed as not measured.
{
  echo
  echo "### Goals of this run (each judged by its median)"
  echo
  echo "| area | goal | median (min-max) | result |"
  echo "|---|---|---|---|"
  cat "$BENCH_GOALS"
  for area in "install" "install, many small files" "install, 1,000 MB" "arcv extract" "decode" "--best" "DOS"; do
    grep -q "^| $area |" "$BENCH_GOALS" || echo "| $area | (no program of this run measures it) | - | not measured |"
  done
  echo
  echo "$(grep -c '| met |$' "$BENCH_GOALS") met, $(grep -c '| MISSED |$' "$BENCH_GOALS") missed."
} | tee -a "$out"
echo >&2
echo "bench: table written to $out" >&2
exit $status
