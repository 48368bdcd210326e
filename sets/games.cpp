// Grouping a table's entries into games and choosing each game's preferred entry.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "sets/qualifiers.h"
#include "sets/sets.h"

namespace pelmora::sets {
namespace {

constexpr size_t kMaxRevision = 4;

// What the choice compares of one entry.
struct Rank {
  std::array<uint16_t, kMaxRevision> revision{};
  uint8_t region = 0;  // place of the first preferred region the entry has; past the list: none
  bool excluded = false;
  bool verified = false;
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

// ASCII capitals of the eight bytes of `x` made small (SWAR: every byte at once).
uint64_t lower8(uint64_t x) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const uint64_t low7 = x & ~kHigh;
  const uint64_t at_least_a = low7 + 0x3f3f3f3f3f3f3f3full;  // high bit: byte >= 'A'
  const uint64_t past_z = low7 + 0x2525252525252525ull;      // high bit: byte > 'Z'
  const uint64_t capital = at_least_a & ~past_z & ~x & kHigh;
  return x | capital >> 2;
}

// A hash of (`source`, `text`), ASCII letters folded when `fold`: eight bytes at a time.
uint64_t hash_of(uint32_t source, std::string_view text, bool fold) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h = (static_cast<uint64_t>(source) << 32 | text.size()) * kMul;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    if (fold) w = lower8(w);
    h = (h ^ w) * kMul;
    h ^= h >> 31;
  }
  if (i < text.size()) {
    uint64_t w = 0;
    std::memcpy(&w, text.data() + i, text.size() - i);
    if (fold) w = lower8(w);
    h = (h ^ w) * kMul;
    h ^= h >> 31;
  }
  return h ^ (h >> 29);
}

// The games met so far by their keys (a source and a text, ASCII letters folded or not, the
// hash precomputed by hash_of): open addressing, each slot the key's index and the hash's high
// half, so most probes never touch a key. A key holds no text of its own: the caller's
// `text_of(key)` gives it again (a game's name, or the title of the entry that made the key),
// and is asked only when the hashes agree.
class GameKeys {
 public:
  struct Key {
    uint64_t hash;
    std::string_view name;  // a game's name, when the key is one
    uint32_t entry;         // the entry that made the key
    uint32_t source, game;
  };

  GameKeys(bool fold, size_t expected) : fold_(fold) {
    size_t slots = 16;
    while (slots < expected * 2) slots *= 2;
    slots_.assign(slots, Slot{});
    keys_.reserve(expected);  // no copies of the keys while the table fills
  }

  // Asks the memory for the first slot `hash` probes, ahead of its find_or_add.
  void prefetch(uint64_t hash) const {
    __builtin_prefetch(&slots_[static_cast<size_t>(hash) & (slots_.size() - 1)]);
  }

  // The game of `key` (its text `text`), a new one numbered key.game when the key is new
  // (`added`).
  template <class TextOf>
  uint32_t find_or_add(const Key& key, std::string_view text, bool& added, TextOf&& text_of) {
    const size_t mask = slots_.size() - 1;
    const uint32_t tag = static_cast<uint32_t>(key.hash >> 32);
    for (size_t at = static_cast<size_t>(key.hash) & mask;; at = (at + 1) & mask) {
      const Slot held = slots_[at];
      if (held.index == 0) break;
      if (held.tag != tag) continue;
      const Key& k = keys_[held.index - 1];
      if (k.hash == key.hash && k.source == key.source && same(text_of(k), text)) {
        added = false;
        return k.game;
      }
    }
    added = true;
    keys_.push_back(key);
    if (keys_.size() * 2 > slots_.size()) {
      grow();
    } else {
      place(keys_.size() - 1);
    }
    return key.game;
  }

 private:
  struct Slot {
    uint32_t index = 0;  // key index + 1, 0 = empty
    uint32_t tag = 0;    // the hash's high half
  };
  bool same(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return false;
    if (!fold_) return a == b;
    for (size_t i = 0; i < a.size(); ++i) {
      if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
  }
  void place(size_t index) {
    const uint64_t h = keys_[index].hash;
    const size_t mask = slots_.size() - 1;
    size_t at = static_cast<size_t>(h) & mask;
    while (slots_[at].index != 0) at = (at + 1) & mask;
    slots_[at] = Slot{static_cast<uint32_t>(index + 1), static_cast<uint32_t>(h >> 32)};
  }
  void grow() {
    slots_.assign(slots_.size() * 2, Slot{});
    for (size_t i = 0; i < keys_.size(); ++i) place(i);
  }

  bool fold_;
  std::vector<Slot> slots_;  // at most half full
  std::vector<Key> keys_;
};

// How far ahead of its scan an entry's name is asked for, and how long a key's slot.
constexpr uint32_t kPrefetchDistance = 16;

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
  std::vector<bool> related;
  for (const EntryName& e : entries) {
    if (e.source >= related.size()) related.resize(e.source + 1, false);
    if (!e.parent.empty()) related[e.source] = true;
  }
  std::vector<std::unordered_map<std::string_view, std::string_view>> parent_of(related.size());
  for (const EntryName& e : entries) {
    if (!e.parent.empty()) parent_of[e.source].emplace(e.game.empty() ? e.name : e.game, e.parent);
  }
  // The topmost game of a chain of parents; a loop leaves the game where it began.
  auto root = [&](uint32_t source, std::string_view game) {
    const auto& parents = parent_of[source];
    std::string_view at = game;
    for (size_t steps = 0; steps <= parents.size(); ++steps) {
      auto it = parents.find(at);
      if (it == parents.end()) return at;
      at = it->second;
    }
    return game;
  };

  // Each entry's rank and kinds, and its game: by the root game's name for a source with
  // relations, by the title otherwise (the first entry's title kept as the key), a game of its
  // own for a name without a readable qualifier. Games are numbered in the order of their first
  // entry. The table of keys outgrows the caches, so an entry's slot is asked for as soon as its
  // key is known and probed kPrefetchDistance entries later; the keys waiting meanwhile lie in a
  // ring whose strings keep their capacity.
  enum class By : uint8_t { kGame, kTitle, kItself };
  struct Waiting {
    By by = By::kItself;
    uint64_t hash = 0;
    std::string_view key;  // a game's name (By::kGame)
    std::string title;     // By::kTitle
  };
  std::array<Waiting, kPrefetchDistance> ring;
  std::vector<Rank> ranks(n);
  GameKeys by_game(false, 16), by_title(true, n);
  uint32_t count = 0;
  NameFacts again;  // the title of a key's entry, made again to compare
  auto name_of = [](const GameKeys::Key& k) { return k.name; };
  auto title_of = [&](const GameKeys::Key& k) -> std::string_view {
    scan_qualifiers(entries[k.entry].name, again, true);
    return again.title;
  };
  auto settle = [&](uint32_t i) {
    Waiting& w = ring[i % kPrefetchDistance];
    bool added = true;
    uint32_t game = count;
    const GameKeys::Key key{w.hash, w.key, i, entries[i].source, count};
    if (w.by == By::kGame) {
      game = by_game.find_or_add(key, w.key, added, name_of);
    } else if (w.by == By::kTitle) {
      game = by_title.find_or_add(key, w.title, added, title_of);
    }
    if (added) ++count;
    games.game_of[i] = game;
  };
  NameFacts facts;
  for (uint32_t i = 0; i < n; ++i) {
    // The names lie wherever their table keeps them: each is asked for a few entries ahead.
    if (i + kPrefetchDistance < n) {
      const std::string_view ahead = entries[i + kPrefetchDistance].name;
      __builtin_prefetch(ahead.data());
      if (ahead.size() > 64) __builtin_prefetch(ahead.data() + 64);
    }
    if (i >= kPrefetchDistance) settle(i - kPrefetchDistance);
    const EntryName& e = entries[i];
    const bool by_relations = related[e.source];
    scan_qualifiers(e.name, facts, !by_relations);
    Rank& rank = ranks[i];
    uint32_t region = none;
    for (uint8_t r : facts.regions) region = std::min(region, rank_of[r]);
    rank.region = static_cast<uint8_t>(std::min<uint32_t>(region, 255));
    rank.verified = (facts.kinds & kVerified) != 0;
    for (size_t k = 0; k < facts.revision.size() && k < kMaxRevision; ++k) {
      rank.revision[k] = static_cast<uint16_t>(facts.revision[k]);
    }
    rank.excluded = facts.readable && (facts.kinds & preference.excluded) != 0;
    games.kinds[i] = facts.kinds;
    Waiting& w = ring[i % kPrefetchDistance];
    if (by_relations) {
      w.by = By::kGame;
      w.key = root(e.source, e.game.empty() ? e.name : e.game);
      w.hash = hash_of(e.source, w.key, false);
      by_game.prefetch(w.hash);
    } else if (!facts.readable && !e.game.empty()) {
      // No title to group by: the entries of its DAT game (a software's parts) stay one game.
      w.by = By::kGame;
      w.key = e.game;
      w.hash = hash_of(e.source, w.key, false);
      by_game.prefetch(w.hash);
    } else if (facts.readable) {
      w.by = By::kTitle;
      w.title.swap(facts.title);
      w.hash = hash_of(e.source, w.title, true);
      by_title.prefetch(w.hash);
    } else {
      w.by = By::kItself;
    }
  }
  for (uint32_t i = n > kPrefetchDistance ? n - kPrefetchDistance : 0; i < n; ++i) settle(i);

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
