#!/usr/bin/env bash
# Builds the Release binary when it is missing or stale, then runs it with the given
# arguments in the caller's current directory:  cd ~/roms && ~/pelmora/run.sh list
# A build says so on standard error first (the first one takes about a minute); its log goes to
# build/release-build.log and is shown only when it fails.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/tools/deps.sh"
pelmora_build_deps

build="$here/build/release"
log="$here/build/release-build.log"
mkdir -p "$here/build"
if [[ ! -f $build/build.ninja ]]; then
  echo "run.sh: building pelmora in $build (the first build takes a minute)..." >&2
elif [[ $(cmake --build "$build" --target pelmora -- -n 2>/dev/null) != *"no work to do"* ]]; then
  echo "run.sh: rebuilding pelmora in $build (its sources changed)..." >&2
fi
if ! { [[ -f $build/build.ninja ]] ||
       cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF; } \
       >"$log" 2>&1 || ! cmake --build "$build" --target pelmora >>"$log" 2>&1; then
  cat "$log" >&2
  echo "run.sh: the build failed" >&2
  exit 1
fi
exec "$build/pelmora" "$@"
