// The XML DATs: the root element tells a Logiqx datafile from a MAME software list, and
// what follows the root must be well-formed too.
#include <string>

#include "dat/reader.h"
#include "dat/xml_dat.h"
#include "dat/xml_parser.h"
#include "text/text.h"

namespace pelmora::dat {

bool rom_hashes(XmlParser& p, const Attr& a, GameRoms::Rom& r, bool& ok) {
  ok = true;
  if (a.value.empty()) return true;
  if (a.name == "size") {
    r.has_size = parse_size(a.value, r.size);
    if (!r.has_size) ok = p.fail(a.at, kErrBadSize);
  } else if (a.name == "crc") {
    r.has_crc = text::parse_crc(a.value, r.crc);
    if (!r.has_crc) ok = p.fail(a.at, kErrBadCrc);
  } else if (a.name == "md5") {
    r.has_md5 = parse_hex_bytes(a.value, r.md5, 16);
    if (!r.has_md5) ok = p.fail(a.at, kErrBadMd5);
  } else if (a.name == "sha1") {
    r.has_sha1 = parse_hex_bytes(a.value, r.sha1, 20);
    if (!r.has_sha1) ok = p.fail(a.at, kErrBadSha1);
  } else if (a.name == "status") {
    if (ascii_iequal(a.value, "nodump")) r.nodump = true;
  } else {
    return false;
  }
  return true;
}

namespace {

// Any text or markup after the root element: what is left must be well-formed too.
bool read_to_end(XmlParser& p) {
  Ev ev;
  for (;;) {
    if (!p.next(ev)) return false;
    if (ev == Ev::kDone) return true;
  }
}

}  // namespace

bool read_xml(Input& in, size_t pos, RecordSink& sink, DatHeader& header, DatError& err) {
  XmlParser p(in, pos, err);
  Ev ev;
  if (!p.next(ev)) return false;
  // The parser gives no text outside the root and no end before a start: this is the root.
  const bool logiqx = p.name == "datafile";
  if (!logiqx && p.name != "softwarelist") return p.fail(p.token, kErrNotDat);
  header.format = logiqx ? DatFormat::kLogiqx : DatFormat::kSoftwareList;
  if (!logiqx) {
    header.name.assign(attr(p, "name"));
    header.description.assign(attr(p, "description"));
  }
  if (p.empty) return read_to_end(p);
  return logiqx ? read_logiqx(p, sink, header) : read_softlist(p, sink, header);
}

}  // namespace pelmora::dat
