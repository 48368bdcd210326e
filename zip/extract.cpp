// ZIP member extraction: the uncompressed bytes of one stored or deflated member, straight into
// the caller's buffer. Deflated data streams through one 16 KiB input buffer (zlib raw inflate).
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "zip/byte_cursor.h"
#include "zip/zip.h"

namespace pelmora {
namespace {

// Step texts of the extractor's errors.
constexpr const char* kStepStoredSizes = "Wrong uncompressed size in store compression";
constexpr const char* kStepReadStored = "Reading compressed data";
constexpr const char* kStepVersion = "Version too new";
constexpr const char* kStepSystem = "OS not supported";
constexpr const char* kStepSpanDisks = "Cannot span disks";
constexpr const char* kStepSeekHeader = "Seeking to header";
constexpr const char* kStepReadHeader = "Reading header";
constexpr const char* kStepSeekData = "Seeking to compressed data";
constexpr const char* kStepInflate = "Inflating compressed data";
constexpr const char* kStepMethod = "Compression method unsupported";

// Detail lines of inflate failures, for the archive error log.
constexpr const char* kDetailInit = "inflateInit error: %d\n";
constexpr const char* kDetailInflate = "inflate error: %d\n";
constexpr const char* kDetailTooSmall = "inflate error: compressed size too small\n";
constexpr const char* kDetailEnd = "inflateEnd error: %d\n";
constexpr const char* kDetailMismatch = "zip size mismatch. %lld\n";

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
/// Highest "version needed to extract" of a deflated member that this reader takes.
constexpr uint8_t kMaxVersionNeeded = 20;
constexpr uint64_t kLocalHeaderSize = 30;
/// Compressed bytes per read; the input buffer has one spare byte behind them.
constexpr size_t kInputChunk = 16384;

// Records the error `step` of the kind `kind` and gives false.
bool fail(ZipError& error, ZipErrorKind kind, const char* step) {
  error.kind = kind;
  error.step = step;
  return false;
}

// Adds one detail line to the error record. Without memory for it the line is lost; the error
// itself still stands.
void detail(ZipError& error, const char* text) {
  try {
    error.details += text;
  } catch (const std::bad_alloc&) {
  }
}
template <typename Arg>
void detail(ZipError& error, const char* format, Arg arg) {
  char line[64];
  std::snprintf(line, sizeof line, format, arg);
  detail(error, line);
}

// Finds the first byte of the member's data, which follows the local header and that header's
// own name and extra field. Returns its offset, or -1 with the error recorded.
int64_t member_data_offset(ZipInput& input, const ZipMember& member, ZipError& error) {
  const uint64_t header = member.local_header_offset;
  uint8_t fixed[kLocalHeaderSize];
  const int64_t got = input.read_at(header, fixed, sizeof fixed);
  if (got == kInputCannotPosition) {
    fail(error, ZipErrorKind::kCorrupt, kStepSeekHeader);
    return -1;
  }
  if (got != static_cast<int64_t>(sizeof fixed)) {
    fail(error, ZipErrorKind::kCorrupt, kStepReadHeader);
    return -1;
  }
  ByteCursor r{fixed, sizeof fixed, 26};
  const uint64_t name_length = r.u16();
  const uint64_t extra_length = r.u16();
  return static_cast<int64_t>(header + kLocalHeaderSize + name_length + extra_length);
}

// How an inflate ended.
enum class Inflated { kWhole, kFailed, kCannotPosition };

// Inflates the member's raw deflate data, read from `offset` on, into `dest`, which receives
// at most `room` bytes. Succeeds only when the stream ends, every compressed byte has been
// read and exactly the member's uncompressed size has come out. A failure adds its detail line
// to `error` (none when the input cannot be positioned at the data); `dest` then holds
// whatever was written.
Inflated inflate_member(ZipInput& input, uint64_t offset, const ZipMember& member, uint8_t* dest,
                        uint64_t room, ZipError& error) {
  z_stream stream{};
  stream.next_out = dest;
  stream.avail_out = static_cast<uInt>(std::min<uint64_t>(member.uncompressed_size, room));
  stream.next_in = Z_NULL;
  stream.avail_in = 0;
  const int init = inflateInit2(&stream, -MAX_WBITS);
  if (init != Z_OK) {
    detail(error, kDetailInit, init);
    return Inflated::kFailed;
  }
  // The stream's state is released on every way out; only the normal end reports on it.
  struct StreamEnd {
    z_stream* s;
    ~StreamEnd() {
      if (s != nullptr) inflateEnd(s);
    }
  } guard{&stream};

  // Zeroed as a whole: the spare byte behind a full chunk, and the byte behind a shorter
  // first chunk, are handed to inflate too and must not be indeterminate.
  std::unique_ptr<uint8_t[]> in(new (std::nothrow) uint8_t[kInputChunk + 1]());
  if (in == nullptr) return Inflated::kFailed;

  uint64_t remaining = member.compressed_size;
  if (remaining == 0) {
    detail(error, kDetailTooSmall);
    return Inflated::kFailed;
  }
  for (;;) {
    const uint64_t want = std::min<uint64_t>(remaining, kInputChunk);
    // A short read, or one that fails, is not an error by itself: inflate tells whether the
    // data is complete.
    const int64_t read = input.read_at(offset, in.get(), want);
    if (read == kInputCannotPosition) return Inflated::kCannotPosition;
    const uint64_t got = read > 0 ? static_cast<uint64_t>(read) : 0;
    offset += got;
    remaining -= got;
    stream.next_in = in.get();
    // Behind the last chunk inflate is given one byte more, which old inflate versions ask
    // for before they report the stream's end; the spare byte keeps it inside the buffer.
    stream.avail_in = static_cast<uInt>(got + (remaining == 0 ? 1 : 0));
    const int result = inflate(&stream, Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      const uint64_t produced = stream.total_out;
      guard.s = nullptr;
      const int end = inflateEnd(&stream);
      if (end != Z_OK) {
        detail(error, kDetailEnd, end);
        return Inflated::kFailed;
      }
      if (produced != member.uncompressed_size || remaining > 0) {
        detail(error, kDetailMismatch, static_cast<long long>(remaining));
        return Inflated::kFailed;
      }
      return Inflated::kWhole;
    }
    if (result != Z_OK) {
      detail(error, kDetailInflate, result);
      return Inflated::kFailed;
    }
    if (remaining == 0) {
      detail(error, kDetailTooSmall);
      return Inflated::kFailed;
    }
  }
}

}  // namespace

bool zip_read_member(ZipArchive& archive, const ZipMember& member, uint8_t* dest,
                     uint64_t dest_size, ZipError& error) {
  ZipInput& input = *archive.input;
  if (member.method == kMethodStored) {
    if (member.compressed_size != member.uncompressed_size) {
      return fail(error, ZipErrorKind::kCorrupt, kStepStoredSizes);
    }
    // A member larger than the destination is never read into it.
    if (member.compressed_size > dest_size) {
      return fail(error, ZipErrorKind::kCorrupt, kStepReadStored);
    }
    const int64_t data = member_data_offset(input, member, error);
    if (data < 0) return false;
    // A stored member of size 0 gives no block at all, and counts as unreadable.
    const uint64_t size = member.compressed_size;
    const int64_t got = size == 0 ? 0 : input.read_at(static_cast<uint64_t>(data), dest, size);
    if (got == kInputCannotPosition) {
      return fail(error, ZipErrorKind::kCorrupt, kStepSeekData);
    }
    if (size == 0 || got != static_cast<int64_t>(size)) {
      return fail(error, ZipErrorKind::kCorrupt, kStepReadStored);
    }
    return true;
  }
  if (member.method == kMethodDeflated) {
    if (member.version_needed > kMaxVersionNeeded) {
      return fail(error, ZipErrorKind::kUnsupported, kStepVersion);
    }
    if (member.system_needed != 0) {
      return fail(error, ZipErrorKind::kUnsupported, kStepSystem);
    }
    if (member.disk_start != archive.this_disk) {
      return fail(error, ZipErrorKind::kUnsupported, kStepSpanDisks);
    }
    const int64_t data = member_data_offset(input, member, error);
    if (data < 0) return false;
    switch (inflate_member(input, static_cast<uint64_t>(data), member, dest, dest_size, error)) {
      case Inflated::kWhole:
        return true;
      case Inflated::kCannotPosition:
        return fail(error, ZipErrorKind::kCorrupt, kStepSeekData);
      case Inflated::kFailed:
        break;
    }
    return fail(error, ZipErrorKind::kCorrupt, kStepInflate);
  }
  return fail(error, ZipErrorKind::kUnsupported, kStepMethod);
}

}  // namespace pelmora
