// libFuzzer target for one game, one image over names from outside: the input's lines are
// entries ("name", or "name<TAB>game<TAB>parent"; a first byte below 0x20 chooses the source and
// the preference). Every name's qualifiers are read (the title never longer than the name),
// every line is read as a --prefer and an --exclude list, and the entries are grouped: every
// entry in one game, each game's entries a run of the ranking, each preferred entry one of its
// game's and never excluded.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sets/sets.h"

namespace {

std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  while (true) {
    const size_t cut = text.find(at);
    parts.push_back(text.substr(0, cut));
    if (cut == std::string_view::npos) return parts;
    text.remove_prefix(cut + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  uint32_t source = 0;
  pelmora::sets::Preference preference;
  if (!text.empty() && static_cast<uint8_t>(text[0]) < 0x20) {
    source = static_cast<uint8_t>(text[0]) & 3;
    if (text[0] & 4) preference.regions = {"Japan", "Korea"};
    if (text[0] & 8) preference.excluded = 0;
    text.remove_prefix(1);
  }
  std::vector<pelmora::sets::EntryName> entries;
  for (std::string_view line : split(text, '\n')) {
    const pelmora::sets::Qualifiers q = pelmora::sets::read_qualifiers(line);
    if (q.title.size() > line.size()) std::abort();
    std::vector<std::string> regions;
    uint32_t kinds = 0;
    std::string bad;
    pelmora::sets::parse_regions(line, regions, bad);
    pelmora::sets::parse_kinds(line, kinds, bad);
    const std::vector<std::string_view> fields = split(line, '\t');
    pelmora::sets::EntryName e;
    e.name = fields[0];
    if (fields.size() > 1) e.game = fields[1];
    if (fields.size() > 2) e.parent = fields[2];
    e.source = source;
    entries.push_back(e);
  }
  const pelmora::sets::Games games = pelmora::sets::group_games(entries, preference);
  const size_t n = entries.size();
  if (games.game_of.size() != n || games.kinds.size() != n || games.ranked.size() != n ||
      games.first.size() != games.count() + 1 || games.first.back() != n) {
    std::abort();
  }
  std::vector<bool> seen(n, false);
  for (uint32_t g = 0; g < games.count(); ++g) {
    if (games.first[g] >= games.first[g + 1]) std::abort();  // no game without an entry
    bool preferred_found = games.preferred[g] < 0;
    for (const uint32_t entry : games.entries(g)) {
      if (entry >= n || seen[entry] || games.game_of[entry] != g) std::abort();
      seen[entry] = true;
      if (static_cast<int32_t>(entry) == games.preferred[g]) preferred_found = true;
    }
    if (!preferred_found) std::abort();
    if (games.preferred[g] >= 0) {
      const uint32_t p = static_cast<uint32_t>(games.preferred[g]);
      const pelmora::sets::Qualifiers q = pelmora::sets::read_qualifiers(entries[p].name);
      if (q.readable && (q.kinds & preference.excluded) != 0) std::abort();
    }
  }
  return 0;
}
