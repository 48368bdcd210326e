// The cache of what runs learned of a collection's files, so that a later run takes the facts
// of a file whose identity is unchanged instead of reading it again: its record format, the
// reader of a cache file's bytes (outside input: torn by a kill, damaged, edited or hostile),
// the index of the records in force, and the encoding of new records. Knows nothing of images
// or runs: a record's facts are bytes its caller encodes (FactsWriter / FactsReader), and the
// file is the caller's to read and write. Needs zlib (crc32).
//
// Format notes. The file begins with the 16 bytes "PELMORA-CACHE 1\n". Then records, each
//   u32 length   of the payload (little-endian), at most kMaxPayload
//   u32 check    zlib's CRC-32 of the payload
//   payload:     u8 kind, u16 path length, the path's bytes, u64 device, u64 inode, u64 size,
//                s64 modification time and s64 change time (nanoseconds since 1970), then the
//                facts: every byte up to the payload's end
// A record supersedes every earlier record of the same path. A record whose check fails is
// skipped (its length still leads to the next one); a length that passes the end of the file
// or kMaxPayload ends the reading there (a record torn by a kill is the last one). Nothing in
// a record is trusted before its check has passed, and even then only as facts of a file whose
// identity equals the one it records.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::cache {

/// The 16 bytes a cache file begins with.
inline constexpr std::string_view kMagic = "PELMORA-CACHE 1\n";
/// The largest payload a record may have (a ZIP's member list fits many times over).
inline constexpr uint32_t kMaxPayload = 1u << 20;

/// What identifies a file's content without reading it: a file whose identity equals a
/// record's is taken to hold what the record says.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;  ///< the file index on Windows
  uint64_t size = 0;
  int64_t mtime_ns = 0;  ///< modification time, nanoseconds since 1970
  int64_t ctime_ns = 0;  ///< change time (on Windows the creation time), nanoseconds since 1970
  bool operator==(const FileIdentity& other) const = default;
};

/// One record in force, its path and facts as views into the cache's bytes.
struct Record {
  uint8_t kind = 0;
  std::string_view path;
  FileIdentity identity;
  std::string_view facts;
};

/// The records of a cache file's bytes that are in force (the last record of each path).
class Index {
 public:
  /// Reads `bytes` (a whole cache file; the index keeps views into them, so they must outlive
  /// it). Returns false, the index empty, when they do not begin with kMagic (no cache, or
  /// another format): the caller then starts a new file. Damaged records are skipped and torn
  /// ones end the reading, counted in damaged(). Can fail only by std::bad_alloc.
  bool read(std::string_view bytes);

  /// The record in force for `path` whose kind is `kind` and whose identity is `identity`, or
  /// nullptr (none, another kind, or the file changed).
  const Record* find(std::string_view path, uint8_t kind, const FileIdentity& identity) const;
  /// The record in force for `path`, whatever its kind and identity, or nullptr.
  const Record* find(std::string_view path) const;

  /// Records in force.
  size_t live() const { return records_.size(); }
  /// Records read that a later record of the same path supersedes, plus damaged ones.
  size_t dead() const { return dead_; }
  /// Records skipped for a failed check, or the torn end (1 when the reading stopped early).
  size_t damaged() const { return damaged_; }
  /// Bytes of the file that were read as whole records (the magic included): where an append
  /// may begin without leaving a torn record in the middle of the file.
  uint64_t sound_end() const { return sound_end_; }
  /// Every record in force, in no particular order.
  std::vector<const Record*> records() const;
  /// The place of the record in force `record` among them (0 to live() - 1), for callers that
  /// keep something beside each record.
  size_t position(const Record* record) const {
    return static_cast<size_t>(record - records_.data());
  }

 private:
  /// A slot of the index: 0 empty, n the record n - 1; with the hash of its path.
  struct Slot {
    uint32_t at = 0;
    uint32_t hash = 0;
  };
  static uint32_t hash_of(std::string_view path);
  /// The slot `path` (of hash `hash`) lies in, or the empty slot where it would go.
  size_t slot_of(std::string_view path, uint32_t hash) const;
  /// Makes room for `records` in all, the slots at most half full.
  void grow(size_t records);

  /// The records in force: a later record of a path takes its predecessor's place.
  std::vector<Record> records_;
  /// Open addressing over `records_` by path; a power of two, at most half full.
  std::vector<Slot> slots_;
  size_t dead_ = 0;
  size_t damaged_ = 0;
  uint64_t sound_end_ = 0;
};

/// Appends one record (length, check, payload) to `out`. A path longer than 65,535 bytes or a
/// payload beyond kMaxPayload is not written (returns false, `out` unchanged): such a file is
/// simply never cached.
bool append_record(std::string& out, uint8_t kind, std::string_view path,
                   const FileIdentity& identity, std::string_view facts);

/// Whether a cache with these counts should be written anew (compacted): when the dead records
/// pass half of all records read.
inline bool wants_rewrite(const Index& index) {
  return index.dead() > index.live();
}

/// Builds a record's facts: little-endian fields one after another.
class FactsWriter {
 public:
  void u8(uint8_t v) { bytes_.push_back(static_cast<char>(v)); }
  void u32(uint32_t v);
  void u64(uint64_t v);
  /// A byte string with its length (u32) before it.
  void text(std::string_view s);
  void raw(std::span<const uint8_t> bytes);
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

/// Reads a record's facts with bounds checks: a read past the end sets ok() false and gives
/// zeros (and every later read too), so a caller decodes first and checks ok() once.
class FactsReader {
 public:
  explicit FactsReader(std::string_view facts) : facts_(facts) {}
  uint8_t u8();
  uint32_t u32();
  uint64_t u64();
  /// A byte string written by FactsWriter::text; a view into the facts.
  std::string_view text();
  /// `out.size()` bytes into `out`.
  void raw(std::span<uint8_t> out);
  bool ok() const { return ok_; }
  /// Whether every byte was read (and nothing went wrong): a record of the expected form.
  bool done() const { return ok_ && pos_ == facts_.size(); }

 private:
  bool take(size_t n);
  std::string_view facts_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace pelmora::cache
