#!/usr/bin/env bash
# Times `pelmora` against its floors on a generated collection, as whole processes, side by
# side: every round runs each case once, the first round only warms the page cache.
#
#   bench/run-bench.sh [--seed N] [--reps N] [--dir DIR] [--images N] [--archives N]
#                      [--small N] [--copies N] [--rename-only] [--scaling] [--cold]
#
#   --seed N      seed of the generated collection (default 1); the same seed gives the same
#                 bytes, and a collection already generated with it is reused
#   --reps N      timed rounds (default 9); min and median are reported
#   --dir DIR     where the collection lives (default /dev/shm/pelmora-bench-SEED, or
#                 /tmp/pelmora-bench-SEED when /dev/shm is missing or has too little room)
#   --images N, --archives N   collection size (default 2000 and 500)
#   --small N     also N distinct 8 KiB images (default 20000; 0 for none), where what a run
#                 spends per file decides
#   --copies N    also 300 images of 32 KiB with N copies each in one folder (default 60;
#                 0 for none): a rename of them against a list of them, where every copy
#                 after the first goes to the duplicates folder under a temporary name
#   --rename-only time only that rename and its list
#   --scaling     also time list and scan with 2, 4 and 15 readers (--jobs N)
#   --cold        time with a cold page cache instead: the cache is dropped before every run
#                 (root only), the collection lies on a disk (default /tmp/pelmora-bench-SEED)
#                 and the cases are list and scan with one thread and eight readers and the
#                 8-thread floors, and a list of the 8 KiB images with and without the cache of
#                 file facts (--small 200000 for its goal)
#
# Every pelmora case but the "-cached" ones runs with --no-cache: it reads every file. A
# "-cached" case takes the facts its first (untimed) round left in the cache.
#
# Builds a Release pelmora and the benchmark programs in build-bench/ first. Prints one line
# per case (min, median, max, peak memory), the load average before and after (the machine
# may be shared: compare ratios within one run), and the ratios the speed goals are stated
# in. "default" cases run with the default readers (no --jobs); exit
# status 0 even when a goal is missed (the table says so), 1 when something cannot be run.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seed=1
reps=9
images=2000
archives=500
small=20000
dupe_images=300
copies=60
rename_only=0
dir=""
scaling=0
cold=0
while (($#)); do
  case $1 in
    --scaling) scaling=1; shift ;;
    --cold) cold=1; shift ;;
    --seed) seed=$2; shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --images) images=$2; shift 2 ;;
    --archives) archives=$2; shift 2 ;;
    --small) small=$2; shift 2 ;;
    --copies) copies=$2; shift 2 ;;
    --rename-only) rename_only=1; shift ;;
    *) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0" >&2; exit 1 ;;
  esac
done

# shellcheck disable=SC1091
source "$repo/tools/deps.sh"
pelmora_build_deps
pelmora_need rhash:rhash

build=$repo/build-bench
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF >/dev/null
ninja -C "$build" bench >/dev/null
bin=$build/bench
# The functions on the runs' road must be in the link's function order, or their code lies
# among the rest and the run's peak memory grows (tools/function-order).
order_note=""
if command -v valgrind >/dev/null 2>&1; then
  order_note=$("$repo/tools/function-order" --check --build "$build" | tail -1) || true
else
  order_note="function order not checked (valgrind is not installed)"
fi

# room_in DIR KIB: DIR exists and has KIB free.
room_in() { [[ -d $1 ]] && (($(df -Pk "$1" | awk 'NR == 2 {print $4}') >= $2)); }
if [[ -z $dir && $cold == 1 ]]; then
  # The page cache of a disk can be dropped; /dev/shm is memory itself.
  dir=/tmp/pelmora-bench-$seed
elif [[ -z $dir ]]; then
  dir=/dev/shm/pelmora-bench-$seed
  if [[ ! -f $dir/stamp ]] &&
    ! room_in /dev/shm $((images * 330 + archives * 160 + small * 12 + 65536)); then
    dir=/tmp/pelmora-bench-$seed
  fi
fi
want_stamp="format 1 seed $seed images $images archives $archives small $small"
if ((!rename_only)) && [[ ! -f $dir/stamp || $(cat "$dir/stamp") != "$want_stamp" ]]; then
  echo "Generating the collection in $dir ..."
  mkdir -p "$dir"
  "$bin/bench_gen_collection" --out "$dir" --seed "$seed" --images "$images" \
    --archives "$archives" --small "$small"
fi

# The copies lie in dupes/files; every rename round renames a fresh copy of them, dupes/work.
dupes=$dir/dupes
dupes_stamp="images $dupe_images copies $copies size 32768 seed $seed"
if ((copies > 0)) && [[ ! -f $dupes/stamp || $(cat "$dupes/stamp") != "$dupes_stamp" ]]; then
  echo "Generating $dupe_images images x $copies copies in $dupes ..."
  mkdir -p "$dupes"
  "$bin/bench_gen_dupes" --out "$dupes" --images "$dupe_images" --copies "$copies" \
    --size 32768 --seed "$seed"
fi

# A fresh program folder for every invocation: the binary just built, an empty
# configuration, no database (and NODB on the command line besides).
program=$dir/program
rm -rf "$program"
mkdir -p "$program" "$dir/out"
cp "$build/pelmora" "$program/pelmora"
: >"$program/VexaInfo.cfg"
# A real DAT as the table (No-Intro's Master System DAT, 1,013 entries): a list run over it
# costs what one over the built-in table does.
cp "$repo/data/no-intro/Sega - Master System - Mark III.dat" "$program/nointro.dat"

clean_reports() {
  local d
  for d in images archives mixed small dupes/files; do
    rm -f "$dir/$d"/SMS*.txt "$dir/$d"/Vexa_ZIP.txt
  done
  rm -f "$program"/Pelmora*.db
}

# Cases: name | start directory | command. `listd` and `scand` are list and scan with
# sub-directories (the collection is spread over a few folders).
# The one-thread cases run with --jobs 1 (the goals they were first held to); "-8" cases use
# eight threads (the floors); "-default" cases are pelmora with its default readers (as many
# as the machine has cores, up to eight).
cases=(
  "read-floor|$dir/images|$bin/bench_floor --crc=none ."
  "identify-floor|$dir/images|$bin/bench_floor --crc=libdeflate ."
  "identify-floor-zlib|$dir/images|$bin/bench_floor --crc=zlib ."
  "pelmora-list|$dir/images|$program/pelmora listd NODB --no-cache --jobs 1"
  "pelmora-list-dat|$dir/images|$program/pelmora listd NODB --no-cache --jobs 1 --dat $program/nointro.dat"
  "rhash|$dir/images|rhash --crc32 -r ."
  "identify-floor-8|$dir/images|$bin/bench_floor --threads=8 ."
  "pelmora-list-default|$dir/images|$program/pelmora listd NODB --no-cache"
  "dir2dat-floor-8|$dir/images|$repo/bench/dir2dat-floor.sh 8"
  "pelmora-dir2dat-8|$dir/images|$program/pelmora scand NODB --no-cache --jobs 8 --dir2dat $dir/out/dir2dat.xml"
)
if ((small > 0)); then
  cases+=(
    "small-floor-8|$dir/small|$bin/bench_floor --threads=8 ."
    "pelmora-list-small|$dir/small|$program/pelmora listd NODB --no-cache --jobs 1"
    "pelmora-list-small-default|$dir/small|$program/pelmora listd NODB --no-cache"
    "stat-floor|$dir/small|$bin/bench_stat_floor ."
    "stat-floor-8|$dir/small|$bin/bench_stat_floor --threads=8 ."
    "pelmora-list-small-cached|$dir/small|$program/pelmora listd NODB"
  )
fi
if ((archives > 0)); then
  cases+=(
    "zip-directory-floor|$dir/archives|$bin/bench_zip_floor --directory ."
    "pelmora-list-zip|$dir/archives|$program/pelmora listd NODB --no-cache --jobs 1"
    "pelmora-list-zip-default|$dir/archives|$program/pelmora listd NODB --no-cache"
    "inflate-floor|$dir/mixed|$bin/bench_zip_floor --inflate ."
    "inflate-crc-floor|$dir/mixed|$bin/bench_zip_floor --inflate-crc ."
    "pelmora-scan-mixed|$dir/mixed|$program/pelmora scand NODB --no-cache --jobs 1"
    "verify-floor|$dir/mixed|$bin/bench_verify_floor ."
    "pelmora-verify-mixed|$dir/mixed|$program/pelmora listd NODB --no-cache --jobs 1 --verify"
    "inflate-crc-floor-8|$dir/mixed|$bin/bench_zip_floor --inflate-crc --threads=8 ."
    "pelmora-scan-mixed-default|$dir/mixed|$program/pelmora scand NODB --no-cache"
  )
fi
if ((scaling)); then
  for j in 2 4 15; do
    cases+=("pelmora-list-$j|$dir/images|$program/pelmora listd NODB --no-cache --jobs $j")
    ((archives > 0)) &&
      cases+=("pelmora-scan-mixed-$j|$dir/mixed|$program/pelmora scand NODB --no-cache --jobs $j")
  done
fi
# The rename and the list of the copies, both with the default readers, and the rename's floor:
# the same moves with their journal lines alone (bench_rename_floor, given the journal of the
# first round's rename). The rename and the floor start from a fresh copy of dupes/files every
# round (made before the clock starts).
rename_journal=$dir/out/rename-dupes-journal.txt
dupe_cases=(
  "pelmora-list-dupes|$dupes/files|$program/pelmora list NODB"
  "pelmora-rename-dupes|$dupes/work|$program/pelmora rename NODB"
  "rename-floor|$dupes/work|$bin/bench_rename_floor $rename_journal"
)
((rename_only)) && cases=()
((copies > 0 && !cold)) && cases+=("${dupe_cases[@]}")
if ((cold)); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "--cold drops the page cache, which needs root" >&2
    exit 1
  fi
  cases=(
    "identify-floor|$dir/images|$bin/bench_floor ."
    "identify-floor-8|$dir/images|$bin/bench_floor --threads=8 ."
    "pelmora-list|$dir/images|$program/pelmora listd NODB --no-cache --jobs 1"
    "pelmora-list-8|$dir/images|$program/pelmora listd NODB --no-cache --jobs 8"
  )
  ((small > 0)) && cases+=(
    "stat-floor|$dir/small|$bin/bench_stat_floor ."
    "stat-floor-8|$dir/small|$bin/bench_stat_floor --threads=8 ."
    "pelmora-list-small-first|$dir/small|$program/pelmora listd NODB --no-cache"
    "pelmora-list-small-cached|$dir/small|$program/pelmora listd NODB"
  )
  ((archives > 0)) && cases+=(
    "inflate-crc-floor|$dir/mixed|$bin/bench_zip_floor --inflate-crc ."
    "inflate-crc-floor-8|$dir/mixed|$bin/bench_zip_floor --inflate-crc --threads=8 ."
    "pelmora-scan-mixed|$dir/mixed|$program/pelmora scand NODB --no-cache --jobs 1"
    "pelmora-scan-mixed-default|$dir/mixed|$program/pelmora scand NODB --no-cache"
  )
fi

load_before=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)
results=$dir/out/results.txt
: >"$results"
for ((round = 0; round <= reps; round++)); do
  for c in "${cases[@]}"; do
    IFS='|' read -r name cwd cmd <<<"$c"
    clean_reports
    if ((cold)); then
      sync
      echo 3 >/proc/sys/vm/drop_caches
    fi
    if [[ $name == pelmora-rename-dupes || $name == rename-floor ]]; then
      rm -rf "$dupes/work"
      cp -a "$dupes/files" "$dupes/work"
    fi
    # shellcheck disable=SC2086
    line=$("$bin/bench_time" "$dir/out/$name.out" "$cwd" $cmd)
    read -r secs rss status <<<"$line"
    # The generated images have their entries' CRCs, not their SHA-1s: a verify run finds
    # every one damaged and ends with status 1, having hashed them all.
    if [[ $status != 0 && ! ($name == pelmora-verify-mixed && $status == 1) ]]; then
      echo "$name exited with status $status; its output is in $dir/out/$name.out" >&2
      exit 1
    fi
    if ((round == 0)); then
      case $name in
        pelmora-list) have_plain=$(head -1 "$cwd/SMSHave.txt" 2>/dev/null || true) ;;
        pelmora-list-zip) have_zip=$(head -1 "$cwd/SMSHave.txt" 2>/dev/null || true) ;;
        pelmora-scan-mixed) scan_lines=$(wc -l <"$cwd/SMSScan.txt" 2>/dev/null || echo 0) ;;
        pelmora-rename-dupes)
          renamed=$(find "$cwd/SMSRen" -type f | wc -l)
          to_dupes=$(find "$cwd/SMSDupes" -type f | wc -l)
          journal_moves=$(grep -c '^move ' "$cwd/SMSMoves.txt" || true)
          journal_intends=$(grep -c '^intend move ' "$cwd/SMSMoves.txt" || true)
          journal_bytes=$(stat -c %s "$cwd/SMSMoves.txt")
          cp "$cwd/SMSMoves.txt" "$rename_journal"
          ;;
        rename-floor) floor_moves=$(cat "$dir/out/$name.out") ;;
      esac
    else
      echo "$name $secs $rss" >>"$results"
    fi
  done
done
clean_reports
rm -rf "$dupes/work"

# name -> "min median maxrss"
declare -A stat slowest
for c in "${cases[@]}"; do
  name=${c%%|*}
  stat[$name]=$(awk -v n="$name" '$1 == n {print $2, $3}' "$results" | sort -n |
    awk '{t[NR] = $1; if ($2 > m) m = $2}
         END {med = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2;
              printf "%.4f %.4f %d", t[1], med, m}')
  slowest[$name]=$(awk -v n="$name" '$1 == n {print $2}' "$results" | sort -n | tail -1)
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)

echo
cache="warm page cache"
((cold)) && cache="page cache dropped before every run"
echo "Collection: $dir ($want_stamp); $reps timed rounds, $cache; nproc $(nproc)"
((copies > 0 && !cold)) && echo "Copies: $dupes ($dupes_stamp)"
echo "Load average before the first round: $load_before; after the last: $load_after"
echo "$order_note"
((rename_only)) || (cd "$dir/images" && "$bin/bench_floor" . | sed 's/^/  plain images: /')
if ((archives > 0 && !rename_only)); then
  (cd "$dir/archives" && "$bin/bench_zip_floor" --directory . | sed 's/^/  archives: /')
  (cd "$dir/mixed" && "$bin/bench_verify_floor" . | sed 's/^/  verified, mixed: /')
fi
echo
printf '%-27s %10s %10s %10s %12s\n' case "min (s)" "median (s)" "max (s)" "max RSS KiB"
for c in "${cases[@]}"; do
  name=${c%%|*}
  read -r mn md rss <<<"${stat[$name]}"
  printf '%-27s %10s %10s %10s %12s\n' "$name" "$mn" "$md" "${slowest[$name]}" "$rss"
done

# ratio A B GOAL LABEL [MEMORY-LABEL [MEMORY-GOAL]]: prints A/B on min and median and whether
# it meets GOAL (none for "-"); with MEMORY-LABEL also the ratio of the peak memories, against
# MEMORY-GOAL when one is given.
ratio() {
  local a b
  read -r -a a <<<"${stat[$1]}"
  read -r -a b <<<"${stat[$2]}"
  awk -v l="$4" -v g="$3" -v a0="${a[0]}" -v a1="${a[1]}" -v b0="${b[0]}" -v b1="${b[1]}" \
    -v ar="${a[2]}" -v br="${b[2]}" -v mem="${5:-}" -v mg="${6:-}" 'BEGIN {
      r0 = a0 / b0; r1 = a1 / b1
      printf "%-50s %5.2fx (min) %5.2fx (median)", l, r0, r1
      if (g == "-") printf "\n"
      else printf "  goal <= %gx: %s\n", g,
             (r1 <= g ? "met" : (r0 <= g ? "met on min only" : "MISSED"))
      if (mem != "") printf "%-50s %5.2fx (%d / %d KiB)", mem, ar / br, ar, br
      if (mem != "" && mg == "") printf "\n"
      if (mem != "" && mg != "") printf "            goal <= %gx: %s\n", mg,
             (ar / br <= mg ? "met" : "MISSED")
    }'
}
echo
if ((copies > 0 && !cold)); then
  ratio pelmora-rename-dupes pelmora-list-dupes 2.0 \
    "rename of $dupe_images images x $copies copies / list of them"
  ratio pelmora-rename-dupes rename-floor - "rename of the copies / rename floor (its moves alone)"
  ratio rename-floor pelmora-list-dupes - "rename floor / list of the copies"
fi
if ((rename_only)); then
  echo
  echo "What the rename did (first round): $renamed files to SMSRen, $to_dupes to SMSDupes;" \
    "journal: $journal_intends intend and $journal_moves move lines, $journal_bytes bytes;" \
    "the floor: $floor_moves"
  exit 0
fi
if ((cold)); then
  ratio pelmora-list-8 pelmora-list 0.5 "cold: pelmora list, 8 readers / one thread"
  ratio pelmora-list-8 identify-floor-8 - "cold: pelmora list, 8 readers / 8-thread floor"
  ratio identify-floor-8 identify-floor - "cold: 8-thread floor / one-thread floor"
  if ((archives > 0)); then
    ratio pelmora-scan-mixed-8 pelmora-scan-mixed 0.5 "cold: pelmora scan, 8 readers / one thread"
    ratio pelmora-scan-mixed-8 inflate-crc-floor-8 - "cold: pelmora scan, 8 readers / 8-thread floor"
  fi
  if ((small > 0)); then
    ratio pelmora-list-small-cached pelmora-list-small-first 0.1 \
      "cold: second list (cache) / first list (none)"
    ratio pelmora-list-small-cached stat-floor - "cold: second list (cache) / stat floor"
    ratio stat-floor pelmora-list-small-first - "cold: stat floor / first list (none)"
    ratio pelmora-list-small-cached stat-floor-8 - "cold: second list (cache) / 8-thread stat floor"
    ratio stat-floor-8 pelmora-list-small-first - "cold: 8-thread stat floor / first list (none)"
  fi
  exit 0
fi
ratio pelmora-list-default identify-floor-8 1.3 "pelmora list, default readers / 8-thread floor" \
  "peak memory pelmora list, default readers / the floor's"
ratio pelmora-list-default pelmora-list 1.0 "pelmora list, default readers / one thread" \
  "peak memory pelmora list, default readers / one thread"
if ((small > 0)); then
  ratio pelmora-list-small-default small-floor-8 1.3 "8 KiB images: list, default readers / floor-8"
  ratio pelmora-list-small-default pelmora-list-small 1.0 \
    "8 KiB images: list, default readers / one thread"
  ratio pelmora-list-small-cached stat-floor 1.5 "8 KiB images: second list (cache) / stat floor" \
    "peak memory second list (cache) / stat floor"
  ratio pelmora-list-small-cached stat-floor-8 - \
    "8 KiB images: second list (cache) / 8-thread stat floor"
  ratio pelmora-list-small-cached pelmora-list-small-default - \
    "8 KiB images: second list (cache) / first (none)"
fi
ratio pelmora-dir2dat-8 dir2dat-floor-8 1.3 "pelmora scan --dir2dat, 8 readers / SHA-1+MD5 by 8"
ratio identify-floor-8 identify-floor - "8-thread identify floor / one-thread floor"
ratio pelmora-list identify-floor 1.2 "pelmora list / identify floor" \
  "peak memory pelmora list / identify floor" 1.2
ratio pelmora-list-dat pelmora-list 1.05 "pelmora list, No-Intro DAT / built-in table" \
  "peak memory pelmora list, DAT / built-in table"
ratio identify-floor read-floor - "identify floor / read floor (for reference)"
ratio identify-floor-zlib identify-floor - "zlib crc32 floor / libdeflate floor"
ratio rhash pelmora-list - "rhash / pelmora list (for reference)"
if ((archives > 0)); then
  ratio pelmora-list-zip zip-directory-floor 2 "pelmora list, archives / directory floor" \
    "peak memory pelmora list, archives / floor"
  ratio pelmora-scan-mixed inflate-floor 1.2 "pelmora scan, mixed / inflate floor" \
    "peak memory pelmora scan, mixed / floor"
  ratio pelmora-scan-mixed inflate-crc-floor - "pelmora scan, mixed / inflate+CRC floor"
  ratio pelmora-scan-mixed-default inflate-crc-floor-8 1.3 \
    "pelmora scan, default readers / 8-thread floor" \
    "peak memory pelmora scan, default readers / the floor's"
  ratio pelmora-scan-mixed-default pelmora-scan-mixed 1.0 "pelmora scan, default readers / one thread" \
    "peak memory pelmora scan, default readers / one thread"
  ratio pelmora-list-zip-default pelmora-list-zip 1.0 \
    "pelmora list, archives, default readers / one thread"
  ratio pelmora-verify-mixed verify-floor 1.2 "pelmora list --verify, mixed / verify floor" \
    "peak memory pelmora list --verify / verify floor"
  ratio verify-floor inflate-crc-floor - "verify floor (CRC + SHA-1) / inflate+CRC floor"
fi
echo
echo "What the runs found (first round):"
echo "  pelmora list, plain images:${have_plain:- no SMSHave.txt}"
if ((copies > 0)); then
  echo "  pelmora rename, copies: $renamed files to SMSRen, $to_dupes to SMSDupes (of" \
    "$((dupe_images * copies))); journal: $journal_intends intend and $journal_moves move lines," \
    "$journal_bytes bytes; the floor: $floor_moves"
fi
if ((archives > 0)); then
  echo "  pelmora list, archives:${have_zip:- no SMSHave.txt}"
  echo "  pelmora scan, mixed: ${scan_lines:-0} scan listing lines (one per image and archive:" \
    "$((images + archives)))"
  if ((${scan_lines:-0} != images + archives)); then
    echo "  (fewer lines than images and archives: the archive figures do not measure what they"
    echo "   should; is the archive intake in place?)"
  fi
fi
