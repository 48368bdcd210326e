// The group directories of dirs runs: "SMSRen" and every configured directory below it, made
// level by level before the first image is moved into them.
#include <cstdio>
#include <string>

#include "platform/fs.h"
#include "rename/rename.h"
#include "text/text.h"

namespace pelmora {
namespace {

constexpr const char* kCreatingMessage = "Creating %-25s  %s";
/// The same display in a preview, which creates nothing.
constexpr const char* kWouldCreateMessage = "Would create %-25s  %s";
constexpr const char* kDirErrorMessage = "Error creating dir: '%s'\n";

// A real directory, made now or before; a link or file of that name is refused, so no image
// is moved through it out of the collection.
bool directory_ready(RunContext& ctx, const std::string& path) {
  return ctx.disk->prepare_directory(path) == platform::kOk;
}

// An earlier group names exactly the same directory (letter case significant).
bool seen_before(const Configuration& config, int k) {
  for (int j = 0; j < k; ++j) {
    if (config.groups[j].directory == config.groups[k].directory) return true;
  }
  return false;
}

}  // namespace

int create_group_directories(RunContext& ctx) {
  if (!directory_ready(ctx, kTargetDir)) {
    std::fprintf(ctx.console.err(), kDirErrorMessage, kTargetDir);
    ++ctx.failures;
    return 0;
  }
  // Two directories share one console line: the flag says the line has one already.
  bool second_column = false;
  for (int k = 0; k < kGroupCount; ++k) {
    const std::string& dir = ctx.config.groups[k].directory;
    if (dir.empty() || seen_before(ctx.config, k)) continue;
    if (!ctx.opts.quiet) {
      std::fprintf(ctx.console.out(), ctx.opts.dry_run ? kWouldCreateMessage : kCreatingMessage,
                   text::printable(dir).c_str(), second_column ? "\n" : "");
      second_column = !second_column;
    }
    for (size_t sep = dir.find(platform::kSeparator); sep != std::string::npos;
         sep = dir.find(platform::kSeparator, sep + 1)) {
      const std::string path = std::string(kTargetDir) + platform::kSeparator + dir.substr(0, sep);
      if (!directory_ready(ctx, path)) {
        std::fprintf(ctx.console.err(), kDirErrorMessage, text::printable(path).c_str());
        ++ctx.failures;
        return 0;
      }
    }
    ctx.rename.ready_group_dirs.insert(dir);
  }
  if (second_column) std::fputs("\n", ctx.console.out());
  return 1;
}

}  // namespace pelmora
