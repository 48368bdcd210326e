// Name tests shared by several subsystems.
#include "run/names.h"

#include <cctype>

namespace pelmora {
namespace {

bool ends_with_ci(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    // The casts matter: std::tolower is undefined for a negative char, which a byte above 0x7F can
    // be.
    if (std::tolower(static_cast<unsigned char>(tail[i])) !=
        std::tolower(static_cast<unsigned char>(suffix[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Tries the segments from left to right: with ".sms.gg", the name "Game.GG" fails on ".sms" and
// matches on ".gg". Text before the first dot is ignored, and a list without a dot matches
// nothing.
bool match_extension_list(std::string_view list, std::string_view name) {
  size_t start = list.find('.');
  while (start != std::string_view::npos) {
    const size_t next = list.find('.', start + 1);
    const std::string_view segment =
        list.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    if (segment.size() == 1 || ends_with_ci(name, segment)) return true;
    start = next;
  }
  return false;
}

// A name such as ".sms" counts as having no extension, so stripping never leaves an empty name.
// When rfind finds no dot, its npos passes through unchanged.
size_t extension_start(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == 0 ? std::string_view::npos : dot;
}

std::string strip_extension(std::string_view name) {
  return std::string(name.substr(0, extension_start(name)));
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Returns how many bytes the control character at i takes, 0 for none. The bounds check keeps a
  // C2 at the very end from reading past the text.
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
    // Both bytes of a C1 control are escaped together, so C2 85 becomes "\xc2\x85". Escaping only
    // the first would let 85 through raw, since is_control looks for C1 controls only at their C2
    // byte.
    for (int k = 0; k < width; ++k, ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace pelmora
