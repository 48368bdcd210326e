#!/usr/bin/env bash
# Measures what hostile DATs cost the DAT loader: each case of bench_gen_hostile_dat (see
# bench/gen_hostile_dat.cpp) at a size and at four times that size, loaded as a whole process
# through bench_time (wall time, peak resident memory), with the loader's outcome:
#
#   bench/run-hostile-dat-bench.sh [--reps N] [--dir DIR]
#
#   --reps N   timed runs of each load (default 5); the min of the times the loader measures
#              around the load itself, the max of the peak memory, are reported
#   --dir DIR  where the inputs are written (default /tmp; the zeros case is a sparse file of
#              10 GiB, which takes no room)
#
# The goals, and how the table says whether they are met:
#   linear     time at 4x the size at most 8x the time at 1x, or both below 10 ms (a cost that
#              grows with the square of the size takes 16x)
#   no DAT     a file whose first 64 KiB show no DAT (blanks, word, zeros, prolog) refused
#              within 0.1 s and 16 MB of peak memory, however long it is
#   memory     a load that keeps no entry peaks below 64 MB at both sizes, however long the
#              file: a long piece costs memory up to the readers' bound of 16 MiB per piece
#              (dat/reader.h), held in a window of at most twice that, never the file's size
# Exit status 0 even when a goal is missed (the table says so), 1 when something cannot be run.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
reps=5
dir=/tmp
while (($#)); do
  case $1 in
    --reps) reps=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    *) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0" >&2; exit 1 ;;
  esac
done

# shellcheck disable=SC1091
source "$repo/tools/deps.sh"
pelmora_build_deps

build=$repo/build-bench
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF >/dev/null
ninja -C "$build" bench_gen_hostile_dat bench_dat_cost bench_time >/dev/null
bin=$build/bench
work=$(mktemp -d "$dir/pelmora-hostile.XXXXXX")
trap 'rm -rf "$work"' EXIT

# case, size at 1x, whether it keeps entries
cases=(
  "attrs 50000 0"
  "attrs-refs 50000 0"
  "deep 1000000 0"
  "long-value 6000000 0"
  "long-text 6000000 0"
  "long-comment 6000000 0"
  "crc-collide 50000 1"
  "same-name 50000 1"
  "cmp-deep 1000000 1"
  "cmp-string 6000000 0"
  "blanks 268435456 0"
  "word 268435456 0"
  "prolog 268435456 0"
  "zeros 2684354560 0"
)

printf '%-13s %12s %9s %11s %8s  %s\n' case bytes "min (s)" "RSS (KiB)" entries outcome
results=$work/results.txt
: >"$results"
for c in "${cases[@]}"; do
  read -r kind n keeps <<<"$c"
  for scale in 1 4; do
    size=$((n * scale))
    file=$work/$kind-$size
    "$bin/bench_gen_hostile_dat" "$kind" "$size" "$file"
    best="" rss=0
    for ((r = 0; r < reps; r++)); do
      read -r _ maxrss status <<<"$("$bin/bench_time" "$work/out" "$work" "$bin/bench_dat_cost" "$file")"
      if [[ $status != 0 ]]; then
        echo "bench_dat_cost exited with status $status on $kind $size:" >&2
        cat "$work/out" >&2
        exit 1
      fi
      read -r secs _ <"$work/out"
      best=$(awk -v a="$secs" -v b="$best" 'BEGIN {print (b == "" || a < b) ? a : b}')
      ((maxrss > rss)) && rss=$maxrss
    done
    read -r _ entries outcome <"$work/out"
    bytes=$(stat -c %s "$file")
    printf '%-13s %12s %9.4f %11s %8s  %s\n' "$kind" "$bytes" "$best" "$rss" "$entries" \
      "${outcome:0:60}"
    echo "$kind $scale $best $rss $keeps" >>"$results"
    rm -f "$file"
  done
done

echo
echo "Goals (machine: nproc $(nproc); warm page cache; min of $reps runs):"
awk '
  { t[$1, $2] = $3; m[$1, $2] = $4; keeps[$1] = $5; if (!($1 in seen)) { seen[$1] = 1; order[++k] = $1 } }
  END {
    for (i = 1; i <= k; i++) {
      c = order[i]
      lin = (t[c, 4] < 0.01 && t[c, 1] < 0.01) || t[c, 4] <= 8 * t[c, 1]
      line = sprintf("%-13s linear %s (%.4f s -> %.4f s)", c, lin ? "met" : "MISSED", t[c, 1], t[c, 4])
      if (c == "blanks" || c == "word" || c == "prolog" || c == "zeros") {
        ok = t[c, 4] <= 0.1 && t[c, 1] <= 0.1 && m[c, 4] <= 16384 && m[c, 1] <= 16384
        line = line sprintf("; no DAT %s (%d KiB)", ok ? "met" : "MISSED", m[c, 4])
      }
      if (!keeps[c]) {
        ok = m[c, 4] <= 65536 && m[c, 1] <= 65536
        line = line sprintf("; memory %s (%d, %d KiB)", ok ? "met" : "MISSED", m[c, 1], m[c, 4])
      }
      print line
    }
  }' "$results"
