#!/usr/bin/env bash
# Builds the Release binary when it is missing or stale, then runs it with the given
# arguments in the caller's current directory:  cd ~/roms && ~/pelmora/run.sh list
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/tools/deps.sh"
pelmora_build_deps

build="$here/build/release"
log="$here/build/release-build.log"
mkdir -p "$here/build"
if ! { [[ -f $build/build.ninja ]] ||
       cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF; } \
       >"$log" 2>&1 || ! cmake --build "$build" --target pelmora >>"$log" 2>&1; then
  cat "$log" >&2
  echo "run.sh: the build failed" >&2
  exit 1
fi
exec "$build/pelmora" "$@"
