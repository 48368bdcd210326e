// One game, one image: what an image's name says of it (regions, revision, kind of dump), the
// entries of a table grouped into games, and each game's one preferred entry. Knows nothing of
// files, tables or runs: it reads names and relations and returns indexes.
//
// Naming notes. Two styles meet here. No-Intro names carry their qualifiers in parentheses:
// regions spelled out and listed (`(USA, Europe)`, `(Japan, Australia)`), languages
// (`(En,Fr,De)`), revisions (`(Rev 1)`, `(Rev A)`, `(v1.1)`) and kinds (`(Beta)`, `(Proto)`,
// `(Demo)`, `(Sample)`, `(Unl)`, `(Pirate)`, `(Alt 1)`). The built-in table's names (the
// GoodTools style) carry regions as letter codes, alone or in runs (`(U)`, `(E)`, `(J)`, `(UE)`,
// `(JUE)`), a few spelled out (`(Brazil)`, `(Korean)`), versions (`(v1)`, `(v2.7)`), kinds in
// parentheses (`(PD)`, `(beta)`, `(Prototype)`, `(3rd Hack)`) and dump flags in brackets:
// verified `[!]`, bad `[b…]`, overdump `[o…]`, hack `[h…]`, trainer `[t…]`, translation
// `[T-…]` / `[T+…]`, alternate `[a…]`, fixed `[f…]`. A group of any other form (`(SG-1000)`,
// `(Sega Ages)`, `(Othello Multivision)`) is no qualifier: it stays part of the game's title, so
// the SG-1000 and the Master System releases of one title are two games.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::sets {

/// The kinds of dump a name may declare, as bits of Qualifiers::kinds.
enum Kind : uint32_t {
  kVerified = 1u << 0,       ///< [!]
  kBad = 1u << 1,            ///< [b], [b1], ...
  kOverdump = 1u << 2,       ///< [o], [o1], ...
  kHack = 1u << 3,           ///< [h…], (… Hack)
  kTrainer = 1u << 4,        ///< [t…]
  kBeta = 1u << 5,           ///< (Beta), (Beta 2), (beta)
  kProto = 1u << 6,          ///< (Proto), (Prototype), (Putative Proto)
  kDemo = 1u << 7,           ///< (Demo), (Auto Demo), (Tech Demo)
  kSample = 1u << 8,         ///< (Sample)
  kUnlicensed = 1u << 9,     ///< (Unl)
  kPirate = 1u << 10,        ///< (Pirate), [p…]
  kPublicDomain = 1u << 11,  ///< (PD)
  kTranslation = 1u << 12,   ///< [T-…], [T+…]
  kAlternate = 1u << 13,     ///< [a…], (Alt), (Alt 1)
  kFixed = 1u << 14,         ///< [f…]
};

/// The names --exclude takes, each with its bit: "bad", "overdump", "hack", "trainer", "beta",
/// "proto", "demo", "sample", "unl", "pirate", "pd", "translation", "alternate", "fixed".
/// Returns 0 for a name it does not know (letter case aside).
uint32_t kind_by_name(std::string_view name);

/// The kinds excluded when --exclude is not given.
inline constexpr uint32_t kDefaultExcluded =
    kBad | kOverdump | kHack | kTrainer | kBeta | kProto | kDemo | kSample | kPirate;

/// What a name says of its image.
struct Qualifiers {
  std::string title;  ///< the name without its qualifiers and the blanks around them
  /// Regions in the order named, as No-Intro spells them ("USA", "Europe", "Japan", "World",
  /// "Brazil", "Korea", ...): the letter codes mapped to those names.
  std::vector<std::string> regions;
  /// The revision or version, component by component (`(Rev 1)` {1}, `(Rev A)` {1},
  /// `(v1.02)` {1, 2}, a letter behind a number one more, `(v1.3p)` {1, 3, 16}, `(v0.C)`
  /// {0, 3}); empty when the name gives none (the first release).
  std::vector<uint32_t> revision;
  uint32_t kinds = 0;     ///< Kind bits
  bool readable = false;  ///< at least one qualifier was read
};

/// Reads the qualifiers of `name` (an entry's name, without its file extension). This function
/// can't fail: a name it cannot read comes back with `readable` false and its whole text (blanks
/// collapsed) as the title.
Qualifiers read_qualifiers(std::string_view name);

/// The region list --prefer takes: names as No-Intro spells them, separated by commas, letter
/// case aside ("usa,europe" gives {"USA", "Europe"}); a letter code stands for its region.
/// Returns false, `regions` unchanged, for an empty item or a name it does not know (`bad`
/// then holds it).
bool parse_regions(std::string_view text, std::vector<std::string>& regions, std::string& bad);

/// The kind list --exclude takes (see kind_by_name), comma-separated; "none" or an empty text
/// excludes nothing. Returns false, `kinds` unchanged, for a name it does not know (`bad` holds
/// it).
bool parse_kinds(std::string_view text, uint32_t& kinds, std::string& bad);

/// The regions --prefer takes when it is not given.
std::vector<std::string> default_regions();

/// One entry of a table as the grouping sees it.
struct EntryName {
  std::string_view name;    ///< the name whose qualifiers are read (a DAT game's own name)
  std::string_view game;    ///< a DAT entry's game (empty for the built-in table)
  std::string_view parent;  ///< the game it is a clone of (`cloneof`), empty when none
  uint32_t source = 0;      ///< the DAT it came from (0 for the built-in table)
};

/// The entries of a table grouped into games.
struct Games {
  std::vector<uint32_t> game_of;   ///< per entry: its game
  std::vector<int32_t> preferred;  ///< per game: its preferred entry, -1 when all are excluded
  /// Per game: its entries, best first (not excluded before excluded, each part in preference
  /// order), packed: entries of game g are ranked[first[g]] .. ranked[first[g + 1] - 1].
  std::vector<uint32_t> ranked;
  std::vector<uint32_t> first;  ///< per game and one more: where its entries begin
  std::vector<uint32_t> kinds;  ///< per entry: its Kind bits
  size_t count() const { return preferred.size(); }
  /// The entries of game `g`, best first.
  std::span<const uint32_t> entries(uint32_t g) const {
    return {ranked.data() + first[g], ranked.data() + first[g + 1]};
  }
};

/// How a game's preferred entry is chosen.
struct Preference {
  std::vector<std::string> regions = default_regions();  ///< most wanted first
  uint32_t excluded = kDefaultExcluded;                  ///< Kind bits never preferred
};

/// Groups `entries` (in table order) into games and chooses each game's preferred entry.
/// Entries of a source that names parents (any `parent` not empty) are grouped by those
/// relations: an entry belongs to the game of its DAT game's topmost parent (a parent the
/// source does not hold, or a loop, ends the chain where it is); entries of one DAT game are
/// one game. Entries of a source without relations are grouped by their names' titles (ASCII
/// letters compared without case), within the source; a name without a readable qualifier is a
/// game of its own (with the other entries of its DAT game, when it has one) and is never
/// excluded. Games are numbered in the order of their first
/// entry. The preferred entry is the best one that is not excluded: first by the first
/// preferred region it has, then a verified dump, then the highest revision, then table
/// order. Throws std::bad_alloc only when memory runs out.
Games group_games(std::span<const EntryName> entries, const Preference& preference);

}  // namespace pelmora::sets
