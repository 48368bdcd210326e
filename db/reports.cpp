// The reports of a rename-type run: the missing list "SMSMiss.txt", the have list
// "SMSHave.txt" with the database file, and the duplicate lists "SMSDupesG.txt" (all time) and
// "SMSDupesL.txt" (this session), each with its console lines. The missing report comes first.
#include <cstdio>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/output_files.h"
#include "db/db.h"
#include "ident/table.h"
#include "text/text.h"

namespace pelmora {
namespace {

constexpr const char* kRomsWord = "ROMS";
constexpr const char* kGamesWord = "games";  // --1g1r counts games

// The arguments come in the order count, total, family name, version, `kRomsWord` and the excluded
// suffix, which is empty when nothing is excluded.
constexpr const char* kMissingSummary = "You are missing %d of %d known %s (%s) %s%s\n\n";
constexpr const char* kExcludedSuffix = " (%d excluded)";
constexpr const char* kHaveSummary = "You have %d of %d known %s (%s) %s\n\n";
// The leading blank matters in the have list: `read_have_list` skips a line whose first character
// is 0x20 or below, so the summary is never looked up as an image name.
constexpr const char* kSummaryInFile = " %s";
constexpr const char* kNameLine = "%s\n";
constexpr const char* kNodbNotUpdated = "NODB specified, %s NOT updated\n";
constexpr const char* kCopiesLine = "%s [%ld copies]\n";
constexpr const char* kSessionHeader =
    "Multiple copies of the following were found (this session):\n";
constexpr const char* kDuplicateTotal =
    "%d duplicates in total were found (previous + this session)\n";

}  // namespace

bool is_excluded(const RunContext& ctx, size_t index) {
  if (ctx.table.present(index) != 0) return false;
  const int group = match_group(ctx.config, ctx.table.name(index));
  return group >= 0 && ctx.config.groups[group].wanted == 0;
}

std::vector<int32_t> counted_entries(const RunContext& ctx) {
  const sets::Games& games = ctx.one_game.games;
  std::vector<int32_t> counted(games.count(), -1);
  for (uint32_t g = 0; g < games.count(); ++g) {
    if (games.preferred[g] < 0) continue;
    counted[g] = games.preferred[g];
    for (uint32_t entry : games.entries(g)) {
      if (ctx.table.present(entry) != 0) {
        counted[g] = static_cast<int32_t>(entry);
        break;
      }
    }
  }
  return counted;
}

void write_missing_report(RunContext& ctx) {
  int missing = 0, excluded = 0;
  int known = static_cast<int>(ctx.table.size());
  std::vector<bool> listed(ctx.table.size());
  auto count = [&](size_t i) {
    if (ctx.table.present(i) != 0) return;
    if (is_excluded(ctx, i)) {
      ++excluded;
    } else {
      ++missing;
      listed[i] = true;
    }
  };
  if (ctx.one_game.on) {
    // Games: one missing when none of its entries is present, listed under its preferred one.
    known = 0;
    for (const int32_t entry : counted_entries(ctx)) {
      if (entry < 0) continue;
      ++known;
      count(static_cast<size_t>(entry));
    }
  } else {
    for (size_t i = 0; i < ctx.table.size(); ++i) count(i);
  }
  ReplacedFile report;
  if (!report.open_text(ctx, kMissingListFile)) return;
  std::FILE* out = report.stream();

  const std::string suffix = excluded != 0 ? text::format_text(kExcludedSuffix, excluded) : "";
  const std::string summary =
      text::format_text(kMissingSummary, missing, known - excluded, kFamilyName, kVersion,
                        ctx.one_game.on ? kGamesWord : kRomsWord, suffix.c_str());
  std::fputs(summary.c_str(), ctx.console.out());
  std::fprintf(out, kSummaryInFile, summary.c_str());
  for (size_t i = 0; i < ctx.table.size(); ++i) {
    if (listed[i]) std::fprintf(out, kNameLine, std::string(ctx.table.name(i)).c_str());
  }
  report.commit(ctx);
}

void write_have_report(RunContext& ctx) {
  int present = 0;
  for (size_t i = 0; i < ctx.table.size(); ++i) present += ctx.table.present(i) != 0;
  // A fresh run's reports and database hold what it met, even when that is nothing.
  if (present == 0 && !ctx.opts.fresh) return;

  ReplacedFile have_list;
  if (!have_list.open_text(ctx, kHaveListFile)) return;
  std::FILE* have = have_list.stream();
  // The database is written once the have list has a place, and only then; its contents are
  // the present marks, which the rest of the report does not change.
  if (!ctx.opts.nodb) write_database_file(ctx);

  int games_had = present, known = static_cast<int>(ctx.table.size());
  if (ctx.one_game.on) {
    // Games that have any entry present, of the games of the set; the have list below still
    // names every entry present (a later run reads it as the record).
    games_had = known = 0;
    for (const int32_t entry : counted_entries(ctx)) {
      if (entry < 0) continue;
      ++known;
      games_had += ctx.table.present(static_cast<size_t>(entry)) != 0;
    }
  }
  const std::string summary = text::format_text(kHaveSummary, games_had, known, kFamilyName,
                                                kVersion, ctx.one_game.on ? kGamesWord : kRomsWord);
  std::fputs(summary.c_str(), ctx.console.out());
  std::fprintf(have, kSummaryInFile, summary.c_str());
  if (ctx.opts.nodb) {
    std::fprintf(ctx.console.out(), kNodbNotUpdated, database_file_name(ctx.table).c_str());
  }

  int duplicates = 0;
  bool all_time_opened = false, session_started = false;
  ReplacedFile all_time_list;
  std::FILE* all_time = nullptr;
  LogFile session_list{kSessionDupesFile};
  std::FILE* session = nullptr;
  for (size_t i = 0; i < ctx.table.size(); ++i) {
    const long mark = ctx.table.present(i);
    const long copies = ctx.table.copies(i);
    if (mark == 0) continue;
    const std::string owned(ctx.table.name(i));
    const char* name = owned.c_str();
    std::fprintf(have, kNameLine, name);
    if (mark > 1) {
      ++duplicates;
      if (!all_time_opened) {
        all_time_opened = true;
        if (all_time_list.open_text(ctx, kAllTimeDupesFile)) all_time = all_time_list.stream();
      }
      if (all_time != nullptr) std::fprintf(all_time, kCopiesLine, name, mark);
    }
    if (copies > 1) {
      if (!session_started) {
        session_started = true;
        std::fputs(kSessionHeader, ctx.console.out());
        session = open_log(ctx, session_list);
      }
      std::fprintf(ctx.console.out(), kCopiesLine, name, copies);
      if (session != nullptr) std::fprintf(session, kCopiesLine, name, copies);
    }
  }
  if (all_time != nullptr) all_time_list.commit(ctx);
  close_log(ctx, session_list);
  have_list.commit(ctx);
  if (duplicates != 0) std::fprintf(ctx.console.out(), kDuplicateTotal, duplicates);
}

}  // namespace pelmora
