#!/usr/bin/env bash
# Decrypting a large package against the floor of copying it, run by run
# interleaved so that every variant sees the same machine. Run by hand:
#
#   bench/decrypt.sh [BUILD_DIR] [SIZES_MIB] [RUNS] [MODES]
#
#   SIZES_MIB  package sizes, comma-separated (default 1024), e.g. 256,1024,4096
#   RUNS       rounds per size and mode (default 5)
#   MODES      comma-separated (default disk,memory):
#              disk    package and output in VELMORA_BENCH_DIR (default
#                      BUILD_DIR/../build-bench); the floor is `cp` + `sync`
#              memory  package and output on a tmpfs, VELMORA_BENCH_SHM
#                      (default /dev/shm/velmora-bench); the floor is `cp`
#
# More variants, each run in every round beside the others:
#   VELMORA_BENCH_BEFORE=PATH   another velmora-decrypt, e.g. an older build
#   VELMORA_BENCH_CPUS=LISTS    the tool under `taskset -c LIST` for each list,
#                               e.g. 0,0-1,0-3,0-7: its slice pool follows
#                               the CPUs it may run on (at most 8 threads)
#   VELMORA_BENCH_METHODS       the package kinds (default stored,deflated);
#                               above 1024 MiB only stored ones are made
#
# Prints per package: each variant's median wall time, the ratio of medians
# to the floor and the range of the per-round ratios, and each decrypt's
# peak resident memory.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
sizes=${2:-1024}
runs=${3:-5}
modes=${4:-disk,memory}
disk_dir=${VELMORA_BENCH_DIR:-$top/build-bench}
shm_dir=${VELMORA_BENCH_SHM:-/dev/shm/velmora-bench}
methods=${VELMORA_BENCH_METHODS:-stored,deflated}

cmake --build "$build" --target velmora-decrypt velmora_make_package velmora-keygen velmora-seal \
  -j"$(nproc)" >/dev/null
# velmora_make_package holds several copies of a package in memory; larger
# ones are made with the streaming tools instead.
in_memory_limit=${VELMORA_BENCH_IN_MEMORY_MIB:-1024}
# The output folder is this run's own, so runs side by side do not meet.
out=out-$$
scratch=$(mktemp -d)
cleanup() { rm -rf "${disk_dir:?}/$out" "${shm_dir:?}/$out" "$scratch"; }
trap cleanup EXIT

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Variants: a name and the command line before PACKAGE KEY OUTDIR.
names=(decrypt)
commands=("$build/velmora-decrypt")
if [ -n "${VELMORA_BENCH_BEFORE:-}" ]; then
  names+=(before)
  commands+=("$VELMORA_BENCH_BEFORE")
fi
IFS=, read -r -a cpu_lists <<<"${VELMORA_BENCH_CPUS:-}"
for cpus in "${cpu_lists[@]}"; do
  names+=("cpus-$cpus")
  commands+=("taskset -c $cpus $build/velmora-decrypt")
  if [ -n "${VELMORA_BENCH_BEFORE:-}" ]; then
    names+=("before-cpus-$cpus")
    commands+=("taskset -c $cpus $VELMORA_BENCH_BEFORE")
  fi
done

# Wall time in seconds to the microsecond (time(1) gives hundredths only),
# appended to $1; peak resident KiB to $2 when given. The rest is the command.
timed() {
  local times=$1 rss=$2 start end
  shift 2
  start=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$scratch/rss" "$@" >/dev/null 2>"$scratch/stderr" || {
    cat "$scratch/stderr" >&2
    exit 1
  }
  end=$(date +%s%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f\n", (e - s) / 1e9 }' >>"$times"
  if [ -n "$rss" ]; then
    cat "$scratch/rss" >>"$rss"
  fi
}

IFS=, read -r -a size_list <<<"$sizes"
IFS=, read -r -a mode_list <<<"$modes"
IFS=, read -r -a method_list <<<"$methods"

echo "machine: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
for mode in "${mode_list[@]}"; do
  case $mode in
    disk) work=$disk_dir floor="cp+sync" ;;
    memory) work=$shm_dir floor="cp" ;;
    *) echo "bench/decrypt.sh: unknown mode $mode" >&2; exit 2 ;;
  esac
  mkdir -p "$work"
  for size in "${size_list[@]}"; do
    # Each size has a folder of its own: the maker writes a new key each time.
    inputs="$work/$size"
    mkdir -p "$inputs"
    for method in "${method_list[@]}"; do
      package="$inputs/package-$method-$size.zip"
      key="$inputs/key.pem"
      if [ "$size" -gt "$in_memory_limit" ]; then
        # Too large to make in memory: a stored package from the sealing
        # tool, which streams, around an inner archive made by zip.
        [ "$method" = stored ] || continue
        if [ ! -f "$package" ] || [ ! -f "$key" ]; then
          rm -f "$key" "$inputs/inner.zip"
          "$build/velmora-keygen" -b 2048 -o "$key" >"$inputs/key.pub" 2>/dev/null
          mkdir -p "$inputs/inner/bench"
          head -c $((size << 20)) /dev/urandom >"$inputs/inner/bench/data.bin"
          (cd "$inputs/inner" && zip -q -0 "$inputs/inner.zip" bench/data.bin)
          rm -rf "$inputs/inner"
          "$build/velmora-seal" -q "$inputs/key.pub" "$inputs/inner.zip" "$package"
          rm -f "$inputs/inner.zip"
        fi
      elif [ ! -f "$package" ] || [ ! -f "$key" ]; then
        rm -f "$inputs"/package-*-"$size".zip
        "$build/bench/velmora_make_package" "$inputs" "$size" >/dev/null
        # Only the kinds asked for take room (a tmpfs holds them in memory).
        for other in stored deflated; do
          [[ ",$methods," == *",$other,"* ]] || rm -f "$inputs/package-$other-$size.zip"
        done
      fi
      : >"$scratch/floor.times"
      for name in "${names[@]}"; do
        : >"$scratch/$name.times"
        : >"$scratch/$name.rss"
      done
      for ((i = 0; i < runs; i++)); do
        rm -rf "$work/$out" && mkdir -p "$work/$out" && sync
        if [ "$mode" = disk ]; then
          timed "$scratch/floor.times" "" sh -c 'cp "$1" "$2/" && sync' sh "$package" "$work/$out"
        else
          timed "$scratch/floor.times" "" cp "$package" "$work/$out/"
        fi
        for v in "${!names[@]}"; do
          rm -rf "$work/$out" && mkdir -p "$work/$out" && sync
          # shellcheck disable=SC2086 # the command line is split on purpose
          timed "$scratch/${names[$v]}.times" "$scratch/${names[$v]}.rss" \
            ${commands[$v]} "$package" "$key" "$work/$out"
        done
      done
      package_mib=$(($(stat -c %s "$package") / 1048576))
      floor_median=$(median <"$scratch/floor.times")
      printf '%-6s %-8s package %d MiB, %d runs: %s median %.3f s\n' \
        "$mode" "$method" "$package_mib" "$runs" "$floor" "$floor_median"
      for name in "${names[@]}"; do
        variant_median=$(median <"$scratch/$name.times")
        rss_max=$(sort -n "$scratch/$name.rss" | tail -n 1)
        ratios=$(paste "$scratch/$name.times" "$scratch/floor.times" | awk '
          { r = ($2 > 0) ? $1 / $2 : 0; if (NR == 1 || r < lo) lo = r; if (NR == 1 || r > hi) hi = r }
          END { printf "%.2f-%.2f", lo, hi }')
        awk -v n="$name" -v d="$variant_median" -v c="$floor_median" -v rr="$ratios" -v r="$rss_max" \
          -v f="$floor" 'BEGIN {
          printf "         %-18s median %.3f s, %.2f x %s (rounds %s), peak RSS %.1f MiB\n",
            n, d, d / c, f, rr, r / 1024
        }'
      done
    done
  done
done
