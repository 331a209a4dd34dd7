#!/usr/bin/env bash
# Peak resident memory of velmora-decrypt on hostile packages, one run per
# case, and on a large sound package. Run by hand:
#
#   bench/hostile.sh [BUILD_DIR] [SIZE_MIB]
#
# SIZE_MIB (default 4096) sizes the large package, which is also the one
# decrypted into a missing folder (its plaintext then spills to $TMPDIR,
# pointed here at the work folder) and the one interrupted with SIGINT.
# Prints, per case, the exit status, the last line on standard error and the
# peak RSS, and flags any case above the 64 MiB target.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
size=${2:-4096}
work=${VELMORA_BENCH_DIR:-$top/build-bench}/hostile
limit_kib=$((64 * 1024))

cmake --build "$build" --target velmora-decrypt velmora_make_hostile -j"$(nproc)" >/dev/null
mkdir -p "$work"
trap 'rm -rf "$work/out" "$work/outside" "$work/spill" "$work/huge.pem"' EXIT
if [ ! -f "$work/large-$size.zip" ] || [ ! -f "$work/key.pem" ] ||
  [ ! -f "$work/key-huge-primes.pem" ] || [ ! -f "$work/sealed-bomb.zip" ]; then
  "$build/bench/velmora_make_hostile" "$work" "$size" >/dev/null
fi
tool=$build/velmora-decrypt
key=$work/key.pem

fresh() {
  rm -rf "$work/out" "$work/outside" "$work/spill"
  mkdir -p "$work/out" "$work/outside" "$work/spill"
}

# report NAME STATUS: one line from the time file and the tool's stderr.
report() {
  local rss
  rss=$(tail -n 1 "$work/time")
  local over=""
  [ "$rss" -le "$limit_kib" ] || over="  ABOVE 64 MiB"
  printf '%-36s status %3s  peak RSS %6.1f MiB%s  (%s)\n' "$1" "$2" \
    "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" "$over" "$(tail -n 1 "$work/stderr" | cut -c1-70 | cat -v)"
}

# run NAME PACKAGE KEY OUTDIR: one decryption, listing thrown away.
run() {
  local status=0
  /usr/bin/time -f '%M' -o "$work/time" "$tool" "$2" "$3" "$4" >/dev/null 2>"$work/stderr" ||
    status=$?
  report "$1" "$status"
}

fresh
run "1 nul byte in the first name" "$work/nul-name.zip" "$key" "$work/out"

fresh
ln -s "$work/outside" "$work/out/sub"
run "2 symlink in the package's path" "$work/through-link.zip" "$key" "$work/out"
[ -z "$(ls -A "$work/outside")" ] || echo "  wrote outside the output folder" >&2

fresh
run "3 deflate bomb as the wrapped key" "$work/key-bomb.zip" "$key" "$work/out"

fresh
run "4 65,000 overlapping records" "$work/overlapping.zip" "$key" "$work/out"

fresh
TMPDIR=$work/spill run "5 missing OUTDIR, $size MiB package" "$work/large-$size.zip" "$key" \
  "$work/missing"

fresh
run "6 a million inner names" "$work/huge-directory.zip" "$key" "$work/out"

fresh
run "7 key file /dev/zero" "$work/small.zip" /dev/zero "$work/out"
truncate -s 1G "$work/huge.pem"
run "7 key file of 1 GiB" "$work/small.zip" "$work/huge.pem" "$work/out"
run "7 key file through a FIFO" "$work/small.zip" <(cat "$key") "$work/out"

# Key files that cost time, not memory: the seconds are printed too.
timed() {
  local status=0 started ended
  started=$(date +%s.%N)
  run "$@" || status=$?
  ended=$(date +%s.%N)
  echo "  $(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.2f", b - a }') s"
  return "$status"
}
fresh
timed "key file of 16 MiB of BEGIN lines" "$work/small.zip" "$work/key-begin-lines.pem" "$work/out"
timed "key with a 32768-bit modulus" "$work/small.zip" "$work/key-32768.pem" "$work/out"
timed "key with 5.6-Mbit primes" "$work/small.zip" "$work/key-huge-primes.pem" "$work/out"

fresh
status=0
/usr/bin/time -f '%M' -o "$work/time" "$tool" "$work/small.zip" "$key" "$work/out" \
  2>"$work/stderr" | head -c 1 >/dev/null || status=${PIPESTATUS[0]}
report "8 listing into | head -c 1" "$status"

fresh
run "9 control characters in names" "$work/control-names.zip" "$key" "$work/out"

fresh
status=0
/usr/bin/time -f '%M' -o "$work/time" "$tool" "$work/large-$size.zip" "$key" "$work/out" \
  >/dev/null 2>"$work/stderr" &
timer=$!
sleep 1
kill -INT "$(pgrep -P "$timer")" 2>/dev/null || true
wait "$timer" || status=$?
report "10 SIGINT after 1 s" "$status"
[ -z "$(ls -A "$work/out")" ] || echo "  left behind: $(ls -A "$work/out")" >&2

fresh
: >"$work/out/S.zip" && chmod 4555 "$work/out/S.zip"
run "11 setuid target" "$work/setuid.zip" "$key" "$work/out"
echo "  mode now $(stat -c %a "$work/out/S.zip")"

# Second round. R1: no file can be made anywhere (no output folder, no
# temporary folder), so memory keeps what the later checks need.
fresh
TMPDIR=$work/none run "R1 no file anywhere, $size MiB package" "$work/large-$size.zip" "$key" \
  "$work/missing"
TMPDIR=$work/none run "R1 no file anywhere, sealed bomb" "$work/sealed-bomb.zip" "$key" \
  "$work/missing"

# R2: directories of records only; R3: many empty entries (time too); R4:
# sealed data declaring 1 GiB (time too).
fresh
run "R2 4,000 names of 65,000 bytes" "$work/long-names.zip" "$key" "$work/out"
run "R2 6 M empty records" "$work/empty-records.zip" "$key" "$work/out"
timed "R3 400,000 empty stored entries" "$work/empty-entries.zip" "$key" "$work/out"
timed "R4 sealed data declaring 1 GiB" "$work/sealed-bomb.zip" "$key" "$work/out"

fresh
run "sound package of $size MiB" "$work/large-$size.zip" "$key" "$work/out"
