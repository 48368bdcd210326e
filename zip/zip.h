// ZIP archive reader: the central directory of a single-disk archive, one member at a time,
// and extraction of stored and deflated members. Knows nothing of images, of files or of the
// run: its bytes come through a ZipInput (a file the caller opened, or bytes in memory), and
// what goes wrong comes back as a ZipError for the caller to report. Needs zlib alone.
//
// Every byte of an archive is untrusted: all parsing goes through one bounds-checked
// little-endian reader (zip/byte_cursor.h), sizes and offsets are computed in 64 bits, and
// nothing is allocated that the input's real size cannot back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pelmora {

/// One central-directory entry, decoded byte by byte.
struct ZipMember {
  uint32_t signature = 0;  ///< read, never compared
  uint8_t version_made_by = 0;
  uint8_t host_system = 0;
  uint8_t version_needed = 0;
  uint8_t system_needed = 0;  ///< high byte of the version-needed word
  uint16_t flags = 0;
  uint16_t method = 0;  ///< 0 stored, 8 deflated
  uint16_t mod_time = 0;
  uint16_t mod_date = 0;
  uint32_t crc32 = 0;  ///< CRC-32 of the uncompressed data, as recorded
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint16_t name_length = 0;
  uint16_t extra_length = 0;
  uint16_t comment_length = 0;
  uint16_t disk_start = 0;
  uint16_t internal_attributes = 0;
  uint32_t external_attributes = 0;
  uint32_t local_header_offset = 0;
  std::string name;  ///< the name bytes as stored, directory part included
};

/// Failures of a ZipInput's services (non-negative results are sizes and counts).
inline constexpr int64_t kInputCannotPosition = -1;  ///< the offset (or the end) cannot be reached
inline constexpr int64_t kInputFailed = -2;          ///< the system refused the read or the size

/// Where an archive's bytes come from. Abstract so that the program reads a file through the
/// platform's read handle and the fuzz target and tests read bytes in memory.
class ZipInput {
 public:
  virtual ~ZipInput() = default;
  /// The input's size in bytes, or kInputCannotPosition when its end cannot be reached, or
  /// kInputFailed when its size cannot be had.
  virtual int64_t length() = 0;
  /// Reads up to `n` bytes from the absolute offset `offset` into `out`. Returns the count
  /// read, fewer than `n` only where the input ends (0 at or past its end), or
  /// kInputCannotPosition when the offset cannot be reached, or kInputFailed when the read
  /// fails; `out` then holds unspecified bytes, never more than `n`.
  virtual int64_t read_at(uint64_t offset, uint8_t* out, uint64_t n) = 0;
};

/// A ZipInput over a block of bytes in memory, which must outlive it. This one cannot fail.
class ZipMemoryInput final : public ZipInput {
 public:
  ZipMemoryInput(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
  int64_t length() override;
  int64_t read_at(uint64_t offset, uint8_t* out, uint64_t n) override;

 private:
  const uint8_t* data_;
  uint64_t size_;
};

/// Which of the three console sentences an archive error calls for.
enum class ZipErrorKind {
  kNone,         ///< no error
  kFilesystem,   ///< the file system would not give the bytes
  kCorrupt,      ///< inconsistent data, or it does not inflate
  kUnsupported,  ///< a format this reader does not take
};

/// What went wrong with an archive, filled by zip_open, zip_next and zip_read_member in place
/// of a message; the caller reports it in one place.
struct ZipError {
  ZipErrorKind kind = ZipErrorKind::kNone;
  const char* step = "";  ///< the step that failed ("Reading central directory"), a static text
  /// The inflate detail lines behind a failed inflate ("inflate error: -3\n"), each ending in
  /// a line end; empty for other errors (and when the memory for them could not be had).
  std::string details;

  /// True when an error has been recorded.
  explicit operator bool() const { return kind != ZipErrorKind::kNone; }
};

/// An open archive: its input, end record and central directory in memory, and where in the
/// directory zip_next goes on. It owns its input, which it releases when destroyed, and cannot
/// be copied.
struct ZipArchive {
  ZipArchive() = default;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  std::unique_ptr<ZipInput> input;  ///< read until the archive is destroyed
  int64_t file_length = 0;          ///< the input's length, as it said at the open
  std::vector<uint8_t> end_record;  ///< from the end record's signature to the end of file
  std::vector<uint8_t> directory;   ///< the whole central directory

  uint32_t end_signature = 0;
  uint16_t this_disk = 0;
  uint16_t directory_disk = 0;
  uint16_t entries_this_disk = 0;
  uint16_t total_entries = 0;
  uint32_t directory_size = 0;
  uint32_t directory_offset = 0;
  uint16_t comment_length = 0;

  /// The offset inside `directory` of the entry zip_next decodes next (its size at the end).
  uint64_t position() const { return cursor_; }
  /// Makes zip_next begin again with the directory's first entry.
  void rewind() { cursor_ = 0; }

 private:
  friend const ZipMember* zip_next(ZipArchive& archive, ZipError& error);
  uint32_t cursor_ = 0;  ///< see position()
  ZipMember current_;    ///< the member last handed out
};

/// Reads the end record and the central directory of the archive that `input` gives. Returns
/// the archive, which now owns the input; or nullptr with `error` filled (the input is then
/// released), or nullptr with `error` empty when the memory for the archive could not be had.
std::unique_ptr<ZipArchive> zip_open(std::unique_ptr<ZipInput> input, ZipError& error);

/// Decodes the directory entry at the archive's position and returns it, moving the position
/// past it. Returns
/// nullptr at the end of the directory (`error` untouched), or nullptr with `error` filled
/// when the entry is damaged. The member stays valid until the next call or until the archive
/// is destroyed.
const ZipMember* zip_next(ZipArchive& archive, ZipError& error);

/// Extracts `member` (the one zip_next has just given) into `dest`, which holds at least
/// `dest_size` bytes. Returns true with the member's uncompressed bytes at the start of `dest`,
/// or false with `error` filled (kCorrupt also where the input cannot be positioned or read at
/// the member, kUnsupported for a format this reader does not take); `dest` then holds whatever
/// was written. Never writes past `dest_size`.
bool zip_read_member(ZipArchive& archive, const ZipMember& member, uint8_t* dest,
                     uint64_t dest_size, ZipError& error);

}  // namespace pelmora
