// The MAME software-list reader: one image per part of a software that holds ROMs, the
// part's ROM files back to back (see dat.h), handed on when the software ends.
#include <zlib.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "dat/reader.h"
#include "dat/xml_dat.h"
#include "dat/xml_parser.h"

namespace pelmora::dat {
namespace {

// One part of a software: its ROM files, each a CRC and a length.
struct Part {
  struct File {
    uint32_t crc;
    uint64_t size;
    size_t name_begin, name_end;  // its name in `rom_names`
  };
  std::string name;
  std::string first_rom;
  std::string rom_names;  // the files' names, one after the other
  std::vector<File> files;
  bool has_roms = false;
  bool bad = false;  // gives no image
  bool has_md5 = false, has_sha1 = false;
  uint8_t md5[16] = {};
  uint8_t sha1[20] = {};
};

// zlib's crc32_combine with a length of any size (its z_off_t may be 32 bits wide): the
// combination is linear in the length, so a long one is applied in pieces.
uint32_t combine(uint32_t a, uint32_t b, uint64_t len) {
  constexpr uint64_t kStep = static_cast<uint64_t>(LONG_MAX) < (uint64_t{1} << 62)
                                 ? static_cast<uint64_t>(LONG_MAX)
                                 : uint64_t{1} << 62;
  while (len > kStep) {
    a = static_cast<uint32_t>(crc32_combine(a, 0, static_cast<z_off_t>(kStep)));
    len -= kStep;
  }
  return static_cast<uint32_t>(crc32_combine(a, b, static_cast<z_off_t>(len)));
}

// The ROM element of a software list's data area, into `part`.
bool softlist_rom(XmlParser& p, Part& part) {
  part.has_roms = true;
  std::string_view loadflag, rom_name;
  GameRoms::Rom r;
  for (const Attr& a : p.attrs) {
    bool ok;
    if (a.name == "name") {
      rom_name = a.value;
    } else if (a.name == "loadflag") {
      loadflag = a.value;
    } else if (rom_hashes(p, a, r, ok) && !ok) {
      return false;
    }
  }
  if (loadflag == "reload" || loadflag == "reload_plain" || loadflag == "fill") return true;
  if (loadflag == "continue" || loadflag == "ignore") {
    if (part.files.empty() || !r.has_size || part.files.back().size > UINT64_MAX - r.size) {
      part.bad = true;
    } else {
      part.files.back().size += r.size;
    }
    return true;
  }
  if (!loadflag.empty() || !r.has_crc || !r.has_size || r.nodump) {
    part.bad = true;
    return true;
  }
  if (part.files.empty()) {
    part.first_rom.assign(rom_name);
    part.has_md5 = r.has_md5;
    part.has_sha1 = r.has_sha1;
    std::memcpy(part.md5, r.md5, sizeof r.md5);
    std::memcpy(part.sha1, r.sha1, sizeof r.sha1);
  }
  const size_t begin = part.rom_names.size();
  part.rom_names.append(rom_name);
  part.files.push_back({r.crc, r.size, begin, part.rom_names.size()});
  return true;
}

// The images of one software, at its end.
void emit_software(std::string_view game, std::string_view description, std::string_view cloneof,
                   const std::vector<Part>& parts, size_t count, RecordSink& sink,
                   uint64_t& skipped, std::string& name, std::vector<RecordRom>& roms) {
  size_t holding = 0;
  for (size_t k = 0; k < count; ++k) holding += parts[k].has_roms;
  for (size_t k = 0; k < count; ++k) {
    const Part& part = parts[k];
    if (!part.has_roms) continue;
    uint64_t size = 0;
    bool bad = part.bad || part.files.empty();
    for (const Part::File& f : part.files) {
      if (f.size > UINT64_MAX - size) bad = true;
      size += f.size;
    }
    if (bad || size == 0) {
      ++skipped;
      continue;
    }
    uint32_t crc = part.files[0].crc;
    for (size_t f = 1; f < part.files.size(); ++f) {
      crc = combine(crc, part.files[f].crc, part.files[f].size);
    }
    name.assign(description);
    if (holding > 1) {
      name += " (";
      name += part.name;
      name += ')';
    }
    const bool single = part.files.size() == 1;
    RecordView v;
    v.name = name;
    v.game = game;
    v.description = description;
    v.cloneof = cloneof;
    v.rom = part.first_rom;
    v.crc = crc;
    v.size = size;
    v.md5 = single && part.has_md5 ? part.md5 : nullptr;
    v.sha1 = single && part.has_sha1 ? part.sha1 : nullptr;
    if (!single) {
      roms.clear();
      for (const Part::File& f : part.files) {
        roms.push_back(RecordRom{
            std::string_view(part.rom_names).substr(f.name_begin, f.name_end - f.name_begin),
            f.size, f.crc});
      }
      v.roms = roms.data();
      v.rom_count = roms.size();
    }
    sink.record(v);
  }
}

struct SoftlistReader {
  SoftlistReader(RecordSink& s, DatHeader& h) : sink(s), header(h) {}

  RecordSink& sink;
  DatHeader& header;
  std::vector<Part> parts;  // reused from software to software
  size_t count = 0;
  std::string game, description, cloneof, name;
  std::vector<RecordRom> roms;  // the ROMs of an image of several, reused
  bool in_software = false, in_part = false, in_area = false, description_seen = false;

  bool start(XmlParser& p, int64_t depth, std::string*& to) {
    const std::string_view n = p.name;
    if (depth == 1 && n == "software") {
      in_software = true;
      game.assign(attr(p, "name"));
      cloneof.assign(attr(p, "cloneof"));
      description.clear();
      description_seen = false;
      count = 0;
    } else if (depth == 2 && in_software) {
      if (n == "description" && !description_seen) {
        description_seen = true;
        to = &description;
      } else if (n == "part") {
        if (count == parts.size()) parts.emplace_back();
        Part& part = parts[count++];
        part.name.assign(attr(p, "name"));
        part.first_rom.clear();
        part.rom_names.clear();
        part.files.clear();
        part.has_roms = part.bad = part.has_md5 = part.has_sha1 = false;
        in_part = true;
      }
    } else if (depth == 3 && in_part && n == "dataarea") {
      in_area = true;
    } else if (depth == 4 && in_area && n == "rom") {
      if (!softlist_rom(p, parts[count - 1])) return false;
    }
    return true;
  }

  void end(int64_t depth) {
    if (depth == 1 && in_software) {
      emit_software(game, description, cloneof, parts, count, sink, header.skipped, name, roms);
      in_software = false;
    }
    if (depth == 2) in_part = false;
    if (depth == 3) in_area = false;
  }
};

}  // namespace

bool read_softlist(XmlParser& p, RecordSink& sink, DatHeader& header) {
  header.format = DatFormat::kSoftwareList;
  SoftlistReader reader(sink, header);
  return read_elements(p, reader);
}

}  // namespace pelmora::dat
