// The entries of a table of known images, kept flat: each entry's fixed fields in one record of
// blocks that never move, every text in one arena of large chunks, and a text that an entry
// shares with another kept once (its name and its ROM's name, its game's name and description,
// the game of the entries before it). A table of 300,000 entries is a few hundred blocks and
// chunks, not millions of small allocations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <vector>

namespace pelmora {

/// One ROM of an entry made of several (a software-list part), as the DAT has it.
struct EntryRom {
  std::string_view name;  ///< the ROM's own name
  uint64_t size = 0;
  uint32_t crc = 0;
};

/// What one entry is made of, for EntryTable::add (the texts and ROMs are copied).
struct EntryFields {
  std::string_view name;           ///< canonical name (a file name without its extension)
  std::string_view rom;            ///< the ROM's file name as the DAT has it; empty when none
  std::string_view game;           ///< the game's (software's) name as the DAT has it
  std::string_view description;    ///< the game's description as the DAT has it
  std::string_view cloneof;        ///< the game it is a clone of; empty when none
  uint32_t crc = 0;                ///< CRC-32 of the image
  uint64_t size = 0;               ///< size in bytes; 0 where it is not known
  const uint8_t* md5 = nullptr;    ///< 16 bytes, or none
  const uint8_t* sha1 = nullptr;   ///< 20 bytes, or none
  const EntryRom* roms = nullptr;  ///< an entry made of several ROMs: each, in order
  size_t rom_count = 0;            ///< 0 for an entry of one ROM
};

/// The entries, in the order added. Texts are views into the table's arena, valid as long as
/// the table (and across moves of it), byte for byte as added.
class EntryTable {
 public:
  EntryTable();
  ~EntryTable();
  EntryTable(EntryTable&&) noexcept;
  EntryTable& operator=(EntryTable&&) noexcept;
  EntryTable(const EntryTable&) = delete;
  EntryTable& operator=(const EntryTable&) = delete;

  /// Adds `fields` behind the entries added before. Throws std::bad_alloc when memory runs
  /// out and std::length_error past 2^32 - 2 entries or texts; the table is then as before.
  void add(const EntryFields& fields);

  size_t size() const { return count_; }
  uint32_t crc(size_t i) const { return at(i).crc; }
  uint64_t image_size(size_t i) const { return at(i).size; }
  std::string_view name(size_t i) const { return text(at(i).name); }
  std::string_view rom(size_t i) const { return text(at(i).rom); }
  std::string_view game(size_t i) const;
  std::string_view description(size_t i) const;
  std::string_view cloneof(size_t i) const;
  /// The ROMs of an entry made of several, 0 for an entry of one ROM.
  size_t rom_count(size_t i) const;
  /// ROM `k` (below rom_count(i)) of entry `i`.
  EntryRom rom_of(size_t i, size_t k) const;
  /// The entry's MD5 and SHA-1, or nullptr when it has none.
  const std::array<uint8_t, 16>* md5(size_t i) const;
  const std::array<uint8_t, 20>* sha1(size_t i) const;

  /// Where the table stands: the entries added so far.
  struct Mark {
    size_t entries = 0, games = 0, roms = 0, chunks = 0, open = SIZE_MAX, chunk_used = 0, text = 0;
  };
  Mark mark() const;
  /// Drops every entry added after `mark` was taken (and the texts they brought).
  void rollback(const Mark& mark);

  /// Bytes the table holds on the heap, and of them the bytes of texts stored.
  size_t bytes_held() const;
  size_t text_bytes() const { return text_bytes_; }

 private:
  /// A text of the arena: chunk, offset in it and length; all 0 for the empty text.
  struct Text {
    uint32_t chunk = 0, offset = 0, length = 0;
  };
  struct Record {
    uint64_t size;
    uint32_t crc;
    uint32_t game;  ///< index into games_, or kNoGame
    Text name, rom;
    uint32_t roms_end;  ///< parts_ before this entry's ROMs end (those of entry i - 1 begin)
    uint8_t flags;
    std::array<uint8_t, 16> md5;
    std::array<uint8_t, 20> sha1;
  };
  struct Game {
    Text name, description, cloneof;
  };
  struct Part {
    Text name;
    uint32_t crc;
    uint64_t size;
  };
  /// A growing array in blocks of 4,096 that never move (growing never holds two copies).
  /// A block is raw storage and each element is made as it is pushed: made all at once, a
  /// block's 4,096 elements (Text zeroes itself) would take all its pages, 352 KiB of records
  /// for the built-in table's few hundred entries.
  template <class T>
  class Blocks {
    static_assert(std::is_trivially_destructible_v<T>, "elements are never destroyed");

   public:
    static constexpr size_t kShift = 12, kPer = size_t{1} << kShift;
    T& push();
    T& operator[](size_t i) { return *std::launder(reinterpret_cast<T*>(slot(i))); }
    const T& operator[](size_t i) const {
      return *std::launder(reinterpret_cast<const T*>(slot(i)));
    }
    size_t size() const { return size_; }
    void truncate(size_t n);
    size_t bytes() const { return blocks_.size() * kPer * sizeof(T); }

   private:
    struct Slot {
      alignas(T) std::byte bytes[sizeof(T)];
    };
    Slot* slot(size_t i) const { return &blocks_[i >> kShift][i & (kPer - 1)]; }
    std::vector<std::unique_ptr<Slot[]>> blocks_;
    size_t size_ = 0;
  };
  static constexpr uint32_t kNoGame = UINT32_MAX;

  const Record& at(size_t i) const { return records_[i]; }
  std::string_view text(const Text& t) const {
    return t.length == 0 ? std::string_view()
                         : std::string_view(chunks_[t.chunk].get() + t.offset, t.length);
  }
  Text put(std::string_view s);
  // `s` as a text: a prefix of `within` (a text stored already) when it is one, else stored.
  Text put_sharing(std::string_view s, const Text& within);
  bool same_game(const Game& g, const EntryFields& f) const;

  Blocks<Record> records_;
  Blocks<Game> games_;
  Blocks<Part> parts_;
  size_t count_ = 0;
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::vector<size_t> chunk_sizes_;
  static constexpr size_t kNoChunk = SIZE_MAX;
  size_t open_ = kNoChunk;  ///< the chunk short texts go into
  size_t chunk_used_ = 0;   ///< bytes used of it
  size_t chunk_bytes_ = 0;
  size_t text_bytes_ = 0;
};

}  // namespace pelmora
