// Name tests shared by several subsystems: extension lists and extension cutting (the text
// helpers, such as printable names, are text/text.h's).
#pragma once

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

}  // namespace pelmora
