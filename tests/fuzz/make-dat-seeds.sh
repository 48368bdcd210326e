#!/usr/bin/env bash
# Writes the seed corpus of one DAT fuzz target into a directory (made if needed):
#   make-dat-seeds.sh logiqx|softlist|clrmamepro DIR
# Pieces of the real DATs in tests/data (the ClrMamePro DATs also written as Logiqx XML), each a
# whole DAT of a few dozen games, a copy with CRLF line ends, and small hand-made DATs that use
# the corners of each format.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
kind=${1:?usage: make-dat-seeds.sh KIND DIR}
dest=${2:?usage: make-dat-seeds.sh KIND DIR}
mkdir -p "$dest"
sources=${PELMORA_DAT_SOURCES:-$root/tests/data}
python3 - "$kind" "$dest" "$sources" <<'PY'
import glob, os, re, sys
kind, dest, sources = sys.argv[1:4]
def put(name, text):
    data = text.encode("utf-8") if isinstance(text, str) else text
    open(os.path.join(dest, name), "wb").write(data[:65536])
def esc(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
cmp_files = sorted(glob.glob(os.path.join(sources, "libretro-database/metadat/*/*.dat")))
def games(path):
    text = open(path, encoding="latin-1").read()
    head = text[: text.index("\ngame (") + 1]
    body = re.findall(r"^game \(\n.*?^\)\n", text, re.M | re.S)
    return head, body
if kind == "clrmamepro":
    for i, path in enumerate(cmp_files):
        head, body = games(path)
        for k in range(0, min(len(body), 400), 40):
            put(f"real-{i}-{k}.dat", head + "".join(body[k : k + 40]))
        put(f"real-{i}-crlf.dat", (head + "".join(body[:20])).replace("\n", "\r\n"))
    put("corners.dat", 'clrmamepro (\n\tname "n"\n\tversion 1\n\tauthor "a ( b )"\n)\n'
        'emulator ( name "e" )\ngame ( name g description "d" rom ( name "A.sms" size 0x10 crc 1 '
        'md5 00112233445566778899aabbccddeeff sha1 00112233445566778899aabbccddeeff00112233 ) '
        'rom ( name B size 1 crc 2 flags nodump ) disk ( name x ) )\n'
        'resource ( name r rom ( name "C" size 2 crc ffffffff status baddump ) )\n'
        'machine ( name m rom ( name D size 3 crc 3 ) )\n')
    put("bare.dat", "game ( rom ( name x size 1 crc 1 ) )")
elif kind == "logiqx":
    for i, path in enumerate(cmp_files):
        head, body = games(path)
        hname = re.search(r'name "([^"]*)"', head).group(1)
        for k in range(0, min(len(body), 300), 30):
            out = ['<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE datafile PUBLIC '
                   '"-//Logiqx//DTD ROM Management Datafile//EN" '
                   '"http://www.logiqx.com/Dats/datafile.dtd">\n<datafile>\n\t<header>\n'
                   f"\t\t<name>{esc(hname)}</name>\n\t\t<description>{esc(hname)}</description>\n"
                   "\t\t<version>1</version>\n\t\t<author>x</author>\n\t</header>\n"]
            for g in body[k : k + 30]:
                name = re.search(r'^\tname "([^"]*)"', g, re.M).group(1)
                out.append(f'\t<game name="{esc(name)}">\n\t\t<description>{esc(name)}</description>\n')
                for r in re.findall(r"rom \( (.*) \)", g):
                    f = dict(re.findall(r'(\w+) ("[^"]*"|\S+)', r))
                    attrs = " ".join(f'{a}="{esc(f[a].strip(chr(34))).lower() if a not in ("name",) else esc(f[a].strip(chr(34)))}"'
                                     for a in ("name", "size", "crc", "md5", "sha1") if a in f)
                    out.append(f"\t\t<rom {attrs}/>\n")
                out.append("\t</game>\n")
            out.append("</datafile>\n")
            put(f"real-{i}-{k}.xml", "".join(out))
            if k == 0:
                put(f"real-{i}-crlf.xml", "".join(out).replace("\n", "\r\n"))
    put("corners.xml", '\ufeff<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<!DOCTYPE datafile [\n<!ELEMENT datafile ANY>\n<!-- ]> -->\n<?pi ]>?>\n]>\n'
        '<?xml-stylesheet href="x"?><!-- c -->\n<datafile>\n<header><name>A &amp; B &#233;&#x1F600;'
        '</name><version><![CDATA[<v>]]></version></header>\n'
        "<game name='&lt;&quot;&apos;&gt;' id=\"1\"><description>d\r\ne\tf</description>"
        '<release name="x" region="EUR"/><rom name="a.sms" size="32768" crc="DEADBEEF" '
        'status="baddump"/><rom name="b" size="1" crc="1" status="nodump"/></game>\n'
        '<machine name="m"><rom name="c.gg" size="0x10" crc="" md5=""/></machine>\n'
        '<resource name="r"><rom name="d" size="2" crc="2"/></resource>\n</datafile>\n<!-- end -->\n')
    put("latin1.xml", '<?xml version="1.0" encoding="ISO-8859-1"?>\n<datafile><game name="\xe9">'
        '<rom name="\xe9t\xe9.sms" size="1" crc="1"/></game></datafile>\n'.encode("latin-1"))
else:
    for path in sorted(glob.glob(os.path.join(sources, "mame/*.xml"))):
        text = open(path, encoding="utf-8").read()
        start = text.index("<software ")
        head = text[: text.rfind("\n", 0, start) + 1]
        body = re.findall(r"\t<software .*?</software>\n", text, re.S)
        base = os.path.basename(path)[:-4]
        for k in range(0, min(len(body), 250), 25):
            put(f"{base}-{k}.xml", head + "".join(body[k : k + 25]) + "</softwarelist>\n")
        put(f"{base}-crlf.xml", (head + "".join(body[:10]) + "</softwarelist>\n").replace("\n", "\r\n"))
    put("corners.xml", '<?xml version="1.0"?>\n<!DOCTYPE softwarelist SYSTEM "softwarelist.dtd">\n'
        '<softwarelist name="t" description="made &amp; up">\n'
        '<software name="s" cloneof="p"><description>S</description><part name="cart">'
        '<dataarea name="rom" size="0x8000"><rom name="a" size="0x4000" crc="1" sha1="'
        + "0" * 40 + '" offset="0"/><rom name="b" size="16384" crc="2" offset="0x4000"/>'
        '<rom size="16384" offset="0" loadflag="continue"/><rom size="16384" offset="0" '
        'loadflag="reload"/><rom size="1" value="0xff" loadflag="fill"/></dataarea>'
        '<dataarea name="ram" size="8192"/></part><part name="p2"><dataarea name="rom">'
        '<rom name="c" size="1" crc="3" loadflag="load16_byte"/><rom name="d" size="1" '
        'status="nodump"/></dataarea></part></software>\n</softwarelist>\n')
    # An XML declaration with an empty version: refused by the reader, as by xmllint.
    put("empty-version.xml", '<?xml version=""?>\n<softwarelist name="t"><software name="s">'
        '<part name="c"><dataarea name="rom"><rom name="a" size="1" crc="1"/></dataarea></part>'
        '</software></softwarelist>\n')
print(f"{len(os.listdir(dest))} seeds in {dest}", file=sys.stderr)
PY
