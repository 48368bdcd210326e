#!/usr/bin/env bash
# Times the archives a run reads and writes against their floors, in one run of this script:
#
#   bench/archive-bench.sh [--reps N] [--dir DIR] [--binary FILE]
#
#   --reps N     timed rounds (default 7) of each case, the cases interleaved round by round;
#                min and median are reported
#   --dir DIR    where the collections live (default /dev/shm/pelmora-archive-bench, or /tmp)
#   --binary F   the pelmora to time (default: a Release build in build-bench/)
#
# Cases:
#   7z list      `pelmora list NODB` over 500 7z files made by 7-Zip (LZMA2, one image of 64 to
#                512 KiB each, bytes that compress as cartridge dumps do) against
#                `bench_archive_floor --7z`, which decompresses the same members with libarchive
#                and takes their CRC-32 (goal: at most 1.5x)
#   zip          `pelmora rename --zip --dat bench.dat` of 2,000 plain images (16 to 256 KiB, each
#                named in the DAT) into TorrentZip archives, against `bench_archive_floor --zip`,
#                which deflates the same bytes at level 9 with zlib and writes and flushes them
#                (goal: at most 1.3x)
#   memory       the peak memory of `pelmora list NODB` over one 7z file of 32 images of 1 MiB
#                against one of a single 1 MiB image (goal: the archive costs no more than its
#                largest member: at most 1.2x); and over a solid one of the same 32 images
#                against the floor's on it (the LZMA2 decoder's dictionary, which 7-Zip sizes
#                to the solid block, is the library's: goal at most the floor's and 4 MiB)
# Exit status 0 even when a goal is missed, 1 when something cannot be run.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
reps=7
dir=""
binary=""
while (($#)); do
  case $1 in
    --reps) reps=$2; shift 2 ;;
    --dir) dir=$2; shift 2 ;;
    --binary) binary=$2; shift 2 ;;
    *) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0" >&2; exit 1 ;;
  esac
done
if [[ -z $dir ]]; then
  dir=/tmp/pelmora-archive-bench
  [[ -d /dev/shm ]] && dir=/dev/shm/pelmora-archive-bench
fi
build=$repo/build-bench
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF >/dev/null
cmake --build "$build" --target pelmora bench_archive_floor bench_time >/dev/null
[[ -z $binary ]] && binary=$build/pelmora
floor=$build/bench/bench_archive_floor
timer=$build/bench/bench_time

rm -rf "$dir"
mkdir -p "$dir/program" "$dir/7z" "$dir/plain" "$dir/one" "$dir/many" "$dir/solid" "$dir/work"
cp "$binary" "$dir/program/pelmora"
# Seeded image bytes: fill runs, repeated blocks and code-like bytes. The DAT names every
# plain image, so the rename zips each.
python3 - "$dir" <<'EOF'
import os, random, subprocess, sys, zlib
root = sys.argv[1]
rng = random.Random(1)
def image(size):
    out = bytearray(b"\x37\x91\x37")
    while len(out) < size:
        kind = rng.random()
        n = rng.choice((256, 1024, 4096))
        if kind < 0.3:
            out += bytes([rng.getrandbits(8)]) * n
        elif kind < 0.6 and len(out) > n:
            at = rng.randrange(0, len(out) - n)
            out += out[at:at + n]
        else:
            out += bytes(rng.getrandbits(8) & rng.choice((0xFF, 0x3F, 0x0F)) for _ in range(n))
    return bytes(out[:size])
with open(os.path.join(root, "program", "bench.dat"), "w") as d:
    d.write('<?xml version="1.0"?>\n<datafile>\n<header><name>archive bench</name></header>\n')
    for i in range(2000):
        data = image(rng.choice((16, 32, 64, 128, 256)) * 1024)
        with open(os.path.join(root, "plain", "file %04d.sms" % i), "wb") as f:
            f.write(data)
        d.write('<game name="Bench %04d"><description>Bench %04d</description>'
                '<rom name="Bench %04d.sms" size="%d" crc="%08x"/></game>\n'
                % (i, i, i, len(data), zlib.crc32(data)))
    d.write("</datafile>\n")
work = os.path.join(root, "work")
def seven(out, members, solid):
    names = []
    for name, data in members:
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
        names.append(name)
    subprocess.run(["7zz", "a", "-t7z", "-bso0", "-bsp0", "-m0=LZMA2",
                    "-ms=on" if solid else "-ms=off", out] + names, cwd=work, check=True)
    for name in names:
        os.remove(os.path.join(work, name))
for i in range(500):
    seven(os.path.join(root, "7z", "game %03d.7z" % i),
          [("game %03d.sms" % i, image(rng.choice((64, 128, 256, 512)) * 1024))], False)
seven(os.path.join(root, "one", "one.7z"), [("big.sms", image(1 << 20))], False)
big = [("big %02d.sms" % k, image(1 << 20)) for k in range(32)]
seven(os.path.join(root, "many", "many.7z"), big, False)
seven(os.path.join(root, "solid", "solid.7z"), big, True)
EOF

# time OUT DIR COMMAND...: "seconds maxrss" of one run.
time_run() {
  local out=$1 where=$2
  shift 2
  "$timer" "$out" "$where" "$@"
}
declare -A times rss
add() { times[$1]+="$2 "; rss[$1]+="$3 "; }
for ((r = 0; r <= reps; r++)); do
  # Round 0 warms the caches and is not counted.
  read -r s m _ < <(time_run "$dir/out.txt" "$dir/7z" "$dir/program/pelmora" list NODB)
  ((r > 0)) && add list7z "$s" "$m"
  read -r s m _ < <(time_run "$dir/out.txt" "$dir/7z" "$floor" --7z .)
  ((r > 0)) && add floor7z "$s" "$m"

  rm -rf "$dir/zip" "$dir/zipfloor"
  cp -al "$dir/plain" "$dir/zip"
  mkdir "$dir/zipfloor"
  read -r s m _ < <(time_run "$dir/out.txt" "$dir/zip" "$dir/program/pelmora" rename --zip NODB \
    --dat "$dir/program/bench.dat")
  zipped=$(find "$dir/zip/SMSRen" -name '*.zip' | wc -l)
  ((r > 0)) && add zip "$s" "$m"
  read -r s m _ < <(time_run "$dir/out.txt" "$dir" "$floor" --zip plain zipfloor)
  ((r > 0)) && add floorzip "$s" "$m"

  read -r s m _ < <(time_run "$dir/out.txt" "$dir/one" "$dir/program/pelmora" list NODB)
  ((r > 0)) && add one "$s" "$m"
  read -r s m _ < <(time_run "$dir/out.txt" "$dir/many" "$dir/program/pelmora" list NODB)
  ((r > 0)) && add many "$s" "$m"
  read -r s m _ < <(time_run "$dir/out.txt" "$dir/solid" "$dir/program/pelmora" list NODB)
  ((r > 0)) && add solid "$s" "$m"
  read -r s m _ < <(time_run "$dir/out.txt" "$dir/solid" "$floor" --7z .)
  ((r > 0)) && add floorsolid "$s" "$m"
done
[[ $zipped == 2000 ]] || { echo "archive-bench.sh: the rename zipped $zipped of 2000" >&2; exit 1; }

stats() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END {
  printf "%.3f %.3f %.3f", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
echo "$reps timed rounds; nproc $(nproc); load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-34s %9s %9s %9s %12s\n' case "min (s)" "median" "max" "max RSS KiB"
for c in list7z floor7z zip floorzip one many solid floorsolid; do
  read -r mn md mx <<<"$(stats "${times[$c]}")"
  peak=$(tr ' ' '\n' <<<"${rss[$c]}" | sed '/^$/d' | sort -g | tail -1)
  case $c in
    list7z) label="list, 500 7z files" ;; floor7z) label="floor: libarchive + CRC-32" ;;
    zip) label="rename --zip, 2,000 images" ;; floorzip) label="floor: deflate -9, write, fsync" ;;
    one) label="list, one 7z of one 1 MiB image" ;; many) label="list, one 7z of 32 x 1 MiB" ;;
    solid) label="list, solid 7z of 32 x 1 MiB" ;; floorsolid) label="floor: the solid 7z" ;;
  esac
  printf '%-34s %9s %9s %9s %12s\n' "$label" "$mn" "$md" "$mx" "$peak"
  eval "min_$c=$mn med_$c=$md peak_$c=$peak"
done
ratio() {
  awk -v a="$1" -v b="$2" -v c="$3" -v d="$4" -v g="$5" -v l="$6" 'BEGIN {
    r0 = a / b; r1 = c / d
    printf "%-32s %5.2fx (min) %5.2fx (median), goal at most %.1fx: %s\n", l, r0, r1, g,
      (r0 <= g && r1 <= g) ? "met" : "missed" }'
}
ratio "$min_list7z" "$min_floor7z" "$med_list7z" "$med_floor7z" 1.5 "7z list / floor"
ratio "$min_zip" "$min_floorzip" "$med_zip" "$med_floorzip" 1.3 "--zip / floor"
awk -v a="$peak_many" -v b="$peak_one" 'BEGIN {
  printf "%-32s %5.2fx (%d KiB more), goal at most 1.2x: %s\n",
    "memory: 32 members / one", a / b, a - b, (a / b <= 1.2) ? "met" : "missed" }'
awk -v a="$peak_solid" -v b="$peak_floorsolid" 'BEGIN {
  printf "%-32s %d KiB more than the floor, goal at most 4096: %s\n",
    "memory: solid 7z", a - b, (a - b <= 4096) ? "met" : "missed" }'
