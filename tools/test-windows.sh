#!/usr/bin/env bash
# Runs the end-to-end suite against the Windows program under Wine:
#   tools/test-windows.sh [i686|x86_64] [test program arguments, e.g. --gtest_repeat=3]
# It builds pelmora.exe (tools/build-windows.sh) and the Linux test build (build/test, or
# $PELMORA_BUILD_DIR, as test.sh makes it), boots one private Wine prefix with a persistent
# server, and runs the e2e test program in parallel shards with the Windows switch of the test
# harness (PELMORA_TEST_BINARY, PELMORA_TEST_WINDOWS, PELMORA_TEST_WRAPPER). Tests that need a
# POSIX feature, or meet a known difference between Wine and Windows, skip with their reason;
# the skipped tests are listed at the end. Before the suite, a small Windows program prints the
# SHA-1 and MD5 digests of fixed messages (hash/, through BCrypt), compared with the published
# answers. As root, missing Debian packages are installed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/tools/deps.sh"

arch=i686
if [[ ${1:-} == i686 || ${1:-} == x86_64 ]]; then
  arch=$1
  shift
fi

# Wine: the 32-bit program needs wine32 from the i386 architecture. Without it Wine prints
# nothing and exits 0, so the check below runs the program once and looks at its banner.
pelmora_need_wine() {
  local missing=()
  command -v wine >/dev/null 2>&1 || missing+=(wine)
  command -v wineserver >/dev/null 2>&1 || missing+=(wine)
  if [[ $arch == i686 ]]; then
    [[ -e /usr/lib/wine/wine ]] || missing+=(wine32:i386)
  else
    [[ -e /usr/lib/wine/wine64 ]] || missing+=(wine64)
  fi
  ((${#missing[@]} == 0)) && return 0
  if [[ $(id -u) -ne 0 ]] || ! command -v apt-get >/dev/null 2>&1; then
    echo "Pelmora's Windows tests need these Debian packages: ${missing[*]}" >&2
    echo "Install them with: sudo dpkg --add-architecture i386 && sudo apt-get update &&" \
      "sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing ${missing[*]} ..." >&2
  export DEBIAN_FRONTEND=noninteractive
  if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386
  then
    dpkg --add-architecture i386
  fi
  apt-get update -qq >&2 && apt-get install -y -qq "${missing[@]}" >&2 || {
    echo "apt-get could not install: ${missing[*]}" >&2
    exit 1
  }
}

pelmora_test_deps
pelmora_need_wine

exe=$("$here/tools/build-windows.sh" "$arch")

build=${PELMORA_BUILD_DIR:-$here/build/test}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${PELMORA_BUILD_TYPE:-Release} \
  ${PELMORA_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" --target pelmora_e2e_tests >/dev/null
e2e="$build/tests/pelmora_e2e_tests"

# One private prefix for the whole run; its server stays up, so a run whose output goes to a
# pipe does not wait for a server to start and stop each time.
work=$(mktemp -d "${TMPDIR:-/tmp}/pelmora-wine-XXXXXX")
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="winedbg.exe=d;mscoree,mshtml="
mkdir -p "$WINEPREFIX"
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
wineserver -p
wineboot -i >/dev/null 2>&1

printed=$(wine "$exe" 2>&1 </dev/null || true)
if [[ $printed != *"Pelmora: "*" V "* ]]; then
  echo "test-windows.sh: $exe does not run under Wine; it printed:" >&2
  echo "$printed" >&2
  exit 1
fi

# SHA-1 and MD5 through BCrypt (hash/hash_bcrypt.cpp): the digests of the published test
# messages, whole and in pieces, against the published answers.
if ! cmake --build "$(dirname "$exe")" --target pelmora_hash_digests >"$work/digests.log" 2>&1
then
  cat "$work/digests.log" >&2
  echo "test-windows.sh: the digest check program does not build" >&2
  exit 1
fi
answers=(
  "empty da39a3ee5e6b4b0d3255bfef95601890afd80709 d41d8cd98f00b204e9800998ecf8427e"
  "abc a9993e364706816aba3e25717850c26c9cd0d89d 900150983cd24fb0d6963f7d28e17f72"
  "448-bit 84983e441c3bd26ebaae4aa1f95129e5e54670f1 8215ef0796a20bcaaae116d3876c664a"
  "million-a 34aa973cd4c4daa4f61eeb2bdbad27316534016f 7707d6ae4e027c70eea2a935c2296f21"
)
want=$(for how in "" -pieces; do
  for a in "${answers[@]}"; do
    read -r what sha1 md5 <<<"$a"
    printf 'sha1%s %s %s\nmd5%s %s %s\n' "$how" "$what" "$sha1" "$how" "$what" "$md5"
  done
done
echo "sha1-of abc a9993e364706816aba3e25717850c26c9cd0d89d"
echo "md5-again abc 900150983cd24fb0d6963f7d28e17f72")
got=$(wine "$(dirname "$exe")/hash/pelmora_hash_digests.exe" 2>&1 </dev/null | tr -d '\r' || true)
if [[ $got != "$want" ]]; then
  echo "test-windows.sh: the Windows SHA-1 and MD5 digests differ from the published answers:" >&2
  diff <(echo "$want") <(echo "$got") >&2 || true
  exit 1
fi
echo "Wine: SHA-1 and MD5 through BCrypt give the published digests ($(wc -l <<<"$got") checks)"

# 7z and RAR through the cross-built libarchive: the Windows listing program imports only
# Windows' own DLLs and lists real archives (made here by 7-Zip, and the RAR archives of
# tests/data) member by member, sizes and CRC-32s, as the Linux build does.
if ! { cmake --build "$(dirname "$exe")" --target pelmora_arc_list &&
  cmake --build "$build" --target pelmora_arc_list; } >"$work/arc.log" 2>&1; then
  cat "$work/arc.log" >&2
  echo "test-windows.sh: the archive listing program does not build" >&2
  exit 1
fi
arc_exe=$(dirname "$exe")/arc/pelmora_arc_list.exe
for program in "$exe" "$arc_exe"; do
  foreign=$(objdump -p "$program" | sed -n 's/^\tDLL Name: //p' |
    grep -viE '^(kernel32|msvcrt|advapi32|bcrypt|user32|ws2_32)\.dll$' || true)
  if [[ -n $foreign ]]; then
    echo "test-windows.sh: ${program##*/} needs DLLs that Windows does not have: $foreign" >&2
    exit 1
  fi
done
mkdir -p "$work/arc/in/sub"
head -c 300000 /dev/urandom >"$work/arc/in/a.sms"
python3 -c 'import sys; sys.stdout.write("Pelmora\n" * 25000)' >"$work/arc/in/b.gg"
printf x >"$work/arc/in/sub/c.sg"
for kind in "plain -ms=off" "solid -ms=on" "lzma2 -m0=LZMA2" "ppmd -m0=PPMd" "bzip2 -m0=BZip2" \
  "deflate -m0=Deflate" "names -pSecret -mhe=on" "data -pSecret"; do
  read -r name switches <<<"$kind"
  # shellcheck disable=SC2086
  (cd "$work/arc/in" && 7zz a -t7z -bso0 -bsp0 $switches "$work/arc/$name.7z" a.sms b.gg sub)
done
cp "$work/arc/plain.7z" "$work/arc/damaged.7z"
printf 'damage' | dd of="$work/arc/damaged.7z" bs=1 seek=5000 conv=notrunc status=none
archives=("$work"/arc/*.7z "$here"/tests/data/rar/*.rar)
want=$("$build/arc/pelmora_arc_list" "${archives[@]}")
got=$(wine "$arc_exe" "${archives[@]}" 2>&1 </dev/null | tr -d '\r' || true)
if [[ $got != "$want" ]]; then
  echo "test-windows.sh: the Windows program reads 7z and RAR archives otherwise:" >&2
  diff <(echo "$want") <(echo "$got") >&2 || true
  exit 1
fi
echo "Wine: 7z and RAR archives read as on Linux ($(wc -l <<<"$got") lines)"

export PELMORA_TEST_BINARY="$exe" PELMORA_TEST_WINDOWS=1 PELMORA_TEST_WRAPPER=wine
# Every walk with eight readers, whatever the machine's cores (the Windows program's threads).
export PELMORA_TEST_JOBS=${PELMORA_TEST_JOBS:-8}
shards=$(nproc)
((shards > 8)) && shards=8
pids=()
for ((i = 0; i < shards; i++)); do
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i \
    "$e2e" --gtest_color=no "$@" >"$work/shard-$i.log" 2>&1 &
  pids+=($!)
done
failed_shards=0
for ((i = 0; i < shards; i++)); do
  wait "${pids[$i]}" || failed_shards=$((failed_shards + 1))
done

# Each shard's summary: "[  PASSED  ] N tests.", "[  SKIPPED ] N tests, listed below:",
# "[  FAILED  ] N tests, listed below:".
total() {
  sed -n "s/^\[  $1 \] \([0-9]*\) tests\{0,1\}[.,].*/\1/p" "$work"/shard-*.log |
    awk '{ n += $1 } END { print n + 0 }'
}
passed=$(total "PASSED ")
skipped=$(total SKIPPED)
failed=$(total "FAILED ")

# A skip prints "<file>:<line>: Skipped", its reason, then "[  SKIPPED ] <test> (<n> ms)".
echo "Skipped under Wine (with the reason):"
awk '/: Skipped$/ { getline reason }
     /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ { print "  " $4 ": " reason; reason = "" }' \
  "$work"/shard-*.log | sort -u

if ((failed > 0 || failed_shards > 0)); then
  for ((i = 0; i < shards; i++)); do
    if grep -q '^\[  FAILED  \]' "$work/shard-$i.log" ||
      ! grep -q '^\[  PASSED  \]' "$work/shard-$i.log"; then
      echo "== shard $i of $shards"
      cat "$work/shard-$i.log"
    fi
  done
fi
echo "Wine: $passed passed, $failed failed, $skipped skipped"
((failed == 0 && failed_shards == 0 && passed > 0))
