// The types of image identification: the table of known images with its run-time marks, the
// image buffer of a walk, and what the pipeline hands on for each identified image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dat/entry_table.h"

namespace pelmora {

struct RunContext;
namespace platform {
struct FileIdentity;
}

/// One ROM of an entry made of several (a software-list part), as the DAT has it.
struct TableRom {
  std::string name;  ///< the ROM's own name
  uint64_t size = 0;
  uint32_t crc = 0;
};

/// One known image as KnownTable::add takes it: what identifies it and what it is called. The
/// table keeps it flat (dat/entry_table.h) and gives its fields back through functions.
struct TableEntry {
  uint32_t crc = 0;         ///< CRC-32 of the image
  std::string name;         ///< canonical name (a file name without its extension)
  std::string rom;          ///< a DAT entry's ROM file name as the DAT has it; empty when built in
  std::string game;         ///< a DAT entry's game (software) name as the DAT has it; empty when
                            ///< built in
  std::string description;  ///< the game's description as the DAT has it
  std::string cloneof;      ///< a DAT entry's parent game (`cloneof`) as the DAT has it; empty
                            ///< when none
  std::vector<TableRom> roms;  ///< a DAT entry made of several ROMs: each, in order; else empty
  uint64_t size = 0;           ///< size in bytes; 0 where it is not known
  bool has_sha1 = false;       ///< `sha1` holds the image's SHA-1
  bool has_md5 = false;        ///< `md5` holds the image's MD5
  std::array<uint8_t, 20> sha1{};
  std::array<uint8_t, 16> md5{};
};

/// One DAT file the table was made of, in load order.
struct TableSource {
  std::string path;         ///< as the command line or the configuration named it
  std::string name;         ///< the DAT header's name; for a DAT without one, its file's name
  std::string description;  ///< the DAT header's description
  std::string version;      ///< the DAT header's version; may be empty
  uint64_t images = 0;      ///< entries it added to the table (the ones after the last source's)
  uint64_t left_out = 0;    ///< its ROMs with the CRC and size of an earlier entry
};

/// The table of known images: its entries in table order, the present mark and copy count of
/// each, and an index that finds an entry by its CRC (and size) at the same cost however large
/// the table is. Entries are added first; prepare() then builds the index and clears the marks.
/// The built-in table matches by CRC alone; a table made of DATs (sources() not empty) by CRC
/// and size, so two entries may share a CRC.
class KnownTable {
 public:
  /// Adds `entry` behind the ones added before (table order).
  void add(const TableEntry& entry);
  /// Takes `entries` as the table's entries, in their order, in place of any added before.
  void set_entries(EntryTable entries) { entries_ = std::move(entries); }
  /// Makes the table one of DAT files: `sources` in load order, their images the entries in
  /// that order. Call before prepare().
  void set_sources(std::vector<TableSource> sources) { sources_ = std::move(sources); }
  /// Builds the lookup index over the entries added and clears every mark and count.
  void prepare();

  size_t size() const { return entries_.size(); }

  // Entry `index` (below size()). Texts are views into the table, valid while it lives.
  /// CRC-32 of the image.
  uint32_t crc(size_t index) const { return entries_.crc(index); }
  /// Size of the image in bytes; 0 where it is not known.
  uint64_t image_size(size_t index) const { return entries_.image_size(index); }
  /// Canonical name (a file name without its extension).
  std::string_view name(size_t index) const { return entries_.name(index); }
  /// A DAT entry's ROM file name as the DAT has it; empty when built in.
  std::string_view rom(size_t index) const { return entries_.rom(index); }
  /// A DAT entry's game (software) name as the DAT has it; empty when built in.
  std::string_view game(size_t index) const { return entries_.game(index); }
  /// The game's description as the DAT has it when it is not the game's name; else empty.
  std::string_view description(size_t index) const;
  /// A DAT entry's parent game (`cloneof`) as the DAT has it; empty when none.
  std::string_view cloneof(size_t index) const { return entries_.cloneof(index); }
  /// The ROMs of a DAT entry made of several (a software-list part); 0 for one of one ROM.
  size_t rom_count(size_t index) const { return entries_.rom_count(index); }
  /// ROM `k` (below rom_count) of such an entry, as the DAT has it.
  EntryRom rom_of(size_t index, size_t k) const { return entries_.rom_of(index, k); }
  /// The image's SHA-1 and MD5; nullptr where not known.
  const std::array<uint8_t, 20>* sha1(size_t index) const { return entries_.sha1(index); }
  const std::array<uint8_t, 16>* md5(size_t index) const { return entries_.md5(index); }

  /// The DATs the table was made of; empty for the built-in table.
  const std::vector<TableSource>& sources() const { return sources_; }
  /// Whether the table was made of DATs (and matches sizes).
  bool from_dats() const { return !sources_.empty(); }
  /// The index in sources() of the DAT entry `index` came from; 0 for the built-in table.
  size_t source_of(size_t index) const;

  /// The first entry in table order whose CRC is `crc` and, in a table made of DATs, whose size
  /// is `size` (0: a caller that does not know the size takes any), or -1. Needs prepare().
  int find(uint32_t crc, uint64_t size) const;

  /// Present mark of entry `index`: copies over earlier runs and this one, held at 255.
  uint8_t present(size_t index) const { return present_[index]; }
  /// Copies of entry `index` processed in this run, held at 255.
  uint8_t copies(size_t index) const { return copies_[index]; }
  /// One more copy of entry `index` met in this run: its present mark and copy count grow by
  /// one, each holding at 255.
  void count_copy(size_t index);
  /// Entry `index` was recorded by an earlier run: its present mark becomes 1.
  void mark_present(size_t index) { present_[index] = 1; }
  /// A file met in this run that was taken for entry `index` failed the verify pass.
  void count_failure(size_t index) { failed_[index] = 1; }
  /// Clears the present mark of every entry that a file met in this run was taken for and
  /// failed, unless a sound copy of it was met too (its copy count is not 0): an image whose
  /// every file met failed is not present after the run, whatever an earlier run recorded.
  void clear_failed_marks();

  /// Bytes the table holds on the heap (for the benchmarks), and of them the texts' bytes.
  size_t bytes_held() const;
  size_t text_bytes() const { return entries_.text_bytes(); }

 private:
  EntryTable entries_;
  std::vector<TableSource> sources_;
  std::vector<uint8_t> present_;
  std::vector<uint8_t> copies_;
  std::vector<uint8_t> failed_;
  /// Open addressing: each slot holds an entry index + 1 (0 = empty), at most half full.
  std::vector<uint32_t> slots_;
};

/// The one image buffer of a walk: page-aligned (reads into it run at full speed), with 65,536
/// bytes of slack behind its capacity.
class ImageBuffer {
 public:
  static constexpr uint64_t kSlack = 65536;
  static constexpr uint64_t kInitialCapacity = 7340032;

  /// Replaces the buffer by one that holds `capacity` bytes plus the slack. Returns false when
  /// the memory cannot be had; the buffer is then empty (capacity 0).
  bool allocate(uint64_t capacity);
  /// Releases the buffer; capacity becomes 0.
  void release();

  uint8_t* data() const { return data_.get(); }
  uint64_t capacity() const { return capacity_; }
  /// Bytes usable from offset 0: the capacity plus the slack.
  uint64_t size() const { return data_ ? capacity_ + kSlack : 0; }

 private:
  struct Free {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, Free> data_;
  uint64_t capacity_ = 0;
};

/// The digests of an image's bytes (behind a dropped copier header) for a dir2dat, computed
/// where the bytes were examined (by a reader ahead of the walk, or by the walk).
struct ImageDigests {
  bool taken = false;        ///< computed: the fields below hold them
  uint32_t crc = 0;          ///< CRC-32 of the bytes (whatever CRC an archive recorded)
  bool has_digests = false;  ///< `sha1` and `md5` could be computed
  std::array<uint8_t, 20> sha1{};
  std::array<uint8_t, 16> md5{};
};

/// Where the header byte that tells an image's region lies (in its high four bits), from the
/// image's start (behind a dropped copier header).
inline constexpr uint32_t kRegionByteOffset = 0x7FFF;

/// An image that the pipeline has identified, as handed to the scan listing or the rename engine.
struct IdentifiedImage {
  uint32_t crc;               ///< the image's CRC-32 (or the archive's recorded CRC)
  const char* crc_text;       ///< the CRC as eight lowercase hexadecimal digits
  const std::string& name;    ///< bare file name; for an archive member the archive's own name
  const std::string& member;  ///< the archive member's name; empty for a plain file
  /// The image from its start (behind a dropped copier header); nullptr when its bytes were not
  /// read (an archive member identified by its recorded CRC alone).
  const uint8_t* bytes;
  uint32_t length;    ///< image length in bytes
  bool from_archive;  ///< the image is a member of the archive `name`
  /// For a dir2dat: the digests of `bytes`, when computed already; nullptr otherwise.
  const ImageDigests* digests = nullptr;
  /// The file `name` (the archive, for a member) as the open handle of its read described it,
  /// so that the rename engine can tell it is still that file before it moves it; nullptr when
  /// it is not known.
  const platform::FileIdentity* identity = nullptr;
  /// Where `bytes` is null: the image's header byte that tells its region (at 0x7FFF), known
  /// from the cache of an earlier read; -1 when not known (or the image is shorter).
  int region = -1;
};

/// An image a scan run listed, as a dir2dat shows it.
struct ScannedImage {
  std::string path;          ///< the file (for a member: the archive), relative to the start folder
  std::string name;          ///< the file's own name
  std::string member;        ///< the archive member's name; empty for a plain file
  uint64_t size = 0;         ///< the image's length (behind a copier header)
  uint32_t crc = 0;          ///< CRC-32 of the image's bytes
  bool has_digests = false;  ///< `sha1` and `md5` hold the digests of the image's bytes
  std::array<uint8_t, 20> sha1{};
  std::array<uint8_t, 16> md5{};
};

/// The images of a scan listing (scannew: the unknown ones) in the order met, kept only when
/// the run writes a dir2dat (`on`).
struct ScannedImages {
  bool on = false;
  std::vector<ScannedImage> images;
};

/// Where the pipeline sends each identified image; set by the run sequence.
using ImageHandoff = void (*)(RunContext& ctx, const IdentifiedImage& image);

}  // namespace pelmora
