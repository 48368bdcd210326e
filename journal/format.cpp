// The journal's line format (journal/format.h): the quoted field both ways, times, ids, the
// record words and the paths a record may name, and the packed lists the reader keeps its
// records in (PackedStrings, RecordList).
#include "journal/format.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "journal/journal.h"
#include "text/text.h"

namespace pelmora {
namespace journal_format {
namespace {

bool leap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int64_t days_in_month(int64_t y, int64_t m) {
  static constexpr int8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Whether a decoded character is shown escaped though it is valid UTF-8: the C1 controls and
// the characters that break or reorder a line in an editor.
bool escaped_character(uint32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0x200E || cp == 0x200F ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// Length of the valid UTF-8 sequence of two to four bytes at s[i] that stays unescaped, or 0
// when the bytes there are not one (text/text.h: no overlong form, no surrogate, nothing above
// U+10FFFF).
size_t kept_sequence(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const text::Utf8Step step = text::utf8_step(p, s.size() - i);
  if (!step.valid || step.length < 2) return 0;
  static constexpr uint8_t kLeadBits[5] = {0, 0, 0x1F, 0x0F, 0x07};
  uint32_t cp = p[0] & kLeadBits[step.length];
  for (size_t k = 1; k < step.length; ++k) cp = cp << 6 | (p[k] & 0x3Fu);
  return escaped_character(cp) ? 0 : step.length;
}

void append_hex_escape(std::string& out, uint8_t b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

bool id_byte(uint8_t b) {
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '.' ||
         b == '_' || b == '-';
}

// The kinds of record line by their word.
constexpr std::pair<std::string_view, RecordKind> kRecordWords[] = {
    {"mkdir", RecordKind::kMkdir},       {"move", RecordKind::kMove},
    {"rmdir", RecordKind::kRmdir},       {"gather", RecordKind::kGather},
    {"ungather", RecordKind::kUngather}, {"zip", RecordKind::kZip},
    {"unzip", RecordKind::kUnzip}};

}  // namespace

// ---- The quoted field ----

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size(); ++i) {
    // Bytes that stand for themselves, in one piece.
    size_t plain = i;
    while (plain < s.size()) {
      const auto c = static_cast<uint8_t>(s[plain]);
      if (c < 0x20 || c >= 0x7F || c == '\\' || c == '"') break;
      ++plain;
    }
    if (plain != i) {
      out.append(s.data() + i, plain - i);
      i = plain;
      if (i == s.size()) break;
    }
    const auto b = static_cast<uint8_t>(s[i]);
    if (b == '\\' || b == '"') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b == '\t') {
      out += "\\t";
    } else if (b < 0x20 || b == 0x7F) {
      append_hex_escape(out, b);
    } else if (b < 0x80) {
      out += static_cast<char>(b);
    } else if (const size_t n = kept_sequence(s, i); n != 0) {
      out.append(s.substr(i, n));
      i += n - 1;
    } else {
      append_hex_escape(out, b);
    }
  }
  out += '"';
}

const char* read_quoted(LineCursor& c, std::string& out) {
  out.clear();
  if (!c.take('"')) return kJournalBadFields;
  for (;;) {
    // Plain bytes in one piece: everything but controls, DEL, quote and backslash.
    const uint64_t from = c.pos;
    while (!c.at_end()) {
      const uint8_t b = c.data[c.pos];
      if (b < 0x20 || b == 0x7F || b == '"' || b == '\\') break;
      ++c.pos;
    }
    out.append(reinterpret_cast<const char*>(c.data + from), static_cast<size_t>(c.pos - from));
    const int b = c.peek();
    if (b < 0) return kJournalMissingQuote;
    ++c.pos;
    if (b == '"') return nullptr;
    if (b != '\\') return kJournalControlByte;
    const int e = c.peek();
    if (e < 0) return kJournalMissingQuote;
    ++c.pos;
    switch (e) {
      case '\\':
      case '"':
        out += static_cast<char>(e);
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'x': {
        // At the end peek() gives -1, no digit.
        const int high = text::hex_digit_value(static_cast<char>(c.peek()));
        if (high < 0) return kJournalBadEscape;
        ++c.pos;
        const int low = text::hex_digit_value(static_cast<char>(c.peek()));
        if (low < 0) return kJournalBadEscape;
        ++c.pos;
        out += static_cast<char>(high << 4 | low);
        break;
      }
      default:
        return kJournalBadEscape;
    }
  }
}

// ---- Times, ids, record words ----

void append_digits(std::string& out, int64_t v, size_t width) {
  const std::string digits = std::to_string(v);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

bool parse_time(std::string_view s, int64_t& t) {
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (s.size() != kShape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (kShape[i] == 'd' ? (s[i] < '0' || s[i] > '9') : s[i] != kShape[i]) return false;
  }
  auto number = [&](size_t at, size_t n) {
    int64_t v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  const int64_t year = number(0, 4), month = number(5, 2), day = number(8, 2);
  const int64_t hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return false;
  }
  t = text::days_from_civil(year, month, day) * text::kSecondsPerDay + hour * 3600 + minute * 60 +
      second;
  return true;
}

bool valid_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    if (!id_byte(static_cast<uint8_t>(c))) return false;
  }
  return true;
}

bool kind_of(std::string_view word, RecordKind& kind) {
  for (const auto& [w, k] : kRecordWords) {
    if (w == word) {
      kind = k;
      return true;
    }
  }
  return false;
}

const char* word_of(RecordKind kind) {
  for (const auto& [w, k] : kRecordWords) {
    if (k == kind) return w.data();
  }
  return "";
}

bool two_paths(RecordKind kind) {
  return kind == RecordKind::kMove || kind == RecordKind::kGather ||
         kind == RecordKind::kUngather || kind == RecordKind::kZip || kind == RecordKind::kUnzip;
}

bool fields_ok(RecordKind kind, std::string_view path, std::string_view to) {
  switch (kind) {
    case RecordKind::kGather:
      return journal_path_ok(path) && journal_name_ok(to);
    case RecordKind::kUngather:
      return journal_name_ok(path) && journal_path_ok(to);
    case RecordKind::kMove:
    case RecordKind::kZip:
    case RecordKind::kUnzip:
      return journal_path_ok(path) && journal_path_ok(to);
    case RecordKind::kMkdir:
    case RecordKind::kRmdir:
      break;
  }
  return journal_path_ok(path) && to.empty();
}

}  // namespace journal_format

namespace {

bool is_separator(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

// Writes the number `n` 7 bits a byte, low bits first, the high bit set on all but the last.
void append_length(std::string& out, uint64_t n) {
  while (n >= 0x80) {
    out += static_cast<char>((n & 0x7F) | 0x80);
    n >>= 7;
  }
  out += static_cast<char>(n);
}

// Makes room in `s` for `more` bytes, at least doubling its capacity when it must grow, so that
// appends cost constant time on average whatever the library does. Throws std::bad_alloc.
void grow(std::string& s, uint64_t more) {
  if (more > s.max_size() - s.size()) throw std::bad_alloc();
  const uint64_t need = s.size() + more;
  if (need <= s.capacity()) return;
  const uint64_t doubled = s.capacity() <= s.max_size() / 2 ? 2 * s.capacity() : s.max_size();
  s.reserve(std::max(need, doubled));
}

// The entry of a PackedStrings block at `pos`: its bytes start at `start` and run `length`
// bytes. The block was written by push_back, so it is well formed.
void entry_at(const std::string& bytes, uint64_t pos, uint64_t& start, uint64_t& length) {
  length = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto b = static_cast<uint8_t>(bytes[pos++]);
    length |= static_cast<uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) break;
  }
  start = pos;
}

}  // namespace

using journal_format::append_digits;
using journal_format::kFirstTime;
using journal_format::kLastTime;
using journal_format::two_paths;

// ---- Paths, times ----

bool journal_name_ok(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    if (c == '\0' || is_separator(c)) return false;
  }
  return true;
}

bool journal_path_ok(std::string_view path) {
  if (path.empty() || is_separator(path.front())) return false;
  if (path.find('\0') != std::string_view::npos) return false;
#ifdef _WIN32
  if (path.find(':') != std::string_view::npos) return false;
#endif
  size_t from = 0;
  while (from <= path.size()) {
    size_t to = from;
    while (to < path.size() && !is_separator(path[to])) ++to;
    const std::string_view level = path.substr(from, to - from);
#ifdef _WIN32
    // Windows drops trailing dots and blanks from a name: ". .", "..." and ".. " are "..".
    if (level.find_first_not_of(". ") == std::string_view::npos &&
        std::count(level.begin(), level.end(), '.') >= 2) {
      return false;
    }
#else
    if (level == "..") return false;
#endif
    from = to + 1;
  }
  return true;
}

bool format_journal_time(int64_t time, std::string& out) {
  if (time < kFirstTime || time > kLastTime) return false;
  const text::CivilTime c = text::civil_of(time);
  std::string text;
  append_digits(text, c.year, 4);
  text += '-';
  append_digits(text, c.month, 2);
  text += '-';
  append_digits(text, c.day, 2);
  text += 'T';
  append_digits(text, c.hour, 2);
  text += ':';
  append_digits(text, c.minute, 2);
  text += ':';
  append_digits(text, c.second, 2);
  text += 'Z';
  out = std::move(text);
  return true;
}

// ---- PackedStrings, RecordList ----

std::string_view PackedStrings::Iterator::operator*() const {
  uint64_t start = 0, length = 0;
  entry_at(*bytes_, pos_, start, length);
  return std::string_view(*bytes_).substr(start, length);
}

PackedStrings::Iterator& PackedStrings::Iterator::operator++() {
  uint64_t start = 0, length = 0;
  entry_at(*bytes_, pos_, start, length);
  pos_ = start + length;
  return *this;
}

uint64_t PackedStrings::cost(std::string_view s) {
  uint64_t length_bytes = 1;
  for (uint64_t n = s.size(); n >= 0x80; n >>= 7) ++length_bytes;
  return length_bytes + s.size();
}

void PackedStrings::make_room(uint64_t more) {
  grow(bytes_, more);
}

void PackedStrings::push_back(std::string_view s) {
  make_room(cost(s));
  append_length(bytes_, s.size());  // within the capacity: cannot throw
  bytes_.append(s);
  ++count_;
}

JournalRecord RecordList::Iterator::operator*() const {
  JournalRecord r;
  r.kind = static_cast<RecordKind>(list_->kinds_[index_]);
  r.path = *field_;
  if (two_paths(r.kind)) {
    PackedStrings::Iterator second = field_;
    r.to = *++second;
  }
  return r;
}

RecordList::Iterator& RecordList::Iterator::operator++() {
  if (two_paths(static_cast<RecordKind>(list_->kinds_[index_]))) ++field_;
  ++field_;
  ++index_;
  return *this;
}

void RecordList::push_back(const JournalRecord& record) {
  const bool move = two_paths(record.kind);
  grow(kinds_, 1);
  fields_.make_room(PackedStrings::cost(record.path) + (move ? PackedStrings::cost(record.to) : 0));
  // Nothing below allocates: the list is changed whole or not at all.
  kinds_ += static_cast<char>(record.kind);
  fields_.push_back(record.path);
  if (move) fields_.push_back(record.to);
}

}  // namespace pelmora
