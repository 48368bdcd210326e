// Run control: turns the arguments into the run options, decides the mode, prints banner and
// usage text, and runs the one chosen mode in its fixed order of steps.
#include "run/run.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/context.h"
#include "core/output_files.h"
#include "db/db.h"
#include "hash/hash.h"
#include "ident/pipeline.h"
#include "ident/table.h"
#include "platform/fs.h"
#include "rename/rename.h"
#include "run/collection_report.h"
#include "run/dat_output.h"
#include "sets/sets.h"
#include "text/text.h"
#include "undo/undo.h"
#include "walk/facts_cache.h"
#include "walk/walk.h"

namespace pelmora {
namespace {

constexpr const char* kCreditText = "Sega 8-bit collection auditor ";
constexpr const char* kCreditLine = "Identifies, renames and reports Master System family images";

constexpr const char* kModeError1 = "Cannot use more than one of scan,list,rename\n";
constexpr const char* kModeError2 = "and cannot mix 'sep' and 'nosep' or 'dirs' and 'inplace'\n";
constexpr const char* kDatabaseBusy = "Another run is using %s: try again when it has ended\n";

/// How long a run waits for another run sharing its database to finish with it.
constexpr int kDatabaseWaitMs = 3000;
/// How long a run waits for another run working in its start folder.
constexpr int kFolderWaitMs = 3000;
constexpr const char* kFolderBusy = "Another run is using this folder\n";

constexpr const char* kHelpText =
    "Usage: pelmora KEYWORD... [--OPTION[=VALUE]]...\n"
    "Audits and tidies a collection of Sega 8-bit ROM images in the current folder.\n"
    "\n"
    "Modes (one per run):\n"
    "  scan, scand          list every image in SMSScan.txt (d: with sub-folders)\n"
    "  scannew, scannewd    list the unknown images only\n"
    "  list, listd          write SMSHave.txt, SMSMiss.txt and the database; move nothing\n"
    "  rename               move the known images into SMSRen/ under their canonical names\n"
    "  move                 move them into SMSRen/ keeping their names\n"
    "  inplace              rename them where they lie\n"
    "  audit, audit2..5     the table names no pattern of VexaInfo.cfg matches (and more)\n"
    "Modifiers:\n"
    "  changes, changes-    log every rename to SMSLog.txt (- : old name first)\n"
    "  changesnew[-]        log only the names that change\n"
    "  dirs                 sort into the group folders of VexaInfo.cfg\n"
    "  quiet                fewer informational lines\n"
    "  deep                 long lines in scan listings\n"
    "  sepX, nosep          replace the blanks of new names by X, or remove them\n"
    "  force63              shorten names to fit 64 characters (Joliet)\n"
    "  NODB                 neither read nor write the database\n"
    "Options:\n"
    "  --help               this help (-h too)\n"
    "  --version            the version\n"
    "  --dry-run            with rename, move, inplace, --undo, --redo: every decision,\n"
    "                       nothing changed;\n"
    "                       says each move it would make\n"
    "  --undo               move the last run of SMSMoves.txt still in effect back; again:\n"
    "                       the run before it, and so on\n"
    "  --redo               move the last undone run again\n"
    "  --history            list the runs of SMSMoves.txt and their state\n"
    "  --verify             with list and scan: inflate every member, check its CRC, and\n"
    "                       the SHA-1 of every image whose entry has one; SMSBad.txt\n"
    "  --fresh              with list, rename, move, inplace: count only what this run\n"
    "                       meets (neither the database nor SMSHave.txt is read)\n"
    "  --zip                with rename, move, inplace: each plain image written as a\n"
    "                       TorrentZip archive of its own (NAME.zip), the file removed once\n"
    "                       the archive is checked; --undo extracts it back\n"
    "  --no-cache           read every file: the cache of what earlier runs learned of the\n"
    "                       folder's files is neither read nor written\n"
    "  --dat FILE           the table of known images from a DAT file (repeatable)\n"
    "  --html FILE          with list, rename, move, inplace: the collection as one page\n"
    "  --csv FILE           the same as CSV: one row per file or missing image\n"
    "  --fixdat FILE        with list, rename, move, inplace: the missing images as a DAT\n"
    "  --dir2dat FILE       with scan: the images found, with their hashes, as a DAT\n"
    "  --export-dat FILE    a mode of its own: the whole table as a DAT\n"
    "  --jobs N             threads that read the files ahead of the walk (1 to 256; default:\n"
    "                       the cores, at most 8); the output is the same with any number\n"
    "  --1g1r               with list, rename, move, inplace: one game, one image; the\n"
    "                       reports count games, other images of a game go to SMSOther/\n"
    "  --prefer REGION,...  with --1g1r: the regions wanted first (World,USA,Europe,Japan)\n"
    "  --exclude KIND,...   with --1g1r: dumps never preferred (bad,overdump,hack,trainer,\n"
    "                       beta,proto,demo,sample,pirate; none)\n"
    "Exit status: 0 done as asked, 1 a failure met (a file not moved, a folder, log, report\n"
    "or database not written), 2 the command line refused.\n"
    "The manual page (man pelmora) has the whole story.\n";

constexpr const char* kHelpLines[] = {
    "rename     = rename ROMs\n",
    "move       = move ROMs\n",
    "scan       = generate listing of all ROMs [w/dirs]\n",
    "scannew    = generate listing of unknown ROMs [w/dirs]\n",
    "list       = lists ROMs you have/need [w/dirs]\n",
    "audit      = prints names not matching any line in Vexainfo.cfg\n",
    "inplace    = renames files in same dir, not making 'Ren' dir\n",
    "changes    = log rename/move operations (- reverses)\n",
    "changesnew = log rename/move operations that change a filename\n",
    "dirs       = move to dirs using Vexainfo.cfg info\n",
    "quiet      = suppress most non-error messages\n",
    "sepX       = replaces space in filenames with char X\n",
    "deep       = adds more detail to scanfiles where applicable\n",
    "force63    = force all filenames into Joliet CD format\n",
};

void restore_start_directory(const RunContext& ctx) {
  if (!ctx.start_dir.empty()) platform::set_current_directory(ctx.start_dir);
}

// A command line that is refused before the run touches anything: one line, exit status 2.
int usage_error(const std::string& what) {
  std::fprintf(stderr, "pelmora: %s\n", what.c_str());
  return kExitUsage;
}

// The program's own files in the start folder (see OwnFiles), which the walk passes by.
OwnFiles own_files_of(const RunContext& ctx) {
  OwnFiles own;
  own.names = {kJournalFile, kFolderLockFile};
  own.replaced.assign(std::begin(kReplacedReports), std::end(kReplacedReports));
  const std::string start = text_file_path(ctx, "");
  // The name in the start folder of the file at `path`, or an empty text when it lies elsewhere.
  const auto name_in_start = [&start](const std::string& path) {
    if (path.size() <= start.size() || path.compare(0, start.size(), start) != 0 ||
        path.find_first_of(std::string("/") + platform::kSeparator, start.size()) !=
            std::string::npos) {
      return std::string();
    }
    return path.substr(start.size());
  };
  for (const std::string* named :
       {&ctx.opts.html_file, &ctx.opts.csv_file, &ctx.opts.fixdat_file, &ctx.opts.dir2dat_file}) {
    if (named->empty()) continue;
    const std::string name = name_in_start(command_line_path(ctx.start_dir, *named));
    if (!name.empty()) own.replaced.push_back(name);
  }
  const std::string database = name_in_start(database_path(ctx));
  if (!database.empty()) {
    own.replaced.push_back(database);
    own.names.push_back(database + ".lock");
  }
  return own;
}

// Every file and folder the run keeps or may write, with what it is to the user.
std::vector<OwnFile> own_files_of_the_run(const RunContext& ctx) {
  std::vector<OwnFile> own = {
      {text_file_path(ctx, kJournalFile), "the move journal"},
      {text_file_path(ctx, kHaveListFile), "a report of the run"},
      {text_file_path(ctx, kMissingListFile), "a report of the run"},
      {text_file_path(ctx, kAllTimeDupesFile), "a report of the run"},
      {text_file_path(ctx, kSessionDupesFile), "a report of the run"},
      {text_file_path(ctx, ctx.scan_list.file_name), "a log of the run"},
      {text_file_path(ctx, ctx.change_log.file_name), "a log of the run"},
      {text_file_path(ctx, ctx.zip_log.file_name), "a log of the run"},
      {text_file_path(ctx, ctx.bad_log.file_name), "a log of the run"},
      {text_file_path(ctx, kFolderLockFile), "the folder's lock"},
      {text_file_path(ctx, kTargetDir), "a folder the run moves images into"},
      {text_file_path(ctx, kDupesDir), "a folder the run moves images into"},
      {text_file_path(ctx, kOtherDir), "a folder the run moves images into"},
      {ctx.config_dir + kConfigFileName, "the configuration"},
      {database_path(ctx), "the database"},
      {database_path(ctx) + ".lock", "the database's lock"}};
  return own;
}

// The collection walk of every mode but the export and the audit, with its reports. A run
// that moves files keeps its journal (a preview writes nothing at all: its disk only answers).
// Whether `path` is absolute.
bool is_absolute(const std::string& path) {
  return !path.empty() &&
         (path[0] == '/' || path[0] == platform::kSeparator || (path.size() > 1 && path[1] == ':'));
}

// The cache of the start folder's file facts: the file named by a hash of the folder's real
// path in the cache folder, read into `facts`, which the walk then uses (ctx.facts_cache). No
// cache with --no-cache, nor where the cache folder lies in the collection (the walk would meet
// the file, and a copy of the collection would carry it).
void open_facts_cache(RunContext& ctx, FactsCache& facts) {
  if (ctx.opts.no_cache) return;
  std::string start;
  if (!platform::real_path(".", start) || start.empty()) return;
  std::string folder = ctx.cache_dir;
  if (!is_absolute(folder)) folder = ctx.start_dir + platform::kSeparator + folder;
  std::string folder_real;
  if (platform::real_path(folder, folder_real)) {
    const std::string below =
        start.back() == platform::kSeparator ? start : start + platform::kSeparator;
    if (folder_real == start || folder_real.compare(0, below.size(), below) == 0) return;
  }
  Sha1Digest digest{};
  if (!sha1_of(reinterpret_cast<const uint8_t*>(start.data()), start.size(), digest)) return;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "pelmora-";
  for (size_t i = 0; i < 8; ++i) {
    name += kHex[digest[i] >> 4];
    name += kHex[digest[i] & 15];
  }
  const std::string path = folder + name + ".cache";
  read_cache_file(path, facts);
  facts.set_file(path, !ctx.opts.dry_run);
  ctx.facts_cache = &facts;
}

void run_walk(RunContext& ctx, const std::vector<std::string>& arguments) {
  if (ctx.buffer.capacity() <= ImageBuffer::kInitialCapacity) {
    ctx.buffer.allocate(ImageBuffer::kInitialCapacity);
  }
  // Images a killed run had moved already keep their records (read before this run's own
  // journal lines follow the killed run's).
  // (A fresh run starts from an empty record: it keeps none of theirs either.)
  if (ctx.buffer.data() != nullptr && ctx.rules.engine && !ctx.opts.dry_run && !ctx.opts.fresh &&
      ctx.mode != Mode::kGather) {
    recover_killed_run(ctx);
  }
  MoveJournal journal;
  JournalingDisk journaling(ctx, ctx.real_disk, journal);
  PreviewDisk preview(ctx, ctx.real_disk);
  if (ctx.opts.dry_run) {
    ctx.disk = &preview;
  } else if (ctx.rules.moves_files) {
    journal.open(ctx, arguments, "");
    ctx.disk = &journaling;
  }
  if (ctx.rules.scan_listing) {
    ctx.handoff = scan_list_image;
  } else if (ctx.rules.engine) {
    ctx.handoff = rename_handoff;
  }

  if (ctx.buffer.data() != nullptr) {
    std::fprintf(ctx.console.out(), "Scanning .%c*%s\n", platform::kSeparator,
                 ctx.config.extension_list.c_str());
    ctx.progress.start(!ctx.opts.quiet && platform::is_terminal(stderr));
    ctx.console.set_progress(&ctx.progress);
    ctx.own_files = own_files_of(ctx);
    FactsCache facts;
    open_facts_cache(ctx, facts);
    walk_directory(ctx);
    // --1g1r: the images held until every image of the folder was met.
    place_held_images(ctx);
    if (ctx.rename.second_pass_request) {
      // The files parked in the first pass, in the order they were parked.
      restore_start_directory(ctx);
      ctx.rename.second_pass = true;
      const std::vector<ParkedFile> parked = ctx.rename.parked;
      for (const ParkedFile& p : parked) rename_parked(ctx, p);
    }
    restore_start_directory(ctx);
    flush_facts_cache(ctx, true);
    ctx.facts_cache = nullptr;
    ctx.progress.finish();
    ctx.console.set_progress(nullptr);
    // A verify pass: an image whose every file met failed is not present, whatever was
    // recorded of it before.
    ctx.table.clear_failed_marks();
  }
  close_logs(ctx);
  ctx.buffer.release();
  ctx.disk = &ctx.real_disk;

  if (ctx.rules.engine && !ctx.opts.dry_run) {
    write_missing_report(ctx);
    write_have_report(ctx);
    write_collection_reports(ctx, arguments);
  }
  write_dat_files(ctx);
  // The run ends once its records are written: a run killed before has no closing line, and
  // the run after it takes the records of what it had moved.
  journal.close(ctx);
  // What a run that moves files did, in one line, for the person at the terminal.
  if (ctx.rules.moves_files && !ctx.opts.quiet && platform::is_terminal(stderr)) {
    const RenameState& r = ctx.rename;
    const std::string other =
        ctx.one_game.on ? ", " + std::to_string(r.to_other) + " to " + kOtherDir : std::string();
    std::fprintf(ctx.console.err(),
                 "pelmora: %d moved, %d to %s%s, %d unknown left in place, %d failed\n", r.moved,
                 r.to_duplicates, kDupesDir, other.c_str(), r.unknown, r.failed);
  }
}

// --1g1r: groups the entries of the run's table into games with the run's preference (--prefer,
// --exclude). A DAT entry's qualifiers are read from its game's description (a software list's)
// or name, its relations from its game's cloneof; a built-in entry's from its name.
void prepare_one_game(RunContext& ctx) {
  OneGame& one = ctx.one_game;
  one.on = ctx.opts.one_game;
  if (!one.on) return;
  std::vector<sets::EntryName> names;
  names.reserve(ctx.table.size());
  for (size_t i = 0; i < ctx.table.size(); ++i) {
    // A software list's description holds the qualifiers its short name lacks; a Logiqx or
    // ClrMamePro game whose description equals its name keeps none (KnownTable::description).
    const std::string_view description = ctx.table.description(i);
    const std::string_view game = ctx.table.game(i);
    const std::string_view read = !description.empty() ? description
                                  : !game.empty()      ? game
                                                       : ctx.table.name(i);
    names.push_back(sets::EntryName{read, game, ctx.table.cloneof(i),
                                    static_cast<uint32_t>(ctx.table.source_of(i))});
  }
  sets::Preference preference;
  if (ctx.opts.prefer_given) preference.regions = ctx.opts.prefer;
  if (ctx.opts.exclude_given) preference.excluded = ctx.opts.exclude;
  one.games = sets::group_games(names, preference);
  one.kept.assign(one.games.count(), -1);
}

// Takes the lock on the start folder (the current directory), waiting for another run that
// holds it. Returns false, said, when that run does not let it go in time; a folder that cannot
// be locked at all (one that cannot be opened) is worked in without.
bool lock_start_folder(RunContext& ctx, platform::FolderLock& lock) {
  if (lock.acquire_current(kFolderWaitMs) != platform::FolderLock::kBusy) return true;
  std::fputs(kFolderBusy, ctx.console.err());
  return false;
}

// The name audit over the table.
void run_audit(RunContext& ctx) {
  std::vector<AuditEntry> entries;
  entries.reserve(ctx.table.size());
  for (size_t i = 0; i < ctx.table.size(); ++i) {
    entries.push_back({ctx.table.crc(i), ctx.table.name(i)});
  }
  audit_names(entries, ctx.config_dir, ctx.config, ctx.opts, ctx.console.out());
}

}  // namespace

void print_banner(const RunOptions& opts) {
  std::FILE* out = opts.stdout_flag ? stdout : stderr;
  std::fprintf(out, "%s: %sV %s\n", kProgramName, kCreditText, kVersion);
  std::fprintf(out, "%s\n", kCreditLine);
  std::fflush(out);
}

void print_usage(const RunOptions& opts) {
  print_banner(opts);
  std::fprintf(stderr,
               "Usage: %s [rename|move|scan[d]|scannew[d]|list[d]|audit[2]%s\n"
               "       [changes[-]] [changesnew[-]] [quiet] [dirs|inplace] [deep] [sep_]",
               kProgramName, "");
  std::fputs("\n\n", stderr);
  for (const char* line : kHelpLines) std::fputs(line, stderr);
  std::fputs("Hit ENTER to continue ", stderr);
  char answer[16];
  if (std::fgets(answer, sizeof answer, stdin) == nullptr) answer[0] = '\0';
  std::fputs("\n", stderr);
  std::fputs("Several output files are created depending on selected options:\n", stderr);
  std::fputs("\n", stderr);
  std::fprintf(stderr, "%-13s= database of scanned ROMs\n", kDatabaseFile);
  std::fprintf(stderr, "%-13s= ROMs missing (if in rename/move/list mode)\n", kMissingListBase);
  std::fprintf(stderr, "%-13s= ROMS present (if in rename/move/list mode)\n", kHaveListBase);
  std::fprintf(stderr, "%-13s= log of 'scan' and 'scannew'\n", kScanListBase);
  std::fprintf(stderr, "%-13s= log of 'changes' and 'changesnew'\n", kChangeLogBase);
  std::fprintf(stderr, "%-13s= log of ZIP errors\n", kZipLogBase);
  std::fputs("\n", stderr);
}

void print_help(std::FILE* out) {
  std::fputs(kHelpText, out);
}

int run_program(int argc, const char* const* argv) {
  RunContext ctx;
  const CommandLine line = read_command_line(argc, argv);
  for (const std::string& note : line.notes) std::fprintf(stderr, "pelmora: %s\n", note.c_str());
  if (!line.error.empty()) return usage_error(line.error);
  ctx.opts = line.opts;
  if (ctx.opts.help) {
    print_help(stdout);
    return kExitOk;
  }
  if (ctx.opts.version) {
    std::printf("pelmora %s\n", kVersion);
    return kExitOk;
  }

  const std::string export_misfit = dat_export_alone(ctx.opts);
  if (!export_misfit.empty()) return usage_error(export_misfit);
  const std::string journal_misfit = journal_mode_alone(ctx.opts);
  if (!journal_misfit.empty()) return usage_error(journal_misfit);

  // --zip (with or without --dry-run) needs the run that zips: no mode is none.
  if (ctx.opts.zip && decide_mode(ctx.opts) == ModeDecision::kNone) {
    return usage_error(kZipMisfit);
  }
  switch (decide_mode(ctx.opts)) {
    case ModeDecision::kNone:
      ctx.opts.stdout_flag = true;
      print_usage(ctx.opts);
      fill_builtin_table(ctx.table);
      print_table_statistics(ctx);
      std::fflush(stdout);
      return kExitOk;
    case ModeDecision::kConflict:
      print_usage(ctx.opts);
      std::fputs(kModeError1, stderr);
      std::fputs(kModeError2, stderr);
      return kExitUsage;
    case ModeDecision::kRun:
      break;
  }

  ctx.mode = mode_of(ctx.opts);
  ctx.rules = rules_of(ctx.mode, ctx.opts);
  if (!ctx.opts.html_file.empty() || !ctx.opts.csv_file.empty()) ctx.findings.keep();
  const std::string misfit = options_fit(ctx.opts, ctx.mode);
  if (!misfit.empty()) return usage_error(misfit);
  const std::string two_roles = files_in_two_roles(ctx.opts, {});
  if (!two_roles.empty()) return usage_error(two_roles);
  if (ctx.rules.journal_only) {
    // Undo, redo and history read the journal and nothing else: no configuration, table or
    // database.
    if (ctx.mode != Mode::kHistory) print_banner(ctx.opts);
    platform::current_directory(ctx.start_dir);
    // An undo or redo moves files in the start folder: one run at a time there.
    platform::FolderLock folder_lock;
    if (ctx.mode != Mode::kHistory && !ctx.opts.dry_run && !lock_start_folder(ctx, folder_lock)) {
      std::fflush(stdout);
      return kExitFailure;
    }
    run_journal_mode(ctx, std::vector<std::string>(argv + 1, argv + argc));
    std::fflush(stdout);
    if (std::ferror(stdout)) ++ctx.failures;
    return ctx.failures > 0 ? kExitFailure : kExitOk;
  }
  const std::string unwritable = named_files_refused(ctx.opts);
  if (!unwritable.empty()) return usage_error(unwritable);
  ctx.scanned.on = !ctx.opts.dir2dat_file.empty();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  print_banner(ctx.opts);
  platform::current_directory(ctx.start_dir);
  choose_folders(ctx);
  read_configuration(ctx.config_dir, ctx.config, ctx.console.out());
  // An output that is also one of the configuration's DATs, known only now.
  if (const std::string error = files_in_two_roles(ctx.opts, ctx.config.dat_files);
      !error.empty()) {
    std::fflush(stdout);
    return usage_error(error);
  }
  // The table: the DATs of the configuration, then those of the command line; the built-in
  // one when there are none. A DAT that cannot be taken stops the run before it touches
  // anything.
  std::vector<std::string> dats = ctx.config.dat_files;
  dats.insert(dats.end(), ctx.opts.dat_files.begin(), ctx.opts.dat_files.end());
  if (dats.empty()) {
    fill_builtin_table(ctx.table);
  } else if (std::string error; !fill_dat_table(ctx.table, dats, error)) {
    std::fflush(stdout);
    return usage_error(error);
  }
  // An output the command line names that is one of the run's own files or folders would
  // replace the journal, a report or the database, or be replaced by it (the database's name
  // is known once the table is).
  if (const std::string error = named_file_of_the_run(ctx.opts, own_files_of_the_run(ctx));
      !error.empty()) {
    std::fflush(stdout);
    return usage_error(error);
  }
  // A run that writes into its start folder holds the folder for the whole run, so that two
  // runs never interleave their moves and journal lines there; taken before the database, in
  // one order for every run.
  platform::FolderLock folder_lock;
  if (ctx.rules.walks && !ctx.opts.dry_run && !lock_start_folder(ctx, folder_lock)) {
    std::fflush(stdout);
    return kExitFailure;
  }
  // A run that reads, merges and writes the database holds it for the whole run, so that runs
  // sharing a program folder take turns instead of losing each other's records.
  platform::FileLock database_lock;
  if (ctx.rules.holds_database && !ctx.opts.dry_run) {
    const std::string database = database_path(ctx);
    platform::make_directories(ctx.data_dir);
    if (database_lock.acquire(database + ".lock", kDatabaseWaitMs) == platform::FileLock::kBusy) {
      std::fprintf(ctx.console.err(), kDatabaseBusy, text::printable(database).c_str());
      std::fflush(stdout);
      return kExitFailure;
    }
    platform::remove_stale_temporaries(database);
  }
  if (ctx.rules.engine && !ctx.opts.dry_run) {
    // What runs killed before their end left of their reports.
    remove_stale_report_temporaries(ctx);
  }
  load_database(ctx);
  print_table_statistics(ctx);
  prepare_one_game(ctx);

  if (ctx.mode == Mode::kMessExport) {
    export_mess_crc_file(ctx);
  } else if (ctx.mode == Mode::kDatExport) {
    export_table_dat(ctx);
  } else if (ctx.mode == Mode::kAudit) {
    run_audit(ctx);
  } else {
    run_walk(ctx, arguments);
  }
  restore_start_directory(ctx);
  std::fflush(stdout);
  if (std::ferror(stdout)) ++ctx.failures;
  return ctx.failures > 0 ? kExitFailure : kExitOk;
}

}  // namespace pelmora
