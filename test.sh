#!/usr/bin/env bash
# Builds Pelmora with its tests and runs every test through ctest.
# Extra arguments go to ctest (for example -R Zip).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/tools/deps.sh"
pelmora_test_deps

build=${PELMORA_BUILD_DIR:-$here/build/test}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${PELMORA_BUILD_TYPE:-Release} \
  ${PELMORA_CMAKE_ARGS:-} >/dev/null
cmake --build "$build"
cd "$build"
exec ctest --output-on-failure -j "$(nproc)" "$@"
