#!/usr/bin/env bash
# Writes the ZIP fuzzer's seed corpus into the directory given (made if needed): small
# archives from Python's zipfile (stored and deflated), Info-ZIP's zip, 7-Zip and jar, a few
# damaged copies of them, and every archive of 64 KiB or less that the unit tests write (when
# a built unit test program is found; PELMORA_UNIT_TESTS names it).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
dest=${1:?usage: make-seeds.sh DIR}
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
unit=${PELMORA_UNIT_TESTS:-}
[[ -n $unit && $unit != /* ]] && unit=$PWD/$unit
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Members: an incompressible block, a compressible one, a tiny text.
python3 - "$work" <<'EOF'
import os, random, sys
work = sys.argv[1]
rnd = random.Random(1)
os.makedirs(os.path.join(work, "in", "roms"), exist_ok=True)
with open(os.path.join(work, "in", "noise.sms"), "wb") as f:
    f.write(bytes(rnd.getrandbits(8) for _ in range(3000)))
with open(os.path.join(work, "in", "roms", "pattern.gg"), "wb") as f:
    f.write(bytes((i // 7) % 23 for i in range(6000)))
with open(os.path.join(work, "in", "readme.txt"), "w") as f:
    f.write("hello\n")
EOF

cd "$work/in"
python3 - "$dest" <<'EOF'
import sys, zipfile
dest = sys.argv[1]
files = ["noise.sms", "roms/pattern.gg", "readme.txt"]
for name, method in (("py-stored.zip", zipfile.ZIP_STORED), ("py-deflated.zip", zipfile.ZIP_DEFLATED)):
    with zipfile.ZipFile(f"{dest}/{name}", "w", method) as z:
        for f in files:
            z.write(f)
        z.comment = b"made by zipfile"
with zipfile.ZipFile(f"{dest}/py-one.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.write("roms/pattern.gg")
EOF
command -v zip >/dev/null && zip -q -X "$dest/infozip-deflated.zip" noise.sms roms/pattern.gg readme.txt
command -v zip >/dev/null && zip -q -X -0 "$dest/infozip-stored.zip" roms/pattern.gg readme.txt
command -v 7zz >/dev/null && 7zz a -tzip -bso0 -bsp0 "$dest/7zip.zip" noise.sms roms/pattern.gg >/dev/null
command -v jar >/dev/null && jar cfM "$dest/jar.zip" roms/pattern.gg readme.txt

# Damaged copies: cut short, and with the end record's directory size and offset changed.
python3 - "$dest" <<'EOF'
import os, struct, sys
dest = sys.argv[1]
src = open(os.path.join(dest, "py-deflated.zip"), "rb").read()
open(os.path.join(dest, "bad-cut.zip"), "wb").write(src[: len(src) // 2])
end = src.rfind(b"PK\5\6")
for label, size, offset in (("bad-dirsize", 0xFFFFFFF0, None), ("bad-diroffset", None, 0x7FFFFFFF)):
    b = bytearray(src)
    if size is not None:
        struct.pack_into("<I", b, end + 12, size)
    if offset is not None:
        struct.pack_into("<I", b, end + 16, offset)
    open(os.path.join(dest, label + ".zip"), "wb").write(bytes(b))
EOF

if [[ -z $unit ]]; then
  for candidate in "$root"/build*/tests/pelmora_unit_tests "$root"/build/*/tests/pelmora_unit_tests; do
    [[ -x $candidate ]] && unit=$candidate && break
  done
fi
if [[ -n $unit && -x $unit ]]; then
  PELMORA_ZIP_SEED_DIR=$dest "$unit" --gtest_filter='Zip*' >/dev/null 2>&1 || true
fi
echo "$(ls "$dest" | wc -l) seeds in $dest" >&2
