// ZIP member extraction: the uncompressed bytes of one stored or deflated member, straight into
// the caller's buffer. Deflated data streams through one 16 KiB input buffer (zlib raw inflate).
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <new>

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

// Detail lines of inflate failures (archive error log only, and only when it is open).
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

// Positions `f` at the absolute offset `pos`. Returns false when the stream cannot get there.
bool seek_to(std::FILE* f, uint64_t pos) {
  if (pos > static_cast<uint64_t>(LONG_MAX)) return false;
  return std::fseek(f, static_cast<long>(pos), SEEK_SET) == 0;
}

// Write one detail line to the archive error log when it is already open; never open it.
void detail(RunContext& ctx, const char* text) {
  if (ctx.zip_log.stream != nullptr) std::fputs(text, ctx.zip_log.stream);
}
template <typename Arg>
void detail(RunContext& ctx, const char* format, Arg arg) {
  if (ctx.zip_log.stream != nullptr) std::fprintf(ctx.zip_log.stream, format, arg);
}

// Positions the archive file at the first byte of the member's data, which follows the local
// header and that header's own name and extra field. Returns kZipOk, or kZipReadError after
// the error has been reported.
int seek_to_member_data(RunContext& ctx, ZipArchive& archive, const ZipMember& member) {
  const uint64_t header = member.local_header_offset;
  if (!seek_to(archive.file, header)) {
    report_zip_error(ctx, kStepSeekHeader, kZipCorruptSentence, archive.path);
    return kZipReadError;
  }
  uint8_t fixed[kLocalHeaderSize];
  if (std::fread(fixed, 1, sizeof fixed, archive.file) != sizeof fixed) {
    report_zip_error(ctx, kStepReadHeader, kZipCorruptSentence, archive.path);
    return kZipReadError;
  }
  ByteCursor r{fixed, sizeof fixed, 26};
  const uint64_t name_length = r.u16();
  const uint64_t extra_length = r.u16();
  if (!seek_to(archive.file, header + kLocalHeaderSize + name_length + extra_length)) {
    report_zip_error(ctx, kStepSeekData, kZipCorruptSentence, archive.path);
    return kZipReadError;
  }
  return kZipOk;
}

// Inflates the member's raw deflate data from the current file position into `dest`, which
// receives at most `room` bytes. Succeeds only when the stream ends, every compressed byte has
// been read and exactly the member's uncompressed size has come out. A failure writes its
// detail line (if the log is open) and returns false; `dest` then holds whatever was written.
bool inflate_member(RunContext& ctx, std::FILE* file, const ZipMember& member, uint8_t* dest,
                    uint64_t room) {
  z_stream stream{};
  stream.next_out = dest;
  stream.avail_out = static_cast<uInt>(std::min<uint64_t>(member.uncompressed_size, room));
  stream.next_in = Z_NULL;
  stream.avail_in = 0;
  const int init = inflateInit2(&stream, -MAX_WBITS);
  if (init != Z_OK) {
    detail(ctx, kDetailInit, init);
    return false;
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
  std::unique_ptr<uint8_t[]> input(new (std::nothrow) uint8_t[kInputChunk + 1]());
  if (input == nullptr) return false;

  uint64_t remaining = member.compressed_size;
  if (remaining == 0) {
    detail(ctx, kDetailTooSmall);
    return false;
  }
  for (;;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, kInputChunk));
    // A short read is not an error by itself: inflate tells whether the data is complete.
    const size_t got = std::fread(input.get(), 1, want, file);
    remaining -= got;
    stream.next_in = input.get();
    // Behind the last chunk inflate is given one byte more, which old inflate versions ask
    // for before they report the stream's end; the spare byte keeps it inside the buffer.
    stream.avail_in = static_cast<uInt>(got + (remaining == 0 ? 1 : 0));
    const int result = inflate(&stream, Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      const uint64_t produced = stream.total_out;
      guard.s = nullptr;
      const int end = inflateEnd(&stream);
      if (end != Z_OK) {
        detail(ctx, kDetailEnd, end);
        return false;
      }
      if (produced != member.uncompressed_size || remaining > 0) {
        detail(ctx, kDetailMismatch, static_cast<long long>(remaining));
        return false;
      }
      return true;
    }
    if (result != Z_OK) {
      detail(ctx, kDetailInflate, result);
      return false;
    }
    if (remaining == 0) {
      detail(ctx, kDetailTooSmall);
      return false;
    }
  }
}

}  // namespace

int zip_read_member(RunContext& ctx, ZipArchive& archive, const ZipMember& member, uint8_t* dest,
                    uint64_t dest_size) {
  if (member.method == kMethodStored) {
    if (member.compressed_size != member.uncompressed_size) {
      report_zip_error(ctx, kStepStoredSizes, kZipCorruptSentence, archive.path);
      return kZipCorrupt;
    }
    // A member larger than the destination is never read into it.
    if (member.compressed_size > dest_size) {
      report_zip_error(ctx, kStepReadStored, kZipCorruptSentence, archive.path);
      return kZipReadError;
    }
    const int sought = seek_to_member_data(ctx, archive, member);
    if (sought != kZipOk) return sought;
    // A stored member of size 0 gives no block at all, and counts as unreadable.
    const size_t size = member.compressed_size;
    if (size == 0 || std::fread(dest, 1, size, archive.file) != size) {
      report_zip_error(ctx, kStepReadStored, kZipCorruptSentence, archive.path);
      return kZipReadError;
    }
    return kZipOk;
  }
  if (member.method == kMethodDeflated) {
    if (member.version_needed > kMaxVersionNeeded) {
      report_zip_error(ctx, kStepVersion, kZipUnsupportedSentence, archive.path);
      return kZipUnsupported;
    }
    if (member.system_needed != 0) {
      report_zip_error(ctx, kStepSystem, kZipUnsupportedSentence, archive.path);
      return kZipUnsupported;
    }
    if (member.disk_start != archive.this_disk) {
      report_zip_error(ctx, kStepSpanDisks, kZipUnsupportedSentence, archive.path);
      return kZipUnsupported;
    }
    const int sought = seek_to_member_data(ctx, archive, member);
    if (sought != kZipOk) return sought;
    if (!inflate_member(ctx, archive.file, member, dest, dest_size)) {
      report_zip_error(ctx, kStepInflate, kZipCorruptSentence, archive.path);
      return kZipCorrupt;
    }
    return kZipOk;
  }
  report_zip_error(ctx, kStepMethod, kZipUnsupportedSentence, archive.path);
  return kZipUnsupported;
}

}  // namespace pelmora
