// The ClrMamePro text reader: `clrmamepro ( name "..." ... )` then blocks such as
// `game ( name "..." description "..." rom ( name "..." size N crc XXXXXXXX md5 ... sha1 ... ) )`.
//
// Format notes: tokens are "(" and ")", quoted strings (no escapes; a string ends at the next
// quote and may not hold a line end), and words (any other run of bytes up to a blank, a
// parenthesis or a quote). A block is a word and a parenthesized list of key and value pairs;
// a value is a word, a string or a block of its own. Keys are compared without case. Blocks
// other than the header and the games (game, machine, resource) are passed over, as are keys
// this reader does not use.
#include <algorithm>
#include <string>

#include "dat/reader.h"
#include "text/text.h"

namespace pelmora::dat {
namespace {

enum class Tok { kOpen, kClose, kWord, kString, kEnd };

// How far behind the token being read the one before stays in the window.
constexpr size_t kKeepBefore = 64 * 1024;

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  }
  return true;
}

std::string format1(const char* fmt, std::string_view a) {
  std::string out(fmt);
  const size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, a);
  return out;
}

class Lexer {
 public:
  Lexer(Input& in, size_t pos, DatError& err) : in_(in), err_(err), pos_(pos) {}

  /// The next token: its kind, its text (a string without its quotes) and where it begins.
  /// False after a fault. The token before it stays in the window, for reports about it.
  bool next(Tok& t);
  std::string_view text;
  size_t at = 0;  ///< window index of the token
  bool fail(size_t i, std::string what) { return fail_at(in_, i, std::move(what), err_); }
  /// Fails at the token before the last one.
  bool fail_before(std::string what);
  /// True until the first block's "(" has been read: till then every token ends within the
  /// first kSniff bytes, or the input is no DAT.
  bool sniffing = true;

 private:
  // More bytes behind a token that begins at `keep`; false at the end of the input.
  bool more(size_t& keep, bool& failed);
  // The window index where a token that begins at `from` must end before: the first kSniff
  // bytes' end while sniffing, and kMaxPiece bytes after `from`; SIZE_MAX when beyond reach.
  size_t limit(size_t from) const;

  Input& in_;
  DatError& err_;
  size_t pos_;
  // The token before the last one: its window index, or where it lay when a long run of
  // blanks behind it let it go from the window.
  size_t prev_at_ = 0;
  bool prev_gone_ = false;
  uint64_t prev_offset_ = 0, prev_line_ = 0;
};

bool Lexer::fail_before(std::string what) {
  if (!prev_gone_) return fail(prev_at_, std::move(what));
  err_.offset = prev_offset_;
  err_.line = prev_line_;
  err_.what = std::move(what);
  return false;
}

size_t Lexer::limit(size_t from) const {
  uint64_t end = in_.base() + from + kMaxPiece;
  if (sniffing) end = std::min(end, kSniff);
  return end <= in_.base() ? 0
                           : static_cast<size_t>(std::min<uint64_t>(end - in_.base(), SIZE_MAX));
}

bool Lexer::more(size_t& keep, bool& failed) {
  size_t shift;
  if (!prev_gone_ && prev_at_ < keep && keep - prev_at_ > kKeepBefore) {
    // The token before stays in the window for messages about it, but not across a long run
    // of blanks: where it lay is kept instead.
    prev_offset_ = in_.base() + prev_at_;
    prev_line_ = in_.line_at(prev_at_);
    prev_gone_ = true;
  }
  const size_t hold = prev_gone_ ? keep : std::min(keep, prev_at_);
  const bool got = in_.more(hold, shift);
  keep -= shift;
  pos_ -= shift;
  if (!prev_gone_) prev_at_ -= shift;
  failed = !got && in_.read_failed();
  if (failed) fail(in_.size(), kErrRead);
  return got;
}

bool Lexer::next(Tok& t) {
  prev_at_ = at;
  prev_gone_ = false;
  for (;;) {
    const uint8_t* d = in_.data();
    size_t n = in_.size();
    const size_t blanks_end = sniffing ? std::min(n, limit(pos_)) : n;
    while (pos_ < blanks_end && d[pos_] <= ' ') ++pos_;
    if (sniffing && pos_ == limit(pos_)) return fail(pos_, kErrNotDat);
    bool failed;
    if (pos_ == n) {
      size_t keep = pos_;
      if (more(keep, failed)) continue;
      if (failed) return false;
      at = pos_;
      t = Tok::kEnd;
      return true;
    }
    at = pos_;
    const uint8_t c = d[pos_];
    if (c == '(' || c == ')') {
      ++pos_;
      t = c == '(' ? Tok::kOpen : Tok::kClose;
      return true;
    }
    // A string or a word, read again from its start when the window ends inside it; one that
    // reaches its limit is refused.
    size_t i = pos_ + (c == '"');
    for (;;) {
      d = in_.data();
      n = in_.size();
      const size_t end = limit(at);
      const size_t stop = std::min(n, end);
      if (c == '"') {
        while (i < stop && d[i] != '"' && d[i] != '\n' && d[i] != '\r') ++i;
        if (i < stop && d[i] != '"') return fail(at, kErrUnterminatedString);
      } else {
        while (i < stop && d[i] > ' ' && d[i] != '(' && d[i] != ')' && d[i] != '"') ++i;
      }
      if (i == end) return fail(at, sniffing ? kErrNotDat : kErrTooLong);
      if (i < n || in_.exhausted()) break;
      size_t keep = at;
      const size_t scanned = i - at;
      if (!more(keep, failed) && failed) return false;
      at = keep;
      i = at + scanned;
    }
    if (c == '"') {
      if (i == n) return fail(at, kErrUnterminatedString);
      text = std::string_view(reinterpret_cast<const char*>(d + at + 1), i - at - 1);
      pos_ = i + 1;
      t = Tok::kString;
    } else {
      text = std::string_view(reinterpret_cast<const char*>(d + at), i - at);
      pos_ = i;
      t = Tok::kWord;
    }
    return true;
  }
}

class Reader {
 public:
  Reader(Input& in, size_t pos, RecordSink& sink, DatHeader& header, DatError& err)
      : lex_(in, pos, err), sink_(sink), header_(header) {}
  bool run();

 private:
  bool skip_block();
  bool header_block();
  bool game_block();
  bool rom_block(GameRoms::Rom& r);
  bool key(bool& closed);
  // The value of the key just read: a word or a string (the lexer's text), or the "(" of a
  // block (`was_block` set), which the caller reads or passes over.
  bool value(bool& was_block);

  Lexer lex_;
  RecordSink& sink_;
  DatHeader& header_;
  GameRoms roms_;
  std::string game_, description_, cloneof_, key_;
};

bool Reader::skip_block() {
  int64_t depth = 1;
  Tok t;
  while (depth > 0) {
    if (!lex_.next(t)) return false;
    if (t == Tok::kOpen) ++depth;
    if (t == Tok::kClose) --depth;
    if (t == Tok::kEnd) return lex_.fail(lex_.at, kErrUnclosedBlock);
  }
  return true;
}

bool Reader::value(bool& was_block) {
  Tok t;
  was_block = false;
  if (!lex_.next(t)) return false;
  if (t == Tok::kWord || t == Tok::kString) return true;
  if (t == Tok::kOpen) {
    was_block = true;
    return true;
  }
  if (t == Tok::kEnd) return lex_.fail(lex_.at, kErrUnclosedBlock);
  return lex_.fail_before(format1(kErrNoValue, key_));
}

// Reads the next key of a block into key_, or sets `closed` at the block's ")".
bool Reader::key(bool& closed) {
  Tok t;
  closed = false;
  if (!lex_.next(t)) return false;
  if (t == Tok::kClose) return closed = true;
  if (t == Tok::kEnd) return lex_.fail(lex_.at, kErrUnclosedBlock);
  if (t != Tok::kWord) return lex_.fail(lex_.at, kErrExpectedKey);
  key_.assign(lex_.text);
  return true;
}

bool Reader::header_block() {
  for (;;) {
    bool closed;
    if (!key(closed)) return false;
    if (closed) return true;
    bool block;
    if (!value(block)) return false;
    if (block) {
      if (!skip_block()) return false;
    } else if (iequal(key_, "name")) {
      header_.name.assign(lex_.text);
    } else if (iequal(key_, "description")) {
      header_.description.assign(lex_.text);
    } else if (iequal(key_, "version")) {
      header_.version.assign(lex_.text);
    }
  }
}

bool Reader::rom_block(GameRoms::Rom& r) {
  for (;;) {
    bool closed;
    if (!key(closed)) return false;
    if (closed) return true;
    bool block;
    if (!value(block)) return false;
    if (block) {
      if (!skip_block()) return false;
      continue;
    }
    const std::string_view v = lex_.text;
    if (iequal(key_, "name")) {
      r.name.assign(v);
    } else if (v.empty()) {
      // an empty hash counts as absent
    } else if (iequal(key_, "size")) {
      r.has_size = parse_size(v, r.size);
      if (!r.has_size) return lex_.fail(lex_.at, kErrBadSize);
    } else if (iequal(key_, "crc")) {
      r.has_crc = text::parse_crc(v, r.crc);
      if (!r.has_crc) return lex_.fail(lex_.at, kErrBadCrc);
    } else if (iequal(key_, "md5")) {
      r.has_md5 = parse_hex_bytes(v, r.md5, 16);
      if (!r.has_md5) return lex_.fail(lex_.at, kErrBadMd5);
    } else if (iequal(key_, "sha1")) {
      r.has_sha1 = parse_hex_bytes(v, r.sha1, 20);
      if (!r.has_sha1) return lex_.fail(lex_.at, kErrBadSha1);
    } else if ((iequal(key_, "flags") || iequal(key_, "status")) && iequal(v, "nodump")) {
      r.nodump = true;
    }
  }
}

bool Reader::game_block() {
  roms_.clear();
  game_.clear();
  description_.clear();
  cloneof_.clear();
  for (;;) {
    bool closed;
    if (!key(closed)) return false;
    if (closed) break;
    bool block;
    if (!value(block)) return false;
    if (block) {
      if (iequal(key_, "rom")) {
        if (!rom_block(roms_.add())) return false;
      } else if (!skip_block()) {
        return false;
      }
    } else if (iequal(key_, "name")) {
      game_.assign(lex_.text);
    } else if (iequal(key_, "description")) {
      description_.assign(lex_.text);
    } else if (iequal(key_, "cloneof")) {
      cloneof_.assign(lex_.text);
    }
  }
  roms_.emit(game_, description_, cloneof_, sink_, header_.skipped);
  return true;
}

bool Reader::run() {
  header_.format = DatFormat::kClrMamePro;
  bool first = true;
  for (;;) {
    Tok t;
    if (!lex_.next(t)) return false;
    if (t == Tok::kEnd) {
      if (first) return lex_.fail(lex_.at, kErrNotDat);
      return true;
    }
    if (t != Tok::kWord) return lex_.fail(lex_.at, first ? kErrNotDat : kErrExpectedBlock);
    key_.assign(lex_.text);
    const bool is_header = iequal(key_, "clrmamepro") || (first && iequal(key_, "emulator"));
    const bool is_game =
        iequal(key_, "game") || iequal(key_, "machine") || iequal(key_, "resource");
    if (first && !is_header && !is_game) return lex_.fail(lex_.at, kErrNotDat);
    if (!lex_.next(t)) return false;
    if (t != Tok::kOpen) {
      return first ? lex_.fail_before(kErrNotDat)
                   : lex_.fail(lex_.at, format1(kErrExpectedOpen, key_));
    }
    first = false;
    lex_.sniffing = false;
    const bool ok = is_header ? header_block() : is_game ? game_block() : skip_block();
    if (!ok) return false;
  }
}

}  // namespace

bool read_clrmamepro(Input& in, size_t pos, RecordSink& sink, DatHeader& header, DatError& err) {
  Reader r(in, pos, sink, header, err);
  return r.run();
}

}  // namespace pelmora::dat
