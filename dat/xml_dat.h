// The parts the two XML DAT readers share (Logiqx datafiles, MAME software lists): the loop
// over the elements below the root, and the ROM attributes both know. Inside dat/ only.
#pragma once

#include <cstdint>
#include <string>

#include "dat/reader.h"
#include "dat/xml_parser.h"

namespace pelmora::dat {

/// Reads a ROM element's hash attribute `a` (size, crc, md5, sha1, status) into `r`: empty
/// counts as absent, anything else must parse. Returns false for another attribute; `ok` is
/// false (and the parser's error set) when the value is bad.
bool rom_hashes(XmlParser& p, const Attr& a, GameRoms::Rom& r, bool& ok);

/// The loop both XML readers read the root's content with, to the end of the input. For each
/// start tag, `reader.start(p, depth, to)`, `depth` being the element's (1 for the root's
/// children): false stops the read (the parser's error set); setting `to` takes the element's
/// own text into that string. For each element's end (an empty one's right after its start),
/// `reader.end(depth)` with the same depth.
template <class Reader>
bool read_elements(XmlParser& p, Reader& reader) {
  // Where the text of an element goes, and at which depth it is taken.
  std::string* text_to = nullptr;
  int64_t text_depth = 0;
  int64_t depth = 1;
  Ev ev;
  for (;;) {
    p.want_text = text_to != nullptr && depth == text_depth;
    if (!p.next(ev)) return false;
    switch (ev) {
      case Ev::kStart: {
        std::string* to = nullptr;
        if (!reader.start(p, depth, to)) return false;
        if (p.empty) {
          reader.end(depth);
        } else {
          ++depth;
          if (to != nullptr) text_to = to, text_depth = depth;
        }
        break;
      }
      case Ev::kEnd:
        --depth;
        if (text_to != nullptr && depth < text_depth) text_to = nullptr;
        reader.end(depth);
        break;
      case Ev::kText:
        text_to->append(p.text);
        break;
      case Ev::kDone:
        return true;
    }
  }
}

/// A Logiqx datafile, from just after its root's start tag.
bool read_logiqx(XmlParser& p, RecordSink& sink, DatHeader& header);

/// A MAME software list, from just after its root's start tag.
bool read_softlist(XmlParser& p, RecordSink& sink, DatHeader& header);

}  // namespace pelmora::dat
