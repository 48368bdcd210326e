// The directory walker: hands every file of the current directory to the intake and, when the
// run asks for it, enters each sub-directory (depth first) by making it the current directory.
// The way back up is a held directory handle (or, deep down, the parent checked to be the very
// directory the walk came from), never a path that a rename elsewhere could change; each level
// costs the same, however deep the tree.
#include <cctype>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs.h"
#include "text/text.h"
#include "walk/decisions.h"
#include "walk/linked_files.h"
#include "walk/read_ahead.h"
#include "walk/walk.h"

namespace pelmora {
namespace {

constexpr const char* kScanningFormat = "Scanning %s%c*%s\n";
constexpr const char* kSkippingFormat = "Skipping %s (noscan file found)\n";
constexpr const char* kLostFormat = "Cannot return to %s: the rest of it is not walked\n";
constexpr const char* kLinkLeftFormat = "\"%s\" is a symbolic link; left in place\n";
constexpr std::string_view kTemporarySuffix = ".tmp";
/// The digits of a process id in a temporary's name, at most.
constexpr size_t kMostPidDigits = 10;
constexpr const char* kMarkerVexa = "_noscan.Vexa";
constexpr const char* kMarkerPrefix = "_noscan.";
/// Levels down to this depth keep a handle open for their way back; deeper ones find their
/// way back through the parent directory and check it (a handle per level would run out).
constexpr int kHeldLevels = 64;

// One walk of the tree: what it has met, how deep it is, and its readers.
struct Walk {
  RunContext& ctx;
  ReadAhead& readers;
  /// The threads that may look up the entries of a large directory at once (0: not yet
  /// counted; the machine's cores are counted only for a directory that needs them).
  int lookups = 0;
  int depth = 0;
  /// Files with more than one name met so far: a further name of one of them is the same
  /// file, not another copy (a move cut short between its link and its unlink leaves one).
  LinkedFiles linked;
  /// The start folder's real path ending in a separator (empty when it cannot be had), and the
  /// real paths of the targets taken in through a symbolic link so far.
  std::string start_real;
  std::set<std::string> taken_targets;
};

// Whether a no-scan marker of either name lies in the folder `folder` (a path ending in a
// separator; empty: the current directory).
bool has_noscan_marker(const std::string& folder = std::string()) {
  const std::string own_marker = std::string(kMarkerPrefix) + kProgramName;
  for (const char* marker : {kMarkerVexa, own_marker.c_str()}) {
    // A marker is a file that opens; a directory of that name is none.
    if (std::FILE* f = platform::open_file_for_reading(folder + marker, "r")) {
      std::fclose(f);
      return true;
    }
  }
  return false;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char c) {
      return platform::kNamesIgnoreCase ? std::tolower(static_cast<unsigned char>(c))
                                        : static_cast<unsigned char>(c);
    };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Whether the file at the real path `target` (of `length` bytes) is the walk's to decide on
// where it lies: below the start folder, in folders the walk enters (not hidden, no no-scan
// marker), and there a candidate by its name, or one of the run's own files (which are never
// taken in, through a link neither).
bool walk_decides_on(const Walk& walk, const std::string& target, uint32_t length) {
  const RunContext& ctx = walk.ctx;
  const std::string& start = walk.start_real;
  if (start.empty() || target.size() <= start.size() || target.compare(0, start.size(), start) != 0)
    return false;
  std::string folder = start;
  size_t from = start.size();
  for (size_t sep; (sep = target.find(platform::kSeparator, from)) != std::string::npos;
       from = sep + 1) {
    folder += target.substr(from, sep - from);
    platform::DirEntry entry;
    if (!platform::describe_path(folder, entry) || !walk_enters(ctx, entry)) return false;
    folder += platform::kSeparator;
    if (has_noscan_marker(folder)) return false;
  }
  const std::string name = target.substr(from);
  if (from == start.size() && is_own_file(ctx.own_files, name)) return true;
  return candidate_kind(ctx.config.extension_list, name, length) != CandidateKind::kNone;
}

// Decides on the symbolic link `entry` of the current directory (see walk_directory): returns
// true when the walk takes it in, its target then being identified through it, with `length`
// the target's length.
bool take_link(Walk& walk, const platform::DirEntry& entry, uint32_t& length) {
  RunContext& ctx = walk.ctx;
  const bool moves = ctx.rules.moves_files;
  if (moves) {
    std::fprintf(ctx.console.err(), kLinkLeftFormat,
                 text::printable(ctx.relative_dir + entry.name).c_str());
  }
  std::string target;
  platform::DirEntry file;
  if (!platform::real_path(entry.name, target) || !platform::describe_path(target, file) ||
      file.is_directory) {
    return !moves;  // a dangling link (after this run moved its target, perhaps)
  }
  // Where the listing shows a link as itself (Windows), the target's own length counts.
  length = file.length;
  if (walk_decides_on(walk, target, length)) return false;
  return walk.taken_targets.insert(target).second;
}

bool walk_current(Walk& walk, const std::string& shown);

// Walks the sub-directory `name` of the current directory: announces it, enters it, honours
// its no-scan markers, walks it and comes back. A sub-directory that cannot be entered is
// announced and passed over silently. Returns false when the way back to the current directory
// is lost (said on standard error): the caller must not go on in it.
bool walk_subdirectory(Walk& walk, const std::string& name, const std::string& parent_shown) {
  const std::string path = std::string(".") + platform::kSeparator + name;
  std::fprintf(walk.ctx.console.out(), kScanningFormat, text::printable(path).c_str(),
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
      std::fprintf(walk.ctx.console.out(), kSkippingFormat, text::printable(path).c_str());
    }
  } else {
    child_lost = !walk_current(walk, path);
  }
  --walk.depth;
  walk.ctx.relative_dir.resize(relative_size);
  if (platform::return_to_directory(here, child_lost)) return true;
  // Said once, where the way back was lost first; the levels above only pass it on.
  if (!child_lost)
    std::fprintf(walk.ctx.console.err(), kLostFormat, text::printable(parent_shown).c_str());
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
  const bool start_folder = walk.depth == 0;
  const auto listed = [&] {
    // The run's own files leave the listing before any reader sees them.
    const platform::DirEntry& last = entries.back();
    if (start_folder && !last.is_directory && is_own_file(ctx.own_files, last.name)) {
      entries.pop_back();
      return;
    }
    ahead.listed();
  };
  // One thread looks up what one reads; the readers' number otherwise.
  std::function<int()> lookups;
  if (ctx.opts.jobs != 1) {
    lookups = [&walk] {
      if (walk.lookups == 0) walk.lookups = reader_count(walk.ctx.opts);
      return walk.lookups;
    };
  }
  if (!platform::list_directory(".", entries, listed, lookups)) return true;
  for (size_t i = 0; i < entries.size(); ++i) {
    const platform::DirEntry& entry = entries[i];
    if (!entry.is_directory) {
      FileAhead* work = ahead.take(i);
      uint32_t length = entry.length;
      if (entry.is_link && !take_link(walk, entry, length)) continue;
      if (entry.links > 1 && !walk.linked.insert(entry.device, entry.inode)) continue;
      ctx.progress.file(length, shown);
      // A target taken through a link in a run that moves files stays where it is.
      ctx.rename.hold_in_place = entry.is_link && ctx.rules.moves_files;
      const CandidateKind kind = ahead.kind(i, length);
      intake_file(ctx, entry.name, length, work, &entry.identity, &kind);
      ctx.rename.hold_in_place = false;
      continue;
    }
    if (!walk_enters(ctx, entry)) continue;
    ahead.enter(i);
    if (!walk_subdirectory(walk, entry.name, shown)) return false;
  }
  return true;
}

}  // namespace

bool is_own_file(const OwnFiles& own, std::string_view name) {
  for (const std::string& n : own.names) {
    if (same_name(name, n)) return true;
  }
  for (const std::string& r : own.replaced) {
    // "<r>.<digits>.tmp"
    if (name.size() < r.size() + 2 + kTemporarySuffix.size() ||
        !same_name(name.substr(0, r.size()), r) || name[r.size()] != '.' ||
        !same_name(name.substr(name.size() - kTemporarySuffix.size()), kTemporarySuffix)) {
      continue;
    }
    const std::string_view digits =
        name.substr(r.size() + 1, name.size() - r.size() - 1 - kTemporarySuffix.size());
    if (!digits.empty() && digits.size() <= kMostPidDigits &&
        digits.find_first_not_of("0123456789") == std::string_view::npos) {
      return true;
    }
  }
  return false;
}

void walk_directory(RunContext& ctx) {
  // The default readers wait until the collection shows enough work to pay for their start.
  ReadAhead readers(ctx, ctx.opts.jobs);
  Walk walk{ctx, readers, 0, 0, {}, {}, {}};
  if (platform::real_path(".", walk.start_real) && !walk.start_real.empty() &&
      walk.start_real.back() != platform::kSeparator) {
    walk.start_real += platform::kSeparator;
  }
  walk_current(walk, ".");
}

}  // namespace pelmora
