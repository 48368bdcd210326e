#!/usr/bin/env bash
# Times the DAT loader against expat merely parsing the same file, sets the loader's peak
# memory against what the entries it makes need, and times one game, one image (the entries
# grouped into games and each game's preferred entry chosen, bench_sets) against the load:
#
#   bench/run-dat-bench.sh [--roms N] [--seed N] [--reps N] [--dir DIR]
#
#   --roms N   ROMs in the synthetic Logiqx DAT (default 300000, about 135 MB)
#   --seed N   seed of the DAT (default 1); a DAT already generated with the same seed and
#              size is reused
#   --reps N   timed rounds (default 9), each running both programs once, after one round
#              that only warms the page cache; min and median are reported
#   --dir DIR  where the DAT lives (default /dev/shm, or /tmp without room there)
#
# Builds the programs in build-bench/ (`ninja bench`), runs each load as a whole process
# through bench_time (peak resident memory) and prints the load times the programs measure
# around the load itself, the ratios and whether the goals are met: time at most 1.5x
# expat's, peak memory at most 2x the entries' need, grouping and choosing under 10% of the
# load. Exit status 0 even when a goal is missed (the table says so), 1 when something cannot
# be run.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
roms=300000
seed=1
reps=9
dir=""
while (($#)); do
  case $1 in
    --roms) roms=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    *) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0" >&2; exit 1 ;;
  esac
done

# shellcheck disable=SC1091
source "$repo/tools/deps.sh"
pelmora_build_deps
pelmora_need libexpat1-dev:/usr/include/expat.h

build=$repo/build-bench
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF >/dev/null
ninja -C "$build" bench_gen_dat bench_dat_load bench_time bench_sets >/dev/null
bin=$build/bench

if [[ -z $dir ]]; then
  dir=/dev/shm
  (($(df -Pk /dev/shm 2>/dev/null | awk 'NR == 2 {print $4}' || echo 0) >= roms / 2 + 65536)) ||
    dir=/tmp
fi
dat=$dir/pelmora-dat-bench-$seed-$roms.xml
if [[ ! -s $dat ]]; then
  echo "Generating $dat ..."
  "$bin/bench_gen_dat" "$dat" --roms "$roms" --seed "$seed"
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

results=$out/results.txt
: >"$results"
for ((round = 0; round <= reps; round++)); do
  for kind in loader expat; do
    line=$("$bin/bench_time" "$out/$kind.out" "$dir" "$bin/bench_dat_load" "$kind" "$dat")
    read -r _ rss status <<<"$line"
    if [[ $status != 0 ]]; then
      echo "bench_dat_load $kind exited with status $status:" >&2
      cat "$out/$kind.out" >&2
      exit 1
    fi
    read -r secs entries need heap add <"$out/$kind.out"
    ((round == 0)) || echo "$kind $secs $rss $entries $need $heap $add" >>"$results"
  done
done

# kind -> "min median maxrss entries need heap"
declare -A stat
for kind in loader expat; do
  stat[$kind]=$(awk -v k="$kind" '$1 == k' "$results" | sort -k2,2n |
    awk '{t[NR] = $2; if ($3 > m) m = $3; e = $4; n = $5; if ($6 > h) h = $6; if ($7 > a) a = $7}
         END {med = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2;
              printf "%.4f %.4f %d %d %d %d %d", t[1], med, m, e, n, h, a}')
done
read -r lmin lmed lrss entries need heap add <<<"${stat[loader]}"
read -r emin emed erss _ <<<"${stat[expat]}"

# One game, one image: the grouping's minimum over $reps rounds in one process (the names taken
# from the entries, grouped, each game's preferred entry chosen with the default preference).
read -r _ group _ games <<<"$("$bin/bench_sets" "$dat" "$reps")"

echo
echo "DAT: $dat ($(du -m "$dat" | cut -f1) MB, $roms ROMs, seed $seed); $reps timed rounds," \
  "warm page cache; nproc $(nproc)"
printf '%-8s %10s %10s %14s\n' case "min (s)" "median (s)" "max RSS KiB"
printf '%-8s %10s %10s %14s\n' loader "$lmin" "$lmed" "$lrss"
printf '%-8s %10s %10s %14s\n' expat "$emin" "$emed" "$erss"
echo
echo "entries: $entries; their need: $need KiB (string blocks and fixed fields);" \
  "loader heap peak: $heap KiB ($add KiB before take_entries)"
awk -v lmin="$lmin" -v lmed="$lmed" -v emin="$emin" -v emed="$emed" -v rss="$lrss" \
  -v erss="$erss" -v need="$need" -v heap="$heap" -v add="$add" 'BEGIN {
    r0 = lmin / emin; r1 = lmed / emed
    printf "%-44s %5.2fx (min) %5.2fx (median)  goal <= 1.5x: %s\n", "load time, loader / expat",
      r0, r1, (r1 <= 1.5 ? "met" : (r0 <= 1.5 ? "met on min only" : "MISSED"))
    m = (rss - erss) / need
    printf "%-44s %5.2fx (%d - %d KiB of expat'"'"'s process)  goal <= 2x: %s\n",
      "peak memory beyond a bare process / need", m, rss, erss, (m <= 2 ? "met" : "MISSED")
    printf "%-44s %5.2fx (%.2fx before take_entries)\n", "loader heap peak / need", heap / need,
      add / need
  }'
awk -v group="$group" -v lmin="$lmin" -v games="$games" 'BEGIN {
    g = group / lmin
    printf "%-44s %5.1f%% (%.4f s of %.4f s; %d games)  goal < 10%%: %s\n",
      "one game, one image / load", 100 * g, group, lmin, games, (g < 0.10 ? "met" : "MISSED")
  }'
