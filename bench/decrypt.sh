#!/usr/bin/env bash
# Decrypting a large package against the floor of copying it: `cp` of the
# same package into the same folder followed by `sync`, interleaved run by
# run so both see the same machine. Run by hand:
#
#   bench/decrypt.sh [BUILD_DIR] [SIZE_MIB] [RUNS]
#
# Prints, for a package with stored entries and for one with deflated
# entries, the median wall time of each, their ratio, and the decrypt's peak
# resident memory.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
size=${2:-1024}
runs=${3:-5}
work=${VELMORA_BENCH_DIR:-$top/build-bench}

cmake --build "$build" --target velmora-decrypt velmora_make_package -j"$(nproc)" >/dev/null
mkdir -p "$work"
trap 'rm -rf "$work/out"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for method in stored deflated; do
  package="$work/package-$method-$size.zip"
  if [ ! -f "$package" ] || [ ! -f "$work/key.pem" ]; then
    "$build/bench/velmora_make_package" "$work" "$size" >/dev/null
  fi
  key="$work/key.pem"
  : >"$work/cp.times"
  : >"$work/decrypt.times"
  : >"$work/decrypt.rss"
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/out" && mkdir -p "$work/out" && sync
    /usr/bin/time -f '%e' -o "$work/t" sh -c 'cp "$1" "$2/" && sync' sh "$package" "$work/out"
    cat "$work/t" >>"$work/cp.times"

    rm -rf "$work/out" && mkdir -p "$work/out" && sync
    /usr/bin/time -f '%e %M' -o "$work/t" "$build/velmora-decrypt" "$package" "$key" "$work/out" \
      >/dev/null 2>"$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
    awk '{ print $1 }' "$work/t" >>"$work/decrypt.times"
    awk '{ print $2 }' "$work/t" >>"$work/decrypt.rss"
  done
  package_mib=$(( $(stat -c %s "$package") / 1048576 ))
  cp_median=$(median <"$work/cp.times")
  decrypt_median=$(median <"$work/decrypt.times")
  rss_max=$(sort -n "$work/decrypt.rss" | tail -n 1)
  awk -v m="$method" -v p="$package_mib" -v c="$cp_median" -v d="$decrypt_median" -v r="$rss_max" -v n="$runs" 'BEGIN {
    printf "%-8s package %d MiB, %d runs: cp+sync median %.2f s, decrypt median %.2f s, ratio %.2f; decrypt peak RSS %.1f MiB (budget for stored: %.1f MiB)\n",
      m, p, n, c, d, d / c, r / 1024, 64 + p / 10
  }'
done
