// Text and time rules that several subsystems share, standard C++ only and in this header
// alone (any folder may include it): the length and form of a UTF-8 sequence, and the civil
// date and time of a moment in the proleptic Gregorian calendar (no gmtime: no shared state).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelmora::text {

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
