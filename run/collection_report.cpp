// The collection page and CSV file of a rename-type run: the report model filled from the
// run's table, configuration and findings, rendered into a temporary file beside the one the
// command line names and renamed over it.
#include "run/collection_report.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "core/output_files.h"
#include "db/db.h"
#include "platform/fs.h"
#include "report/report.h"

namespace pelmora {
namespace {

constexpr const char* kBuiltInTableName = "built-in table";

ReportFile report_file(const FoundFile& found) {
  return ReportFile{platform::to_utf8(found.path), platform::to_utf8(found.member)};
}

// Where entry `index` stands: present, or missing, or excluded by an unwanted group.
EntryState state_of(const RunContext& ctx, size_t index, int group) {
  if (ctx.table.present(index) != 0) return EntryState::kPresent;
  const bool unwanted = group >= 0 && ctx.config.groups[static_cast<size_t>(group)].wanted == 0;
  return unwanted ? EntryState::kExcluded : EntryState::kMissing;
}

// Renders the model with `render` into the file `file` of the command line. A file that
// cannot be written is said and counted by ReplacedFile.
template <typename Render>
void write_report_file(RunContext& ctx, const std::string& file, Render render) {
  if (!named_file_replaceable(ctx, file)) return;
  ReplacedFile out;
  if (!out.open_at(ctx, command_line_path(ctx.start_dir, file))) return;
  if (!render(out.stream())) {
    // A write failed: the temporary goes with `out`, the old file stays.
    report_unwritable(ctx, out.path(), 0);
    return;
  }
  out.commit(ctx);
}

}  // namespace

ReportModel collection_model(const RunContext& ctx, const std::vector<std::string>& arguments) {
  ReportModel model;
  // The systems are the DATs of a table made of them, else those the names' qualifiers tell.
  const bool from_dats = ctx.table.from_dats();
  if (from_dats) {
    for (const TableSource& source : ctx.table.sources()) {
      model.tables.push_back(ReportTable{source.name, source.version, source.images});
      model.systems.push_back(source.name);
    }
  } else {
    model.tables.push_back(ReportTable{kBuiltInTableName, std::string(), ctx.table.size()});
    model.systems = built_in_system_names();
  }
  model.program_version = kVersion;
  model.run_time = static_cast<int64_t>(std::time(nullptr));
  model.arguments.push_back("pelmora");  // the command as typed
  for (const std::string& argument : arguments)
    model.arguments.push_back(platform::to_utf8(argument));
  model.start_folder = platform::to_utf8(ctx.start_dir);
  for (const GroupPattern& group : ctx.config.groups) {
    if (group.pattern.empty()) break;  // the end of the used groups
    model.groups.push_back(ReportGroup{group.pattern, group.directory, group.wanted != 0});
  }

  std::vector<std::vector<ReportFile>> files(ctx.table.size());
  for (const FoundFile& found : ctx.findings.images()) {
    if (found.entry >= 0 && static_cast<size_t>(found.entry) < files.size()) {
      files[static_cast<size_t>(found.entry)].push_back(report_file(found));
    }
  }
  // --1g1r: one entry per game of the set; the other present images of a game are shown apart,
  // and the entries of a game that is counted by another are left out when they are missing.
  model.games = ctx.one_game.on;
  std::vector<bool> counted(ctx.table.size(), !model.games);
  if (model.games) {
    for (const int32_t entry : counted_entries(ctx)) {
      if (entry >= 0) counted[static_cast<size_t>(entry)] = true;
    }
  }
  model.entries.reserve(ctx.table.size());
  for (size_t i = 0; i < ctx.table.size(); ++i) {
    if (!counted[i] && ctx.table.present(i) == 0) continue;
    const std::string_view name = ctx.table.name(i);
    ReportEntry e;
    e.other = !counted[i];
    // A DAT's names are in the ANSI code page on Windows.
    e.name = platform::to_utf8(std::string(name));
    e.crc = ctx.table.crc(i);
    if (ctx.table.image_size(i) != 0) e.size = ctx.table.image_size(i);
    e.group = match_group(ctx.config, name);
    e.system = static_cast<int>(from_dats ? ctx.table.source_of(i)
                                          : static_cast<size_t>(system_of_name(name)));
    e.state = state_of(ctx, i, e.group);
    if (e.state == EntryState::kPresent) e.files = std::move(files[i]);
    model.entries.push_back(std::move(e));
  }
  for (const FoundFile& found : ctx.findings.unknown_files()) {
    model.unknown.push_back(ReportUnknown{report_file(found), found.crc, found.size});
  }
  for (const FoundFile& found : ctx.findings.damaged_files()) {
    model.damaged.push_back(ReportDamaged{report_file(found), found.reason});
  }
  return model;
}

void write_collection_reports(RunContext& ctx, const std::vector<std::string>& arguments) {
  if (ctx.opts.html_file.empty() && ctx.opts.csv_file.empty()) return;
  const ReportModel model = collection_model(ctx, arguments);
  if (!ctx.opts.html_file.empty()) {
    write_report_file(ctx, ctx.opts.html_file,
                      [&](std::FILE* out) { return write_html_report(model, out); });
  }
  if (!ctx.opts.csv_file.empty()) {
    write_report_file(ctx, ctx.opts.csv_file,
                      [&](std::FILE* out) { return write_csv_report(model, out); });
  }
}

}  // namespace pelmora
