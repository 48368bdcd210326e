// The one-line make-up of the known-image table, classed by the marks in the entry texts.
#include <cstdio>
#include <cstring>
#include <string>

#include "db/db.h"
#include "ident/table.h"
#include "text/text.h"

namespace pelmora {

void print_table_statistics(const RunContext& ctx) {
  if (ctx.opts.mess) return;
  int hacks = 0, redumps = 0, bad = 0, unclassed = 0;
  for (size_t i = 0; i < ctx.table.size(); ++i) {
    const std::string_view text = ctx.table.name(i);
    auto has = [text](const char* mark) { return text.find(mark) != std::string_view::npos; };
    if (has("[h") || has("[t") || has("Hack)")) ++hacks;
    if (has("[!]")) ++redumps;
    if (has("[b") || has("[o")) ++bad;
    if (has("ZZZ_")) ++unclassed;
  }
  char suffix[32] = "";
  if (unclassed != 0) std::snprintf(suffix, sizeof suffix, " (%d unclassed)", unclassed);
  std::FILE* out = ctx.console.out();
  std::fputs("\n", out);
  // A table made of DATs: each DAT's header, and the ROMs it gave that an earlier entry had.
  for (const TableSource& source : ctx.table.sources()) {
    const std::string version =
        source.version.empty() ? "" : " (" + text::printable(source.version) + ")";
    std::fprintf(out, "Table: %s%s, %llu images\n", text::printable(source.name).c_str(),
                 version.c_str(), static_cast<unsigned long long>(source.images));
    if (source.left_out != 0) {
      std::fprintf(out, "  %llu ROMs left out: the CRC and size of an earlier entry\n",
                   static_cast<unsigned long long>(source.left_out));
    }
  }
  std::fprintf(out, "Stats: %d entries%s, %d redumps, %d hacks/trainers, %d bad/overdumps\n",
               static_cast<int>(ctx.table.size()), suffix, redumps, hacks, bad);
}

}  // namespace pelmora
