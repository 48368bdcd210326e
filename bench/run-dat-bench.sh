#!/usr/bin/env bash
# Times the DAT loader against expat merely parsing the same file, measures what the table it
# makes holds, times a list run over that DAT against its load and the built-in run, and times
# one game, one image (the entries grouped into games and each game's preferred entry chosen,
# bench_sets) against the load:
#
#   bench/run-dat-bench.sh [--roms N] [--seed N] [--reps N] [--dir DIR] [--small N]
#
#   --roms N   ROMs in the synthetic Logiqx DAT (default 300000, about 135 MB)
#   --seed N   seed of the DAT and the collection (default 1); a DAT or collection already
#              generated with the same seed and size is reused
#   --reps N   timed rounds (default 9), each running every case once, after one round that
#              only warms the page cache; min and median are reported
#   --dir DIR  where the DAT and the collection live (default /dev/shm, or /tmp without room
#              there)
#   --small N  distinct 8 KiB images of the collection the list runs walk (default 20000)
#
# Builds the programs in build-bench/ (`ninja bench`), runs each case as a whole process
# through bench_time (peak resident memory) and prints the load times the programs measure
# around the load itself, the run times, the ratios and whether the goals are met: load time
# at most 1.5x expat's; the table at most 250 bytes an entry beyond the texts it keeps, both
# as the loader holds it and as the peak of a list run over the DAT less that of the built-in
# run; `pelmora listd NODB --dat` at most 1.3x the longer of the DAT's load and the built-in
# `pelmora listd NODB` over the same collection; grouping and choosing under 10% of the load.
# Exit status 0 even when a goal is missed (the table says so), 1 when something cannot be
# run.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
roms=300000
seed=1
reps=9
small=20000
dir=""
while (($#)); do
  case $1 in
    --roms) roms=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --small) small=$2; shift 2 ;;
    *) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0" >&2; exit 1 ;;
  esac
done

# shellcheck disable=SC1091
source "$repo/tools/deps.sh"
pelmora_build_deps
pelmora_need libexpat1-dev:/usr/include/expat.h

build=$repo/build-bench
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF >/dev/null
ninja -C "$build" pelmora bench_gen_dat bench_dat_load bench_time bench_gen_collection bench_sets \
  >/dev/null
bin=$build/bench

if [[ -z $dir ]]; then
  dir=/dev/shm
  free=$(df -Pk /dev/shm 2>/dev/null | awk 'NR == 2 {print $4}' || echo 0)
  ((free >= roms / 2 + small * 12 + 65536)) || dir=/tmp
fi
dat=$dir/pelmora-dat-bench-$seed-$roms.xml
if [[ ! -s $dat ]]; then
  echo "Generating $dat ..."
  "$bin/bench_gen_dat" "$dat" --roms "$roms" --seed "$seed"
fi
collection=$dir/pelmora-dat-bench-collection-$seed-$small
want_stamp="format 1 seed $seed images 0 archives 0 small $small"
if [[ ! -f $collection/stamp || $(cat "$collection/stamp") != "$want_stamp" ]]; then
  echo "Generating the collection in $collection ..."
  rm -rf "$collection"
  mkdir -p "$collection"
  "$bin/bench_gen_collection" --out "$collection" --seed "$seed" --images 0 --archives 0 \
    --small "$small" >/dev/null
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# A program folder of its own: the binary just built, an empty configuration, no database.
program=$out/program
mkdir -p "$program"
cp "$build/pelmora" "$program/pelmora"
: >"$program/VexaInfo.cfg"

# Cases: name | start directory | command.
cases=(
  "loader|$dir|$bin/bench_dat_load loader $dat"
  "expat|$dir|$bin/bench_dat_load expat $dat"
  "list-builtin|$collection/small|$program/pelmora listd NODB --no-cache"
  "list-dat|$collection/small|$program/pelmora listd NODB --no-cache --dat $dat"
)
results=$out/results.txt
: >"$results"
for ((round = 0; round <= reps; round++)); do
  for c in "${cases[@]}"; do
    IFS='|' read -r name start command <<<"$c"
    # shellcheck disable=SC2086
    line=$("$bin/bench_time" "$out/$name.out" "$start" $command)
    read -r wall rss status <<<"$line"
    if [[ $status != 0 ]]; then
      echo "$name exited with status $status:" >&2
      cat "$out/$name.out" >&2
      exit 1
    fi
    rm -f "$collection/small"/SMS*.txt
    ((round == 0)) && continue
    if [[ $name == loader || $name == expat ]]; then
      # The load time the program measures itself, and what the loader reports.
      read -r secs entries names texts held heap <"$out/$name.out"
      echo "$name $secs $rss $entries $names $texts $held $heap" >>"$results"
    else
      echo "$name $wall $rss" >>"$results"
    fi
  done
done

# name -> "min median maxrss [entries names texts held heap]"
declare -A stat
for c in "${cases[@]}"; do
  name=${c%%|*}
  stat[$name]=$(awk -v k="$name" '$1 == k' "$results" | sort -k2,2n |
    awk '{t[NR] = $2; if ($3 > m) m = $3; e = $4; n = $5; x = $6; h = $7; if ($8 > p) p = $8}
         END {med = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2;
              printf "%.4f %.4f %d %d %d %d %d %d", t[1], med, m, e, n, x, h, p}')
done
read -r lmin lmed lrss entries names texts held heap <<<"${stat[loader]}"
read -r emin emed erss _ <<<"${stat[expat]}"
read -r bmin bmed brss _ <<<"${stat[list-builtin]}"
read -r dmin dmed drss _ <<<"${stat[list-dat]}"

# One game, one image: the grouping's minimum over $reps rounds in one process (the names taken
# from the entries, grouped, each game's preferred entry chosen with the default preference).
read -r _ group _ games <<<"$("$bin/bench_sets" "$dat" "$reps")"

echo
echo "DAT: $dat ($(du -m "$dat" | cut -f1) MB, $roms ROMs, seed $seed); collection: $small" \
  "distinct 8 KiB images; $reps timed rounds, warm page cache; nproc $(nproc)," \
  "load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-14s %10s %10s %14s\n' case "min (s)" "median (s)" "max RSS KiB"
for c in "${cases[@]}"; do
  name=${c%%|*}
  read -r tmin tmed trss _ <<<"${stat[$name]}"
  printf '%-14s %10s %10s %14s\n' "$name" "$tmin" "$tmed" "$trss"
done
echo
echo "entries: $entries; their names $names KiB, every text the table keeps $texts KiB;" \
  "the table holds $held KiB once loaded; loader heap peak $heap KiB"
awk -v lmin="$lmin" -v lmed="$lmed" -v emin="$emin" -v emed="$emed" -v entries="$entries" \
  -v texts="$texts" -v held="$held" -v heap="$heap" -v brss="$brss" -v drss="$drss" \
  -v bmin="$bmin" -v bmed="$bmed" -v dmin="$dmin" -v dmed="$dmed" 'BEGIN {
    verdict = "%-50s %7.2fx (min) %5.2fx (median)  goal <= %sx: %s\n"
    r0 = lmin / emin; r1 = lmed / emed
    printf verdict, "load time, loader / expat", r0, r1, "1.5",
      (r1 <= 1.5 ? "met" : (r0 <= 1.5 ? "met on min only" : "MISSED"))
    a = (held - texts) * 1024 / entries; b = (heap - texts) * 1024 / entries
    printf "%-50s %7.0f B (held), %.0f B (heap peak)  goal <= 250 B: %s\n",
      "table an entry beyond its texts, the loader", a, b, (b <= 250 ? "met" : "MISSED")
    c = (drss - brss - texts) * 1024 / entries
    printf "%-50s %7.0f B (%d - %d KiB, less the texts)  goal <= 250 B: %s\n",
      "list --dat peak RSS beyond the built-in run", c, drss, brss, (c <= 250 ? "met" : "MISSED")
    m0 = dmin / (lmin > bmin ? lmin : bmin); m1 = dmed / (lmed > bmed ? lmed : bmed)
    printf verdict, "list --dat / max(the DAT load, the built-in list)", m0, m1, "1.3",
      (m1 <= 1.3 ? "met" : (m0 <= 1.3 ? "met on min only" : "MISSED"))
  }'
awk -v group="$group" -v lmin="$lmin" -v games="$games" 'BEGIN {
    g = group / lmin
    printf "%-50s %7.1f%% (%.4f s of %.4f s; %d games)  goal < 10%%: %s\n",
      "one game, one image / load", 100 * g, group, lmin, games, (g < 0.10 ? "met" : "MISSED")
  }'
