# Sourced by run.sh, test.sh and .ci/run: makes sure the tools and libraries a build needs are
# present. As root, missing Debian packages are installed with apt-get; otherwise the script
# says which packages to install and stops.

# need_packages PKG... : installs (or asks for) the Debian packages whose check fails.
# Each argument is "package:check", where check is a command name or a header/file path.
pelmora_need() {
  local missing=()
  local item pkg check
  for item in "$@"; do
    pkg=${item%%:*}
    check=${item#*:}
    if [[ $check == /* ]]; then
      [[ -e $check ]] && continue
    else
      command -v "$check" >/dev/null 2>&1 && continue
    fi
    missing+=("$pkg")
  done
  ((${#missing[@]} == 0)) && return 0
  if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null 2>&1; then
    echo "Installing ${missing[*]} ..." >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >&2 && apt-get install -y -qq "${missing[@]}" >&2 || {
      echo "apt-get could not install: ${missing[*]}" >&2
      exit 1
    }
  else
    echo "Pelmora needs these Debian packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
}

pelmora_build_deps() {
  pelmora_need cmake:cmake ninja-build:ninja g++:g++ lld:ld.lld zlib1g-dev:/usr/include/zlib.h \
    libdeflate-dev:/usr/include/libdeflate.h nettle-dev:/usr/include/nettle/sha1.h \
    libarchive-dev:/usr/include/archive.h liblzma-dev:/usr/include/lzma.h \
    libbz2-dev:/usr/include/bzlib.h
}

pelmora_test_deps() {
  pelmora_build_deps
  pelmora_need libgtest-dev:/usr/include/gtest/gtest.h
  # Real archive producers, for the tests that read their archives.
  pelmora_need zip:zip 7zip:7zz default-jdk-headless:jar python3:python3
  # A real browser for the report page (headless).
  pelmora_need chromium:chromium
  # The DAT readers' reference (expat) and the check of written DATs (xmllint).
  pelmora_need libexpat1-dev:/usr/include/expat.h libxml2-utils:xmllint
}
