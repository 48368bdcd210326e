// Grouping a table's entries into games and choosing each game's preferred entry.
#include <algorithm>
#include <string>
#include <unordered_map>

#include "sets/qualifiers.h"
#include "sets/sets.h"

namespace pelmora::sets {
namespace {

constexpr size_t kMaxRevision = 4;

// What the choice compares of one entry.
struct Rank {
  uint32_t region = 0;  // index of the first preferred region the entry has; past the list: none
  bool excluded = false;
  bool verified = false;
  std::array<uint16_t, kMaxRevision> revision{};
};

bool better(const Rank& a, uint32_t ia, const Rank& b, uint32_t ib) {
  if (a.excluded != b.excluded) return !a.excluded;
  if (a.region != b.region) return a.region < b.region;
  if (a.verified != b.verified) return a.verified;
  if (a.revision != b.revision) return a.revision > b.revision;
  return ia < ib;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A key unique to (source, kind, text): the grouping's map is one map for every source.
std::string key(uint32_t source, char kind, std::string_view text, bool fold) {
  std::string k(reinterpret_cast<const char*>(&source), sizeof source);
  k.push_back(kind);
  k.reserve(k.size() + text.size());
  for (char c : text) k.push_back(fold ? lower(c) : c);
  return k;
}

}  // namespace

Games group_games(std::span<const EntryName> entries, const Preference& preference) {
  const uint32_t n = static_cast<uint32_t>(entries.size());
  Games games;
  games.game_of.resize(n);
  games.kinds.resize(n);

  // The preferred regions as indexes: rank_of[region index] = place in the list.
  std::array<uint32_t, 256> rank_of;
  const uint32_t none = static_cast<uint32_t>(preference.regions.size());
  rank_of.fill(none);
  for (uint32_t i = 0; i < preference.regions.size(); ++i) {
    int r = region_index(preference.regions[i]);
    if (r >= 0 && rank_of[static_cast<size_t>(r)] == none) rank_of[static_cast<size_t>(r)] = i;
  }

  // Which sources name parents, and per source the parent of each DAT game.
  std::unordered_map<uint32_t, bool> related;
  for (const EntryName& e : entries) {
    bool& r = related[e.source];
    r = r || !e.parent.empty();
  }
  std::unordered_map<std::string, std::string_view> parent_of;
  for (const EntryName& e : entries) {
    if (related[e.source] && !e.parent.empty()) {
      parent_of.emplace(key(e.source, 'g', e.game, false), e.parent);
    }
  }
  // The topmost game of a chain of parents; a loop leaves the game where it began.
  auto root = [&](uint32_t source, std::string_view game) {
    std::string_view at = game;
    for (size_t steps = 0; steps <= parent_of.size(); ++steps) {
      auto it = parent_of.find(key(source, 'g', at, false));
      if (it == parent_of.end()) return at;
      at = it->second;
    }
    return game;
  };

  std::vector<Rank> ranks(n);
  std::unordered_map<std::string, uint32_t> game_by_key;
  game_by_key.reserve(n);
  uint32_t count = 0;
  NameFacts facts;
  for (uint32_t i = 0; i < n; ++i) {
    const EntryName& e = entries[i];
    const bool by_relations = related[e.source];
    scan_qualifiers(e.name, facts, !by_relations);
    Rank& rank = ranks[i];
    rank.region = none;
    for (uint8_t r : facts.regions) rank.region = std::min(rank.region, rank_of[r]);
    rank.verified = (facts.kinds & kVerified) != 0;
    for (size_t k = 0; k < facts.revision.size() && k < kMaxRevision; ++k) {
      rank.revision[k] = static_cast<uint16_t>(facts.revision[k]);
    }
    rank.excluded = facts.readable && (facts.kinds & preference.excluded) != 0;
    games.kinds[i] = facts.kinds;

    uint32_t game;
    if (by_relations) {
      std::string_view g = e.game.empty() ? e.name : e.game;
      auto [it, added] = game_by_key.emplace(key(e.source, 'g', root(e.source, g), false), count);
      game = it->second;
      if (added) ++count;
    } else if (!facts.readable) {
      game = count++;
    } else {
      auto [it, added] = game_by_key.emplace(key(e.source, 't', facts.title, true), count);
      game = it->second;
      if (added) ++count;
    }
    games.game_of[i] = game;
  }

  // Entries by game (a counting sort keeps table order within each), then each game's entries
  // best first.
  games.first.assign(count + 1, 0);
  for (uint32_t i = 0; i < n; ++i) ++games.first[games.game_of[i] + 1];
  for (uint32_t g = 0; g < count; ++g) games.first[g + 1] += games.first[g];
  games.ranked.resize(n);
  std::vector<uint32_t> fill(games.first.begin(), games.first.end() - 1);
  for (uint32_t i = 0; i < n; ++i) games.ranked[fill[games.game_of[i]]++] = i;
  games.preferred.assign(count, -1);
  for (uint32_t g = 0; g < count; ++g) {
    auto begin = games.ranked.begin() + games.first[g];
    auto end = games.ranked.begin() + games.first[g + 1];
    if (end - begin > 1) {
      std::sort(begin, end,
                [&](uint32_t a, uint32_t b) { return better(ranks[a], a, ranks[b], b); });
    }
    if (!ranks[*begin].excluded) games.preferred[g] = static_cast<int32_t>(*begin);
  }
  return games;
}

}  // namespace pelmora::sets
