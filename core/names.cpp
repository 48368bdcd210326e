// Name tests shared by several subsystems.
#include "core/names.h"

#include <cctype>

namespace pelmora {
namespace {

bool ends_with_ci(std::string_view name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(tail[i])) !=
        std::tolower(static_cast<unsigned char>(suffix[i]))) {
      return false;
    }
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
