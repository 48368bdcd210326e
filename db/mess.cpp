// The MESS CRC export: the known-image table printed as a CRC file for the MESS emulator, one
// line per entry with its name, year and emulation status.
#include <cstdio>
#include <string>

#include "db/db.h"
#include "ident/table.h"

namespace pelmora {
namespace {

constexpr const char* kHeaderFirst =
    "# This MESS CRC file was generated from Halbrend's Vexa databases (%s)\n";
constexpr const char* kHeaderLines =
    "# Please keep this notice intact if editing this file\n"
    "# crc= Game Name | Year | Manufacturer | Emulation Status\n"
    "\n"
    "[sms]\n";
constexpr const char* kBadDumpStatus = "Known Bad Dump";

// Takes a year group such as "(1987)" or "(1987-88)" out of `name` into `year`: the first
// "(19", else "(2000)", else "(2001)". The group and the character in front of it go; a group
// of another length leaves the name as it is and gives no year.
void take_year(std::string& name, std::string& year) {
  size_t open = name.find("(19");
  if (open == std::string::npos) open = name.find("(2000)");
  if (open == std::string::npos) open = name.find("(2001)");
  if (open == std::string::npos) return;
  size_t close;
  if (open + 5 < name.size() && name[open + 5] == ')') {
    close = open + 5;
  } else if (open + 8 < name.size() && name[open + 8] == ')') {
    close = open + 8;
  } else {
    return;
  }
  year = name.substr(open + 1, close - open - 1);
  const size_t from = open == 0 ? 0 : open - 1;
  name.erase(from, close + 1 - from);
}

// Sets `status` from a bad-dump tag or a "{...}" note. The tag "[b..]" leaves the name (with
// the blank in front of it) unless the names stay whole; a tag without its "]" runs to the
// end of the name. A note always cuts the name at its "{".
void take_status(std::string& name, std::string& status, bool whole_names) {
  const size_t tag = name.find("[b");
  if (tag != std::string::npos) {
    status = kBadDumpStatus;
    if (whole_names) return;
    const size_t close = name.find(']', tag);
    const size_t end = close == std::string::npos ? name.size() : close + 1;
    const size_t from = tag > 0 && name[tag - 1] == ' ' ? tag - 1 : tag;
    name.erase(from, end - from);
    return;
  }
  const size_t brace = name.find('{');
  if (brace == std::string::npos) return;
  const size_t close = name.find('}', brace + 1);
  status =
      name.substr(brace + 1, close == std::string::npos ? std::string::npos : close - brace - 1);
  name.resize(brace);
}

}  // namespace

std::string mess_crc_line(std::string_view crc_text, std::string_view entry_name,
                          bool whole_names) {
  std::string name(entry_name);
  const size_t angle = name.find('<');
  if (angle != std::string::npos) name.resize(angle);
  std::string year, status;
  if (!whole_names) take_year(name, year);
  take_status(name, status, whole_names);

  std::string line(crc_text);
  line += "= ";
  line += name;
  line += " | ";
  line += year;
  line += " | | ";
  line += status;
  line += '\n';
  return line;
}

void export_mess_crc_file(const RunContext& ctx) {
  std::fprintf(ctx.console.out(), kHeaderFirst, kVersion);
  std::fputs(kHeaderLines, ctx.console.out());
  for (size_t i = 0; i < ctx.table.size(); ++i) {
    char crc_text[9];
    format_crc_text(ctx.table.crc(i), crc_text);
    std::fputs(mess_crc_line(crc_text, ctx.table.name(i), ctx.opts.whole_names).c_str(),
               ctx.console.out());
  }
}

}  // namespace pelmora
