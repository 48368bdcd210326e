#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and
# runs each for the given number of seconds (default 60) on its seed corpus:
#   tests/fuzz/run-fuzz.sh [SECONDS] [--target NAME]... [libFuzzer arguments]
# for example  tests/fuzz/run-fuzz.sh 3600 --target zip -fork=12
# Every reader of outside bytes has a target: tests/fuzz/NAME_fuzz.cpp, with NAME.target
# beside it naming the sources it is built from, its libraries, its largest input and how its
# seeds are made. Without --target every target runs, one after the other, each whatever the
# others met.
# Exits nonzero when a fuzzer finds a crash, a leak, a timeout or an allocation beyond the
# reader's promise (or a target cannot be built or seeded), after the last target ran; the input
# that shows a finding is left in build/fuzz/NAME/artifacts/.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=60
if [[ ${1:-} =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
targets=()
extra=()
while (($#)); do
  if [[ $1 == --target ]]; then
    targets+=("$2")
    shift 2
  else
    extra+=("$1")
    shift
  fi
done
if ((${#targets[@]} == 0)); then
  for f in "$here"/*.target; do
    f=${f##*/}
    targets+=("${f%.target}")
  done
fi

source "$root/tools/deps.sh"
pelmora_need clang:clang++ zlib1g-dev:/usr/include/zlib.h libexpat1-dev:/usr/include/expat.h \
  libclang-rt-14-dev:/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a

out=${PELMORA_FUZZ_DIR:-$root/build/fuzz}
mkdir -p "$out"

run_target() {
  # A target may add libFuzzer options (options=()) and AddressSanitizer options (asan=...).
  local name=$1 sources=() libs=() max_len=65536 options=() asan=""
  # shellcheck disable=SC1090
  source "$here/$name.target"
  local dir=$out/$name binary=$out/$name/${name}_fuzz rebuild=0 f
  mkdir -p "$dir/corpus" "$dir/artifacts"
  [[ -x $binary ]] || rebuild=1
  # Any header newer than the binary rebuilds it too (the sources name only .cpp files).
  for f in "$here/${name}_fuzz.cpp" "$here"/*.h "$root"/*/*.h "$root"/tests/fixtures/*.h \
    "${sources[@]/#/$root/}" "$here/$name.target"; do
    [[ $f -nt $binary ]] && rebuild=1
  done
  if ((rebuild)); then
    echo "== building the $name fuzz target" >&2
    (cd "$root" && clang++ -std=c++20 -g -O1 -Wall -Wextra -I. \
      -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
      "$here/${name}_fuzz.cpp" "${sources[@]}" "${libs[@]}" -o "$binary")
  fi

  echo "== making the $name seed corpus" >&2
  rm -rf "$dir/seeds"
  mkdir -p "$dir/seeds"
  make_seeds "$dir/seeds"

  echo "== fuzzing $name for $seconds seconds" >&2
  # libFuzzer's progress lines go to a log; the final statistics are shown, and on a finding
  # the end of the log with the report.
  local log=$dir/fuzz.log status=0
  (cd "$dir" && ASAN_OPTIONS="$ASAN_OPTIONS${asan:+:$asan}" "$binary" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
    -rss_limit_mb=2048 -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$dir/artifacts/" \
    ${options[@]+"${options[@]}"} ${extra[@]+"${extra[@]}"} "$dir/corpus" "$dir/seeds") >"$log" 2>&1 || status=$?
  if ((status == 0)); then
    grep -E '^(stat::|Done )' "$log" >&2 || true
  else
    tail -n 150 "$log" >&2
    echo "== the $name fuzzer stopped with status $status; the input is in $dir/artifacts/" >&2
    return "$status"
  fi
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}:abort_on_error=1
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}:halt_on_error=1
# Every target runs, whatever an earlier one met; the script fails at the end if any did. Each
# runs in a subshell of its own that stops at its first failing step (a build, its seeds, the
# fuzzer), as the script would: errexit does not apply inside a function called as a condition.
failed=()
set +e
for target in "${targets[@]}"; do
  (
    set -e
    run_target "$target"
  )
  status=$?
  if ((status != 0)); then
    failed+=("$target")
    echo "== $target failed (status $status)" >&2
  fi
done
set -e
if ((${#failed[@]} > 0)); then
  echo "== ${#failed[@]} of ${#targets[@]} fuzz targets failed: ${failed[*]}" >&2
  exit 1
fi
echo "== all ${#targets[@]} fuzz targets ran without a finding" >&2
