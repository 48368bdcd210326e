#!/usr/bin/env bash
# The dir2dat floor: the SHA-1 and the MD5 of every image file below the current directory (by
# its extension, as the default extension list names them), by N processes at once, each taking
# the next 32 files (xargs -P): the hashing a scan --dir2dat with N readers cannot leave out.
#
#   bench/dir2dat-floor.sh N
set -euo pipefail
find . -type f \( -iname '*.sms' -o -iname '*.sg' -o -iname '*.sc' -o -iname '*.mv' \
  -o -iname '*.sf7' -o -iname '*.gg' \) -print0 |
  xargs -0 -P "${1:?the number of processes}" -n 32 sh -c 'sha1sum "$@" && md5sum "$@"' _ \
    >/dev/null
