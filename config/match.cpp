// Group matching: the first group whose "*"-separated fragments all occur in a name.
#include <string_view>

#include "config/config.h"

namespace pelmora {
namespace {

// Every fragment of `pattern` occurs somewhere in `name`, in any order, case significant.
bool all_fragments_occur(std::string_view pattern, std::string_view name) {
  size_t start = 0;
  for (;;) {
    const size_t star = pattern.find('*', start);
    const std::string_view fragment = pattern.substr(start, star - start);
    if (name.find(fragment) == std::string_view::npos) return false;
    if (star == std::string_view::npos) return true;
    start = star + 1;
  }
}

}  // namespace

int match_group(const Configuration& config, std::string_view name) {
  for (int g = 0; g < kGroupCount; ++g) {
    const std::string& pattern = config.groups[g].pattern;
    if (pattern.empty()) return -1;
    if (all_fragments_occur(pattern, name)) return g;
  }
  return -1;
}

}  // namespace pelmora
