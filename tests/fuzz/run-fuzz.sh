#!/usr/bin/env bash
# Builds the ZIP fuzz target (clang, libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs it for the given number of seconds (default 60) on a seed corpus of small archives
# from real producers and from the tests. Further arguments go to libFuzzer, for example
#   tests/fuzz/run-fuzz.sh 3600 -fork=12
# Exits nonzero when the fuzzer finds a crash, a leak, a timeout or an allocation beyond the
# reader's promise; the input that shows it is left in build/fuzz/artifacts/.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-60}
shift || true

source "$root/tools/deps.sh"
pelmora_need clang:clang++ zlib1g-dev:/usr/include/zlib.h \
  libclang-rt-14-dev:/usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a

out=${PELMORA_FUZZ_DIR:-$root/build/fuzz}
mkdir -p "$out/corpus" "$out/artifacts"

# The target and the few files of the reader it needs; nothing of the main build.
sources=(zip/zip.cpp zip/extract.cpp run/output_files.cpp run/context.cpp platform/fs_posix.cpp)
binary=$out/zip_fuzz
rebuild=0
[[ -x $binary ]] || rebuild=1
for f in "$here/zip_fuzz.cpp" "${sources[@]/#/$root/}" "$root/zip/zip.h"; do
  [[ $f -nt $binary ]] && rebuild=1
done
if ((rebuild)); then
  echo "== building the ZIP fuzz target" >&2
  (cd "$root" && clang++ -std=c++20 -g -O1 -Wall -Wextra -I. \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    "$here/zip_fuzz.cpp" "${sources[@]}" -lz -o "$binary")
fi

echo "== making the seed corpus" >&2
rm -rf "$out/seeds"
"$here/make-seeds.sh" "$out/seeds"

echo "== fuzzing for $seconds seconds" >&2
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}:abort_on_error=1
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}:halt_on_error=1
cd "$out"
# libFuzzer's progress lines go to a log; the final statistics are shown, and on a finding the
# end of the log with the report.
log=$out/fuzz.log
if "$binary" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$out/artifacts/" "$@" \
  "$out/corpus" "$out/seeds" >"$log" 2>&1; then
  grep -E '^(stat::|Done )' "$log" >&2 || true
else
  status=$?
  tail -n 150 "$log" >&2
  echo "== the fuzzer stopped with status $status; the input is in $out/artifacts/" >&2
  exit "$status"
fi
