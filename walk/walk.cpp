// The directory walker: hands every file of the current directory to the intake and, when the
// run asks for it, enters each sub-directory (depth first) by making it the current directory.
// The way back up is a held directory handle (or, deep down, the parent checked to be the very
// directory the walk came from), never a path that a rename elsewhere could change; each level
// costs the same, however deep the tree.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "run/names.h"
#include "walk/linked_files.h"
#include "walk/read_ahead.h"
#include "walk/walk.h"

namespace pelmora {
namespace {

constexpr const char* kScanningFormat = "Scanning %s%c*%s\n";
constexpr const char* kSkippingFormat = "Skipping %s (noscan file found)\n";
constexpr const char* kLostFormat = "Cannot return to %s: the rest of it is not walked\n";
constexpr const char* kMarkerVexa = "_noscan.Vexa";
constexpr const char* kMarkerPrefix = "_noscan.";
/// Levels down to this depth keep a handle open for their way back; deeper ones find their
/// way back through the parent directory and check it (a handle per level would run out).
constexpr int kHeldLevels = 64;

// One walk of the tree: what it has met, how deep it is, and its readers.
struct Walk {
  RunContext& ctx;
  ReadAhead& readers;
  int depth = 0;
  /// Files with more than one name met so far: a further name of one of them is the same
  /// file, not another copy (a move cut short between its link and its unlink leaves one).
  LinkedFiles linked;
};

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

bool walk_current(Walk& walk, const std::string& shown);

// Walks the sub-directory `name` of the current directory: announces it, enters it, honours
// its no-scan markers, walks it and comes back. A sub-directory that cannot be entered is
// announced and passed over silently. Returns false when the way back to the current directory
// is lost (said on standard error): the caller must not go on in it.
bool walk_subdirectory(Walk& walk, const std::string& name, const std::string& parent_shown) {
  const std::string path = std::string(".") + platform::kSeparator + name;
  std::fprintf(walk.ctx.console.out(), kScanningFormat, printable(path).c_str(),
               platform::kSeparator, walk.ctx.config.extension_list.c_str());
  platform::DirectoryMark here;
  // Without the way back the rest of this directory could not be walked: do not go in.
  if (!here.mark_current(walk.depth < kHeldLevels)) return true;
  if (!platform::enter_subdirectory(name)) return true;
  bool child_lost = false;
  ++walk.depth;
  const size_t relative_size = walk.ctx.relative_dir.size();
  walk.ctx.relative_dir += name + platform::kSeparator;
  if (has_noscan_marker()) {
    if (!walk.ctx.opts.quiet) {
      std::fprintf(walk.ctx.console.out(), kSkippingFormat, printable(path).c_str());
    }
  } else {
    child_lost = !walk_current(walk, path);
  }
  --walk.depth;
  walk.ctx.relative_dir.resize(relative_size);
  if (platform::return_to_directory(here, child_lost)) return true;
  // Said once, where the way back was lost first; the levels above only pass it on.
  if (!child_lost)
    std::fprintf(walk.ctx.console.err(), kLostFormat, printable(parent_shown).c_str());
  return false;
}

// Walks the current directory, shown as `shown` in messages. Returns false when the way back
// from a sub-directory was lost: the current directory is then unknown.
bool walk_current(Walk& walk, const std::string& shown) {
  RunContext& ctx = walk.ctx;
  // The whole listing is taken first, so a file renamed, parked or created while this
  // directory is walked is never met again in the same pass.
  std::vector<platform::DirEntry> entries;
  // Readers work ahead on the files of the listing, from the first one listed on; the walk
  // takes their work in its order.
  AheadListing ahead(walk.readers, ctx, entries);
  if (!platform::list_directory(".", entries, [&ahead] { ahead.listed(); })) return true;
  for (size_t i = 0; i < entries.size(); ++i) {
    const platform::DirEntry& entry = entries[i];
    if (!entry.is_directory) {
      FileAhead* work = ahead.take(i);
      if (entry.links > 1 && !walk.linked.insert(entry.device, entry.inode)) continue;
      ctx.progress.file(entry.length, shown);
      intake_file(ctx, entry.name, entry.length, work);
      continue;
    }
    if (!walk_enters(ctx, entry)) continue;
    ahead.enter(i);
    if (!walk_subdirectory(walk, entry.name, shown)) return false;
  }
  return true;
}

}  // namespace

void walk_directory(RunContext& ctx) {
  // The default readers wait until the collection shows enough work to pay for their start.
  ReadAhead readers(ctx, reader_count(ctx.opts), ctx.opts.jobs <= 0);
  Walk walk{ctx, readers, 0, {}};
  walk_current(walk, ".");
}

}  // namespace pelmora
