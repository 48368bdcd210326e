// The directory walker: hands every file of the current directory to the intake and, when the
// run asks for it, enters each sub-directory (depth first) by making it the current directory.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "walk/walk.h"

namespace pelmora {
namespace {

constexpr const char* kScanningFormat = "Scanning %s%c*%s\n";
constexpr const char* kSkippingFormat = "Skipping %s (noscan file found)\n";
constexpr const char* kMarkerVexa = "_noscan.Vexa";
constexpr const char* kMarkerPrefix = "_noscan.";
/// Files parked by an in-place rename carry this text; the second pass takes only those.
constexpr const char* kParkingMark = "{Vexa}";

// Whether a no-scan marker of either name lies in the current directory.
bool has_noscan_marker() {
  const std::string own_marker = std::string(kMarkerPrefix) + kProgramName;
  for (const char* marker : {kMarkerVexa, own_marker.c_str()}) {
    // A marker is a file that opens; a directory of that name is none.
    if (std::FILE* f = platform::open_file_for_reading(marker, "r")) {
      std::fclose(f);
      return true;
    }
  }
  return false;
}

// Walks the sub-directory `name` of the current directory: announces it, enters it, honours
// its no-scan markers and walks it. The current directory is the same on return as before.
// A sub-directory that cannot be entered (or whose way back cannot be recorded) is announced
// and passed over silently.
void walk_subdirectory(RunContext& ctx, const std::string& name) {
  std::string saved;
  const bool saved_ok = platform::current_directory(saved);
  const std::string path = std::string(".") + platform::kSeparator + name;
  std::printf(kScanningFormat, path.c_str(), platform::kSeparator,
              ctx.config.extension_list.c_str());
  // Without the way back the rest of this directory could not be walked: do not go in.
  if (!saved_ok) return;
  if (!platform::set_current_directory(path)) {
    platform::set_current_directory(saved);
    return;
  }
  if (has_noscan_marker()) {
    if (!ctx.opts.quiet) std::printf(kSkippingFormat, path.c_str());
  } else {
    walk_directory(ctx);
  }
  platform::set_current_directory(saved);
}

}  // namespace

void walk_directory(RunContext& ctx) {
  // The whole listing is taken first, so a file renamed, parked or created while this
  // directory is walked is never met again in the same pass.
  std::vector<platform::DirEntry> entries;
  if (!platform::list_directory(".", entries)) return;

  for (const platform::DirEntry& entry : entries) {
    if (!entry.is_directory) {
      if (ctx.second_pass && entry.name.find(kParkingMark) == std::string::npos) continue;
      intake_file(ctx, entry.name, entry.length);
      continue;
    }
    if (!ctx.opts.subdirs && !ctx.opts.gather) continue;
    // A symbolic link to a directory is passed over like a hidden directory: no loops.
    if (entry.is_hidden || entry.is_link) continue;
    walk_subdirectory(ctx, entry.name);
  }
}

}  // namespace pelmora
