#!/usr/bin/env bash
# Times `pelmora --undo` of a rename run of 20,000 moves against that rename run itself:
#
#   bench/undo-bench.sh [--files N] [--reps N] [--dir DIR] [--binary FILE]
#
#   --files N    images in the collection (default 20000, 8 KiB each), every one listed in a
#                generated Logiqx DAT, so the rename moves each into SMSRen/ (a rename walks
#                one folder: they all lie in the collection's top)
#   --reps N     timed rounds (default 5), each a rename and its undo on a fresh journal;
#                min and median are reported
#   --dir DIR    where the collection lives (default /dev/shm/pelmora-undo-bench, or /tmp)
#   --binary F   the pelmora to time (default: a Release build in build-bench/)
#
# Each round: the collection as generated, no journal, no database; `pelmora rename --dat
# bench.dat` timed; then `pelmora --undo` timed, which must give the collection back. Prints
# both, the ratio, and whether the goal (the undo at most 1.2x the run) is met. Exit status 0
# even when the goal is missed, 1 when something cannot be run.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
files=20000
reps=5
dir=""
binary=""
while (($#)); do
  case $1 in
    --files) files=$2; shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --binary) binary=$2; shift 2 ;;
    *) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0" >&2; exit 1 ;;
  esac
done
if [[ -z $dir ]]; then
  dir=/tmp/pelmora-undo-bench
  [[ -d /dev/shm ]] && dir=/dev/shm/pelmora-undo-bench
fi
if [[ -z $binary ]]; then
  cmake -S "$repo" -B "$repo/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DPELMORA_TESTS=OFF >/dev/null
  cmake --build "$repo/build-bench" --target pelmora >/dev/null
  binary=$repo/build-bench/pelmora
fi

rm -rf "$dir"
mkdir -p "$dir/program" "$dir/source"
cp "$binary" "$dir/program/pelmora"
# The images (seeded bytes) and the DAT that names each by its CRC-32 and size.
python3 - "$dir/source" "$dir/program/bench.dat" "$files" <<'EOF'
import os, random, sys, zlib
out, dat, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
rng = random.Random(1)
with open(dat, "w") as d:
    d.write('<?xml version="1.0"?>\n<datafile>\n<header><name>undo bench</name></header>\n')
    for i in range(n):
        # 8 KiB that the image check takes (a start the family's images have).
        data = b"\x37\x91\x37" + bytes(rng.getrandbits(8) for _ in range(61)) + bytes(8128)
        with open(os.path.join(out, "file %05d.sms" % i), "wb") as f:
            f.write(data)
        d.write('<game name="Bench Image %05d"><description>Bench Image %05d</description>'
                '<rom name="Bench Image %05d.sms" size="%d" crc="%08x"/></game>\n'
                % (i, i, i, len(data), zlib.crc32(data)))
    d.write("</datafile>\n")
EOF

now() { date +%s.%N; }
run_s=()
undo_s=()
for ((r = 0; r <= reps; r++)); do
  rm -rf "$dir/collection"
  cp -al "$dir/source" "$dir/collection"
  rm -f "$dir/program/"*.db "$dir/program/"*.lock
  cd "$dir/collection"
  t0=$(now)
  "$dir/program/pelmora" rename --no-cache --dat "$dir/program/bench.dat" >/dev/null 2>&1 </dev/null || true
  t1=$(now)
  "$dir/program/pelmora" --undo >/dev/null 2>&1 </dev/null
  t2=$(now)
  moved=$(grep -c '^move ' SMSMoves.txt)
  back=$(find . -path ./SMSRen -prune -o -name '*.sms' -print | wc -l)
  cd "$repo"
  if ((back != files)); then
    echo "the undo did not bring every file back ($back of $files)" >&2
    exit 1
  fi
  ((r == 0)) && continue  # the first round warms the page cache
  run_s+=("$(echo "$t1 - $t0" | bc)")
  undo_s+=("$(echo "$t2 - $t1" | bc)")
done
stats() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {printf "%.3f %.3f", a[1], a[int((NR+1)/2)]}'; }
read -r run_min run_med <<<"$(stats "${run_s[@]}")"
read -r undo_min undo_med <<<"$(stats "${undo_s[@]}")"
ratio=$(echo "scale=3; $undo_med / $run_med" | bc)
min_ratio=$(echo "scale=3; $undo_min / $run_min" | bc)
printf 'files %d, journal lines per run: %d moves (and their undo)\n' "$files" "$((moved / 2))"
printf '%-28s min %6.3f s  median %6.3f s\n' "rename --dat (the run)" "$run_min" "$run_med"
printf '%-28s min %6.3f s  median %6.3f s\n' "--undo of it" "$undo_min" "$undo_med"
goal=met
(($(echo "$ratio > 1.2" | bc))) && goal=missed
(($(echo "$min_ratio > 1.2" | bc))) && goal=missed
printf 'undo / run: medians %.2fx, minima %.2fx: goal at most 1.2x %s\n' "$ratio" "$min_ratio" \
  "$goal"
