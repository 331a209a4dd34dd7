#!/usr/bin/env bash
# Sealing a large archive against decrypting it again: velmora-seal of an
# inner archive, then velmora-decrypt of the package it made, interleaved
# run by run so both see the same machine. Run by hand, on a Release build:
#
#   bench/seal.sh [BUILD_DIR] [SIZE_MIB] [RUNS]
#
# Prints the median wall time of each, the ratio seal / decrypt, and the
# peak resident memory of each.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
size=${2:-1024}
runs=${3:-5}
work=${VELMORA_BENCH_DIR:-$top/build-bench}

cmake --build "$build" --target velmora-decrypt velmora-seal velmora-keygen velmora_make_package \
  -j"$(nproc)" >/dev/null
mkdir -p "$work"
trap 'rm -rf "$work/seal-out" "$work/sealed.zip"' EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The inner archive: the one inside the decrypt benchmark's package.
inner="$work/inner-$size.zip"
if [ ! -f "$inner" ]; then
  package="$work/package-stored-$size.zip"
  if [ ! -f "$package" ] || [ ! -f "$work/key.pem" ]; then
    "$build/bench/velmora_make_package" "$work" "$size" >/dev/null
  fi
  rm -rf "$work/seal-out" && mkdir -p "$work/seal-out"
  "$build/velmora-decrypt" -q "$package" "$work/key.pem" "$work/seal-out" >/dev/null
  mv "$work/seal-out/bench.zip" "$inner"
fi
if [ ! -f "$work/seal-key.pem" ]; then
  "$build/velmora-keygen" -b 2048 -o "$work/seal-key.pem" >"$work/seal-key.pub" 2>/dev/null
fi

: >"$work/seal.times"
: >"$work/seal.rss"
: >"$work/unseal.times"
: >"$work/unseal.rss"
for ((i = 0; i < runs; i++)); do
  rm -f "$work/sealed.zip" && sync
  /usr/bin/time -f '%e %M' -o "$work/t" "$build/velmora-seal" -q "$work/seal-key.pub" "$inner" \
    "$work/sealed.zip" 2>"$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
  awk '{ print $1 }' "$work/t" >>"$work/seal.times"
  awk '{ print $2 }' "$work/t" >>"$work/seal.rss"

  rm -rf "$work/seal-out" && mkdir -p "$work/seal-out" && sync
  /usr/bin/time -f '%e %M' -o "$work/t" "$build/velmora-decrypt" -q "$work/sealed.zip" \
    "$work/seal-key.pem" "$work/seal-out" >/dev/null 2>"$work/stderr" ||
    { cat "$work/stderr" >&2; exit 1; }
  awk '{ print $1 }' "$work/t" >>"$work/unseal.times"
  awk '{ print $2 }' "$work/t" >>"$work/unseal.rss"
  cmp -s "$inner" "$work/seal-out/bench.zip" || { echo "seal.sh: the round trip differs" >&2; exit 1; }
done
inner_mib=$(( $(stat -c %s "$inner") / 1048576 ))
seal_median=$(median <"$work/seal.times")
decrypt_median=$(median <"$work/unseal.times")
seal_rss=$(sort -n "$work/seal.rss" | tail -n 1)
decrypt_rss=$(sort -n "$work/unseal.rss" | tail -n 1)
awk -v p="$inner_mib" -v s="$seal_median" -v d="$decrypt_median" -v sr="$seal_rss" -v dr="$decrypt_rss" -v n="$runs" 'BEGIN {
  printf "archive %d MiB, %d runs: seal median %.2f s, decrypt median %.2f s, ratio %.2f (target 1.30); peak RSS seal %.1f MiB, decrypt %.1f MiB\n",
    p, n, s, d, s / d, sr / 1024, dr / 1024
}'
