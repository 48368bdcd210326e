// Reading the qualifiers of an image's name (sets/sets.h, "Naming notes").
#include "sets/qualifiers.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "sets/sets.h"

namespace pelmora::sets {
namespace {

struct RegionName {
  std::string_view name;  // as No-Intro spells it
  char code;              // the built-in table's letter code, 0 when it has none
};

// No-Intro's region names; the letter codes of the built-in table's style beside them.
constexpr std::array<RegionName, 34> kRegions{{
    {"World", 'W'},       {"USA", 'U'},     {"Europe", 'E'},    {"Japan", 'J'},
    {"Brazil", 'B'},      {"Korea", 'K'},   {"Australia", 'A'}, {"France", 'F'},
    {"Germany", 'G'},     {"Spain", 'S'},   {"Italy", 'I'},     {"China", 'C'},
    {"Netherlands", 'H'}, {"Taiwan", 0},    {"Asia", 0},        {"Hong Kong", 0},
    {"Canada", 0},        {"Sweden", 0},    {"New Zealand", 0}, {"UK", 0},
    {"Russia", 0},        {"Portugal", 0},  {"Greece", 0},      {"Scandinavia", 0},
    {"Denmark", 0},       {"Finland", 0},   {"Norway", 0},      {"Poland", 0},
    {"Mexico", 0},        {"Argentina", 0}, {"India", 0},       {"Latin America", 0},
    {"South Africa", 0},  {"Unknown", 0},
}};

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool is_lower(char c) {
  return c >= 'a' && c <= 'z';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The regions by the first letter of their names (folded): at most six share one.
struct RegionBuckets {
  std::array<std::array<int8_t, 6>, 26> at{};
};

constexpr RegionBuckets make_buckets() {
  RegionBuckets b;
  for (auto& bucket : b.at) bucket.fill(-1);
  for (size_t i = 0; i < kRegions.size(); ++i) {
    char c = kRegions[i].name[0];
    auto& bucket = b.at[static_cast<size_t>(c - 'A')];
    size_t k = 0;
    while (bucket[k] >= 0) ++k;
    bucket[k] = static_cast<int8_t>(i);
  }
  return b;
}

constexpr RegionBuckets kRegionBuckets = make_buckets();

// The index in kRegions of a spelled-out region (letter case aside; "Korean" is the built-in
// table's word for Korea), or -1.
int region_by_name(std::string_view word) {
  if (word.size() < 2) return -1;
  const char first = static_cast<char>(lower(word[0]) - 'a' + 'A');
  if (first < 'A' || first > 'Z') return -1;
  for (int8_t i : kRegionBuckets.at[static_cast<size_t>(first - 'A')]) {
    if (i < 0) break;
    if (equal_nocase(word, kRegions[static_cast<size_t>(i)].name)) return i;
  }
  if (first == 'K' && equal_nocase(word, "Korean")) return 5;
  return -1;
}

// The region of each capital letter code, -1 for a letter that is none.
constexpr std::array<int8_t, 26> make_codes() {
  std::array<int8_t, 26> codes{};
  codes.fill(-1);
  for (size_t i = 0; i < kRegions.size(); ++i) {
    if (kRegions[i].code != 0)
      codes[static_cast<size_t>(kRegions[i].code - 'A')] = static_cast<int8_t>(i);
  }
  return codes;
}

constexpr std::array<int8_t, 26> kRegionCodes = make_codes();

int region_by_code(char code) {
  return code >= 'A' && code <= 'Z' ? kRegionCodes[static_cast<size_t>(code - 'A')] : -1;
}

// A run of distinct letter codes, `(UE)`, `(JUE)`: each letter's region index into `out`.
bool letter_codes(std::string_view g, std::vector<int>& out) {
  if (g.empty() || g.size() > 8) return false;
  uint32_t seen = 0;
  out.clear();
  for (char c : g) {
    if (!is_upper(c)) return false;
    int r = region_by_code(c);
    if (r < 0 || (seen & (1u << r)) != 0) return false;
    seen |= 1u << r;
    out.push_back(r);
  }
  return true;
}

// A list of spelled-out regions, `(USA, Europe)`.
bool region_list(std::string_view g, std::vector<int>& out) {
  out.clear();
  while (true) {
    // A plain loop: the groups are short, and memchr's call costs more than it saves.
    size_t comma = 0;
    while (comma < g.size() && g[comma] != ',') ++comma;
    int r = region_by_name(trim(g.substr(0, comma)));
    if (r < 0) return false;
    out.push_back(r);
    if (comma == g.size()) return true;
    g.remove_prefix(comma + 1);
  }
}

// A list of No-Intro language codes, `(En,Fr,De)`, `(En+Ja)`.
bool language_list(std::string_view g) {
  size_t i = 0;
  while (true) {
    if (i + 2 > g.size() || !is_upper(g[i]) || !is_lower(g[i + 1])) return false;
    i += 2;
    if (i == g.size()) return true;
    if (g[i] != ',' && g[i] != '+') return false;
    ++i;
  }
}

// Digits separated by dots, each component into `out` (held at 65535).
bool dotted_number(std::string_view s, std::vector<uint32_t>& out) {
  out.clear();
  if (s.empty()) return false;
  uint32_t value = 0;
  bool digits = false;
  for (char c : s) {
    if (is_digit(c)) {
      value = value * 10 + static_cast<uint32_t>(c - '0');
      if (value > 65535) value = 65535;
      digits = true;
    } else if (c == '.' && digits) {
      out.push_back(value);
      value = 0;
      digits = false;
    } else {
      return false;
    }
  }
  if (!digits) return false;
  out.push_back(value);
  return true;
}

// A version's components, `1.02` {1, 2}: digits separated by dots, where a component may end in
// up to two letters that count as one more component each (`1.3p` {1, 3, 16}, `1.04b` {1, 4,
// 2}) and a component of one capital counts as its place in the alphabet (`0.C` {0, 3}; `1.x`
// is no version). Each number is held at 65535.
bool version_number(std::string_view s, std::vector<uint32_t>& out) {
  out.clear();
  while (true) {
    size_t dot = 0;
    while (dot < s.size() && s[dot] != '.') ++dot;
    const std::string_view part = s.substr(0, dot);
    size_t digits = 0;
    while (digits < part.size() && is_digit(part[digits])) ++digits;
    if (part.empty() || part.size() - digits > 2) return false;
    if (digits == 0 && (part.size() != 1 || !is_upper(part[0]))) return false;
    if (digits > 0) {
      uint32_t value = 0;
      for (size_t i = 0; i < digits; ++i) {
        value = std::min<uint32_t>(value * 10 + static_cast<uint32_t>(part[i] - '0'), 65535);
      }
      out.push_back(value);
    }
    for (size_t i = digits; i < part.size(); ++i) {
      const char c = lower(part[i]);
      if (!is_lower(c)) return false;
      out.push_back(static_cast<uint32_t>(c - 'a' + 1));
    }
    if (dot == s.size()) return true;
    s.remove_prefix(dot + 1);
  }
}

// `Rev 1`, `Rev A`, `Rev 1.1`, `v1`, `v1.02`, `v1.3p`, `v0.C`.
bool revision(std::string_view g, std::vector<uint32_t>& out) {
  if (g.size() > 4 && equal_nocase(g.substr(0, 4), "rev ")) {
    std::string_view r = g.substr(4);
    if (r.size() == 1 && is_upper(r[0])) {
      out.assign(1, static_cast<uint32_t>(r[0] - 'A' + 1));
      return true;
    }
    return dotted_number(r, out);
  }
  if (g.size() > 1 && (g[0] == 'v' || g[0] == 'V') && is_digit(g[1])) {
    return version_number(g.substr(1), out);
  }
  return false;
}

// A word with an optional number behind it: `Beta`, `Beta 2`.
bool word_numbered(std::string_view g, std::string_view word) {
  if (equal_nocase(g, word)) return true;
  if (g.size() <= word.size() + 1 || !equal_nocase(g.substr(0, word.size()), word) ||
      g[word.size()] != ' ') {
    return false;
  }
  for (char c : g.substr(word.size() + 1)) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// The kind a parenthesized group names, or 0.
uint32_t paren_kind(std::string_view g) {
  if (word_numbered(g, "Beta")) return kBeta;
  if (word_numbered(g, "Proto") || equal_nocase(g, "Prototype") ||
      equal_nocase(g, "Putative Proto")) {
    return kProto;
  }
  if (word_numbered(g, "Demo") || equal_nocase(g, "Auto Demo") || equal_nocase(g, "Tech Demo")) {
    return kDemo;
  }
  if (word_numbered(g, "Sample")) return kSample;
  if (equal_nocase(g, "Unl")) return kUnlicensed;
  if (equal_nocase(g, "Pirate")) return kPirate;
  if (equal_nocase(g, "PD")) return kPublicDomain;
  if (word_numbered(g, "Alt")) return kAlternate;
  if (equal_nocase(g, "Hack") || (g.size() > 5 && equal_nocase(g.substr(g.size() - 5), " Hack"))) {
    return kHack;
  }
  return 0;
}

// The kind a bracketed dump flag names, or 0: `[!]`, `[b1]`, `[h1C]`, `[T-Port]`, ...
uint32_t bracket_kind(std::string_view g) {
  if (g == "!") return kVerified;
  if (g.empty()) return 0;
  std::string_view rest = g.substr(1);
  if (g[0] == 'T') {
    return !rest.empty() && (rest[0] == '-' || rest[0] == '+') ? uint32_t{kTranslation} : 0u;
  }
  // The flag letter stands alone or is followed by its number (and GoodTools' suffixes).
  if (!rest.empty() && !is_digit(rest[0]) && rest[0] != '+' && rest[0] != '-') return 0;
  switch (g[0]) {
    case 'b':
      return kBad;
    case 'o':
      return kOverdump;
    case 'h':
      return kHack;
    case 't':
      return kTrainer;
    case 'a':
      return kAlternate;
    case 'f':
      return kFixed;
    case 'p':
      return kPirate;
    default:
      return 0;
  }
}

// The position of the first '(' or '[' in `s` at or after `i`, or s.size(): eight bytes at a
// time (a byte equal to c is a zero byte of the word XOR c).
size_t next_open(std::string_view s, size_t i) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    const uint64_t a = w ^ (kOnes * '(');
    const uint64_t b = w ^ (kOnes * '[');
    if (((a - kOnes) & ~a & kHigh) != 0 || ((b - kOnes) & ~b & kHigh) != 0) break;
  }
  while (i < s.size() && s[i] != '(' && s[i] != '[') ++i;
  return i;
}

}  // namespace

void scan_qualifiers(std::string_view name, NameFacts& facts, bool want_title) {
  facts.regions.clear();
  facts.revision.clear();
  facts.kinds = 0;
  facts.readable = false;
  facts.title.clear();
  std::vector<int>& regions = facts.scratch_regions;
  std::vector<uint32_t>& rev = facts.scratch_revision;
  size_t plain = 0;  // where the text not yet copied to the title begins
  auto keep = [&](size_t end) {
    if (!want_title) return;
    std::string_view part = name.substr(plain, end - plain);
    if (facts.title.empty() || facts.title.back() == ' ') {
      while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    }
    facts.title.append(part);
  };
  size_t i = 0;
  const size_t size = name.size();
  while (true) {
    i = next_open(name, i);
    if (i == size) break;
    const char open = name[i];
    const char close = open == '(' ? ')' : ']';
    size_t end = i + 1;
    while (end < size && name[end] != close && name[end] != open) ++end;
    if (end == size) break;
    if (name[end] == open) {  // nested: no qualifier
      i = end;
      continue;
    }
    std::string_view g = name.substr(i + 1, end - i - 1);
    bool known = true;
    if (open == '[') {
      uint32_t k = bracket_kind(g);
      if (k == 0) known = false;
      facts.kinds |= k;
    } else if (region_list(g, regions) || letter_codes(g, regions)) {
      for (int r : regions) facts.regions.push_back(static_cast<uint8_t>(r));
    } else if (revision(g, rev)) {
      if (facts.revision.empty()) facts.revision = rev;
    } else if (language_list(g)) {
      // languages say nothing the choice uses
    } else if (uint32_t k = paren_kind(g); k != 0) {
      facts.kinds |= k;
    } else {
      known = false;
    }
    if (known) {
      keep(i);
      plain = end + 1;
      facts.readable = true;
    }
    i = end + 1;
  }
  keep(name.size());
  while (!facts.title.empty() && facts.title.back() == ' ') facts.title.pop_back();
}

std::string_view region_name(uint8_t index) {
  return kRegions[index].name;
}

int region_index(std::string_view word) {
  int r = region_by_name(word);
  if (r >= 0) return r;
  if (word.size() == 1) return region_by_code(static_cast<char>(word[0] & ~0x20));
  return -1;
}

Qualifiers read_qualifiers(std::string_view name) {
  NameFacts facts;
  scan_qualifiers(name, facts, true);
  Qualifiers q;
  q.title = std::move(facts.title);
  for (uint8_t r : facts.regions) q.regions.emplace_back(region_name(r));
  q.revision = std::move(facts.revision);
  q.kinds = facts.kinds;
  q.readable = facts.readable;
  return q;
}

uint32_t kind_by_name(std::string_view name) {
  static constexpr struct {
    const char* name;
    uint32_t kind;
  } kNames[] = {{"bad", kBad},
                {"overdump", kOverdump},
                {"hack", kHack},
                {"trainer", kTrainer},
                {"beta", kBeta},
                {"proto", kProto},
                {"demo", kDemo},
                {"sample", kSample},
                {"unl", kUnlicensed},
                {"pirate", kPirate},
                {"pd", kPublicDomain},
                {"translation", kTranslation},
                {"alternate", kAlternate},
                {"fixed", kFixed}};
  for (const auto& k : kNames) {
    if (equal_nocase(name, k.name)) return k.kind;
  }
  return 0;
}

bool parse_regions(std::string_view text, std::vector<std::string>& regions, std::string& bad) {
  std::vector<std::string> out;
  while (true) {
    size_t comma = text.find(',');
    std::string_view item = trim(text.substr(0, comma));
    int r = region_index(item);
    if (r < 0) {
      bad = std::string(item);
      return false;
    }
    out.emplace_back(region_name(static_cast<uint8_t>(r)));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  regions = std::move(out);
  return true;
}

bool parse_kinds(std::string_view text, uint32_t& kinds, std::string& bad) {
  if (trim(text).empty() || equal_nocase(trim(text), "none")) {
    kinds = 0;
    return true;
  }
  uint32_t out = 0;
  while (true) {
    size_t comma = text.find(',');
    std::string_view item = trim(text.substr(0, comma));
    uint32_t k = kind_by_name(item);
    if (k == 0) {
      bad = std::string(item);
      return false;
    }
    out |= k;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  kinds = out;
  return true;
}

std::vector<std::string> default_regions() {
  return {"World", "USA", "Europe", "Japan"};
}

}  // namespace pelmora::sets
