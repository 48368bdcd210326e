// 7z and RAR reading through libarchive: an archive opened from a source of bytes, its members
// handed out one at a time in the archive's order (name, size, kind), and the bytes of the
// member just handed out read in blocks of the caller's size. A solid archive is decompressed
// once, in order: members are read (or passed over) as they come, never sought back to. The
// CRC-32 of a member is computed from its bytes (libarchive does not hand out the stored one;
// it checks the stored CRCs itself as it decompresses, and a mismatch is a read error).
//
// Memory: this layer holds one read block and the member's name; the caller's buffer is what
// the caller asks for. libarchive's decoders keep the windows the archive's compression
// settings declare (a dictionary, a PPMd model), filled only as far as data is decompressed.
// Errors come back as values (ArcError), with libarchive's own reason as the detail: encrypted
// members and encrypted headers are refused as such, damaged data is corrupt. Knows nothing of
// images or of the run; files are read through platform/ (ArcFileInput).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/fs.h"

namespace pelmora {

/// Where an archive's bytes come from: positioned reads, as the ZIP reader's input.
class ArcInput {
 public:
  virtual ~ArcInput() = default;
  /// The input's size in bytes.
  virtual uint64_t length() const = 0;
  /// Reads up to `n` bytes at `offset` into `out`: the count, fewer only where the input ends,
  /// or -1 when the read fails.
  virtual int64_t read_at(uint64_t offset, uint8_t* out, uint64_t n) = 0;
};

/// An input over bytes in memory, which must outlive it.
class ArcMemoryInput final : public ArcInput {
 public:
  ArcMemoryInput(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
  uint64_t length() const override { return size_; }
  int64_t read_at(uint64_t offset, uint8_t* out, uint64_t n) override;

 private:
  const uint8_t* data_;
  uint64_t size_;
};

/// An input over a regular file, opened through the platform.
class ArcFileInput final : public ArcInput {
 public:
  /// Opens `path`; false with `error` set (the system's value) when it cannot be opened.
  bool open(const std::string& path, int& error) { return file_.open(path, error); }
  uint64_t length() const override { return file_.size(); }
  int64_t read_at(uint64_t offset, uint8_t* out, uint64_t n) override {
    return file_.read_at(offset, out, n);
  }
  /// The file as the open handle described it (see platform::ReadHandle::identity).
  const platform::FileIdentity& identity() const { return file_.identity(); }

 private:
  platform::ReadHandle file_;
};

/// The archive formats read; only the one asked for is tried on a file.
enum class ArcFormat {
  k7z,   ///< 7-Zip
  kRar,  ///< RAR 1.5 to 4 and RAR 5
};

enum class ArcErrorKind {
  kNone,
  kFilesystem,   ///< the input would not give its bytes
  kEncrypted,    ///< an encrypted member, or encrypted names (a header that needs a password)
  kCorrupt,      ///< damaged or truncated data, a stored CRC that does not match
  kUnsupported,  ///< not an archive of the format asked for, or a method libarchive lacks
  kNoMemory,     ///< libarchive could not have its memory
};

/// What went wrong, for the caller to report.
struct ArcError {
  ArcErrorKind kind = ArcErrorKind::kNone;
  std::string detail;  ///< libarchive's reason ("Damaged 7-Zip archive"); may be empty

  explicit operator bool() const { return kind != ArcErrorKind::kNone; }
};

/// A short English text for an error kind ("the archive is damaged").
const char* arc_error_text(ArcErrorKind kind);

/// One member as the archive's header describes it.
struct ArcMember {
  std::string name;  ///< as UTF-8 where libarchive can give it, '/' between folders
  uint64_t size = 0;
  bool size_known = false;  ///< false when the header does not say (the size is then 0)
  bool is_file = false;     ///< a regular file (not a folder, a link or a device)
  bool encrypted = false;   ///< its data needs a password
};

/// An open archive. Holds libarchive's reader and the input until destroyed; not copied.
class ArcArchive {
 public:
  ~ArcArchive();
  ArcArchive(const ArcArchive&) = delete;
  ArcArchive& operator=(const ArcArchive&) = delete;

  /// Opens the archive that `input` gives, as `format`. Returns it, or nullptr with `error`
  /// filled (the input is then released).
  static std::unique_ptr<ArcArchive> open(std::unique_ptr<ArcInput> input, ArcFormat format,
                                          ArcError& error);

  /// The next member, or nullptr at the end (`error` untouched) or with `error` filled. Valid
  /// until the next call. The data of the member before, unread, is passed over.
  const ArcMember* next(ArcError& error);

  /// Reads up to `n` bytes of the current member's data into `out`: the count, 0 at its end,
  /// or -1 with `error` filled (an encrypted member is refused here, before any read).
  int64_t read(uint8_t* out, uint64_t n, ArcError& error);

  /// Reads the rest of the current member, block by block, for its CRC-32 and size (nothing
  /// kept). False with `error` filled.
  bool checksum(uint32_t& crc32, uint64_t& size, ArcError& error);

  /// The reader's state, which libarchive's callbacks reach too.
  struct State;

 private:
  ArcArchive() = default;
  std::unique_ptr<State> state_;
};

}  // namespace pelmora
