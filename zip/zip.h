// ZIP archive reader: the central directory of a single-disk archive, one member at a time,
// and extraction of stored and deflated members. Knows nothing of images.
//
// Every byte of an archive is untrusted: all parsing goes through one bounds-checked
// little-endian reader, sizes and offsets are computed in 64 bits, and nothing is allocated
// that the file's real size cannot back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "run/context.h"

namespace pelmora {

/// The one reader of archive bytes: little-endian values assembled byte by byte from a block
/// in memory, so nothing depends on the host's byte order or on alignment. A read that would
/// pass the end of the block sets `ok` to false and gives 0 (and every later read gives 0
/// too), so a record is decoded first and checked once.
struct ByteCursor {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t pos = 0;
  bool ok = true;

  /// True when `n` more bytes lie inside the block.
  bool has(uint64_t n) const { return ok && n <= size - pos; }
  uint8_t u8() {
    if (!has(1)) return fail();
    return data[pos++];
  }
  uint16_t u16() {
    if (!has(2)) return fail();
    const uint16_t v = static_cast<uint16_t>(data[pos] | data[pos + 1] << 8);
    pos += 2;
    return v;
  }
  uint32_t u32() {
    if (!has(4)) return fail();
    const uint32_t v =
        static_cast<uint32_t>(data[pos]) | static_cast<uint32_t>(data[pos + 1]) << 8 |
        static_cast<uint32_t>(data[pos + 2]) << 16 | static_cast<uint32_t>(data[pos + 3]) << 24;
    pos += 4;
    return v;
  }

 private:
  uint8_t fail() {
    ok = false;
    pos = size;
    return 0;
  }
};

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

/// An open archive: its file, end record and central directory in memory.
struct ZipArchive {
  std::string path;           ///< names the archive in every error message
  std::FILE* file = nullptr;  ///< open for raw reading until the archive is closed
  int64_t file_length = 0;
  std::vector<uint8_t> end_record;  ///< from the end record's signature to the end of file
  std::vector<uint8_t> directory;   ///< the whole central directory
  uint32_t cursor = 0;              ///< offset of the next entry inside `directory`
  ZipMember current;                ///< the member last handed out

  uint32_t end_signature = 0;
  uint16_t this_disk = 0;
  uint16_t directory_disk = 0;
  uint16_t entries_this_disk = 0;
  uint16_t total_entries = 0;
  uint32_t directory_size = 0;
  uint32_t directory_offset = 0;
  uint16_t comment_length = 0;

  ~ZipArchive();
};

/// Opens the archive `path` and reads its central directory. Returns the archive, or nullptr
/// after the error has been reported through report_zip_error.
std::unique_ptr<ZipArchive> zip_open(RunContext& ctx, const std::string& path);

/// Decodes the next central-directory entry into `archive.current` and returns it, or nullptr
/// at the end of the directory (silently) or after a reported error. The member stays valid
/// until the next call or until the archive is closed.
const ZipMember* zip_next(RunContext& ctx, ZipArchive& archive);

/// Results of zip_read_member.
inline constexpr int kZipOk = 0;
inline constexpr int kZipReadError = -1;    ///< the file cannot be positioned or read
inline constexpr int kZipUnsupported = -2;  ///< a format this reader does not support
inline constexpr int kZipCorrupt = -3;      ///< inconsistent data, or it does not inflate

/// Extracts `member` (the one zip_next has just given) into `dest`, which holds at least
/// `dest_size` bytes. Returns kZipOk with the member's uncompressed bytes at the start of
/// `dest`, or a negative result after the error has been reported. Never writes past
/// `dest_size`.
int zip_read_member(RunContext& ctx, ZipArchive& archive, const ZipMember& member, uint8_t* dest,
                    uint64_t dest_size);

/// The console sentences of the three kinds of archive error, for report_zip_error.
inline constexpr const char* kZipFilesystemSentence =
    "Your filesystem seems to be corrupt, please check it";
inline constexpr const char* kZipCorruptSentence =
    "The zipfile seems to be corrupt, please check it";
inline constexpr const char* kZipUnsupportedSentence =
    "The format of this zipfile is not supported, please recompress it";

/// Reports one archive error: "Error in zipfile %s\n%s\n" on standard output, and
/// "Error in zipfile %s: %s\n" in "Vexa_ZIP", which is opened (appending) at the first error.
void report_zip_error(RunContext& ctx, const char* step, const char* sentence,
                      const std::string& path);

}  // namespace pelmora
