// The ZIP directory reader: finds the end record of a single-disk archive, reads the central
// directory in one block and hands out its entries one at a time; and the input over bytes in
// memory.
#include <algorithm>
#include <cstring>
#include <new>

#include "zip/byte_cursor.h"
#include "zip/zip.h"

namespace pelmora {
namespace {

// Step texts of the reader's errors.
constexpr const char* kStepSeekEnd = "Seeking to end";
constexpr const char* kStepFileSize = "Get file size";
constexpr const char* kStepEmpty = "Empty file";
constexpr const char* kStepEndRecord = "Reading ECD (end of central directory)";
constexpr const char* kStepSpanDisks = "Cannot span disks";
constexpr const char* kStepSeekDirectory = "Seeking to central directory";
constexpr const char* kStepReadDirectory = "Reading central directory";
constexpr const char* kStepNameLength = "Invalid filename length in directory";
constexpr const char* kStepNameMemory = "Out of Memory in filename length";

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

// Records the error `step` of the kind `kind` and gives false.
bool fail(ZipError& error, ZipErrorKind kind, const char* step) {
  error.kind = kind;
  error.step = step;
  return false;
}

// Reads exactly `n` bytes at `pos` into `out` (resized to `n`). Returns false when the input
// cannot be positioned or read, when it ends first, or when the memory cannot be had; `out` is
// then empty.
bool read_block(ZipInput& input, uint64_t pos, uint64_t n, std::vector<uint8_t>& out) {
  std::vector<uint8_t>().swap(out);  // release first: never two blocks at once
  try {
    out.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (input.read_at(pos, out.data(), n) != static_cast<int64_t>(n)) {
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

// Searches for the end record: the occurrence of its signature nearest to the end of the file
// that leaves room for the 22 fixed bytes. The search looks at the last 1024 bytes first and
// doubles the window (2048, 4096, ...) up to the whole file while there is no hit; each window
// is scanned backwards from its end, and the part an earlier window covered holds no hit, so
// only the new part is read. Returns the position, or -1 when there is none or a read fails.
int64_t search_end_record(ZipInput& input, uint64_t length) {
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
      if (!read_block(input, from, untested - from + 3, chunk)) return -1;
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
int64_t find_in_first_window(ZipInput& input, uint64_t length, std::vector<uint8_t>& tail) {
  if (length < kEndFixedSize) return -1;
  const uint64_t window = std::min(length, kFirstWindow);
  if (!read_block(input, length - window, window, tail)) return -1;
  for (uint64_t p = window - kEndFixedSize + 1; p-- > 0;) {
    ByteCursor c{tail.data() + p, 4};
    if (c.u32() == kEndSignature) return static_cast<int64_t>(length - window + p);
  }
  return -1;
}

// The file's last 1024 bytes (all of a shorter file) as the end record search read them first:
// they usually hold the end record and the whole central directory, which are then taken from
// them without reading again. Empty when the record lies elsewhere.
struct FirstWindow {
  std::vector<uint8_t> bytes;
  uint64_t start = 0;  ///< the file offset of bytes[0]
};

// The open's first step: the input's length, into `a.file_length`. Returns false with the error
// recorded when it cannot be had or the input is empty.
bool measure_input(ZipArchive& a, ZipError& error) {
  a.file_length = a.input->length();
  if (a.file_length == kInputCannotPosition) {
    return fail(error, ZipErrorKind::kFilesystem, kStepSeekEnd);
  }
  if (a.file_length < 0) return fail(error, ZipErrorKind::kFilesystem, kStepFileSize);
  if (a.file_length == 0) return fail(error, ZipErrorKind::kCorrupt, kStepEmpty);
  return true;
}

// Finds the end record and copies it, from its signature to the end of the file, into
// `a.end_record`; `window` keeps the first window when the record lies in it. Returns false with
// the error recorded when there is none or it cannot be read.
bool find_end(ZipArchive& a, FirstWindow& window, ZipError& error) {
  ZipInput& in = *a.input;
  const uint64_t length = static_cast<uint64_t>(a.file_length);
  window.start = length - std::min(length, kFirstWindow);
  const int64_t hit = find_in_first_window(in, length, window.bytes);
  if (hit >= 0) {
    try {
      a.end_record.assign(window.bytes.begin() + (hit - static_cast<int64_t>(window.start)),
                          window.bytes.end());
    } catch (const std::bad_alloc&) {
      return fail(error, ZipErrorKind::kCorrupt, kStepEndRecord);
    }
    return true;
  }
  std::vector<uint8_t>().swap(window.bytes);
  const int64_t end = search_end_record(in, length);
  // The copy runs from the signature to the end of the file, but never beyond the largest
  // record (fixed part and a 65,535-byte comment): nothing behind that can belong to it.
  if (end < 0 ||
      !read_block(in, static_cast<uint64_t>(end),
                  std::min(length - static_cast<uint64_t>(end), kEndRecordMax), a.end_record)) {
    return fail(error, ZipErrorKind::kCorrupt, kStepEndRecord);
  }
  return true;
}

// Decodes the end record's fields (a short copy gives zeros past its end).
void decode_end(ZipArchive& a) {
  ByteCursor r{a.end_record.data(), a.end_record.size()};
  a.end_signature = r.u32();
  a.this_disk = r.u16();
  a.directory_disk = r.u16();
  a.entries_this_disk = r.u16();
  a.total_entries = r.u16();
  a.directory_size = r.u32();
  a.directory_offset = r.u32();
  a.comment_length = r.u16();
}

// Checks the decoded end record: a single disk with entries, and a directory the file can hold.
// Returns false with the error recorded otherwise.
bool check_end(const ZipArchive& a, ZipError& error) {
  if (a.this_disk != a.directory_disk || a.entries_this_disk != a.total_entries ||
      a.total_entries == 0) {
    return fail(error, ZipErrorKind::kUnsupported, kStepSpanDisks);
  }
  const uint64_t length = static_cast<uint64_t>(a.file_length);
  const uint64_t offset = a.directory_offset;
  const uint64_t size = a.directory_size;
  // A directory the file cannot hold is refused before anything is allocated for it: it must
  // lie inside the file and, with the end record copy, take no more than the file's size, and
  // no more than its entries can fill or an archive of images needs.
  if (size == 0 || offset + size > length || size > length - a.end_record.size() ||
      size > uint64_t{a.total_entries} * kEntryMax || size > kDirectoryCeiling) {
    return fail(error, ZipErrorKind::kCorrupt, kStepReadDirectory);
  }
  return true;
}

// Reads the central directory the checked end record places into `a.directory`: out of the
// first window when it lies there, else from the input. Returns false with the error recorded,
// or with `error` empty when the memory for it cannot be had.
bool read_directory(ZipArchive& a, const FirstWindow& window, ZipError& error) {
  const uint64_t offset = a.directory_offset;
  const uint64_t size = a.directory_size;
  if (!window.bytes.empty() && offset >= window.start) {
    try {
      a.directory.assign(window.bytes.begin() + static_cast<int64_t>(offset - window.start),
                         window.bytes.begin() + static_cast<int64_t>(offset - window.start + size));
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  // In pieces: the memory grows with the bytes that really come.
  for (uint64_t got = 0; got < size;) {
    const uint64_t piece = std::min(size - got, kDirectoryPiece);
    try {
      a.directory.resize(got + piece);
    } catch (const std::bad_alloc&) {
      return false;
    }
    const int64_t read = a.input->read_at(offset + got, a.directory.data() + got, piece);
    if (read == kInputCannotPosition) {
      return fail(error, ZipErrorKind::kCorrupt, kStepSeekDirectory);
    }
    if (read != static_cast<int64_t>(piece)) {
      return fail(error, ZipErrorKind::kCorrupt, kStepReadDirectory);
    }
    got += piece;
  }
  return true;
}

}  // namespace

std::unique_ptr<ZipArchive> zip_open(std::unique_ptr<ZipInput> input, ZipError& error) {
  std::unique_ptr<ZipArchive> archive(new (std::nothrow) ZipArchive);
  if (archive == nullptr) return nullptr;
  ZipArchive& a = *archive;
  a.input = std::move(input);
  FirstWindow window;
  if (!measure_input(a, error) || !find_end(a, window, error)) return nullptr;
  decode_end(a);
  if (!check_end(a, error) || !read_directory(a, window, error)) return nullptr;
  return archive;
}

const ZipMember* zip_next(ZipArchive& archive, ZipError& error) {
  const uint64_t size = archive.directory.size();
  const uint64_t at = archive.cursor_;
  if (at >= size) return nullptr;
  // The entry's fixed part must lie inside the directory before any byte of it is read (its
  // name length among them); then the name must fit as well.
  if (kEntryFixedSize > size - at) {
    fail(error, ZipErrorKind::kCorrupt, kStepNameLength);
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
    fail(error, ZipErrorKind::kCorrupt, kStepNameLength);
    return nullptr;
  }
  try {
    m.name.assign(reinterpret_cast<const char*>(r.data + r.pos), m.name_length);
  } catch (const std::bad_alloc&) {
    fail(error, ZipErrorKind::kCorrupt, kStepNameMemory);
    return nullptr;
  }
  // An extra field or comment running past the end still hands this entry out; the walk
  // ends with the next call.
  const uint64_t next = at + kEntryFixedSize + m.name_length + m.extra_length + m.comment_length;
  archive.cursor_ = static_cast<uint32_t>(std::min(next, size));
  archive.current_ = std::move(m);
  return &archive.current_;
}

int64_t ZipMemoryInput::length() {
  return static_cast<int64_t>(size_);
}

int64_t ZipMemoryInput::read_at(uint64_t offset, uint8_t* out, uint64_t n) {
  if (offset >= size_) return 0;
  const uint64_t count = std::min(n, size_ - offset);
  if (count > 0) std::memcpy(out, data_ + offset, static_cast<size_t>(count));
  return static_cast<int64_t>(count);
}

}  // namespace pelmora
