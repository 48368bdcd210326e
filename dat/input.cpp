// The window over a DAT's bytes with its line count, the number parsing the readers share,
// and the choice of reader by content.
#include <algorithm>
#include <bit>
#include <cstring>

#include "dat/reader.h"
#include "text/text.h"

namespace pelmora::dat {
namespace {

// Bytes equal to `c` in `n` bytes at `p`, eight at a time: a byte of `w ^ pattern` is zero
// exactly where `w` holds `c`.
uint64_t count_byte(const uint8_t* p, size_t n, uint8_t c) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const uint64_t pattern = 0x0101010101010101ull * c;
  uint64_t total = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    const uint64_t x = w ^ pattern;
    // Adding 0x7F to a byte's low seven bits carries into its high bit exactly when one of them is
    // set: 0x01 gives 0x80, 0x00 gives 0x7F. No sum exceeds 0xFE, so nothing spills into the next
    // byte; the OR with `x` covers a byte of 0x80.
    const uint64_t nonzero = ((x & kLow7) + kLow7) | x;
    total += static_cast<uint64_t>(std::popcount(~nonzero & kHigh));
  }
  for (; i < n; ++i) total += p[i] == c;
  return total;
}

bool is_alnum(uint8_t c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

}  // namespace

Input::Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

// A read size of 0 becomes 1: more() on an empty window would otherwise ask for no bytes and
// return false without setting eof_.
Input::Input(std::FILE* file, size_t read_size)
    : file_(file), read_size_(read_size == 0 ? 1 : read_size), eof_(false) {}

bool Input::more(size_t keep, size_t& shift) {
  shift = 0;
  if (eof_ || file_ == nullptr) return false;
  // `keep` must be at most size_. The dropped bytes are counted before they are overwritten, and
  // prev_cr_ remembers a CR at the cut so that a CRLF split there counts once.
  lines_ += count_line_ends(data_, keep, prev_cr_);
  base_ += keep;
  const size_t kept = size_ - keep;
  const size_t want = std::max(read_size_, kept);
  // A buffer over four times the need is replaced too, so that one long token does not hold its
  // memory for good. The kept bytes are copied while data_ still points into the old buffer.
  if (buffer_.size() < kept + want || buffer_.size() > 4 * (kept + want)) {
    std::vector<uint8_t> grown(kept + want);
    if (kept > 0) std::memcpy(grown.data(), data_ + keep, kept);
    buffer_.swap(grown);
  } else if (kept > 0 && keep > 0) {
    std::memmove(buffer_.data(), buffer_.data() + keep, kept);
  }
  shift = keep;
  data_ = buffer_.data();
  const size_t got = std::fread(buffer_.data() + kept, 1, want, file_);
  size_ = kept + got;
  // The end and an error both set eof_, so the next call returns false at once even if this one
  // brought bytes and returned true.
  if (got < want) {
    eof_ = true;
    if (std::ferror(file_)) read_failed_ = true;
  }
  return got > 0;
}

uint64_t Input::line_at(size_t i) const {
  bool prev_cr = prev_cr_;
  return 1 + lines_ + count_line_ends(data_, std::min(i, size_), prev_cr);
}

uint64_t count_line_ends(const uint8_t* p, size_t n, bool& prev_cr) {
  if (n == 0) return 0;
  uint64_t count = count_byte(p, n, '\n');
  // A CR ends a line of its own, and the LF right behind one ends no other.
  if (prev_cr && p[0] == '\n') --count;
  const uint8_t* end = p + n;
  for (const uint8_t* q = p; (q = static_cast<const uint8_t*>(std::memchr(q, '\r', end - q)));) {
    ++count;
    // The LF of a CRLF is already in count_byte's total: "a\r\nb\r" gives 1 for the LF, 1 - 1 for
    // the first CR and 1 for the last, 2 in all.
    if (q + 1 < end && q[1] == '\n') --count;
    ++q;
  }
  prev_cr = end[-1] == '\r';
  return count;
}

bool fail_at(const Input& in, size_t i, std::string what, DatError& err) {
  err.offset = in.base() + i;
  err.line = in.line_at(i);
  err.what = std::move(what);
  return false;
}

bool parse_size(std::string_view s, uint64_t& v) {
  v = 0;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    for (const char ch : s) {
      const int digit = text::hex_digit_value(ch);
      if (digit < 0 || v > (UINT64_MAX >> 4)) return false;
      v = v << 4 | static_cast<uint64_t>(digit);
    }
    return true;
  }
  if (s.empty()) return false;
  for (const char ch : s) {
    if (ch < '0' || ch > '9') return false;
    const uint64_t d = static_cast<uint64_t>(ch - '0');
    // Tested before multiplying, so v cannot wrap: at v = 1844674407370955161 a digit 5 still fits
    // (2^64 - 1), while 6 lowers the limit to 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  return true;
}

bool parse_hex_bytes(std::string_view s, uint8_t* out, size_t n) {
  if (s.size() != 2 * n) return false;
  for (size_t i = 0; i < n; ++i) {
    const int hi = text::hex_digit_value(s[2 * i]);
    const int lo = text::hex_digit_value(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

// "Game.bin" gives "Game", but "Game v1.0" stays whole because "0" has no letter, and ".bin" stays
// because nothing would be left.
std::string_view strip_rom_extension(std::string_view rom) {
  const size_t dot = rom.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return rom;
  const std::string_view ext = rom.substr(dot + 1);
  if (ext.empty() || ext.size() > 4) return rom;
  bool letter = false;
  for (const char ch : ext) {
    const auto c = static_cast<uint8_t>(ch);
    if (!is_alnum(c)) return rom;
    if (c > '9') letter = true;
  }
  return letter ? rom.substr(0, dot) : rom;
}

// The reference holds until the next add(), which may move the vector. The md5 and sha1 bytes of a
// reused slot stay as they were; emit() reads them only behind their flags.
GameRoms::Rom& GameRoms::add() {
  if (count_ == roms_.size()) roms_.emplace_back();
  Rom& r = roms_[count_++];
  r.name.clear();
  r.size = 0;
  r.crc = 0;
  r.has_size = r.has_crc = r.nodump = r.has_md5 = r.has_sha1 = false;
  return r;
}

void GameRoms::emit(std::string_view game, std::string_view description, std::string_view cloneof,
                    RecordSink& sink, uint64_t& skipped) const {
  for (size_t i = 0; i < count_; ++i) {
    const Rom& r = roms_[i];
    if (!r.has_crc || !r.has_size || r.size == 0 || r.nodump) {
      ++skipped;
      continue;
    }
    RecordView v;
    v.name = strip_rom_extension(r.name);
    v.game = game;
    v.description = description;
    v.cloneof = cloneof;
    v.rom = r.name;
    v.crc = r.crc;
    v.size = r.size;
    v.md5 = r.has_md5 ? r.md5 : nullptr;
    v.sha1 = r.has_sha1 ? r.sha1 : nullptr;
    sink.record(v);
  }
}

bool read_dat(Input& in, RecordSink& sink, DatHeader& header, DatError& err) {
  // Everything from the first byte stays in the window until the reader starts, so that the
  // XML reader sees the file's start (where the XML declaration must stand).
  size_t pos = 0;
  size_t shift = 0;
  while (in.size() < 3 && in.more(0, shift)) {
  }
  if (in.read_failed()) return fail_at(in, in.size(), kErrRead, err);
  const uint8_t* d = in.data();
  if (in.size() >= 2 && ((d[0] == 0xFE && d[1] == 0xFF) || (d[0] == 0xFF && d[1] == 0xFE))) {
    return fail_at(in, 0, kErrEncoding, err);
  }
  if (in.size() >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) pos = 3;
  // The XML reader starts here, before any blanks; the ClrMamePro reader starts at `pos`, behind
  // them.
  const size_t start = pos;
  for (;;) {
    d = in.data();
    // Blanks before the first kSniff bytes' end only: a file of blanks is no DAT.
    const size_t stop = static_cast<size_t>(std::min<uint64_t>(in.size(), kSniff));
    while (pos < stop && (d[pos] == ' ' || d[pos] == '\t' || d[pos] == '\n' || d[pos] == '\r')) {
      ++pos;
    }
    if (pos == kSniff) return fail_at(in, pos, kErrNotDat, err);
    // Keeping from index 0 makes the shift 0, so `pos` and `start` stay valid, but the buffer may
    // be replaced, hence `d` is fetched again on each round.
    if (pos < in.size() || !in.more(0, shift)) break;
  }
  if (in.read_failed()) return fail_at(in, in.size(), kErrRead, err);
  if (pos == in.size()) return fail_at(in, pos, kErrNotDat, err);
  if (in.data()[pos] == '<') return read_xml(in, start, sink, header, err);
  return read_clrmamepro(in, pos, sink, header, err);
}

}  // namespace pelmora::dat
