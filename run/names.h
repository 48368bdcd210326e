// Name tests shared by several subsystems: extension lists, extension cutting, names made safe
// to print.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace pelmora {

/// Tests the ending of `name` against a dotted extension list such as ".sms.sg.sc.mv.sf7.gg",
/// letter case ignored. Each segment runs from a "." to the next "." or the end of the list;
/// a lone "." matches every name, and a name shorter than a segment never matches it.
bool match_extension_list(std::string_view list, std::string_view name);

/// Position of the "." that starts the name's extension: the last "." unless it is the first
/// character. std::string_view::npos when the name has no extension.
size_t extension_start(std::string_view name);

/// The name without its extension (see extension_start); a name without one stays whole.
std::string strip_extension(std::string_view name);

/// The value of the hexadecimal digit `c` (either case), or -1 when it is none.
int hex_digit_value(char c);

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
std::string printable(std::string_view text);

}  // namespace pelmora
