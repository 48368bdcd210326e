#!/usr/bin/env bash
# Cross-compiles libarchive, and the compression libraries it needs for 7z and RAR (liblzma
# from xz-utils, bzip2; zlib is MinGW's libz-mingw-w64-dev), for the Windows program:
#   tools/build-windows-libarchive.sh ARCH PREFIX      (ARCH i686 or x86_64)
# from Debian's own source packages (apt-get source, Debian's patches applied), as static
# libraries installed into PREFIX (lib/, include/). Done once: a stamp naming the source
# versions marks a finished PREFIX, and a later call returns at once. The deb-src entries this
# needs are made from the system's deb entries in a private apt folder under PREFIX's parent,
# for this build only; the system's apt configuration is not touched.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/tools/deps.sh"

arch=$1
prefix=$2
triple=$arch-w64-mingw32
packages=(libarchive xz-utils bzip2)
pelmora_need dpkg-dev:dpkg-source "libz-mingw-w64-dev:/usr/$triple/include/zlib.h"

work=$(dirname "$prefix")/libarchive-sources
apt=$work/apt
mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial" "$work/src"
apt_options=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt/sources.list.d"
  -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=root")

# The system's deb entries as deb-src entries (deb822 .sources files and one-line lists).
make_source_entries() {
  local f out=$apt/sources.list.d
  rm -f "$out"/*
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -e $f ]] || continue
    sed 's/^Types:.*/Types: deb-src/' "$f" >"$out/${f##*/}"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -e $f ]] || continue
    sed -n 's/^deb \(.*\)/deb-src \1/p' "$f" >"$out/from-${f##*/}.list"
  done
}

# The versions apt would fetch: the stamp of a finished build.
if [[ ! -e $apt/lists/.updated ]]; then
  make_source_entries
  apt-get "${apt_options[@]}" update -qq >&2
  touch "$apt/lists/.updated"
fi
versions=$(for p in "${packages[@]}"; do
  apt-cache "${apt_options[@]}" showsrc "$p" | sed -n 's/^Version: //p' | sort -V | tail -n 1 |
    sed "s/^/$p=/"
done | tr '\n' ' ')
stamp=$prefix/.built
if [[ -e $stamp && $(cat "$stamp") == "$versions" ]]; then
  exit 0
fi
echo "Building libarchive for $triple from Debian's sources ($versions) ..." >&2
rm -rf "$prefix" "$work/src" "$work/build-$arch"
mkdir -p "$prefix/lib" "$prefix/include" "$work/src" "$work/build-$arch"
(cd "$work/src" && apt-get "${apt_options[@]}" source -qq "${packages[@]}" >&2)
source_dir() { find "$work/src" -maxdepth 1 -mindepth 1 -type d -name "$1-*" | head -n 1; }
jobs=$(nproc)

# liblzma alone, static.
xz=$(source_dir xz-utils)
(cd "$work/build-$arch" && mkdir -p xz && cd xz &&
  "$xz/configure" --host="$triple" --prefix="$prefix" --disable-shared --enable-static \
    --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo --disable-lzma-links \
    --disable-scripts --disable-doc --disable-nls --enable-threads=no CC="$triple-gcc-posix" &&
  make -j"$jobs" -C src/liblzma && make -C src/liblzma install) >"$work/build-$arch/xz.log" 2>&1 ||
  { tail -n 40 "$work/build-$arch/xz.log" >&2; exit 1; }

# libbz2 from its sources (its Makefile builds programs and tests too).
bz=$(source_dir bzip2)
(cd "$work/build-$arch" && mkdir -p bzip2 && cd bzip2 &&
  for c in blocksort huffman crctable randtable compress decompress bzlib; do
    "$triple-gcc-posix" -O2 -D_FILE_OFFSET_BITS=64 -c "$bz/$c.c" -o "$c.o"
  done && "$triple-ar" rcs "$prefix/lib/libbz2.a" ./*.o && cp "$bz/bzlib.h" "$prefix/include/") \
  >"$work/build-$arch/bzip2.log" 2>&1 || { tail -n 40 "$work/build-$arch/bzip2.log" >&2; exit 1; }

# libarchive with only what 7z and RAR reading needs.
la=$(source_dir libarchive)
off=(ENABLE_MBEDTLS ENABLE_NETTLE ENABLE_OPENSSL ENABLE_LIBB2 ENABLE_LZ4 ENABLE_LZO ENABLE_ZSTD
  ENABLE_LIBXML2 ENABLE_EXPAT ENABLE_PCREPOSIX ENABLE_LIBGCC ENABLE_CNG ENABLE_TAR ENABLE_CPIO
  ENABLE_CAT ENABLE_XATTR ENABLE_ACL ENABLE_ICONV ENABLE_TEST ENABLE_WERROR BUILD_SHARED_LIBS)
defines=()
for o in "${off[@]}"; do defines+=("-D$o=OFF"); done
(cmake -S "$la" -B "$work/build-$arch/libarchive" -G Ninja \
  --toolchain "$here/cmake/mingw-$arch.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" "${defines[@]}" \
  -DENABLE_LZMA=ON -DENABLE_BZip2=ON -DENABLE_ZLIB=ON -DPOSIX_REGEX_LIB=NONE \
  -DCMAKE_C_FLAGS="-DLZMA_API_STATIC" \
  -DLIBLZMA_INCLUDE_DIR="$prefix/include" -DLIBLZMA_LIBRARY="$prefix/lib/liblzma.a" \
  -DBZIP2_INCLUDE_DIR="$prefix/include" -DBZIP2_LIBRARY_RELEASE="$prefix/lib/libbz2.a" \
  -DZLIB_USE_STATIC_LIBS=ON &&
  cmake --build "$work/build-$arch/libarchive" --target archive_static) \
  >"$work/build-$arch/libarchive.log" 2>&1 ||
  { tail -n 60 "$work/build-$arch/libarchive.log" >&2; exit 1; }
cp "$work/build-$arch/libarchive/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a"
cp "$la/libarchive/archive.h" "$la/libarchive/archive_entry.h" "$prefix/include/"
echo "$versions" >"$stamp"
