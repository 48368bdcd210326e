// DAT files out: the fixdat of the missing images, the dir2dat of a scan and the export of the
// active table, as Logiqx XML through DatWriter, each written whole into a temporary file
// beside the named one and renamed over it.
#include "run/dat_output.h"

#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/names.h"
#include "core/output_files.h"
#include "dat/dat.h"
#include "db/db.h"
#include "platform/fs.h"
#include "report/report.h"
#include "text/text.h"

namespace pelmora {
namespace {

constexpr const char* kFixdatMisfit = "--fixdat goes with list, listd, rename, move and inplace";
constexpr const char* kFixdatPreview = "--fixdat writes a file, and --dry-run writes none";
constexpr const char* kDir2datMisfit = "--dir2dat goes with scan, scand, scannew and scannewd";
constexpr const char* kExportAlone = "--export-dat is a mode of its own";

constexpr const char* kWrittenLine = "%s: %llu %s written\n";
constexpr const char* kLeftOutLine = "%s: %llu %s left out, %s size is not known\n";
constexpr const char* kNothingMissing = "Nothing is missing: no fixdat written\n";
constexpr const char* kNoneOfKnownSize = "No missing image has a known size: no fixdat written\n";
constexpr const char* kNothingScanned = "No image listed: no dir2dat written\n";
constexpr const char* kEmptyTable = "The table is empty: no DAT written\n";

constexpr const char* kBuiltInTableName = "Pelmora built-in table";
constexpr const char* kFixdatCategory = "FIXDATFILE";
constexpr const char* kFixPrefix = "fix_";

const char* plural(uint64_t n, const char* one, const char* many) {
  return n == 1 ? one : many;
}

// Game names as the DAT will hold them, unique with ASCII letters compared without case (a
// tool that makes one file or folder per game may run on a file system that folds case): a
// name met before gets " (2)", " (3)", ... the first number that makes it unique.
// Each name remembers the next number to try, so that many games of one name cost each a
// step, not a walk past all the numbers taken before.
class UniqueNames {
 public:
  std::string take(const std::string& name) {
    if (taken_.insert(folded(name)).second) return name;
    uint64_t& n = next_.try_emplace(folded(name), 2).first->second;
    std::string candidate;
    do {
      candidate = name + " (" + std::to_string(n++) + ")";
    } while (!taken_.insert(folded(candidate)).second);
    return candidate;
  }

 private:
  static std::string folded(std::string text) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  }
  std::unordered_set<std::string> taken_;
  std::unordered_map<std::string, uint64_t> next_;
};

// The table as a DAT header names it, and the words a comment names it with.
struct TableTitle {
  std::string name;         // the built-in table's, the first DAT's, or the DATs' joined
  std::string description;  // the same for descriptions
  std::string words;        // "the built-in table of Pelmora ...", "the DAT ... (version)"
};

TableTitle table_title(const KnownTable& table) {
  TableTitle title;
  if (!table.from_dats()) {
    title.name = kBuiltInTableName;
    title.description = std::string(kBuiltInTableName) + " (" + kFamilyName + ")";
    title.words = std::string("the built-in table of ") + kProgramName + " " + kVersion;
    return title;
  }
  const std::vector<TableSource>& sources = table.sources();
  title.words = sources.size() == 1 ? "the DAT " : "the DATs ";
  for (size_t i = 0; i < sources.size(); ++i) {
    const TableSource& s = sources[i];
    const char* joint = i == 0 ? "" : " + ";
    title.name += joint + s.name;
    title.description += joint + (s.description.empty() ? s.name : s.description);
    if (i > 0) title.words += ", ";
    title.words += "\"" + s.name + "\"";
    if (!s.version.empty()) title.words += " (" + s.version + ")";
  }
  return title;
}

DatHeaderOut header_of(std::string name, std::string description, std::string comment) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  DatHeaderOut header;
  header.name = std::move(name);
  header.description = std::move(description);
  header.version = dat_timestamp(now);
  header.date = dat_date(now);
  header.author = std::string(kProgramName) + " " + kVersion;
  header.comment = std::move(comment);
  return header;
}

// The usual file extension of a built-in entry's system, from the qualifiers of its name.
const char* system_extension(std::string_view name) {
  switch (system_of_name(name)) {
    case BuiltInSystem::kGameGear:
      return ".gg";
    case BuiltInSystem::kSg1000:
      return ".sg";
    case BuiltInSystem::kSc3000:
      return ".sc";
    case BuiltInSystem::kSf7000:
      return ".sf7";
    case BuiltInSystem::kMultivision:
      return ".mv";
    case BuiltInSystem::kMasterSystem:
      break;
  }
  return ".sms";
}

// One game of a DAT: its name, its description and its ROMs (names held here, the DatRomOut
// views point in).
struct GameOut {
  std::string name;
  std::string description;  // the name when empty
  std::string cloneof;      // the DAT game it is a clone of; written when that game is too
  std::vector<std::string> rom_names;
  std::vector<DatRomOut> roms;
  uint64_t images = 0;  // the table's entries it holds
};

// Writes `games` under `header` into the file `file` of the command line, then says how many
// images it holds and how many were left out. A DAT with no game is not written: `nothing`
// says so instead.
void write_dat(RunContext& ctx, const std::string& file, const DatHeaderOut& header,
               std::vector<GameOut>& games, uint64_t left_out, const char* nothing) {
  std::FILE* console = ctx.console.out();
  const std::string shown = text::printable(file);
  if (left_out != 0) {
    std::fprintf(console, kLeftOutLine, shown.c_str(), static_cast<unsigned long long>(left_out),
                 plural(left_out, "entry", "entries"), plural(left_out, "its", "their"));
  }
  if (games.empty()) {
    std::fputs(nothing, console);
    return;
  }
  if (!named_file_replaceable(ctx, file)) return;
  ReplacedFile out;
  if (!out.open_at(ctx, command_line_path(ctx.start_dir, file))) return;
  DatWriter writer(out.stream());
  bool ok = writer.begin(header);
  uint64_t images = 0;
  // A clone names its parent only when the parent is written too: a DAT's relations point at
  // games it holds.
  std::unordered_set<std::string_view> written;
  for (const GameOut& game : games) written.insert(game.name);
  for (GameOut& game : games) {
    for (size_t i = 0; i < game.roms.size(); ++i) game.roms[i].name = game.rom_names[i];
    const std::string_view parent =
        written.count(game.cloneof) != 0 ? std::string_view(game.cloneof) : std::string_view();
    ok = ok && writer.game(game.name, game.description.empty() ? game.name : game.description,
                           game.roms, parent);
    images += game.images;
  }
  ok = writer.finish() && ok;
  if (!ok) {
    // A write failed: the temporary goes with `out`, the old file stays.
    report_unwritable(ctx, out.path(), 0);
    return;
  }
  if (!out.commit(ctx)) return;
  std::fprintf(console, kWrittenLine, shown.c_str(), static_cast<unsigned long long>(images),
               plural(images, "image", "images"));
}

// The entry's ROMs added to `game`: a DAT entry's ROMs with the DAT's own names (each ROM of
// an entry made of several), a built-in entry as one ROM named by the entry's name and its
// system's usual extension.
void add_roms(GameOut& game, const KnownTable& table, size_t entry) {
  if (const size_t count = table.rom_count(entry); count != 0) {
    for (size_t k = 0; k < count; ++k) {
      const EntryRom r = table.rom_of(entry, k);
      game.rom_names.emplace_back(r.name);
      DatRomOut rom;
      rom.size = r.size;
      rom.crc = r.crc;
      game.roms.push_back(rom);
    }
    return;
  }
  if (table.rom(entry).empty()) {
    const std::string name = platform::to_utf8(std::string(table.name(entry)));
    game.rom_names.push_back(name + system_extension(name));
  } else {
    game.rom_names.emplace_back(table.rom(entry));
  }
  DatRomOut rom;
  rom.size = table.image_size(entry);
  rom.crc = table.crc(entry);
  rom.md5 = table.md5(entry);
  rom.sha1 = table.sha1(entry);
  game.roms.push_back(rom);
}

// The games of the table's entries that `wanted` takes; those of unknown size are counted in
// `left_out` instead (a DAT's ROM needs one). A DAT's entries keep the DAT's own names (never
// the safe file names the table made of them): the entries of one game of the DAT, one after
// the other in the table, are one game again; a built-in entry is a game of its own, named by
// the entry. A game name that an earlier game holds gets a number (see UniqueNames).
template <typename Wanted>
std::vector<GameOut> table_games(const RunContext& ctx, Wanted wanted, uint64_t& left_out) {
  std::vector<GameOut> games;
  UniqueNames names;
  left_out = 0;
  // Where each DAT's entries begin: a game never runs from one DAT into the next.
  std::unordered_set<uint64_t> dat_starts;
  uint64_t start = 0;
  for (const TableSource& source : ctx.table.sources()) {
    dat_starts.insert(start);
    start += source.images;
  }
  bool open = false;  // the last game may take the next entry: it is the same game of the DAT
  for (size_t i = 0; i < ctx.table.size(); ++i) {
    const KnownTable& table = ctx.table;
    const std::string_view game_name = table.game(i);
    if (open && (game_name.empty() || game_name != table.game(i - 1) || dat_starts.count(i) != 0)) {
      open = false;
    }
    if (!wanted(i)) continue;
    if (table.image_size(i) == 0) {
      ++left_out;
      continue;
    }
    if (!open) {
      GameOut game;
      game.name = names.take(game_name.empty() ? platform::to_utf8(std::string(table.name(i)))
                                               : std::string(game_name));
      game.description = table.description(i);
      game.cloneof = table.cloneof(i);
      games.push_back(std::move(game));
      open = !game_name.empty();
    }
    add_roms(games.back(), table, i);
    ++games.back().images;
  }
  return games;
}

void write_fixdat(RunContext& ctx) {
  const TableTitle title = table_title(ctx.table);
  DatHeaderOut header = header_of(kFixPrefix + title.name, kFixPrefix + title.description,
                                  "The images missing from the collection by " + title.words);
  header.category = kFixdatCategory;
  uint64_t left_out = 0;
  // --1g1r: a game is missing when none of its entries is present, written as its preferred
  // entry's DAT game with every ROM of that game (its entries lie side by side in the table).
  std::vector<bool> counted(ctx.table.size(), !ctx.one_game.on);
  if (ctx.one_game.on) {
    const KnownTable& table = ctx.table;
    auto same_game = [&](size_t a, size_t b) {
      return !table.game(a).empty() && table.game(a) == table.game(b) &&
             table.source_of(a) == table.source_of(b);
    };
    for (const int32_t entry : counted_entries(ctx)) {
      if (entry < 0) continue;
      const size_t at = static_cast<size_t>(entry);
      counted[at] = true;
      if (table.present(at) != 0) continue;
      for (size_t i = at; i > 0 && same_game(i - 1, at); --i) counted[i - 1] = true;
      for (size_t i = at + 1; i < table.size() && same_game(i, at); ++i) counted[i] = true;
    }
  }
  std::vector<GameOut> games = table_games(
      ctx,
      [&](size_t i) { return counted[i] && ctx.table.present(i) == 0 && !is_excluded(ctx, i); },
      left_out);
  write_dat(ctx, ctx.opts.fixdat_file, header, games, left_out,
            left_out == 0 ? kNothingMissing : kNoneOfKnownSize);
}

// The last part of the start folder's path, for the dir2dat's header.
std::string folder_name(const std::string& start) {
  std::string path = start;
  while (path.size() > 1 && (path.back() == '/' || path.back() == platform::kSeparator)) {
    path.pop_back();
  }
  const size_t cut = path.find_last_of(std::string("/") + platform::kSeparator);
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  return name.empty() ? std::string("collection") : platform::to_utf8(name);
}

void write_dir2dat(RunContext& ctx) {
  const std::string folder = folder_name(ctx.start_dir);
  const std::string what = ctx.opts.scannew
                               ? "The images unknown to " + table_title(ctx.table).words
                               : std::string("The images");
  const DatHeaderOut header = header_of(
      folder, folder + " (" + kProgramName + " scan)",
      what + " found by a scan of " + folder + (ctx.opts.subdirs ? " and its folders" : ""));
  // One game per file: a plain file's name without its extension, an archive's likewise with
  // its members as ROMs.
  std::vector<GameOut> games;
  std::map<std::string, size_t> game_of_path;
  UniqueNames names;
  for (const ScannedImage& image : ctx.scanned.images) {
    auto [at, fresh] = game_of_path.try_emplace(image.path, games.size());
    if (fresh) {
      GameOut game;
      game.name = names.take(platform::to_utf8(strip_extension(image.name)));
      games.push_back(std::move(game));
    }
    GameOut& game = games[at->second];
    game.rom_names.push_back(image.member.empty() ? platform::to_utf8(image.name) : image.member);
    DatRomOut rom;
    rom.size = image.size;
    rom.crc = image.crc;
    if (image.has_digests) {
      rom.md5 = &image.md5;
      rom.sha1 = &image.sha1;
    }
    game.roms.push_back(rom);
    ++game.images;
  }
  write_dat(ctx, ctx.opts.dir2dat_file, header, games, 0, kNothingScanned);
}

}  // namespace

std::string dat_options_fit(const RunOptions& o, Mode mode) {
  if (!o.fixdat_file.empty()) {
    if (mode != Mode::kList && mode != Mode::kRename && mode != Mode::kMove &&
        mode != Mode::kInplace) {
      return kFixdatMisfit;
    }
    if (o.dry_run) return kFixdatPreview;
  }
  if (!o.dir2dat_file.empty() && mode != Mode::kScan) return kDir2datMisfit;
  return std::string();
}

std::string dat_export_alone(const RunOptions& o) {
  if (o.export_dat_file.empty()) return std::string();
  const bool other_mode = o.mess || o.scan || o.rename_type || o.list || o.stdout_flag || o.audit ||
                          o.undo || o.redo || o.history;
  return other_mode ? kExportAlone : std::string();
}

void write_dat_files(RunContext& ctx) {
  if (!ctx.opts.fixdat_file.empty() && ctx.rules.engine && !ctx.opts.dry_run) write_fixdat(ctx);
  if (!ctx.opts.dir2dat_file.empty() && ctx.rules.scan_listing) write_dir2dat(ctx);
}

void export_table_dat(RunContext& ctx) {
  const TableTitle title = table_title(ctx.table);
  const DatHeaderOut header =
      header_of(title.name, title.description, "Every image of " + title.words);
  uint64_t left_out = 0;
  std::vector<GameOut> games = table_games(
      ctx, [](size_t) { return true; }, left_out);
  write_dat(ctx, ctx.opts.export_dat_file, header, games, left_out, kEmptyTable);
}

}  // namespace pelmora
