#!/usr/bin/env bash
# Writes the 7z and RAR fuzzer's seed corpus into the directory given (made if needed): small
# 7z archives made by 7-Zip (plain, solid, LZMA, LZMA2, PPMd, BZip2, Deflate, BCJ, stored,
# encrypted data, encrypted names), damaged and cut copies of a few, and the RAR archives of
# tests/data/rar.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
dest=${1:?usage: make-arc-seeds.sh DIR}
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in/roms"
head -c 3000 /dev/urandom >"$work/in/noise.sms"
python3 -c 'import sys; sys.stdout.write("pattern\n" * 750)' >"$work/in/roms/pattern.gg"
echo hello >"$work/in/readme.txt"
for kind in "plain -ms=off" "solid -ms=on" "lzma -m0=LZMA" "lzma2 -m0=LZMA2" "ppmd -m0=PPMd" \
  "bzip2 -m0=BZip2" "deflate -m0=Deflate" "bcj -mf=BCJ" "stored -mx=0" "data -pSecret" \
  "names -pSecret -mhe=on"; do
  read -r name switches <<<"$kind"
  # shellcheck disable=SC2086
  (cd "$work/in" && 7zz a -t7z -bso0 -bsp0 $switches "$dest/$name.7z" noise.sms roms readme.txt)
done
for name in plain solid ppmd; do
  size=$(stat -c %s "$dest/$name.7z")
  head -c $((size / 2)) "$dest/$name.7z" >"$dest/$name-cut.7z"
  cp "$dest/$name.7z" "$dest/$name-damaged.7z"
  printf 'XXXX' | dd of="$dest/$name-damaged.7z" bs=1 seek=$((size / 3)) conv=notrunc status=none
done
cp "$root"/tests/data/rar/*.rar "$dest/"
