// Text and time rules that several subsystems share, standard C++ only and in this header
// alone (any folder may include it): hexadecimal digits and CRC-32 texts, printf-formatted
// strings, text made safe to print, the length and form of a UTF-8 sequence, and the civil
// date and time of a moment in the proleptic Gregorian calendar (no gmtime: no shared state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace pelmora::text {

/// The value of the hexadecimal digit `c` (either case), or -1 when it is none.
inline constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Reads a CRC-32 written as hexadecimal digits (either case): `crc` receives the value of the
/// digits `text` begins with, eight of them at the most (0 when it begins with none). Returns
/// true when those digits are the whole text: one to eight digits and nothing else.
inline constexpr bool parse_crc(std::string_view text, uint32_t& crc) {
  crc = 0;
  size_t i = 0;
  for (; i < text.size() && i < 8; ++i) {
    const int digit = hex_digit_value(text[i]);
    if (digit < 0) break;
    crc = crc << 4 | static_cast<uint32_t>(digit);
  }
  return i > 0 && i == text.size();
}

/// `format` (a printf format) filled with `values`, as a string; empty when the format fails.
std::string format_text(const char* format, auto... values) {
  const int length = std::snprintf(nullptr, 0, format, values...);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, format, values...);
  return text;
}

/// `text` as it may be shown on a terminal or written into a log: control characters (below
/// 0x20, DEL, and the C1 controls U+0080 to U+009F in UTF-8) become `\xHH` per byte, so that a
/// name cannot move the cursor, change colours or forge a line; everything else stays as it is.
inline std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto is_control = [&](size_t i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return 1;
    if (c == 0xC2 && i + 1 < text.size()) {
      const unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return 2;
    }
    return 0;
  };
  size_t i = 0;
  while (i < text.size() && is_control(i) == 0) ++i;
  if (i == text.size()) return std::string(text);  // the usual case: nothing to escape
  std::string out(text.substr(0, i));
  while (i < text.size()) {
    const int width = is_control(i);
    if (width == 0) {
      out += text[i++];
      continue;
    }
    for (int k = 0; k < width; ++k, ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

/// One step through UTF-8 text: what the sequence at its start is.
struct Utf8Step {
  /// A well-formed sequence's length (1 to 4); for an ill-formed one, the bytes of its maximal
  /// subpart (at least 1), which one replacement character stands for.
  size_t length;
  /// Well formed: no overlong form, no surrogate, nothing past U+10FFFF.
  bool valid;
  /// Ill formed only because the text ends inside the sequence.
  bool cut_short;
};

/// The sequence at `p`, with `n` (at least 1) bytes of text there.
inline Utf8Step utf8_step(const unsigned char* p, size_t n) {
  const unsigned char lead = p[0];
  if (lead < 0x80) return {1, true, false};
  // The sequence's length and the range its second byte must lie in.
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false, false};
  }
  for (size_t i = 1; i < length; ++i) {
    if (i >= n) return {i, false, true};
    if (p[i] < low || p[i] > high) return {i, false, false};
    low = 0x80;
    high = 0xBF;
  }
  return {length, true, false};
}

/// A moment as a date and a time of day (UTC).
struct CivilTime {
  int64_t year, month, day, hour, minute, second;
};

inline constexpr int64_t kSecondsPerDay = 86400;

/// Days from 1970-01-01 to the date (H. Hinnant's days_from_civil, eras of 400 years).
inline int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

/// The date and time of `seconds` since 1970-01-01T00:00:00Z (H. Hinnant's civil_from_days).
inline CivilTime civil_of(int64_t seconds) {
  int64_t days = seconds / kSecondsPerDay;
  int64_t rest = seconds % kSecondsPerDay;
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  CivilTime c{};
  c.day = doy - (153 * mp + 2) / 5 + 1;
  c.month = mp < 10 ? mp + 3 : mp - 9;
  c.year = yoe + era * 400 + (c.month <= 2);
  c.hour = rest / 3600;
  c.minute = rest / 60 % 60;
  c.second = rest % 60;
  return c;
}

}  // namespace pelmora::text
