// The Logiqx datafile reader: the header's name, description and version, and each game's
// (machine's, resource's) ROMs, handed on when the game ends so that its description counts
// wherever it stands.
#include <string>

#include "dat/reader.h"
#include "dat/xml_dat.h"
#include "dat/xml_parser.h"

namespace pelmora::dat {
namespace {

struct LogiqxReader {
  LogiqxReader(RecordSink& s, DatHeader& h) : sink(s), header(h) {}

  RecordSink& sink;
  DatHeader& header;
  GameRoms roms;
  std::string game, description, cloneof;
  // At most one of in_game and in_header is set, as end() clears both when a depth 1 element
  // closes. The _seen flags make the first header and the first of each text element win; later
  // ones leave `to` untouched.
  bool in_game = false, in_header = false, header_seen = false, description_seen = false;
  bool name_seen = false, header_description_seen = false, version_seen = false;

  bool start(XmlParser& p, int64_t depth, std::string*& to) {
    const std::string_view n = p.name;
    if (depth == 1) {
      if (n == "header" && !header_seen) {
        in_header = header_seen = true;
      } else if (n == "game" || n == "machine" || n == "resource") {
        in_game = true;
        // Name and parent are copied into strings because they are needed only at the game's end
        // tag, when the parser has moved on to other markup.
        game.assign(attr(p, "name"));
        cloneof.assign(attr(p, "cloneof"));
        description.clear();
        description_seen = false;
        roms.clear();
      }
    } else if (depth == 2 && in_header) {
      if (n == "name" && !name_seen) {
        name_seen = true;
        to = &header.name;
      } else if (n == "description" && !header_description_seen) {
        header_description_seen = true;
        to = &header.description;
      } else if (n == "version" && !version_seen) {
        version_seen = true;
        to = &header.version;
      }
    } else if (depth == 2 && in_game) {
      if (n == "description" && !description_seen) {
        description_seen = true;
        to = &description;
      } else if (n == "rom") {
        GameRoms::Rom& r = roms.add();
        for (const Attr& a : p.attrs) {
          bool ok;
          if (a.name == "name") {
            // `ok` is read only when rom_hashes returns true, so it may stay unset for other
            // attributes. A false `ok` makes start() return false, and this game's ROMs are then
            // not emitted.
            r.name.assign(a.value);
          } else if (rom_hashes(p, a, r, ok) && !ok) {
            return false;
          }
        }
      }
    }
    return true;
  }

  void end(int64_t depth) {
    if (depth != 1) return;
    // The game's ROMs go out here in one go, and header.skipped adds up over all games. A depth 1
    // element that is no game emits nothing.
    if (in_game) roms.emit(game, description, cloneof, sink, header.skipped);
    in_game = in_header = false;
  }
};

}  // namespace

bool read_logiqx(XmlParser& p, RecordSink& sink, DatHeader& header) {
  header.format = DatFormat::kLogiqx;
  LogiqxReader reader(sink, header);
  return read_elements(p, reader);
}

}  // namespace pelmora::dat
