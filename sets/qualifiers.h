// Inside sets/ only: the qualifier scan that read_qualifiers and the grouping share, with the
// regions as indexes into one list instead of strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::sets {

/// What the scan found in one name; reused from name to name so the grouping allocates little.
struct NameFacts {
  std::string title;               ///< filled only when the scan is asked for it
  std::vector<uint8_t> regions;    ///< region indexes (region_name), in the order named
  std::vector<uint32_t> revision;  ///< see Qualifiers::revision
  uint32_t kinds = 0;
  bool readable = false;
  std::vector<int> scratch_regions;        ///< the scan's own, kept for their capacity
  std::vector<uint32_t> scratch_revision;  ///< the scan's own, kept for their capacity
};

/// Scans `name` into `facts` (the title too when `want_title`). This function can't fail.
void scan_qualifiers(std::string_view name, NameFacts& facts, bool want_title);

/// The No-Intro spelling of region index `index`.
std::string_view region_name(uint8_t index);

/// The region index of a spelled-out name or a letter code (letter case aside), or -1.
int region_index(std::string_view word);

}  // namespace pelmora::sets
