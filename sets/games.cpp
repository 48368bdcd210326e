// Grouping a table's entries into games and choosing each game's preferred entry.
#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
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
// `text_of(key)` gives it again (the title of the entry that made the key), asked only when the
// hashes agree; a table that keeps its texts (a game's name, which lies in the entries) has them
// in text(index).
class GameKeys {
 public:
  struct Key {
    uint64_t hash;
    uint32_t entry;  // the entry that made the key
    uint32_t source, game;
  };

  GameKeys(bool fold, bool keep_texts, size_t expected) : fold_(fold), keep_texts_(keep_texts) {
    size_t slots = 16;
    while (slots * 3 < expected * 4) slots *= 2;
    slots_.assign(slots, Slot{});
    keys_.reserve(expected);  // no copies of the keys while the table fills
    if (keep_texts_) texts_.reserve(expected);
  }

  // The text of key `index`, in a table that keeps its texts.
  std::string_view text(size_t index) const { return texts_[index]; }

  // Asks the memory for the first slot `hash` probes, ahead of its find_or_add.
  void prefetch(uint64_t hash) const {
    __builtin_prefetch(&slots_[static_cast<size_t>(hash) & (slots_.size() - 1)]);
  }

  // The game of `key` (its text `text()`, asked only when two hashes agree, and for a table that
  // keeps its texts when the key is new), a new one numbered key.game when the key is new
  // (`added`).
  template <class Text, class TextOf>
  uint32_t find_or_add(const Key& key, Text&& text, bool& added, TextOf&& text_of) {
    const size_t mask = slots_.size() - 1;
    const uint32_t tag = static_cast<uint32_t>(key.hash >> 32);
    for (size_t at = static_cast<size_t>(key.hash) & mask;; at = (at + 1) & mask) {
      const Slot held = slots_[at];
      if (held.index == 0) break;
      if (held.tag != tag) continue;
      const Key& k = keys_[held.index - 1];
      if (k.hash == key.hash && k.source == key.source &&
          same(keep_texts_ ? texts_[held.index - 1] : text_of(k), text())) {
        added = false;
        return k.game;
      }
    }
    added = true;
    keys_.push_back(key);
    if (keep_texts_) texts_.push_back(text());
    if (keys_.size() * 4 > slots_.size() * 3) {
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
  bool keep_texts_;
  std::vector<Slot> slots_;  // at most three quarters full
  std::vector<Key> keys_;
  std::vector<std::string_view> texts_;  // per key, when kept
};

// How far ahead of its scan an entry's name is asked for, and how long a key's slot.
constexpr uint32_t kPrefetchDistance = 16;

// Entries below this many per thread are scanned by fewer threads (the built-in table by one).
constexpr uint32_t kEntriesPerThread = 32768;
constexpr unsigned kMostThreads = 8;

// Runs `scan(begin, end)` over runs of 0..n that together cover it, each on a thread of its own
// (the first on the caller's) when the table is large and the system gives threads; a run whose
// thread cannot be had is scanned by the caller. An exception of any run is thrown again here,
// after every run has ended.
template <class Scan>
void in_parallel(uint32_t n, Scan&& scan) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const uint32_t runs =
      std::min<uint32_t>({std::min(cores, kMostThreads), n / kEntriesPerThread + 1});
  if (runs <= 1) {
    scan(uint32_t{0}, n);
    return;
  }
  const uint32_t step = (n + runs - 1) / runs;
  std::vector<std::exception_ptr> failed(runs);
  auto guarded = [&](uint32_t run) {
    try {
      scan(run * step, std::min(n, (run + 1) * step));
    } catch (...) {
      failed[run] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  std::vector<uint32_t> inline_runs;
  for (uint32_t run = 1; run < runs; ++run) {
    try {
      threads.emplace_back(guarded, run);
    } catch (const std::system_error&) {
      inline_runs.push_back(run);
    }
  }
  guarded(0);
  for (uint32_t run : inline_runs) guarded(run);
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& e : failed) {
    if (e) std::rethrow_exception(e);
  }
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

  // First each entry's rank, kinds and key (its hash, and how it is made: the root game's name
  // for a source with relations, its DAT game for a name without a readable qualifier that has
  // one, the title otherwise, none for a name of its own), every entry apart from the others,
  // so in parallel over runs of the table.
  enum class By : uint8_t { kGame, kTitle, kItself };
  std::vector<Rank> ranks(n);
  std::vector<uint64_t> hashes(n);
  std::vector<By> by(n);
  auto game_key = [&](const EntryName& e) {
    return related[e.source] ? root(e.source, e.game.empty() ? e.name : e.game) : e.game;
  };
  in_parallel(n, [&](uint32_t begin, uint32_t end) {
    NameFacts facts;
    for (uint32_t i = begin; i < end; ++i) {
      // The names lie wherever their table keeps them: each is asked for a few entries ahead.
      if (i + kPrefetchDistance < end) {
        const std::string_view ahead = entries[i + kPrefetchDistance].name;
        __builtin_prefetch(ahead.data());
        if (ahead.size() > 64) __builtin_prefetch(ahead.data() + 64);
      }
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
      if (by_relations || (!facts.readable && !e.game.empty())) {
        // No title to group by without relations: the entries of its DAT game (a software's
        // parts) stay one game.
        by[i] = By::kGame;
        hashes[i] = hash_of(e.source, game_key(e), false);
      } else if (facts.readable) {
        by[i] = By::kTitle;
        hashes[i] = hash_of(e.source, facts.title, true);
      } else {
        by[i] = By::kItself;
      }
    }
  });

  // Then the games, in table order, numbered in the order of their first entry. The table of
  // keys outgrows the caches, so the slot of an entry a few places ahead is asked for early. A
  // title is made again (of the entry, and of the key's first entry) only when two hashes agree.
  // A game's name lies in the entries, so the names table keeps it.
  GameKeys by_game(false, true, 16), by_title(true, false, n);
  uint32_t count = 0;
  NameFacts again, current;
  auto title_of = [&](const GameKeys::Key& k) -> std::string_view {
    scan_qualifiers(entries[k.entry].name, again, true);
    return again.title;
  };
  for (uint32_t i = 0; i < n; ++i) {
    if (i + kPrefetchDistance < n) {
      const uint32_t ahead = i + kPrefetchDistance;
      if (by[ahead] == By::kTitle) by_title.prefetch(hashes[ahead]);
      if (by[ahead] == By::kGame) by_game.prefetch(hashes[ahead]);
    }
    const EntryName& e = entries[i];
    bool added = true;
    uint32_t game = count;
    const GameKeys::Key key{hashes[i], i, e.source, count};
    if (by[i] == By::kGame) {
      const std::string_view name = game_key(e);
      game = by_game.find_or_add(
          key, [&] { return name; }, added, title_of);
    } else if (by[i] == By::kTitle) {
      bool made = false;
      game = by_title.find_or_add(
          key,
          [&]() -> std::string_view {
            if (!made) scan_qualifiers(e.name, current, true);
            made = true;
            return current.title;
          },
          added, title_of);
    }
    if (added) ++count;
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
