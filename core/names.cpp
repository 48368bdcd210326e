// Name tests shared by several subsystems.
#include "core/names.h"

namespace pelmora {
namespace {

// ASCII letters folded to lower case, as std::tolower does in the "C" locale the program
// keeps, without a call into the C library for every letter of every name the walk meets.
constexpr unsigned char fold(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

bool ends_with_ci(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (fold(tail[i]) != fold(suffix[i])) return false;
  }
  return true;
}

}  // namespace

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

size_t extension_start(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == 0 ? std::string_view::npos : dot;
}

std::string strip_extension(std::string_view name) {
  return std::string(name.substr(0, extension_start(name)));
}

}  // namespace pelmora
