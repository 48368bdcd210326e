// The collection report: a plain-data model of one run's facts (the table used, every entry
// present or missing with the files that hold it, unknown and damaged files) and its two
// renderings, a self-contained HTML page and a CSV file. Knows nothing of the run: the caller
// fills the model, opens the file and renames it into place.
//
// Every text of the model is taken as UTF-8 bytes, whatever it came from: a sequence that is
// not valid UTF-8 is written as U+FFFD, so neither file ever holds invalid UTF-8. Names the
// Windows program holds in the ANSI code page must be converted to UTF-8 by the caller before
// they go into the model (platform/ owns that conversion), or they show as U+FFFD.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

/// A file that holds an image, or an unknown or damaged file.
struct ReportFile {
  std::string path;    ///< relative to the start folder, "/" or "\" as the system writes them
  std::string member;  ///< the member's name inside the archive `path`; empty for a plain file
};

/// Where an entry of the table stands after the run.
enum class EntryState : uint8_t {
  kPresent,   ///< held by the files listed, or recorded present by the database (no file)
  kMissing,   ///< not held: listed as missing
  kExcluded,  ///< not held, and its group is unwanted: counted, never listed as missing
};

/// One entry of the table used.
struct ReportEntry {
  std::string name;
  uint32_t crc = 0;
  std::optional<uint64_t> size;  ///< unknown for the built-in table
  int group = -1;  ///< index into ReportModel::groups; -1 (or any index outside) = no group
  int system = 0;  ///< index into ReportModel::systems; outside = the "other" row
  EntryState state = EntryState::kMissing;
  /// The files that hold a present entry, the one the collection keeps first; more than one
  /// makes the entry a duplicate. Empty for a missing one, and for a present one that only
  /// the database records.
  std::vector<ReportFile> files;
  /// A present image of a game that another entry stands for (ReportModel::games): shown with
  /// its files among the other images, counted in no total.
  bool other = false;
};

/// A file that holds no image of the table.
struct ReportUnknown {
  ReportFile file;
  std::optional<uint32_t> crc;  ///< not known for a file whose bytes were not read
  std::optional<uint64_t> size;
};

/// A file that could not be read or checked.
struct ReportDamaged {
  ReportFile file;
  std::string reason;  ///< one line, shown as it is
};

/// One table the entries come from: the built-in one, or one DAT.
struct ReportTable {
  std::string name;     ///< "built-in table", or the DAT header's name
  std::string version;  ///< the DAT header's version; may be empty
  uint64_t images = 0;
};

/// One group of the configuration.
struct ReportGroup {
  std::string pattern;
  std::string directory;
  bool wanted = true;  ///< false: its missing entries are excluded
};

/// The facts of one run, in the order they are shown.
struct ReportModel {
  std::vector<ReportTable> tables;
  std::string program_version;         ///< e.g. "0.999.4 BETA"
  int64_t run_time = 0;                ///< UTC, seconds since 1970-01-01
  std::vector<std::string> arguments;  ///< the command line, program name first
  std::string start_folder;
  std::vector<ReportGroup> groups;
  std::vector<std::string> systems;  ///< for the built-in table: built_in_system_names()
  /// The entries count games (--1g1r): one entry per game of the set (its best present entry,
  /// or its preferred one when it is missing), the other present images of a game marked
  /// `other`.
  bool games = false;
  std::vector<ReportEntry> entries;  ///< in table order
  std::vector<ReportUnknown> unknown;
  std::vector<ReportDamaged> damaged;
};

/// Have, missing and excluded entries of one group or system.
struct ReportCounts {
  uint64_t have = 0;
  uint64_t missing = 0;
  uint64_t excluded = 0;
};

/// The counts both renderings show, all taken from the model's lists.
struct ReportTotals {
  uint64_t images = 0;   ///< entries in the model (games, when the model counts them)
  uint64_t have = 0;     ///< present entries
  uint64_t missing = 0;  ///< missing entries (excluded ones not among them)
  uint64_t excluded = 0;
  uint64_t duplicates = 0;  ///< present entries held by two files or more
  uint64_t other = 0;       ///< other images of games (ReportEntry::other), not counted above
  uint64_t unknown = 0;
  uint64_t damaged = 0;
  std::vector<ReportCounts> groups;   ///< one per model group, then "no group"
  std::vector<ReportCounts> systems;  ///< one per model system, then "other"
};

/// Counts the model. This function can't fail.
ReportTotals tally(const ReportModel& model);

/// The missing entries listed per group on the page; the rest of a group is counted ("and N
/// more, see SMSMiss.txt") and left to the missing list text file.
inline constexpr uint64_t kHtmlMissingCap = 1000;

/// Writes the page into `out` (opened for binary writing by the caller, who closes it), with
/// at most `missing_cap` missing entries listed per group. Returns false when a write fails
/// (the page is then incomplete: the caller drops the file), true when all of it reached the
/// stream and the stream shows no error.
bool write_html_report(const ReportModel& model, std::FILE* out,
                       uint64_t missing_cap = kHtmlMissingCap);

/// Writes the CSV file into `out`: a header row "status,name,path,member,crc32,size,note",
/// then one row per file of a present entry ("have" for the first, "duplicate" for every
/// further one; a present entry without files is one "have" row with an empty path and the
/// note "recorded by the database"), per file of an other image of a game ("other", see
/// ReportEntry::other), per missing entry ("missing"; excluded entries are left
/// out, as in the missing list), per unknown file ("unknown") and per damaged file ("damaged",
/// the reason as note). CRC-32 as 8 lowercase hexadecimal digits, size in decimal or empty
/// when unknown; fields quoted as RFC 4180 says, rows ended by CR LF. Returns false when a
/// write fails, as write_html_report does.
bool write_csv_report(const ReportModel& model, std::FILE* out);

/// The systems of the built-in table, as system_of_name numbers them.
enum class BuiltInSystem : uint8_t {
  kMasterSystem,
  kGameGear,
  kSg1000,
  kSc3000,
  kSf7000,
  kMultivision,
};

/// The system an entry of the built-in table belongs to, from the qualifiers of its name:
/// "(SG-1000)", "(SC-3000)", "(SF-7000)", "(MV)" (Othello Multivision), "(GG)" or "[GG]"
/// (Game Gear); a name with none of them is a Master System image. The first qualifier
/// found wins. This function can't fail.
BuiltInSystem system_of_name(std::string_view name);

/// The display names of the built-in systems, indexed by BuiltInSystem: the value for
/// ReportModel::systems when the table is the built-in one.
std::vector<std::string> built_in_system_names();

/// `text` with every sequence that is not valid UTF-8 (a stray or missing continuation byte,
/// an overlong form, a surrogate, a value above U+10FFFF) replaced by U+FFFD, one per
/// maximal invalid subpart. Valid text comes back unchanged. This function can't fail.
std::string valid_utf8(std::string_view text);

}  // namespace pelmora
