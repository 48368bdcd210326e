// TorrentZip writer: ZIP archives in the published TorrentZip form, so that every tool that
// follows those rules writes the same bytes from the same members:
//   - members in the order of their names compared in lower case (ASCII letters; names equal
//     in lower case in the order of their bytes), each deflated by zlib at level 9, raw
//     (window bits -15), memory level 8, default strategy;
//   - version needed 20 (45 for a member or archive that needs ZIP64 records), general-purpose
//     flag 2 (maximum compression), method 8, DOS time 23:32:00 and date 1996-12-24 (0xBC00,
//     0x2198) in local and central headers; version made by 0; no extra fields but ZIP64 ones,
//     no file comments, internal and external attributes 0;
//   - ZIP64 records only where sizes, offsets or the member count require them;
//   - the archive comment "TORRENTZIPPED-" and the CRC-32 of the central directory in eight
//     upper-case hexadecimal digits.
// Streams: each member's bytes are read from its source in blocks and deflated into the sink,
// whose local header is completed once its data is written; memory stays a few hundred KiB
// whatever the members' or the archive's size. Knows nothing of images or of the run; files
// are read and written through platform/ (TzipFileSource, tzip_write_file). Needs zlib.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace pelmora {

/// Where a member's bytes come from. Positioned reads, so that the writer can read a member a
/// second time in the one case where it must know the compressed size before the data (a
/// member just below 4 GiB, whose deflated form may or may not need ZIP64 sizes).
class TzipSource {
 public:
  virtual ~TzipSource() = default;
  /// The member's size in bytes.
  virtual uint64_t size() const = 0;
  /// Reads up to `n` bytes at `offset` into `out`: the count, fewer only where the bytes end,
  /// or -1 when the read fails.
  virtual int64_t read_at(uint64_t offset, uint8_t* out, uint64_t n) = 0;
};

/// A source over bytes in memory, which must outlive it.
class TzipMemorySource final : public TzipSource {
 public:
  TzipMemorySource(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
  explicit TzipMemorySource(const std::vector<uint8_t>& bytes)
      : TzipMemorySource(bytes.data(), bytes.size()) {}
  uint64_t size() const override { return size_; }
  int64_t read_at(uint64_t offset, uint8_t* out, uint64_t n) override;

 private:
  const uint8_t* data_;
  uint64_t size_;
};

/// A source over a regular file, opened through the platform.
class TzipFileSource final : public TzipSource {
 public:
  /// Opens `path`; false with `error` set (the system's value) when it cannot be opened.
  bool open(const std::string& path, int& error) { return file_.open(path, error); }
  uint64_t size() const override { return file_.size(); }
  int64_t read_at(uint64_t offset, uint8_t* out, uint64_t n) override {
    return file_.read_at(offset, out, n);
  }

 private:
  platform::ReadHandle file_;
};

/// Where the archive's bytes go: positioned writes (a local header is written after its data).
class TzipSink {
 public:
  virtual ~TzipSink() = default;
  /// Writes the `n` bytes of `data` at `offset`; false with `error` set (the system's value,
  /// or 0) when they cannot all be written.
  virtual bool write_at(uint64_t offset, const uint8_t* data, uint64_t n, int& error) = 0;
};

/// A sink that keeps the archive in memory (tests, fuzzing).
class TzipMemorySink final : public TzipSink {
 public:
  bool write_at(uint64_t offset, const uint8_t* data, uint64_t n, int& error) override;
  std::vector<uint8_t> bytes;
};

/// One member to write: its name in the archive ('/' separates folders) and its bytes.
struct TzipMember {
  std::string name;
  TzipSource* source = nullptr;  ///< read during the write; not owned
};

/// One member as written, in the archive's order.
struct TzipWrittenMember {
  std::string name;
  uint32_t crc32 = 0;  ///< CRC-32 of the bytes read from the source
  uint64_t size = 0;
  uint64_t compressed_size = 0;
  uint64_t header_offset = 0;  ///< where its local header begins
};

/// What a write produced.
struct TzipWritten {
  std::vector<TzipWrittenMember> members;  ///< in the archive's order
  uint64_t size = 0;                       ///< the archive's length in bytes
  uint32_t directory_crc32 = 0;            ///< the CRC-32 the comment carries
};

enum class TzipErrorKind {
  kNone,
  kBadName,        ///< empty, longer than 65,535 bytes, a NUL byte, '/' first, or a ".." part
  kDuplicateName,  ///< two members of one name
  kReadFailed,     ///< the source refused a read
  kSourceChanged,  ///< the source gave more or fewer bytes than its size said, or other bytes
                   ///< on the second read
  kWriteFailed,    ///< the sink refused a write (`system_error` says why)
  kNoMemory,       ///< zlib could not have its memory
};

/// What went wrong, for the caller to report.
struct TzipError {
  TzipErrorKind kind = TzipErrorKind::kNone;
  std::string member;    ///< the member concerned; empty for the archive's own records
  int system_error = 0;  ///< the system's value behind kWriteFailed (or the open), else 0

  explicit operator bool() const { return kind != TzipErrorKind::kNone; }
};

/// A short English text for an error kind ("the source changed while it was read").
const char* tzip_error_text(TzipErrorKind kind);

/// Writes an archive of `members` (in any order: the archive's order is TorrentZip's) to
/// `sink` from offset 0. Returns true with `written` filled; false with `error` filled, the
/// sink then holding a partial archive. Nothing is written when a name is refused.
bool tzip_write(const std::vector<TzipMember>& members, TzipSink& sink, TzipWritten& written,
                TzipError& error);

/// Writes the archive into the new file `path` (which must not exist: nothing is replaced) and
/// flushes it to storage. On failure the file made is removed again (nothing is left behind)
/// and `error` says why: kWriteFailed with the system's value also when the file cannot be
/// created.
bool tzip_write_file(const std::string& path, const std::vector<TzipMember>& members,
                     TzipWritten& written, TzipError& error);

}  // namespace pelmora
