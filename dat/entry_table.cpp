// The flat entries of a table of known images: records in blocks, texts in one arena, shared
// texts kept once.
#include "dat/entry_table.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace pelmora {
namespace {

// Flags of a record.
constexpr uint8_t kHasMd5 = 1;
constexpr uint8_t kHasSha1 = 2;

// Chunks of the arena: the first small (a table of a few entries holds little), each next one
// an eighth of what is held so far, between these bounds; a text longer than kOwnChunk gets a
// chunk of its own length, so that no chunk is left with more than that unused.
constexpr size_t kFirstChunk = 64 * 1024;
constexpr size_t kLargestChunk = 4 * 1024 * 1024;
constexpr size_t kOwnChunk = kLargestChunk / 4;

// Indexes into records, games and parts are kept in 32 bits, and UINT32_MAX itself is taken by
// kNoGame. Each add makes at most one game, so bounding the entries keeps every game index below
// that mark too.
constexpr size_t kMostEntries = UINT32_MAX - 1;
constexpr uint64_t kLongestText = UINT32_MAX;

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && std::memcmp(s.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace

template <class T>
T& EntryTable::Blocks<T>::push() {
  // True just when every block is full: with 4,096 elements in one block, 4096 >> 12 is 1, so a
  // second block is made.
  if ((size_ >> kShift) == blocks_.size()) {
    blocks_.push_back(std::make_unique_for_overwrite<Slot[]>(kPer));
  }
  // Without parentheses after T, plain number fields start out indeterminate, so the caller has to
  // assign every one of them.
  T* made = ::new (static_cast<void*>(slot(size_))) T;
  ++size_;
  return *made;
}

template <class T>
void EntryTable::Blocks<T>::truncate(size_t n) {
  size_ = n;
  // Rounds up to whole blocks (4,096 elements keep one, 4,097 keep two), which restores the block
  // count that push() tests against.
  blocks_.resize((n + kPer - 1) >> kShift);
}

EntryTable::EntryTable() = default;
EntryTable::~EntryTable() = default;
EntryTable::EntryTable(EntryTable&&) noexcept = default;
EntryTable& EntryTable::operator=(EntryTable&&) noexcept = default;

EntryTable::Text EntryTable::put(std::string_view s) {
  if (s.empty()) return Text{};
  if (uint64_t{s.size()} > kLongestText) throw std::length_error("text too long");
  const bool own = s.size() > kOwnChunk;
  // The kNoChunk test must come before chunk_sizes_ is indexed with open_. A text is never split,
  // so the tail of a chunk too short for it stays unused.
  if (own || open_ == kNoChunk || chunk_sizes_[open_] - chunk_used_ < s.size()) {
    if (chunks_.size() >= UINT32_MAX) throw std::length_error("arena full");
    // Chunks are 64 KiB until 512 KiB are held, 1 MiB at 8 MiB held and 4 MiB from 32 MiB on. The
    // max covers a text that is longer than the chunk due but not long enough for its own.
    const size_t size =
        own ? s.size()
            : std::max(s.size(), std::clamp(chunk_bytes_ / 8, kFirstChunk, kLargestChunk));
    // Reserving first means the second push_back can't throw once chunks_ has grown. The two
    // vectors stay equally long, as rollback() needs.
    chunk_sizes_.reserve(chunk_sizes_.size() + 1);
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    chunk_sizes_.push_back(size);
    chunk_bytes_ += size;
    if (own) {
      // A long text has a chunk of its own: the chunk the short ones fill stays open.
      std::memcpy(chunks_.back().get(), s.data(), s.size());
      text_bytes_ += s.size();
      return Text{static_cast<uint32_t>(chunks_.size() - 1), 0, static_cast<uint32_t>(s.size())};
    }
    open_ = chunks_.size() - 1;
    chunk_used_ = 0;
  }
  const Text t{static_cast<uint32_t>(open_), static_cast<uint32_t>(chunk_used_),
               static_cast<uint32_t>(s.size())};
  std::memcpy(chunks_[open_].get() + chunk_used_, s.data(), s.size());
  chunk_used_ += s.size();
  text_bytes_ += s.size();
  return t;
}

// For "Foo (USA)" within "Foo (USA).sms" the result has the same chunk and offset with length 9,
// and no bytes are stored.
EntryTable::Text EntryTable::put_sharing(std::string_view s, const Text& within) {
  if (s.empty()) return Text{};
  if (starts_with(text(within), s)) {
    return Text{within.chunk, within.offset, static_cast<uint32_t>(s.size())};
  }
  return put(s);
}

bool EntryTable::same_game(const Game& g, const EntryFields& f) const {
  return text(g.name) == f.game && text(g.description) == f.description &&
         text(g.cloneof) == f.cloneof;
}

void EntryTable::add(const EntryFields& f) {
  if (count_ >= kMostEntries || parts_.size() + f.rom_count >= kMostEntries) {
    throw std::length_error("table full");
  }
  const Mark before = mark();
  try {
    Record r{};
    r.size = f.size;
    r.crc = f.crc;
    // Stored first, because the name, game and description below may each turn out to be a prefix
    // of it.
    r.rom = put(f.rom);
    r.name = put_sharing(f.name, r.rom);
    if (f.game.empty() && f.description.empty() && f.cloneof.empty()) {
      // Compares with the last game alone, so the cost stays constant; a game that comes back
      // after another one gets a second record.
      r.game = kNoGame;
    } else if (games_.size() != 0 && same_game(games_[games_.size() - 1], f)) {
      // The ROMs of one game come one after the other: they share its record.
      r.game = static_cast<uint32_t>(games_.size() - 1);
    } else {
      Game g;
      g.name = put_sharing(f.game, r.rom);
      g.description = f.description == f.game ? g.name : put_sharing(f.description, r.rom);
      g.cloneof = put(f.cloneof);
      games_.push() = g;
      r.game = static_cast<uint32_t>(games_.size() - 1);
    }
    for (size_t k = 0; k < f.rom_count; ++k) {
      Part& p = parts_.push();
      p.name = put(f.roms[k].name);
      p.crc = f.roms[k].crc;
      p.size = f.roms[k].size;
    }
    // A running total, not a count: entries with 0, 3 and 0 parts store 0, 3 and 3, and
    // rom_count() takes the difference from the entry before.
    r.roms_end = static_cast<uint32_t>(parts_.size());
    r.flags = 0;
    if (f.md5 != nullptr) {
      r.flags |= kHasMd5;
      std::memcpy(r.md5.data(), f.md5, r.md5.size());
    }
    if (f.sha1 != nullptr) {
      r.flags |= kHasSha1;
      std::memcpy(r.sha1.data(), f.sha1, r.sha1.size());
    }
    records_.push() = r;
    ++count_;
  } catch (...) {
    // Undoes whatever was stored before the throw, including parts or a game that no record refers
    // to yet.
    rollback(before);
    throw;
  }
}

std::string_view EntryTable::game(size_t i) const {
  const uint32_t g = at(i).game;
  return g == kNoGame ? std::string_view() : text(games_[g].name);
}

std::string_view EntryTable::description(size_t i) const {
  const uint32_t g = at(i).game;
  return g == kNoGame ? std::string_view() : text(games_[g].description);
}

std::string_view EntryTable::cloneof(size_t i) const {
  const uint32_t g = at(i).game;
  return g == kNoGame ? std::string_view() : text(games_[g].cloneof);
}

size_t EntryTable::rom_count(size_t i) const {
  const uint32_t begin = i == 0 ? 0 : at(i - 1).roms_end;
  return at(i).roms_end - begin;
}

EntryRom EntryTable::rom_of(size_t i, size_t k) const {
  const Part& p = parts_[(i == 0 ? 0 : at(i - 1).roms_end) + k];
  return EntryRom{text(p.name), p.size, p.crc};
}

const std::array<uint8_t, 16>* EntryTable::md5(size_t i) const {
  const Record& r = at(i);
  // The pointer leads into the record itself; since blocks don't move, later adds leave it valid.
  return (r.flags & kHasMd5) != 0 ? &r.md5 : nullptr;
}

const std::array<uint8_t, 20>* EntryTable::sha1(size_t i) const {
  const Record& r = at(i);
  return (r.flags & kHasSha1) != 0 ? &r.sha1 : nullptr;
}

EntryTable::Mark EntryTable::mark() const {
  return Mark{count_, games_.size(), parts_.size(), chunks_.size(),
              open_,  chunk_used_,   text_bytes_};
}

void EntryTable::rollback(const Mark& m) {
  count_ = m.entries;
  records_.truncate(m.entries);
  games_.truncate(m.games);
  parts_.truncate(m.roms);
  // A mark doesn't hold chunk_bytes_, so it is worked back here, before the sizes are cut off.
  for (size_t c = m.chunks; c < chunks_.size(); ++c) chunk_bytes_ -= chunk_sizes_[c];
  chunks_.resize(m.chunks);
  chunk_sizes_.resize(m.chunks);
  // The open chunk of the mark survives the resize, and the next put() overwrites the bytes past
  // its old fill level. Views of dropped entries must not be used any more.
  open_ = m.open;
  chunk_used_ = m.chunk_used;
  text_bytes_ = m.text;
}

// Blocks and chunks count in full, however little of them is filled.
size_t EntryTable::bytes_held() const {
  return records_.bytes() + games_.bytes() + parts_.bytes() + chunk_bytes_ +
         chunks_.capacity() * sizeof(chunks_[0]) + chunk_sizes_.capacity() * sizeof(size_t);
}

}  // namespace pelmora
