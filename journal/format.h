// The journal's line format, shared by its reader and its writer (internal to journal/): the
// quoted field both ways, the record words, ids and times, and the cursor a line is read with.
// journal/journal.h describes the format itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "journal/journal.h"

namespace pelmora::journal_format {

/// Closes a cut line for good (JournalWriter::begin): a line that ends in it is cut.
inline constexpr uint8_t kCancel = 0x18;

/// The moments the journal writes: the years 0000 to 9999.
inline constexpr int64_t kFirstTime = -62167219200;  // 0000-01-01T00:00:00Z
inline constexpr int64_t kLastTime = 253402300799;   // 9999-12-31T23:59:59Z

/// The one reader of a line's bytes: a block in memory taken from the front, never past its
/// end. Reads past the end give -1 (peek) or false (take), so a field is parsed, then checked.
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
  /// The bytes up to the next space or the end (the space stays).
  std::string_view word() {
    const uint64_t from = pos;
    while (!at_end() && data[pos] != ' ') ++pos;
    return {reinterpret_cast<const char*>(data + from), static_cast<size_t>(pos - from)};
  }
};

/// Appends `s` as a quoted field: backslash and quote escaped, line feed, carriage return and
/// tab as \n, \r and \t, every other control byte, DEL, a byte of no valid UTF-8 sequence and
/// the characters that break or reorder a line in an editor as \xHH; other UTF-8 kept as it is.
void append_quoted(std::string& out, std::string_view s);
/// Reads the quoted field at the cursor into `out`. Returns nullptr, or what is wrong (one of
/// the kJournal* texts).
const char* read_quoted(LineCursor& c, std::string& out);

/// Appends `v` (0 or more) in decimal, with leading zeros to `width` digits.
void append_digits(std::string& out, int64_t v, size_t width);
/// Parses "YYYY-MM-DDTHH:MM:SSZ" into seconds since 1970. Returns false when it is not a time.
bool parse_time(std::string_view s, int64_t& t);

/// Whether `id` is a run id: one or more of the letters, digits, '.', '_' and '-'.
bool valid_id(std::string_view id);

/// The kind of record line the word `word` names; false for none.
bool kind_of(std::string_view word, RecordKind& kind);
/// The word of a record line of `kind`.
const char* word_of(RecordKind kind);
/// Whether a record of `kind` has two paths (a move, a gather, an ungather, a zip, an unzip).
bool two_paths(RecordKind kind);
/// Whether the fields of a record of `kind` may stand: paths inside the start folder, and for
/// the gather folder a bare name.
bool fields_ok(RecordKind kind, std::string_view path, std::string_view to);

}  // namespace pelmora::journal_format
