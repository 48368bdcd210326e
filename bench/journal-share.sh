#!/usr/bin/env bash
# The move journal's share of a rename run: a 20,000-file rename with the journal as the program
# writes it, against a benchmark build whose journal writes nothing (PELMORA_BENCH_NULL_JOURNAL),
# each as a whole process, side by side round after round (the first round only warms up).
#
#   bench/journal-share.sh [--files N] [--reps N] [--seed N] [--dir DIR] [--jobs N]
#
#   --files N   files of the rename (default 20000), 8 KiB each, a DAT entry of its own each
#   --reps N    timed rounds (default 9); min and median are reported
#   --seed N    seed of the generated files (default 1); a collection made with it is reused
#   --dir DIR   where it lives (default /dev/shm/pelmora-rename-SEED, or /tmp when /dev/shm
#               has too little room)
#   --jobs N    readers ahead of the walk (default 1)
#
# Every run renames a fresh copy of the files (the copy is not timed): `pelmora rename NODB
# --dat rename.dat --jobs N`. Prints min and median of both builds and the journal's share,
# (journal - none) / journal, whose goal is under 10 %. Builds in build-bench/ and
# build-bench-nojournal/.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
files=20000
reps=9
seed=1
dir=""
jobs=1
while (($#)); do
  case $1 in
    --files) files=$2; shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    *) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0" >&2; exit 1 ;;
  esac
done

# shellcheck disable=SC1091
source "$repo/tools/deps.sh"
pelmora_build_deps

build=$repo/build-bench
null_build=$repo/build-bench-nojournal
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF >/dev/null
ninja -C "$build" pelmora bench_gen_rename bench_time >/dev/null
cmake -S "$repo" -B "$null_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF \
  -DPELMORA_BENCH_NULL_JOURNAL=ON >/dev/null
ninja -C "$null_build" pelmora >/dev/null
bin=$build/bench

if [[ -z $dir ]]; then
  dir=/dev/shm/pelmora-rename-$seed
  if [[ ! -d /dev/shm ]] || (($(df -Pk /dev/shm | awk 'NR == 2 {print $4}') < files * 20 + 65536))
  then
    dir=/tmp/pelmora-rename-$seed
  fi
fi
if [[ ! -f $dir/stamp || $(cat "$dir/stamp") != "files $files seed $seed" ]]; then
  echo "Generating $files files in $dir ..."
  rm -rf "$dir"
  mkdir -p "$dir"
  "$bin/bench_gen_rename" --out "$dir" --files "$files" --seed "$seed"
fi

# A program folder per build: the binary, an empty configuration, no database.
for kind in journal none; do
  rm -rf "$dir/program-$kind"
  mkdir -p "$dir/program-$kind"
  : >"$dir/program-$kind/VexaInfo.cfg"
done
cp "$build/pelmora" "$dir/program-journal/pelmora"
cp "$null_build/pelmora" "$dir/program-none/pelmora"

declare -A times
for ((round = 0; round <= reps; round++)); do
  for kind in journal none; do
    rm -rf "$dir/work"
    cp -a "$dir/files" "$dir/work"
    line=$("$bin/bench_time" "$dir/out.txt" "$dir/work" "$dir/program-$kind/pelmora" rename NODB --no-cache \
      --dat "$dir/rename.dat" --jobs "$jobs")
    read -r seconds _ status <<<"$line"
    moved=$(find "$dir/work/SMSRen" -type f | wc -l)
    if [[ $status != 0 || $moved != "$files" ]]; then
      echo "journal-share.sh: the $kind run ended with status $status, $moved files moved" >&2
      tail -5 "$dir/out.txt" >&2
      exit 1
    fi
    if [[ $kind == journal ]]; then
      lines=$(grep -c '^move ' "$dir/work/SMSMoves.txt")
      ((lines == files)) || { echo "journal-share.sh: $lines move lines" >&2; exit 1; }
    fi
    ((round > 0)) && times[$kind]+="$seconds "
  done
done
rm -rf "$dir/work"

stats() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g | awk '{a[NR] = $1} END {printf "%.4f %.4f", a[1], a[int((NR + 1) / 2)]}'; }
read -r jmin jmed <<<"$(stats "${times[journal]}")"
read -r nmin nmed <<<"$(stats "${times[none]}")"
echo "rename of $files files, --jobs $jobs, $reps rounds:"
printf '  %-28s min %s s  median %s s\n' "with the journal" "$jmin" "$jmed" \
  "journal writing nothing" "$nmin" "$nmed"
awk -v j="$jmin" -v n="$nmin" -v jm="$jmed" -v nm="$nmed" 'BEGIN {
  printf "  journal share: %.1f %% on the min, %.1f %% on the median (goal: under 10 %%)\n",
         100 * (j - n) / j, 100 * (jm - nm) / jm }'
