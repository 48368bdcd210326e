// The one-line make-up of the known-image table, classed by the marks in the entry texts.
#include <cstdio>
#include <cstring>

#include "db/db.h"
#include "ident/table.h"

namespace pelmora {

void print_table_statistics(const RunContext& ctx) {
  if (ctx.opts.mess) return;
  int hacks = 0, redumps = 0, bad = 0, unclassed = 0;
  for (size_t i = 0; i < ctx.table.size(); ++i) {
    const char* text = ctx.table[i].name.c_str();
    auto has = [text](const char* mark) { return std::strstr(text, mark) != nullptr; };
    if (has("[h") || has("[t") || has("Hack)")) ++hacks;
    if (has("[!]")) ++redumps;
    if (has("[b") || has("[o")) ++bad;
    if (has("ZZZ_")) ++unclassed;
  }
  char suffix[32] = "";
  if (unclassed != 0) std::snprintf(suffix, sizeof suffix, " (%d unclassed)", unclassed);
  std::fprintf(ctx.console.out(),
               "\nStats: %d entries%s, %d redumps, %d hacks/trainers, %d bad/overdumps\n",
               static_cast<int>(ctx.table.size()), suffix, redumps, hacks, bad);
}

}  // namespace pelmora
