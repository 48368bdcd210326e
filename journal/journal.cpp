// The journal's line format both ways: the writer's escaping and line building, and the reader,
// which takes lines apart through one bounds-checked cursor and never trusts a byte of them.
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "journal/journal.h"
#include "text/text.h"

namespace pelmora {
namespace {

constexpr uint8_t kCancel = 0x18;  // closes a cut line for good (JournalWriter::begin)
#ifdef _WIN32
constexpr std::string_view kSeparators = "\\/";
#else
constexpr std::string_view kSeparators = "/";
#endif

// ---- Time: the years the journal writes (text/text.h computes the calendar) ----

constexpr int64_t kFirstTime = -62167219200;  // 0000-01-01T00:00:00Z
constexpr int64_t kLastTime = 253402300799;   // 9999-12-31T23:59:59Z

// Appends `v` (0 or more) in decimal, with leading zeros to `width` digits.
void append_digits(std::string& out, int64_t v, size_t width) {
  const std::string digits = std::to_string(v);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

bool leap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int64_t days_in_month(int64_t y, int64_t m) {
  static constexpr int8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// ---- Writing ----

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

// Appends `s` as a quoted field.
void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size(); ++i) {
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

bool id_byte(uint8_t b) {
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '.' ||
         b == '_' || b == '-';
}

bool valid_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    if (!id_byte(static_cast<uint8_t>(c))) return false;
  }
  return true;
}

bool is_separator(char c) {
  return kSeparators.find(c) != std::string_view::npos;
}

// ---- Reading ----

// The one reader of a line's bytes: a block in memory taken from the front, never past its
// end. Reads past the end give -1 (peek) or false (take), so a field is parsed, then checked.
struct LineCursor {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t pos = 0;

  bool at_end() const { return pos >= size; }
  int peek() const { return at_end() ? -1 : data[pos]; }
  bool take(uint8_t c) {
    if (peek() != c) return false;
    ++pos;
    return true;
  }
  // The bytes up to the next space or the end (the space stays).
  std::string_view word() {
    const uint64_t from = pos;
    while (!at_end() && data[pos] != ' ') ++pos;
    return {reinterpret_cast<const char*>(data + from), static_cast<size_t>(pos - from)};
  }
};

// Reads the quoted field at the cursor into `out`. Returns nullptr, or what is wrong.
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

// Parses "YYYY-MM-DDTHH:MM:SSZ" into seconds since 1970. Returns false when it is not a time.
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

// The kinds of record line by their word.
constexpr std::pair<std::string_view, RecordKind> kRecordWords[] = {
    {"mkdir", RecordKind::kMkdir},
    {"move", RecordKind::kMove},
    {"rmdir", RecordKind::kRmdir},
    {"gather", RecordKind::kGather},
    {"ungather", RecordKind::kUngather}};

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
  return kind == RecordKind::kMove || kind == RecordKind::kGather || kind == RecordKind::kUngather;
}

// Whether the fields of a record of `kind` may stand: paths inside the start folder, and for
// the gather folder a bare name.
bool fields_ok(RecordKind kind, std::string_view path, std::string_view to) {
  switch (kind) {
    case RecordKind::kGather:
      return journal_path_ok(path) && journal_name_ok(to);
    case RecordKind::kUngather:
      return journal_name_ok(path) && journal_path_ok(to);
    case RecordKind::kMove:
      return journal_path_ok(path) && journal_path_ok(to);
    case RecordKind::kMkdir:
    case RecordKind::kRmdir:
      break;
  }
  return journal_path_ok(path) && to.empty();
}

// Builds the Journal from whole lines, one at a time, keeping the state between them: the run
// that records go to and the ids seen.
class LineParser {
 public:
  LineParser(Journal& journal, JournalDetail detail) : journal_(journal), detail_(detail) {}

  // Takes one line without its "\n"; `ended` is false for a last line that had none. Throws
  // std::bad_alloc when memory runs out.
  void line(const uint8_t* data, uint64_t size, bool ended) {
    const uint64_t number = ++journal_.lines;
    if (!ended) journal_.cut_last_line = true;
    if (size > 0 && data[size - 1] == '\r') --size;
    LineCursor c{data, size, 0};
    const std::string_view kind = c.word();
    const bool header = kind == "run" || kind == "undo" || kind == "redo";
    // Records after a header line belong to it or, when it is malformed, to no run: never to
    // the run before it.
    if (header) current_ = kNoRun;
    const char* what = nullptr;
    if (!ended || (size > 0 && data[size - 1] == kCancel)) {
      what = kJournalCutLine;
    } else if (size > 0 && std::memchr(data, 0, size) != nullptr) {
      what = kJournalNulByte;
    } else if (header) {
      what = parse_header(c, kind == "run"    ? RunKind::kOwn
                             : kind == "undo" ? RunKind::kUndo
                                              : RunKind::kRedo);
    } else if (kind == "intend") {
      RecordKind act;
      if (!c.take(' ') || !kind_of(c.word(), act)) {
        what = kJournalBadFields;
      } else {
        what = parse_record(c, act, true);
      }
    } else if (RecordKind act; kind_of(kind, act)) {
      what = parse_record(c, act, false);
    } else if (kind == "end") {
      what = parse_end(c);
    } else {
      what = size == 0 ? kJournalEmptyLine : kJournalUnknownKind;
    }
    if (what != nullptr) {
      ++journal_.error_count;
      if (journal_.errors.size() < kJournalErrorsKept) journal_.errors.push_back({number, what});
    }
  }

 private:
  // Whether a run that records may go to is open; else what is wrong.
  const char* open_run() const {
    if (current_ == kNoRun) return kJournalOutsideRun;
    if (journal_.runs[current_].closed) return kJournalAfterEnd;
    return nullptr;
  }

  // The index of the run with id `id`, or kNoRun.
  uint64_t find(std::string_view id) const {
    const auto range = by_hash_.equal_range(std::hash<std::string_view>{}(id));
    for (auto it = range.first; it != range.second; ++it) {
      if (journal_.runs[it->second].id == id) return it->second;
    }
    return kNoRun;
  }

  // " ID TIME [of TARGET] "VERSION" "ARG"..." after the kind.
  const char* parse_header(LineCursor& c, RunKind kind) {
    const bool undo = kind != RunKind::kOwn;
    JournalRun run;
    if (!c.take(' ')) return kJournalBadFields;
    const std::string_view id = c.word();
    if (!valid_id(id)) return kJournalBadId;
    if (!c.take(' ')) return kJournalBadFields;
    if (!parse_time(c.word(), run.time)) return kJournalBadTime;
    if (undo) {
      if (!c.take(' ') || c.word() != "of" || !c.take(' ')) return kJournalBadFields;
      const std::string_view target = c.word();
      if (!valid_id(target)) return kJournalBadId;
      run.target = find(target);
      if (run.target == kNoRun) return kJournalUnknownTarget;
      const JournalRun& named = journal_.runs[run.target];
      if (kind == RunKind::kRedo) {
        if (named.kind != RunKind::kOwn) return kJournalRedoOfUndo;
        run.kind = RunKind::kRedo;
        run.base = run.target;
      } else if (named.kind == RunKind::kOwn) {
        run.kind = RunKind::kUndo;
        run.base = run.target;
      } else {
        // An older journal's undo of an undo run redoes its run; an undo of that redo undoes it.
        run.kind = named.kind == RunKind::kUndo ? RunKind::kRedo : RunKind::kUndo;
        run.base = named.base;
      }
    }
    do {
      if (!c.take(' ')) return kJournalBadFields;
      if (const char* what = read_quoted(c, field_)) return what;
      run.words.push_back(field_);
    } while (!c.at_end());
    if (find(id) != kNoRun) return kJournalDuplicateId;
    run.id = id;
    run.line = journal_.lines;
    const uint64_t index = journal_.runs.size();
    journal_.runs.push_back(std::move(run));
    by_hash_.emplace(std::hash<std::string_view>{}(id), index);
    current_ = index;
    return nullptr;
  }

  // ' "PATH"' or, for a kind with two paths, ' "FROM" "TO"' after the kind; an intend line
  // sets the run's pending act, the act's own line clears it.
  const char* parse_record(LineCursor& c, RecordKind kind, bool intent) {
    if (!c.take(' ')) return kJournalBadFields;
    if (const char* what = read_quoted(c, field_)) return what;
    second_.clear();
    if (two_paths(kind)) {
      if (!c.take(' ')) return kJournalBadFields;
      if (const char* what = read_quoted(c, second_)) return what;
    }
    if (!c.at_end()) return kJournalBadFields;
    if (!fields_ok(kind, field_, second_)) return kJournalUnsafePath;
    if (const char* what = open_run()) return what;
    JournalRun& run = journal_.runs[current_];
    if (intent) {
      run.has_pending = true;
      run.pending_kind = kind;
      run.pending_path = field_;
      run.pending_to = second_;
      return nullptr;
    }
    if (run.has_pending && run.pending_kind == kind && run.pending_path == field_ &&
        run.pending_to == second_) {
      run.has_pending = false;
    }
    if (detail_ == JournalDetail::kRecords) run.records.push_back({kind, field_, second_});
    return nullptr;
  }

  // " ID" after the kind.
  const char* parse_end(LineCursor& c) {
    if (!c.take(' ')) return kJournalBadFields;
    const std::string_view id = c.word();
    if (!c.at_end()) return kJournalBadFields;
    if (!valid_id(id)) return kJournalBadId;
    if (const char* what = open_run()) return what;
    if (journal_.runs[current_].id != id) return kJournalOtherEnd;
    // An act intended but not recorded by a run that ended was not done (it failed).
    journal_.runs[current_].closed = true;
    journal_.runs[current_].has_pending = false;
    return nullptr;
  }

  Journal& journal_;
  const JournalDetail detail_;
  uint64_t current_ = kNoRun;  // the run of the last valid header, closed or not
  std::unordered_multimap<size_t, uint64_t> by_hash_;  // run index by the hash of its id
  std::string field_, second_;                         // the fields of the line at hand
};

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

// ---- Reading ----

JournalRead read_journal(std::string_view bytes, JournalDetail detail, Journal& journal) {
  journal = Journal{};
  try {
    LineParser parser(journal, detail);
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    uint64_t rest = bytes.size();
    while (rest > 0) {
      const auto* end = static_cast<const uint8_t*>(std::memchr(p, '\n', rest));
      if (end == nullptr) {
        parser.line(p, rest, false);
        break;
      }
      const auto n = static_cast<uint64_t>(end - p);
      parser.line(p, n, true);
      p = end + 1;
      rest -= n + 1;
    }
  } catch (const std::bad_alloc&) {
    journal = Journal{};
    return JournalRead::kNoMemory;
  }
  return JournalRead::kOk;
}

JournalRead read_journal(std::FILE* file, JournalDetail detail, Journal& journal, uint64_t chunk) {
  journal = Journal{};
  try {
    LineParser parser(journal, detail);
    std::string block(std::clamp<uint64_t>(chunk, 1, kJournalChunk * 256), '\0');
    std::string carry;  // the start of a line that runs on into the next block
    for (;;) {
      const size_t got = std::fread(block.data(), 1, block.size(), file);
      if (got == 0) break;
      const auto* p = reinterpret_cast<const uint8_t*>(block.data());
      size_t rest = got;
      while (rest > 0) {
        const auto* end = static_cast<const uint8_t*>(std::memchr(p, '\n', rest));
        if (end == nullptr) {
          carry.append(reinterpret_cast<const char*>(p), rest);
          break;
        }
        const auto n = static_cast<size_t>(end - p);
        if (carry.empty()) {
          parser.line(p, n, true);
        } else {
          carry.append(reinterpret_cast<const char*>(p), n);
          parser.line(reinterpret_cast<const uint8_t*>(carry.data()), carry.size(), true);
          carry.clear();
        }
        p = end + 1;
        rest -= n + 1;
      }
    }
    if (std::ferror(file)) {
      journal = Journal{};
      return JournalRead::kReadError;
    }
    if (!carry.empty()) {
      parser.line(reinterpret_cast<const uint8_t*>(carry.data()), carry.size(), false);
    }
  } catch (const std::bad_alloc&) {
    journal = Journal{};
    return JournalRead::kNoMemory;
  }
  return JournalRead::kOk;
}

// ---- Paths, times, ids ----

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

bool make_run_id(const Journal& existing, int64_t time, uint64_t process_id, std::string& id) {
  if (time < kFirstTime || time > kLastTime) return false;
  const text::CivilTime c = text::civil_of(time);
  std::string base;
  append_digits(base, c.year, 4);
  append_digits(base, c.month, 2);
  append_digits(base, c.day, 2);
  base += 'T';
  append_digits(base, c.hour, 2);
  append_digits(base, c.minute, 2);
  append_digits(base, c.second, 2);
  base += "Z-" + std::to_string(process_id);
  std::unordered_set<std::string_view> taken;
  for (const JournalRun& run : existing.runs) taken.insert(run.id);
  std::string candidate = base;
  for (uint64_t counter = 2; taken.count(candidate) != 0; ++counter) {
    candidate = base + "-" + std::to_string(counter);
  }
  id = std::move(candidate);
  return true;
}

// ---- Writing ----

bool JournalWriter::write_line(const std::string& line) {
  if (sink_ != nullptr) return sink_->write_line(line);
  return std::fwrite(line.data(), 1, line.size(), file_) == line.size() && std::fflush(file_) == 0;
}

bool JournalWriter::begin(const Journal& existing, const RunStart& start) {
  try {
    std::string id, time;
    if (!make_run_id(existing, start.time, start.process_id, id) ||
        !format_journal_time(start.time, time)) {
      return false;
    }
    std::string line;
    if (existing.cut_last_line) {
      line += static_cast<char>(kCancel);
      line += '\n';
    }
    if (start.undoes.empty()) {
      line += "run " + id + " " + time;
    } else {
      bool known = false;
      for (const JournalRun& run : existing.runs) {
        known = known || (run.id == start.undoes && (!start.redo || run.kind == RunKind::kOwn));
      }
      if (!known) return false;
      line += (start.redo ? "redo " : "undo ") + id + " " + time + " of " + start.undoes;
    }
    line += ' ';
    append_quoted(line, start.version);
    for (const std::string& argument : start.arguments) {
      line += ' ';
      append_quoted(line, argument);
    }
    line += '\n';
    id_ = std::move(id);
    return write_line(line);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool JournalWriter::record(const char* prefix, RecordKind kind, std::string_view path,
                           std::string_view to) {
  if (id_.empty() || !fields_ok(kind, path, two_paths(kind) ? to : std::string_view())) {
    return false;
  }
  try {
    std::string line = prefix;
    line += word_of(kind);
    line += ' ';
    append_quoted(line, path);
    if (two_paths(kind)) {
      line += ' ';
      append_quoted(line, to);
    }
    line += '\n';
    return write_line(line);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool JournalWriter::mkdir(std::string_view path) {
  return record("", RecordKind::kMkdir, path, {});
}

bool JournalWriter::move(std::string_view from, std::string_view to) {
  return record("", RecordKind::kMove, from, to);
}

bool JournalWriter::rmdir(std::string_view path) {
  return record("", RecordKind::kRmdir, path, {});
}

bool JournalWriter::gather(std::string_view from, std::string_view name) {
  return record("", RecordKind::kGather, from, name);
}

bool JournalWriter::ungather(std::string_view name, std::string_view from) {
  return record("", RecordKind::kUngather, name, from);
}

bool JournalWriter::intend(RecordKind kind, std::string_view path, std::string_view to) {
  return record("intend ", kind, path, to);
}

bool JournalWriter::end() {
  if (id_.empty()) return false;
  try {
    return write_line("end " + id_ + "\n");
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace pelmora
