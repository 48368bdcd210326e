/*
 * Writes ZIP archives in the TorrentZip form, where order, timestamps, flags and compression
 * settings are fixed so that they do not vary with the source files' own dates or order.
 * tzip_write checks and sorts the names, then deflates each member through one shared zlib stream.
 * The data goes out first and the local header is filled in before it afterwards, so a sink must
 * accept writes at any offset. The central directory follows, and its CRC-32 ends up in the
 * archive comment. tzip_write_file runs all this on a new file and removes it on failure.
 */
#include "tzip/tzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace pelmora {

namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kLocator64Signature = 0x07064b50;
constexpr uint16_t kVersionNeeded = 20;
constexpr uint16_t kVersionNeeded64 = 45;
constexpr uint16_t kFlags = 2;  // maximum compression
constexpr uint16_t kDeflated = 8;
constexpr uint16_t kDosTime = 0xBC00;  // 23:32:00
constexpr uint16_t kDosDate = 0x2198;  // 1996-12-24
// In a 32-bit field this value means that the real one stands in a ZIP64 record. The tests
// therefore use >=, so a size of exactly 0xFFFFFFFF goes to ZIP64 too. kMax16 plays the same part
// for the member count.
constexpr uint64_t kMax32 = 0xFFFFFFFFu;
constexpr uint64_t kMax16 = 0xFFFFu;
constexpr const char kCommentPrefix[] = "TORRENTZIPPED-";
constexpr size_t kBlock = 64 * 1024;

/// Little-endian record bytes, appended.
struct Record {
  std::vector<uint8_t> bytes;
  // The writers take 64-bit values and keep only the low bytes, without a check: u16(0x1234)
  // appends 34 12. Callers must put in kMax16 or kMax32 before a value outgrows its field.
  void u16(uint64_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  void u32(uint64_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void text(const std::string& s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
};

// Folds ASCII letters only, whatever the locale, so the sort order is the same on each system.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// TorrentZip's order: names compared in lower case, byte by byte as unsigned; names equal in
/// lower case in the order of their own bytes.
bool before(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Compared as unsigned, so bytes from 0x80 up sort after ASCII even where char is signed.
    const auto x = static_cast<unsigned char>(lower(a[i]));
    const auto y = static_cast<unsigned char>(lower(b[i]));
    if (x != y) return x < y;
  }
  // Here one folded name is a prefix of the other, and the shorter goes first: "a" before "AB".
  if (a.size() != b.size()) return a.size() < b.size();
  // Breaks ties by raw bytes, "A.bin" before "a.bin". Only identical names are then equivalent,
  // and the duplicate check in tzip_write relies on those ending up side by side.
  return a < b;
}

// The length limit is that of the 16-bit name field. Absolute names and ".." components are
// refused since they could lead an extraction out of its directory.
bool acceptable_name(const std::string& name) {
  if (name.empty() || name.size() > kMax16 || name[0] == '/') return false;
  if (name.find('\0') != std::string::npos) return false;
  size_t start = 0;
  // Each component is compared whole: "a/../b" is refused, "a..b" passes. The bound is inclusive,
  // so a name ending in '/' gets one last empty piece before `start` passes the end.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

/// The most raw deflate at these settings (window 15, memory level 8) can make of `n` bytes:
/// zlib's own tight bound for them, computed in 64 bits (deflateBound's uLong is 32 bits on
/// Windows), with room to spare.
uint64_t deflate_bound(uint64_t n) {
  // For 65536 bytes this gives 65536 + 16 + 4 + 0 + 64 = 65620. It must not come out too low, or
  // tzip_write would skip its counting pass for a member that needs ZIP64.
  return n + (n >> 12) + (n >> 14) + (n >> 25) + 64;
}

/// One z_stream for the whole archive, reset between members.
class Deflater {
 public:
  // The negative window size asks for raw deflate without zlib's header and trailer, as ZIP stores
  // it. Level, window and memory level all shape the compressed bytes, so changing one changes the
  // archives.
  Deflater() { ok_ = deflateInit2(&stream_, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Deflater() {
    if (ok_) deflateEnd(&stream_);
  }
  // zlib's internal state is owned by this stream and points back to it, so a copy would be
  // unusable and would free the state twice.
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }

 private:
  // Zeroed before deflateInit2 runs, which makes zlib use its default allocators.
  z_stream stream_{};
  bool ok_ = false;
};

/// Reads a member's bytes block by block, deflates them and hands the deflated bytes to
/// `emit` (false from it stops the pass). Fills the CRC-32 and the compressed size. Returns
/// false with `error` filled.
template <typename Emit>
bool deflate_member(const TzipMember& member, Deflater& deflater, std::vector<uint8_t>& in,
                    std::vector<uint8_t>& out, uint32_t& crc, uint64_t& compressed, Emit emit,
                    TzipError& error) {
  z_stream& z = deflater.stream();
  // The reset keeps the settings but drops the history, so a member's compressed bytes do not
  // depend on those before it.
  if (deflateReset(&z) != Z_OK) {
    error = {TzipErrorKind::kNoMemory, member.name, 0};
    return false;
  }
  const uint64_t size = member.source->size();
  uLong running = crc32(0, nullptr, 0);
  compressed = 0;
  uint64_t offset = 0;
  for (;;) {
    const uint64_t want = std::min<uint64_t>(kBlock, size - offset);
    // An empty source gives want == 0 and still makes one pass with Z_FINISH, which emits
    // deflate's two-byte empty stream. A source of exactly 65536 bytes finishes in its first pass.
    const bool last = want == 0 || offset + want == size;
    if (want > 0) {
      const int64_t got = member.source->read_at(offset, in.data(), want);
      if (got < 0) {
        error = {TzipErrorKind::kReadFailed, member.name, 0};
        return false;
      }
      // A short count means the source ended before the size it gave.
      if (static_cast<uint64_t>(got) != want) {
        error = {TzipErrorKind::kSourceChanged, member.name, 0};
        return false;
      }
      running = crc32(running, in.data(), static_cast<uInt>(want));
      offset += want;
    }
    if (last) {
      // Nothing may follow the size the source gave: a file that grew is not cut silently.
      uint8_t probe = 0;
      const int64_t more = member.source->read_at(size, &probe, 1);
      if (more < 0) {
        error = {TzipErrorKind::kReadFailed, member.name, 0};
        return false;
      }
      if (more != 0) {
        error = {TzipErrorKind::kSourceChanged, member.name, 0};
        return false;
      }
    }
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(want);
    const int flush = last ? Z_FINISH : Z_NO_FLUSH;
    int status = Z_OK;
    // A full output buffer may hide more pending output, so deflate is called again until room is
    // left over. The last block also has to reach Z_STREAM_END. A repeat call with nothing left to
    // do may return Z_BUF_ERROR, which is harmless: it makes no bytes and ends the loop.
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      status = deflate(&z, flush);
      if (status == Z_STREAM_ERROR) {
        error = {TzipErrorKind::kNoMemory, member.name, 0};
        return false;
      }
      const uint64_t made = out.size() - z.avail_out;
      // `error` is not set here, so an `emit` that returns false must have filled it, as `put` in
      // tzip_write does.
      if (made > 0 && !emit(out.data(), made)) return false;
      compressed += made;
    } while (z.avail_out == 0 || (last && status != Z_STREAM_END));
    if (last) break;
  }
  crc = static_cast<uint32_t>(running);
  return true;
}

}  // namespace

int64_t TzipMemorySource::read_at(uint64_t offset, uint8_t* out, uint64_t n) {
  // Reading at or past the end gives 0, the answer deflate_member expects from its probe behind
  // the last byte. It also keeps size_ - offset below from wrapping.
  if (offset >= size_) return 0;
  const uint64_t count = std::min(n, size_ - offset);
  std::memcpy(out, data_ + offset, static_cast<size_t>(count));
  return static_cast<int64_t>(count);
}

bool TzipMemorySink::write_at(uint64_t offset, const uint8_t* data, uint64_t n, int& error) {
  // Written as a subtraction so that offset + n cannot overflow before it is checked. The error is
  // 0 because no system call is behind this refusal.
  if (offset > bytes.max_size() || n > bytes.max_size() - offset) {
    error = 0;
    return false;
  }
  // A write past the end fills the gap with zeros. tzip_write depends on this: it writes a
  // member's data before the header in front of it.
  if (bytes.size() < offset + n) bytes.resize(static_cast<size_t>(offset + n));
  if (n > 0) std::memcpy(bytes.data() + offset, data, static_cast<size_t>(n));
  return true;
}

const char* tzip_error_text(TzipErrorKind kind) {
  switch (kind) {
    case TzipErrorKind::kNone:
      return "no error";
    case TzipErrorKind::kBadName:
      return "the member name cannot be stored safely";
    case TzipErrorKind::kDuplicateName:
      return "two members have the same name";
    case TzipErrorKind::kReadFailed:
      return "the member could not be read";
    case TzipErrorKind::kSourceChanged:
      return "the member changed while it was read";
    case TzipErrorKind::kWriteFailed:
      return "the archive could not be written";
    case TzipErrorKind::kNoMemory:
      return "not enough memory to compress";
  }
  return "unknown error";
}

// On failure the sink may already hold part of an archive and `written` some members, and neither
// is rolled back here. tzip_write_file does that for files.
bool tzip_write(const std::vector<TzipMember>& members, TzipSink& sink, TzipWritten& written,
                TzipError& error) {
  error = {};
  written = {};
  std::vector<const TzipMember*> order;
  order.reserve(members.size());
  for (const TzipMember& m : members) {
    if (!acceptable_name(m.name) || m.source == nullptr) {
      error = {TzipErrorKind::kBadName, m.name, 0};
      return false;
    }
    order.push_back(&m);
  }
  std::sort(order.begin(), order.end(),
            [](const TzipMember* a, const TzipMember* b) { return before(a->name, b->name); });
  // After the sort identical names are neighbours, so one pass finds them. Names that differ only
  // in case are not duplicates.
  for (size_t i = 1; i < order.size(); ++i) {
    if (order[i - 1]->name == order[i]->name) {
      error = {TzipErrorKind::kDuplicateName, order[i]->name, 0};
      return false;
    }
  }

  Deflater deflater;
  if (!deflater.ok()) {
    error = {TzipErrorKind::kNoMemory, "", 0};
    return false;
  }
  std::vector<uint8_t> in(kBlock);
  std::vector<uint8_t> out(kBlock);
  uint64_t at = 0;
  auto put = [&](uint64_t offset, const uint8_t* data, uint64_t n, const std::string& name) {
    int system = 0;
    if (sink.write_at(offset, data, n, system)) return true;
    error = {TzipErrorKind::kWriteFailed, name, system};
    return false;
  };

  written.members.reserve(order.size());
  for (const TzipMember* m : order) {
    TzipWrittenMember w;
    w.name = m->name;
    w.size = m->source->size();
    w.header_offset = at;
    // Whether the local header needs ZIP64 sizes must be known before the data. Only a member
    // just below 4 GiB leaves it open (its deflated form may pass 4 GiB): that one is deflated
    // once without output to count.
    bool local64 = w.size >= kMax32;
    // A member of 4,000,000,000 bytes has a bound of about 4,001,220,885, below the limit, and is
    // deflated once. At 4,294,000,000 the bound passes 4,294,967,295, so the compressed size has
    // to be counted first.
    if (!local64 && deflate_bound(w.size) >= kMax32) {
      uint32_t crc = 0;
      uint64_t counted = 0;
      auto discard = [](const uint8_t*, uint64_t) { return true; };
      if (!deflate_member(*m, deflater, in, out, crc, counted, discard, error)) return false;
      local64 = counted >= kMax32;
    }
    // Leaves room for the header written after the data: 30 fixed bytes, the name and, for ZIP64,
    // 20 more (a 4-byte field header and two 8-byte sizes). A 5-byte name gives 35 or 55. The
    // record built below must come to exactly this length or it would overlap the data.
    const uint64_t header_size = 30 + m->name.size() + (local64 ? 20 : 0);
    uint64_t data_at = at + header_size;
    auto emit = [&](const uint8_t* data, uint64_t n) {
      if (!put(data_at, data, n, m->name)) return false;
      data_at += n;
      return true;
    };
    if (!deflate_member(*m, deflater, in, out, w.crc32, w.compressed_size, emit, error)) {
      return false;
    }
    if (!local64 && w.compressed_size >= kMax32) {
      // The counting pass said otherwise: the source gave other bytes the second time.
      error = {TzipErrorKind::kSourceChanged, m->name, 0};
      return false;
    }
    Record local;
    local.u32(kLocalSignature);
    local.u16(local64 ? kVersionNeeded64 : kVersionNeeded);
    local.u16(kFlags);
    local.u16(kDeflated);
    local.u16(kDosTime);
    local.u16(kDosDate);
    local.u32(w.crc32);
    local.u32(local64 ? kMax32 : w.compressed_size);
    local.u32(local64 ? kMax32 : w.size);
    local.u16(m->name.size());
    local.u16(local64 ? 20 : 0);
    local.text(m->name);
    if (local64) {
      // The ZIP64 extra field, id 1 with 16 bytes of content. The uncompressed size goes first,
      // then the compressed one, and both are present even if only one is too large.
      local.u16(1);
      local.u16(16);
      local.u64(w.size);
      local.u64(w.compressed_size);
    }
    if (!put(at, local.bytes.data(), local.bytes.size(), m->name)) return false;
    // The next local header starts right behind this member's data, without a gap.
    at = data_at;
    written.members.push_back(std::move(w));
  }

  // The central directory, entry by entry, its CRC-32 running along.
  const uint64_t directory_at = at;
  uLong directory_crc = crc32(0, nullptr, 0);
  for (const TzipWrittenMember& w : written.members) {
    const bool big_size = w.size >= kMax32;
    const bool big_compressed = w.compressed_size >= kMax32;
    const bool big_offset = w.header_offset >= kMax32;
    // Unlike the local header, the directory entry carries only the values that do not fit. A 5
    // GiB member packed to 1 GiB at offset 0 has 8 bytes here, 12 with the field's own header.
    const uint64_t extra = (big_size ? 8 : 0) + (big_compressed ? 8 : 0) + (big_offset ? 8 : 0);
    Record central;
    central.u32(kCentralSignature);
    central.u16(0);  // made by: MS-DOS, version 0
    central.u16(extra > 0 || big_size || big_compressed ? kVersionNeeded64 : kVersionNeeded);
    central.u16(kFlags);
    central.u16(kDeflated);
    central.u16(kDosTime);
    central.u16(kDosDate);
    central.u32(w.crc32);
    central.u32(big_compressed ? kMax32 : w.compressed_size);
    central.u32(big_size ? kMax32 : w.size);
    central.u16(w.name.size());
    central.u16(extra > 0 ? extra + 4 : 0);
    central.u16(0);  // comment
    central.u16(0);  // disk
    central.u16(0);  // internal attributes
    central.u32(0);  // external attributes
    central.u32(big_offset ? kMax32 : w.header_offset);
    central.text(w.name);
    if (extra > 0) {
      central.u16(1);
      central.u16(extra);
      // The order is fixed: size, compressed size, offset. A reader tells which are present by the
      // kMax32 markers in the fields above.
      if (big_size) central.u64(w.size);
      if (big_compressed) central.u64(w.compressed_size);
      if (big_offset) central.u64(w.header_offset);
    }
    directory_crc =
        crc32(directory_crc, central.bytes.data(), static_cast<uInt>(central.bytes.size()));
    if (!put(at, central.bytes.data(), central.bytes.size(), "")) return false;
    at += central.bytes.size();
  }
  const uint64_t directory_size = at - directory_at;
  const uint64_t count = written.members.size();
  written.directory_crc32 = static_cast<uint32_t>(directory_crc);

  Record end;
  const bool end64 = count >= kMax16 || directory_size >= kMax32 || directory_at >= kMax32;
  if (end64) {
    // Remembered because the locator that follows must point to the start of this record.
    const uint64_t end64_at = at;
    end.u32(kEnd64Signature);
    // Two 2-byte, two 4-byte and four 8-byte fields follow, 44 bytes in all. The signature and
    // this field itself are not counted.
    end.u64(44);  // the record's size after this field
    end.u16(0);   // made by
    end.u16(kVersionNeeded64);
    end.u32(0);  // this disk
    end.u32(0);  // the directory's disk
    end.u64(count);
    end.u64(count);
    end.u64(directory_size);
    end.u64(directory_at);
    end.u32(kLocator64Signature);
    end.u32(0);  // the ZIP64 record's disk
    end.u64(end64_at);
    end.u32(1);  // disks
  }
  // With ZIP64 records every count and size of the end record points to them.
  end.u32(kEndSignature);
  end.u16(0);
  end.u16(0);
  end.u16(end64 ? kMax16 : count);
  end.u16(end64 ? kMax16 : count);
  end.u32(end64 ? kMax32 : directory_size);
  end.u32(end64 ? kMax32 : directory_at);
  static const char kHex[] = "0123456789ABCDEF";
  std::string comment = kCommentPrefix;
  // Takes the highest four bits first and keeps leading zeros, so 0x00AB12CD becomes "00AB12CD"
  // and the comment is 14 + 8 = 22 bytes long whatever the CRC.
  for (int shift = 28; shift >= 0; shift -= 4)
    comment += kHex[(written.directory_crc32 >> shift) & 0xF];
  end.u16(comment.size());
  end.text(comment);
  if (!put(at, end.bytes.data(), end.bytes.size(), "")) return false;
  at += end.bytes.size();
  written.size = at;
  return true;
}

namespace {

// Only refers to the handle. Its owner must keep it open while the sink is in use and close it
// afterwards.
class FileSink final : public TzipSink {
 public:
  explicit FileSink(platform::WriteHandle& file) : file_(file) {}
  bool write_at(uint64_t offset, const uint8_t* data, uint64_t n, int& error) override {
    return file_.write_at(offset, data, n, error);
  }

 private:
  platform::WriteHandle& file_;
};

}  // namespace

bool tzip_write_file(const std::string& path, const std::vector<TzipMember>& members,
                     TzipWritten& written, TzipError& error) {
  error = {};
  written = {};
  // Names first: a refused name creates nothing.
  for (const TzipMember& m : members) {
    if (!acceptable_name(m.name) || m.source == nullptr) {
      error = {TzipErrorKind::kBadName, m.name, 0};
      return false;
    }
  }
  platform::WriteHandle file;
  int system = 0;
  // Returns without removing anything, so the clean-up below only touches a file that this call
  // created.
  if (!file.create(path, system)) {
    error = {TzipErrorKind::kWriteFailed, "", system};
    return false;
  }
  FileSink sink(file);
  // Duplicate names are found only in here, after the file exists, and are cleaned up like any
  // other failure.
  bool ok = tzip_write(members, sink, written, error);
  // A flush that fails counts as a failed write, so success means the system accepted the whole
  // archive.
  if (ok && !file.flush(system)) {
    error = {TzipErrorKind::kWriteFailed, "", system};
    ok = false;
  }
  // Closed before the removal below and before the caller reads or renames the file.
  file.close();
  if (!ok) {
    platform::remove_file(path);
    written = {};
  }
  return ok;
}

}  // namespace pelmora
