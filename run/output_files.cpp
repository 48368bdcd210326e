// Where every output file lies: the database beside the program, text files in the start
// directory, or in the user's last-resort directory when the start directory refuses them.
#include "run/output_files.h"

#include <cstring>
#include <string>

#include "platform/fs.h"

namespace pelmora {
namespace {

std::string text_file_name(const char* base) {
  std::string name = base;
  if (std::strstr(base, ".txt") == nullptr) name += ".txt";
  return name;
}

}  // namespace

std::FILE* open_output_file(const RunContext& ctx, const char* base, const char* mode) {
  if (std::strstr(base, ".db") != nullptr) {
    return std::fopen((ctx.program_dir + base).c_str(), mode);
  }
  // A start directory that could not be read leaves the bare name, which opens in the current
  // directory: the walk enters no sub-directory when it cannot record its way back, so that is
  // still the start directory (never the root, as a lone separator would make it).
  std::string path = ctx.start_dir;
  if (!path.empty() && path.back() != platform::kSeparator) path += platform::kSeparator;
  path += text_file_name(base);
  if (std::FILE* f = std::fopen(path.c_str(), mode)) return f;

  const std::string fallback = platform::fallback_directory();
  if (fallback.empty()) return nullptr;
  path = fallback + text_file_name(base);
  std::FILE* f = std::fopen(path.c_str(), mode);
  if (f != nullptr) std::fprintf(stderr, "Using default log: %s\n", path.c_str());
  return f;
}

}  // namespace pelmora
