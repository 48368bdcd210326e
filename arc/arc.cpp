/*
 * Turns libarchive's streaming reader into a member-by-member interface over a positioned byte
 * source. open() registers three callbacks and hands them the State, whose position is the cursor
 * that reading, seeking and skipping share. next() must come before read(), and checksum() drains
 * the current member through read(). A libarchive failure is sorted into an error kind and stored
 * in the State, so later next() and read() calls return that same error without entering the
 * reader again.
 */
#include "arc/arc.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace pelmora {

namespace {

/// The input is handed to libarchive in blocks of this size.
constexpr size_t kBlock = 64 * 1024;
/// The most one libarchive data read is asked for.
constexpr uint64_t kMaxRead = uint64_t{1} << 30;

// Only the text is lowered, so the word must be given in lower case. The change is limited to
// ASCII letters and does not depend on the locale: "Unsupported" becomes "unsupported".
bool mentions(const std::string& text, const char* word) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower.find(word) != std::string::npos;
}

}  // namespace

// libarchive keeps this object's address as its callback data, so it must stay at one place for as
// long as the reader lives.
struct ArcArchive::State {
  std::unique_ptr<ArcInput> input;
  struct archive* reader = nullptr;
  uint64_t position = 0;
  std::vector<uint8_t> block;  ///< the input block libarchive reads from
  bool input_failed = false;   ///< the input refused a read: a file-system error
  bool broken = false;         ///< libarchive stopped; every later call gives `failure`
  ArcError failure;
  bool has_member = false;
  ArcMember member;

  // This body runs before the members are destroyed, so the input and the block still exist while
  // libarchive closes down.
  ~State() {
    if (reader != nullptr) archive_read_free(reader);
  }

  /// The error behind libarchive's last failure.
  ArcError error_now(bool opening) {
    ArcError e;
    const char* text = archive_error_string(reader);
    // Copied because the text belongs to the reader, which open() frees right after a failure.
    e.detail = text != nullptr ? text : "";
    const int number = archive_errno(reader);
    // Tested first: read_block reports a failed read as EIO with a text of its own, which the
    // tests below would take for damage.
    if (input_failed) {
      e.kind = ArcErrorKind::kFilesystem;
    } else if (number == ENOMEM) {
      e.kind = ArcErrorKind::kNoMemory;
    } else if ((!opening && archive_read_has_encrypted_entries(reader) > 0) ||
               mentions(e.detail, "encrypt") || mentions(e.detail, "passphrase") ||
               mentions(e.detail, "password")) {
      // (libarchive's count of encrypted entries may not be asked before a format is open:
      // it follows a format that is not there.)
      e.kind = ArcErrorKind::kEncrypted;
    } else if (opening && mentions(e.detail, "unrecognized archive format")) {
      e.kind = ArcErrorKind::kUnsupported;
    } else if (mentions(e.detail, "unsupported") || mentions(e.detail, "not supported")) {
      e.kind = ArcErrorKind::kUnsupported;
    } else {
      e.kind = ArcErrorKind::kCorrupt;
    }
    return e;
  }

  /// Records a failure that ends the archive.
  ArcError fail(bool opening) {
    failure = error_now(opening);
    broken = true;
    has_member = false;
    return failure;
  }
};

namespace {

la_ssize_t read_block(struct archive* a, void* data, const void** buffer) {
  auto* s = static_cast<ArcArchive::State*>(data);
  const uint64_t length = s->input->length();
  // A count of 0 tells libarchive that the input has ended.
  if (s->position >= length) {
    *buffer = s->block.data();
    return 0;
  }
  // With 100000 bytes and the position at 65536, this asks for the remaining 34464.
  const uint64_t want = std::min<uint64_t>(kBlock, length - s->position);
  const int64_t got = s->input->read_at(s->position, s->block.data(), want);
  if (got < 0) {
    s->input_failed = true;
    archive_set_error(a, EIO, "the archive could not be read");
    return ARCHIVE_FATAL;
  }
  // Advances by what arrived, not by what was asked, so a short read continues where it stopped.
  s->position += static_cast<uint64_t>(got);
  *buffer = s->block.data();
  return static_cast<la_ssize_t>(got);
}

la_int64_t seek_to(struct archive*, void* data, la_int64_t offset, int whence) {
  auto* s = static_cast<ArcArchive::State*>(data);
  const auto length = static_cast<int64_t>(s->input->length());
  // The base stays 0 for SEEK_SET. In an input of 1000 bytes, SEEK_END with -32 gives 968 and with
  // 0 gives 1000, the end itself; with 1 it is refused. The limit is tested by subtraction so that
  // a huge offset cannot overflow the sum.
  int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<int64_t>(s->position);
  if (whence == SEEK_END) base = length;
  // Offsets come from the archive's own records: anything outside the input is refused.
  if ((offset > 0 && base > length - offset) || base + offset < 0) return ARCHIVE_FATAL;
  s->position = static_cast<uint64_t>(base + offset);
  return static_cast<la_int64_t>(s->position);
}

// Moves the cursor without reading, and stops at the end: a request for 500 at 900 of 1000 returns
// 100.
la_int64_t skip_over(struct archive*, void* data, la_int64_t request) {
  auto* s = static_cast<ArcArchive::State*>(data);
  if (request <= 0) return 0;
  const uint64_t length = s->input->length();
  const uint64_t room = s->position < length ? length - s->position : 0;
  const uint64_t step = std::min(static_cast<uint64_t>(request), room);
  s->position += step;
  return static_cast<la_int64_t>(step);
}

}  // namespace

int64_t ArcMemoryInput::read_at(uint64_t offset, uint8_t* out, uint64_t n) {
  if (offset >= size_) return 0;
  // The test above keeps this subtraction from wrapping below zero.
  const uint64_t count = std::min(n, size_ - offset);
  std::memcpy(out, data_ + offset, static_cast<size_t>(count));
  return static_cast<int64_t>(count);
}

const char* arc_error_text(ArcErrorKind kind) {
  switch (kind) {
    case ArcErrorKind::kNone:
      return "no error";
    case ArcErrorKind::kFilesystem:
      return "the archive could not be read";
    case ArcErrorKind::kEncrypted:
      return "the archive is encrypted";
    case ArcErrorKind::kCorrupt:
      return "the archive is damaged";
    case ArcErrorKind::kUnsupported:
      return "the archive's format or method is not supported";
    case ArcErrorKind::kNoMemory:
      return "not enough memory to read the archive";
  }
  return "unknown error";
}

// Defined here because deleting the State needs its complete type, which the header only declares.
ArcArchive::~ArcArchive() = default;

std::unique_ptr<ArcArchive> ArcArchive::open(std::unique_ptr<ArcInput> input, ArcFormat format,
                                             ArcError& error) {
  error = {};
  // The constructor is private, so std::make_unique cannot call it.
  std::unique_ptr<ArcArchive> archive(new ArcArchive);
  archive->state_ = std::make_unique<State>();
  State& s = *archive->state_;
  s.input = std::move(input);
  // Must have its full size before archive_read_open1, which already reads through read_block.
  s.block.resize(kBlock);
  s.reader = archive_read_new();
  if (s.reader == nullptr) {
    error = {ArcErrorKind::kNoMemory, ""};
    return nullptr;
  }
  int r = ARCHIVE_OK;
  if (format == ArcFormat::k7z) {
    r = archive_read_support_format_7zip(s.reader);
  } else {
    r = archive_read_support_format_rar(s.reader);
    if (r == ARCHIVE_OK) r = archive_read_support_format_rar5(s.reader);
  }
  // Each step runs only if those before it succeeded, so the reader's error text is still that of
  // the step that failed.
  if (r == ARCHIVE_OK) r = archive_read_set_callback_data(s.reader, &s);
  if (r == ARCHIVE_OK) r = archive_read_set_read_callback(s.reader, read_block);
  if (r == ARCHIVE_OK) r = archive_read_set_seek_callback(s.reader, seek_to);
  if (r == ARCHIVE_OK) r = archive_read_set_skip_callback(s.reader, skip_over);
  if (r == ARCHIVE_OK) r = archive_read_open1(s.reader);
  if (r != ARCHIVE_OK) {
    error = s.fail(true);
    return nullptr;
  }
  return archive;
}

const ArcMember* ArcArchive::next(ArcError& error) {
  State& s = *state_;
  if (s.broken) {
    error = s.failure;
    return nullptr;
  }
  struct archive_entry* entry = nullptr;
  const int r = archive_read_next_header(s.reader, &entry);
  if (r == ARCHIVE_EOF) {
    // The end is not a failure: broken stays false, and a read() after it returns 0.
    s.has_member = false;
    return nullptr;
  }
  // A warning (a name that cannot be converted to the locale, say) still gives the member.
  if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
    error = s.fail(false);
    return nullptr;
  }
  ArcMember& m = s.member;
  const char* name = archive_entry_pathname_utf8(entry);
  if (name == nullptr) name = archive_entry_pathname(entry);
  m.name = name != nullptr ? name : "";
  // A negative size counts as unknown, since the cast to unsigned would make it enormous.
  m.size_known = archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) >= 0;
  m.size = m.size_known ? static_cast<uint64_t>(archive_entry_size(entry)) : 0;
  m.is_file = archive_entry_filetype(entry) == AE_IFREG;
  m.encrypted = archive_entry_is_data_encrypted(entry) != 0;
  s.has_member = true;
  return &m;
}

int64_t ArcArchive::read(uint8_t* out, uint64_t n, ArcError& error) {
  State& s = *state_;
  if (s.broken) {
    error = s.failure;
    return -1;
  }
  if (!s.has_member) return 0;
  // Refused without marking the archive broken, so the caller can still go on to the next member.
  if (s.member.encrypted) {
    error = {ArcErrorKind::kEncrypted, "the member is encrypted"};
    return -1;
  }
  // The cap keeps the count within a signed 32-bit result: a request for 3 GiB yields at most 1
  // GiB, and the caller must loop for the rest.
  const la_ssize_t r = archive_read_data(s.reader, out, static_cast<size_t>(std::min(n, kMaxRead)));
  if (r < 0) {
    error = s.fail(false);
    return -1;
  }
  return static_cast<int64_t>(r);
}

// A member of 150000 bytes arrives as 65536, 65536 and 18928, then 0 ends the loop. With no
// current member both results are 0. On failure crc32_out is left untouched, while size holds the
// bytes counted so far.
bool ArcArchive::checksum(uint32_t& crc32_out, uint64_t& size, ArcError& error) {
  std::vector<uint8_t> buffer(kBlock);
  uLong crc = crc32(0, nullptr, 0);
  size = 0;
  for (;;) {
    const int64_t got = read(buffer.data(), buffer.size(), error);
    if (got < 0) return false;
    if (got == 0) break;
    crc = crc32(crc, buffer.data(), static_cast<uInt>(got));
    size += static_cast<uint64_t>(got);
  }
  crc32_out = static_cast<uint32_t>(crc);
  return true;
}

}  // namespace pelmora
