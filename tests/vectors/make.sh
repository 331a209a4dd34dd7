#!/bin/sh
# Makes the test vectors in tests/vectors/data again. They come out the same
# on every run; commit them when the generator changes on purpose.
#
#   tests/vectors/make.sh [BUILD_DIR]
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
cmake --build "$build" --target velmora_make_vectors >/dev/null
rm -rf "$top/tests/vectors/data"
"$build/tests/velmora_make_vectors" "$top/tests/vectors/data"
