#!/usr/bin/env bash
# Builds the Windows console program pelmora.exe with Debian's MinGW-w64 cross compiler:
#   tools/build-windows.sh [i686|x86_64]      (default i686: the 32-bit program)
# libarchive, liblzma and bzip2 are cross-compiled from Debian's source packages into the build
# tree the first time (tools/build-windows-libarchive.sh). The program is linked static (it
# needs only KERNEL32.dll and msvcrt.dll) and lands in
# build/windows-<arch>/pelmora.exe (or $PELMORA_WINDOWS_BUILD_DIR); its path is printed last.
# As root, missing Debian packages are installed with apt-get, as for the Linux build.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/tools/deps.sh"

arch=${1:-i686}
case $arch in
  i686) compiler_package=g++-mingw-w64-i686 ;;
  x86_64) compiler_package=g++-mingw-w64-x86-64 ;;
  *)
    echo "usage: $0 [i686|x86_64]" >&2
    exit 2
    ;;
esac
triple=$arch-w64-mingw32
pelmora_need cmake:cmake ninja-build:ninja "$compiler_package:$triple-g++-posix" \
  "libz-mingw-w64-dev:/usr/$triple/include/zlib.h"

build=${PELMORA_WINDOWS_BUILD_DIR:-$here/build/windows-$arch}
log="$build.log"
mkdir -p "$(dirname "$build")"
# libarchive and its compression libraries, cross-compiled from Debian's sources once and kept
# in the build tree (tools/build-windows-libarchive.sh).
libarchive=$build/libarchive
"$here/tools/build-windows-libarchive.sh" "$arch" "$libarchive"
if ! { cmake -S "$here" -B "$build" -G Ninja --toolchain "$here/cmake/mingw-$arch.cmake" \
         -DCMAKE_BUILD_TYPE=Release -DPELMORA_TESTS=OFF -DPELMORA_LIBARCHIVE_PREFIX="$libarchive" &&
       cmake --build "$build" --target pelmora; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "build-windows.sh: the $arch build failed" >&2
  exit 1
fi
echo "$build/pelmora.exe"
