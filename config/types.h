// The types of the group configuration: the group patterns and what the configuration file
// sets for a run.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pelmora {

/// Number of group patterns the configuration can hold.
inline constexpr int kGroupCount = 64;
/// The image extensions when the configuration names none.
inline constexpr const char* kDefaultExtensionList = ".sms.sg.sc.mv.sf7.gg";

/// One group of the configuration file: a name pattern and where its images go.
struct GroupPattern {
  std::string pattern;    ///< "*"-separated fragments; empty marks the end of the used groups
  std::string directory;  ///< relative, always ends in a path separator once set; empty = unused
  std::string extension;  ///< at most 5 characters; empty = keep the file's own extension
  int wanted = 1;         ///< 0 keeps the group's missing images out of the missing report
};

/// What the configuration file sets for the run.
struct Configuration {
  std::array<GroupPattern, kGroupCount> groups;  ///< filled from index 0 in file order
  std::string extension_list;                    ///< image extensions, e.g. ".sms.sg.sc.mv.sf7.gg"
  uint32_t lookup_mask = 0;                      ///< XOR retry of CRC lookups; 0 = none
  std::vector<std::string> dat_files;            ///< the DAT= lines' files, in file order, as paths
  bool read = false;                             ///< the file was opened and read to its end
};

}  // namespace pelmora
