// The ZIP directory reader: finds the end record of a single-disk archive, reads the central
// directory in one block and hands out its entries one at a time; and the archive error
// reporter that every failure of the reader and the extractor goes through.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "platform/fs.h"
#include "run/names.h"
#include "run/output_files.h"
#include "zip/zip.h"

namespace pelmora {
namespace {

// Step texts of the reader's errors.
constexpr const char* kStepOpen = "Opening for reading";
constexpr const char* kStepSeekEnd = "Seeking to end";
constexpr const char* kStepFileSize = "Get file size";
constexpr const char* kStepEmpty = "Empty file";
constexpr const char* kStepEndRecord = "Reading ECD (end of central directory)";
constexpr const char* kStepSpanDisks = "Cannot span disks";
constexpr const char* kStepSeekDirectory = "Seeking to central directory";
constexpr const char* kStepReadDirectory = "Reading central directory";
constexpr const char* kStepNameLength = "Invalid filename length in directory";
constexpr const char* kStepNameMemory = "Out of Memory in filename length";

constexpr const char* kConsoleFormat = "Error in zipfile %s\n%s\n";
constexpr const char* kLogFormat = "Error in zipfile %s: %s\n";

constexpr uint32_t kEndSignature = 0x06054b50;  // "PK\5\6"
constexpr uint64_t kEndFixedSize = 22;
/// The most an end record can hold: its fixed part and a comment of the largest length.
constexpr uint64_t kEndRecordMax = kEndFixedSize + 0xFFFF;
constexpr uint64_t kEntryFixedSize = 46;
/// The most one directory entry can hold: its fixed part, a name, an extra field and a comment
/// of the largest lengths.
constexpr uint64_t kEntryMax = kEntryFixedSize + 3 * 0xFFFF;
/// The largest central directory taken: far above what an archive of images holds (65,535
/// members with names of 200 characters and extra fields need 17 MiB), so a directory size that
/// only a hostile end record claims never costs more than this.
constexpr uint64_t kDirectoryCeiling = 32u << 20;
/// The directory is read in pieces of this size, each allocated only once the one before it
/// has arrived.
constexpr uint64_t kDirectoryPiece = 1u << 20;
constexpr uint64_t kFirstWindow = 1024;
/// The end record search reads its windows in pieces of at most this size.
constexpr uint64_t kSearchChunk = 65536;
/// The signature's first byte, which the search looks for first.
constexpr uint8_t kEndSignatureFirst = 0x50;

// Positions `f` at the absolute offset `pos`. Returns false when the stream cannot get there.
bool seek_to(std::FILE* f, uint64_t pos) {
  if (pos > static_cast<uint64_t>(LONG_MAX)) return false;
  return std::fseek(f, static_cast<long>(pos), SEEK_SET) == 0;
}

// Reads exactly `n` bytes at `pos` into `out` (resized to `n`). Returns false on a failed
// seek, allocation or short read; `out` is then empty.
bool read_block(std::FILE* f, uint64_t pos, uint64_t n, std::vector<uint8_t>& out) {
  std::vector<uint8_t>().swap(out);  // release first: never two blocks at once
  if (!seek_to(f, pos)) return false;
  try {
    out.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (std::fread(out.data(), 1, n, f) != n) {
    std::vector<uint8_t>().swap(out);
    return false;
  }
  return true;
}

// The last byte `value` among the first `n` bytes of `block`, or nullptr: memrchr where the C
// library has it (glibc's is vectorised), a plain backward loop elsewhere.
const uint8_t* find_last(const uint8_t* block, uint8_t value, size_t n) {
#ifdef __GLIBC__
  return static_cast<const uint8_t*>(memrchr(block, value, n));
#else
  while (n > 0) {
    if (block[--n] == value) return block + n;
  }
  return nullptr;
#endif
}

// The last position below `positions` in `block` (which holds three bytes more) where the end
// record's signature starts, or -1. Looks for the signature's first byte from the end with
// find_last, so a long stretch without one (a file of zeros) costs what reading it costs.
int64_t last_signature(const uint8_t* block, uint64_t positions) {
  uint64_t end = positions;
  while (end > 0) {
    const uint8_t* found = find_last(block, kEndSignatureFirst, static_cast<size_t>(end));
    if (found == nullptr) return -1;
    const uint64_t p = static_cast<uint64_t>(found - block);
    ByteCursor c{block + p, 4};
    if (c.u32() == kEndSignature) return static_cast<int64_t>(p);
    end = p;
  }
  return -1;
}

// Finds the end record: the occurrence of its signature nearest to the end of the file that
// leaves room for the 22 fixed bytes. The search looks at the last 1024 bytes first and
// doubles the window (2048, 4096, ...) up to the whole file while there is no hit; each window
// is scanned backwards from its end, and the part an earlier window covered holds no hit, so
// only the new part is read. Returns the position, or -1 when there is none or a seek or read
// fails.
int64_t find_end_record(std::FILE* f, uint64_t length) {
  if (length < kEndFixedSize) return -1;
  std::vector<uint8_t> chunk;
  // Every position at or above `untested` has been tested already (none yet).
  uint64_t untested = length - kEndFixedSize + 1;
  uint64_t window = kFirstWindow;
  for (;;) {
    window = std::min(window, length);
    const uint64_t lowest = length - window;
    while (untested > lowest) {
      const uint64_t from = untested - std::min(untested - lowest, kSearchChunk);
      // Three bytes more, so that a signature starting at the last position is whole.
      if (!read_block(f, from, untested - from + 3, chunk)) return -1;
      const int64_t hit = last_signature(chunk.data(), untested - from);
      if (hit >= 0) return static_cast<int64_t>(from) + hit;
      untested = from;
    }
    if (window == length) return -1;
    window *= 2;
  }
}

// The first step of the end record search on its own: reads the file's last 1024 bytes (all of
// a shorter file) into `tail` and scans them backwards. Returns the position of the hit, or -1
// when the window holds none or cannot be read (the full search then starts over).
int64_t find_in_first_window(std::FILE* f, uint64_t length, std::vector<uint8_t>& tail) {
  if (length < kEndFixedSize) return -1;
  const uint64_t window = std::min(length, kFirstWindow);
  if (!read_block(f, length - window, window, tail)) return -1;
  for (uint64_t p = window - kEndFixedSize + 1; p-- > 0;) {
    ByteCursor c{tail.data() + p, 4};
    if (c.u32() == kEndSignature) return static_cast<int64_t>(length - window + p);
  }
  return -1;
}

// Releases what open has acquired and gives none.
std::unique_ptr<ZipArchive> fail_open(RunContext& ctx, std::unique_ptr<ZipArchive> archive,
                                      const char* step, const char* sentence) {
  report_zip_error(ctx, step, sentence, archive->path);
  return nullptr;
}

}  // namespace

ZipArchive::~ZipArchive() {
  if (file != nullptr) std::fclose(file);
}

std::unique_ptr<ZipArchive> zip_open(RunContext& ctx, const std::string& path) {
  std::unique_ptr<ZipArchive> archive(new (std::nothrow) ZipArchive);
  if (archive == nullptr) return nullptr;
  try {
    archive->path = path;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  ZipArchive& a = *archive;

  a.file = platform::open_file_for_reading(path, "rb");
  if (a.file == nullptr) {
    return fail_open(ctx, std::move(archive), kStepOpen, kZipFilesystemSentence);
  }
  // Every access is a seek and one block read of exactly the bytes wanted: a stream buffer
  // would only add a copy, and a re-read of the same block after each seek.
  std::setvbuf(a.file, nullptr, _IONBF, 0);
  if (std::fseek(a.file, 0, SEEK_END) != 0) {
    return fail_open(ctx, std::move(archive), kStepSeekEnd, kZipFilesystemSentence);
  }
  a.file_length = std::ftell(a.file);
  if (a.file_length < 0) {
    return fail_open(ctx, std::move(archive), kStepFileSize, kZipFilesystemSentence);
  }
  if (a.file_length == 0) {
    return fail_open(ctx, std::move(archive), kStepEmpty, kZipCorruptSentence);
  }
  const uint64_t length = static_cast<uint64_t>(a.file_length);

  // The first window of the search, the file's last 1024 bytes, usually holds the end record
  // and the whole central directory: both are then taken from it without reading again.
  std::vector<uint8_t> tail;
  const uint64_t tail_start = length - std::min(length, kFirstWindow);
  const int64_t tail_hit = find_in_first_window(a.file, length, tail);
  if (tail_hit >= 0) {
    try {
      a.end_record.assign(tail.begin() + (tail_hit - static_cast<int64_t>(tail_start)), tail.end());
    } catch (const std::bad_alloc&) {
      return fail_open(ctx, std::move(archive), kStepEndRecord, kZipCorruptSentence);
    }
  } else {
    std::vector<uint8_t>().swap(tail);
    const int64_t end = find_end_record(a.file, length);
    // The copy runs from the signature to the end of the file, but never beyond the largest
    // record (fixed part and a 65,535-byte comment): nothing behind that can belong to it.
    if (end < 0 ||
        !read_block(a.file, static_cast<uint64_t>(end),
                    std::min(length - static_cast<uint64_t>(end), kEndRecordMax), a.end_record)) {
      return fail_open(ctx, std::move(archive), kStepEndRecord, kZipCorruptSentence);
    }
  }
  ByteCursor r{a.end_record.data(), a.end_record.size()};
  a.end_signature = r.u32();
  a.this_disk = r.u16();
  a.directory_disk = r.u16();
  a.entries_this_disk = r.u16();
  a.total_entries = r.u16();
  a.directory_size = r.u32();
  a.directory_offset = r.u32();
  a.comment_length = r.u16();

  if (a.this_disk != a.directory_disk || a.entries_this_disk != a.total_entries ||
      a.total_entries == 0) {
    return fail_open(ctx, std::move(archive), kStepSpanDisks, kZipUnsupportedSentence);
  }
  const uint64_t offset = a.directory_offset;
  const uint64_t size = a.directory_size;
  // A directory inside the file lies below its length, a position the stream reached already,
  // so the seek to it cannot fail; there is nothing to seek for one inside the tail.
  const bool in_tail = !tail.empty() && offset >= tail_start && size > 0 &&
                       offset + size <= length && size <= length - a.end_record.size();
  if (!in_tail && !seek_to(a.file, a.directory_offset)) {
    return fail_open(ctx, std::move(archive), kStepSeekDirectory, kZipCorruptSentence);
  }
  // A directory the file cannot hold is refused before anything is allocated for it: it must
  // lie inside the file and, with the end record copy, take no more than the file's size, and
  // no more than its entries can fill or an archive of images needs.
  if (size == 0 || offset + size > length || size > length - a.end_record.size() ||
      size > uint64_t{a.total_entries} * kEntryMax || size > kDirectoryCeiling) {
    return fail_open(ctx, std::move(archive), kStepReadDirectory, kZipCorruptSentence);
  }
  if (in_tail) {
    try {
      a.directory.assign(tail.begin() + static_cast<int64_t>(offset - tail_start),
                         tail.begin() + static_cast<int64_t>(offset - tail_start + size));
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    a.cursor = 0;
    return archive;
  }
  // In pieces: the memory grows with the bytes that really come.
  for (uint64_t got = 0; got < size;) {
    const uint64_t piece = std::min(size - got, kDirectoryPiece);
    try {
      a.directory.resize(got + piece);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    if (std::fread(a.directory.data() + got, 1, piece, a.file) != piece) {
      return fail_open(ctx, std::move(archive), kStepReadDirectory, kZipCorruptSentence);
    }
    got += piece;
  }
  a.cursor = 0;
  return archive;
}

const ZipMember* zip_next(RunContext& ctx, ZipArchive& archive) {
  const uint64_t size = archive.directory.size();
  const uint64_t at = archive.cursor;
  if (at >= size) return nullptr;
  // The entry's fixed part must lie inside the directory before any byte of it is read (its
  // name length among them); then the name must fit as well.
  if (kEntryFixedSize > size - at) {
    report_zip_error(ctx, kStepNameLength, kZipCorruptSentence, archive.path);
    return nullptr;
  }
  ByteCursor r{archive.directory.data() + at, size - at};
  ZipMember m;
  m.signature = r.u32();
  m.version_made_by = r.u8();
  m.host_system = r.u8();
  m.version_needed = r.u8();
  m.system_needed = r.u8();
  m.flags = r.u16();
  m.method = r.u16();
  m.mod_time = r.u16();
  m.mod_date = r.u16();
  m.crc32 = r.u32();
  m.compressed_size = r.u32();
  m.uncompressed_size = r.u32();
  m.name_length = r.u16();
  m.extra_length = r.u16();
  m.comment_length = r.u16();
  m.disk_start = r.u16();
  m.internal_attributes = r.u16();
  m.external_attributes = r.u32();
  m.local_header_offset = r.u32();
  if (!r.ok || !r.has(m.name_length)) {
    report_zip_error(ctx, kStepNameLength, kZipCorruptSentence, archive.path);
    return nullptr;
  }
  try {
    m.name.assign(reinterpret_cast<const char*>(r.data + r.pos), m.name_length);
  } catch (const std::bad_alloc&) {
    report_zip_error(ctx, kStepNameMemory, kZipCorruptSentence, archive.path);
    return nullptr;
  }
  // An extra field or comment running past the end still hands this entry out; the walk
  // ends with the next call.
  const uint64_t next = at + kEntryFixedSize + m.name_length + m.extra_length + m.comment_length;
  archive.cursor = static_cast<uint32_t>(std::min(next, size));
  archive.current = std::move(m);
  return &archive.current;
}

void report_zip_error(RunContext& ctx, const char* step, const char* sentence,
                      const std::string& path) {
  const std::string shown = printable(path);
  std::fprintf(ctx.console.out(), kConsoleFormat, shown.c_str(), sentence);
  std::FILE* log = open_log(ctx, ctx.zip_log);
  if (log == nullptr) return;
  std::fprintf(log, kLogFormat, shown.c_str(), step);
}

}  // namespace pelmora
