// The table of known images made of DAT files: each read in turn by the DAT loader, the flat
// entries it made taken over by the table as they are, and the DATs kept as the table's sources.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "dat/dat.h"
#include "ident/table.h"
#include "platform/fs.h"
#include "text/text.h"

namespace pelmora {
namespace {

// What names a DAT: its header's name, or for a DAT without one its file's name without the
// folder (in the Table: line, the page and the name of its database).
std::string source_name(const DatInfo& info) {
  if (!info.name.empty()) return info.name;
  const char* separators = platform::kSeparator == '\\' ? "/\\:" : "/";
  const size_t slash = info.path.find_last_of(separators);
  return slash == std::string::npos ? info.path : info.path.substr(slash + 1);
}

}  // namespace

bool fill_dat_table(KnownTable& table, const std::vector<std::string>& paths, std::string& error) {
  DatLoader loader;
  for (const std::string& path : paths) {
    int system_error = 0;
    std::FILE* in = platform::open_file_for_reading(path, "rb", system_error);
    if (in == nullptr) {
      error = "cannot read the DAT " + text::printable(path) + ": " +
              platform::error_text(system_error);
      return false;
    }
    DatError fault;
    const bool loaded = loader.add(in, path, fault);
    std::fclose(in);
    if (!loaded) {
      error = text::printable(path) + ":" + std::to_string(fault.line) + ": " + fault.what;
      return false;
    }
  }
  std::vector<TableSource> sources;
  for (const DatInfo& info : loader.infos()) {
    sources.push_back(TableSource{info.path, source_name(info), info.description, info.version,
                                  info.entries, info.left_out});
  }
  table.set_entries(loader.take_table());
  table.set_sources(std::move(sources));
  table.prepare();
  return true;
}

}  // namespace pelmora
