// The table of entries made of one or more DATs: leaves out ROMs seen before, makes the names
// safe and unique, and undoes a DAT that fails half-way.
//
// Memory: the entries are kept flat as they are made (dat/entry_table.h: records in blocks
// that never move, texts in one arena), and the two lookups (CRC and size; name without case)
// are open hash tables of entry numbers, a few bytes per entry, dropped with the loader.
#include <chrono>
#include <new>
#include <random>
#include <stdexcept>
#include <unordered_map>

#include "dat/reader.h"

namespace pelmora {
namespace {

uint64_t mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

char fold(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The hashes start from a seed of the table's own, drawn when it is made: a DAT cannot be
// made so that its names or its CRCs and sizes all fall into one slot, which would cost a
// walk of all earlier entries per entry.
uint32_t name_hash(std::string_view s, uint64_t seed) {
  uint64_t h = 1469598103934665603ull ^ seed;
  for (const char c : s) h = (h ^ static_cast<uint8_t>(fold(c))) * 1099511628211ull;
  return static_cast<uint32_t>(mix(h ^ seed));
}

uint64_t fresh_seed() {
  std::random_device device;
  return (static_cast<uint64_t>(device()) << 32 | device()) ^
         static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::string folded(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = fold(c);
  return out;
}

/// An open hash table of entry numbers, each slot the number plus one (0 is free) beside
/// the full hash. Kept at most 70 % full.
class IndexSet {
 public:
  void clear() { std::vector<Slot>().swap(slots_), used_ = 0; }
  /// The number stored under `hash` for which `same(number)` holds, or -1.
  template <class Same>
  int64_t find(uint32_t hash, Same same) const {
    if (slots_.empty()) return -1;
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.index == 0) return -1;
      if (s.hash == hash && same(s.index - 1)) return s.index - 1;
    }
  }
  void insert(uint32_t hash, uint32_t index) {
    if ((used_ + 1) * 10 > slots_.size() * 7) grow();
    place(slots_, hash, index + 1);
    ++used_;
  }

 private:
  struct Slot {
    uint32_t hash = 0;
    uint32_t index = 0;
  };
  static void place(std::vector<Slot>& slots, uint32_t hash, uint32_t stored) {
    const size_t mask = slots.size() - 1;
    size_t i = hash & mask;
    while (slots[i].index != 0) i = (i + 1) & mask;
    slots[i] = Slot{hash, stored};
  }
  void grow() {
    std::vector<Slot> bigger(slots_.empty() ? 1024 : slots_.size() * 2);
    for (const Slot& s : slots_) {
      if (s.index != 0) place(bigger, s.hash, s.index);
    }
    slots_.swap(bigger);
  }
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

}  // namespace

struct DatLoader::Table : dat::RecordSink {
  EntryTable entries;
  IndexSet by_hash;  // CRC and size
  IndexSet by_name;  // name, ASCII letters without case
  /// For a name taken more than once: the next suffix number to try.
  std::unordered_map<std::string, uint32_t> next_suffix;
  DatInfo* info = nullptr;  // the DAT being added
  const uint64_t seed = fresh_seed();
  std::vector<EntryRom> roms;  // the ROMs of the record being added

  uint32_t hash_of(uint32_t crc, uint64_t size) const {
    return static_cast<uint32_t>(mix((size * 0x9E3779B97F4A7C15ull ^ crc) + seed));
  }
  uint32_t name_hash(std::string_view name) const { return pelmora::name_hash(name, seed); }

  bool name_taken(std::string_view name, uint32_t h) {
    return by_name.find(h, [&](uint64_t i) { return same_name(entries.name(i), name); }) >= 0;
  }

  void record(const dat::RecordView& r) override {
    const uint32_t h = hash_of(r.crc, r.size);
    if (by_hash.find(h, [&](uint64_t i) {
          return entries.crc(i) == r.crc && entries.image_size(i) == r.size;
        }) >= 0) {
      ++info->left_out;
      return;
    }
    std::string name = dat_safe_name(r.name);
    uint32_t nh = name_hash(name);
    if (name_taken(name, nh)) {
      uint32_t& next = next_suffix.try_emplace(folded(name), 2).first->second;
      std::string candidate;
      do {
        candidate = name + " (" + std::to_string(next++) + ")";
        nh = name_hash(candidate);
      } while (name_taken(candidate, nh));
      name = std::move(candidate);
    }
    EntryFields f;
    f.name = name;
    f.rom = r.rom;
    f.game = r.game;
    f.description = r.description;
    f.cloneof = r.cloneof;
    f.crc = r.crc;
    f.size = r.size;
    f.md5 = r.md5;
    f.sha1 = r.sha1;
    if (r.rom_count > 1) {
      roms.clear();
      for (size_t k = 0; k < r.rom_count; ++k) {
        roms.push_back(EntryRom{r.roms[k].name, r.roms[k].size, r.roms[k].crc});
      }
      f.roms = roms.data();
      f.rom_count = roms.size();
    }
    const uint32_t index = static_cast<uint32_t>(entries.size());
    entries.add(f);  // throws std::length_error past 2^32 - 2 entries
    by_hash.insert(h, index);
    by_name.insert(nh, index);
    ++info->entries;
  }

  // Back to the entries before `mark`, the suffix numbers as `suffixes`.
  void truncate(const EntryTable::Mark& mark,
                std::unordered_map<std::string, uint32_t>&& suffixes) {
    entries.rollback(mark);
    by_hash.clear();
    by_name.clear();
    for (uint64_t i = 0; i < entries.size(); ++i) {
      by_hash.insert(hash_of(entries.crc(i), entries.image_size(i)), static_cast<uint32_t>(i));
      by_name.insert(name_hash(entries.name(i)), static_cast<uint32_t>(i));
    }
    next_suffix = std::move(suffixes);
  }
};

DatLoader::DatLoader() : table_(new Table), read_size_(1 << 20) {}
DatLoader::~DatLoader() = default;

uint64_t DatLoader::size() const {
  return table_->entries.size();
}

DatEntry DatLoader::entry(uint64_t i) const {
  const EntryTable& t = table_->entries;
  DatEntry e;
  e.name = t.name(i);
  e.game = t.game(i);
  e.description = t.description(i);
  e.cloneof = t.cloneof(i);
  e.rom = t.rom(i);
  e.crc = t.crc(i);
  e.size = t.image_size(i);
  if (const auto* md5 = t.md5(i)) e.has_md5 = true, e.md5 = *md5;
  if (const auto* sha1 = t.sha1(i)) e.has_sha1 = true, e.sha1 = *sha1;
  for (size_t k = 0; k < t.rom_count(i); ++k) {
    const EntryRom r = t.rom_of(i, k);
    e.roms.push_back(DatRom{std::string(r.name), r.size, r.crc});
  }
  return e;
}

bool DatLoader::add(std::FILE* in, const std::string& path, DatError& err) {
  dat::Input input(in, read_size_);
  return load(input, path, err);
}

bool DatLoader::add_bytes(const uint8_t* data, size_t size, const std::string& path,
                          DatError& err) {
  dat::Input input(data, size);
  return load(input, path, err);
}

EntryTable DatLoader::take_table() {
  EntryTable out = std::move(table_->entries);
  table_.reset(new Table);
  return out;
}

std::vector<DatEntry> DatLoader::take_entries() {
  std::vector<DatEntry> out;
  out.reserve(size());
  for (uint64_t i = 0; i < size(); ++i) out.push_back(entry(i));
  table_.reset(new Table);
  return out;
}

bool DatLoader::load(dat::Input& in, const std::string& path, DatError& err) {
  Table& table = *table_;
  const EntryTable::Mark before = table.entries.mark();
  std::unordered_map<std::string, uint32_t> suffixes = table.next_suffix;
  DatInfo info;
  info.path = path;
  table.info = &info;
  dat::DatHeader header;
  bool ok;
  try {
    ok = dat::read_dat(in, table, header, err);
    if (ok) {
      info.format = header.format;
      info.name = std::move(header.name);
      info.description = std::move(header.description);
      info.version = std::move(header.version);
      info.skipped = header.skipped;
      infos_.push_back(std::move(info));
    }
  } catch (const std::bad_alloc&) {
    ok = dat::fail_at(in, in.size(), dat::kErrMemory, err);
  } catch (const std::length_error&) {
    ok = dat::fail_at(in, in.size(), dat::kErrMemory, err);
  }
  table.info = nullptr;
  if (!ok) table.truncate(before, std::move(suffixes));
  return ok;
}

}  // namespace pelmora
