// Run control: turns the arguments into the run options, decides the mode, prints banner and
// usage text, and runs the one chosen mode in its fixed order of steps.
#include "run/run.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/config.h"
#include "db/db.h"
#include "ident/pipeline.h"
#include "ident/table.h"
#include "platform/fs.h"
#include "rename/rename.h"
#include "run/context.h"
#include "run/names.h"
#include "run/output_files.h"
#include "walk/walk.h"

namespace pelmora {
namespace {

constexpr const char* kCreditText = "Sega 8-bit collection auditor ";
constexpr const char* kCreditLine = "Identifies, renames and reports Master System family images";

constexpr const char* kConvertMessage = "Cannot convert this system to other formats\n";
constexpr const char* kModeError1 = "Cannot use more than one of scan,list,rename\n";
constexpr const char* kModeError2 = "and cannot mix 'sep' and 'nosep' or 'dirs' and 'inplace'\n";
constexpr const char* kDatabaseBusy = "Another run is using %s: try again when it has ended\n";

/// How long a run waits for another run sharing its database to finish with it.
constexpr int kDatabaseWaitMs = 3000;
/// The reports a rename-type run writes whole (through temporary files).
constexpr const char* kReplacedReports[] = {"SMSMiss.txt", "SMSHave.txt", "SMSDupesG.txt"};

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

// Character `pos` (counting from 1) of `arg` in upper case, or 0 beyond the argument's end.
char at(const char* arg, size_t len, size_t pos) {
  if (pos < 1 || pos > len) return 0;
  return static_cast<char>(std::toupper(static_cast<unsigned char>(arg[pos - 1])));
}

// Runs one argument through the eighteen recognition tests; every test that holds acts.
void recognise(const char* arg, RunOptions& o) {
  const size_t len = std::strlen(arg);
  auto c = [&](size_t pos) { return at(arg, len, pos); };
  const char first = c(1);

  if (first == 'V' && c(7) == 'N') o.stdout_flag = true;
  if (first == 'L') {
    o.list = true;
    if (c(5) == 'D') o.subdirs = true;
  }
  if (first == 'R') o.rename_type = true;
  if (first == 'D' && c(4) == 'S') o.dirs = true;
  if (first == 'D' && c(4) == 'P') o.deep = true;
  if (first == 'S' && c(4) == 'N') {
    o.scan = true;
    if (c(5) == 'N') {
      o.scannew = true;
      if (c(8) == 'D') o.subdirs = true;
    }
    if (c(5) == 'D') o.subdirs = true;
  }
  if (first == 'Q') o.quiet = true;
  if (first == 'A' && c(5) == 'T') {
    o.audit = true;
    switch (c(6)) {
      case '2':
        o.audit2 = true;
        break;
      case '3':
        o.audit3 = true;
        break;
      case '4':
        o.audit4 = true;
        break;
      case '5':
        o.audit5 = true;
        break;
      default:
        break;
    }
  }
  if (first == 'N' && c(4) == 'B') o.nodb = true;
  if (first == 'F' && c(7) == '3') o.force63 = true;
  if (first == 'N' && c(5) == 'P') {
    o.sep_flag = true;
    o.nosep = true;
  }
  if (first == 'S' && c(3) == 'P' && len == 4) {
    o.sep_flag = true;
    o.sep_char = arg[3];
  }
  if (first == 'C' && c(2) == 'H') {
    o.changes = true;
    if (c(8) == 'N') {
      o.changesnew = true;
      if (c(11) == '-') o.reversed_log = true;
    }
    if (c(8) == '-') o.reversed_log = true;
  }
  if (first == 'C' && c(7) == 'T') std::fputs(kConvertMessage, stdout);
  if (first == 'M' && c(3) == 'V') {
    o.move = true;
    o.rename_type = true;
    if (c(5) == 'I') o.gather = true;
  }
  if (first == 'M' && c(9) == 'S') o.mess = true;
  if (first == 'M' && c(5) == 'C') {
    o.mess = true;
    o.whole_names = true;
  }
  if (first == 'I' && c(7) == 'E') {
    o.rename_type = true;
    o.inplace = true;
  }
}

// The program file's directory with a separator appended. The path is cut at its last
// separator unless that is its first character (or there is none).
std::string program_directory() {
  std::string path = platform::program_path();
  for (size_t i = path.size(); i-- > 1;) {
    if (path[i] == platform::kSeparator) {
      path.resize(i);
      break;
    }
  }
  return path + platform::kSeparator;
}

void restore_start_directory(const RunContext& ctx) {
  if (!ctx.start_dir.empty()) platform::set_current_directory(ctx.start_dir);
}

// The collection walk of every mode but the export and the audit, with its reports.
void run_walk(RunContext& ctx) {
  if (ctx.buffer.capacity() <= ImageBuffer::kInitialCapacity) {
    ctx.buffer.allocate(ImageBuffer::kInitialCapacity);
  }
  if (ctx.rules.scan_listing) {
    ctx.handoff = scan_list_image;
  } else if (ctx.rules.engine) {
    ctx.handoff = rename_handoff;
  }

  if (ctx.buffer.data() != nullptr) {
    std::fprintf(ctx.console.out, "Scanning .%c*%s\n", platform::kSeparator,
                 ctx.config.extension_list.c_str());
    walk_directory(ctx);
    if (ctx.rename.second_pass_request) {
      restore_start_directory(ctx);
      ctx.rename.second_pass = true;
      walk_directory(ctx);
    }
  }
  close_logs(ctx);
  ctx.buffer.release();

  if (ctx.rules.engine) {
    write_missing_report(ctx);
    write_have_report(ctx);
  }
}

// The name audit over the table.
void run_audit(RunContext& ctx) {
  std::vector<AuditEntry> entries;
  entries.reserve(ctx.table.size());
  for (size_t i = 0; i < ctx.table.size(); ++i) {
    entries.push_back({ctx.table[i].crc, ctx.table[i].name});
  }
  audit_names(entries, ctx.program_dir, ctx.config, ctx.opts, ctx.console.out);
}

}  // namespace

RunOptions parse_arguments(int argc, const char* const* argv) {
  RunOptions opts;
  for (int i = 1; i < argc; ++i) recognise(argv[i], opts);
  return opts;
}

ModeDecision decide_mode(const RunOptions& o) {
  const bool conflict =
      (o.sep_char != ' ' && o.nosep) || (o.dirs && o.inplace) || (o.move && o.inplace);
  int count = o.mess + o.scan + o.rename_type + o.list + o.stdout_flag + o.audit;
  if (conflict) count += 2;
  if (count == 0) return ModeDecision::kNone;
  return count == 1 ? ModeDecision::kRun : ModeDecision::kConflict;
}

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
  const std::string db_name = std::string(kProgramName) + ".db";
  std::fprintf(stderr, "%-13s= database of scanned ROMs\n", db_name.c_str());
  std::fprintf(stderr, "%-13s= ROMs missing (if in rename/move/list mode)\n", "SMSMiss");
  std::fprintf(stderr, "%-13s= ROMS present (if in rename/move/list mode)\n", "SMSHave");
  std::fprintf(stderr, "%-13s= log of 'scan' and 'scannew'\n", "SMSScan");
  std::fprintf(stderr, "%-13s= log of 'changes' and 'changesnew'\n", "SMSLog");
  std::fprintf(stderr, "%-13s= log of ZIP errors\n", "Vexa_ZIP");
  std::fputs("\n", stderr);
}

int run_program(int argc, const char* const* argv) {
  RunContext ctx;
  ctx.opts = parse_arguments(argc, argv);

  switch (decide_mode(ctx.opts)) {
    case ModeDecision::kNone:
      ctx.opts.stdout_flag = true;
      print_usage(ctx.opts);
      fill_builtin_table(ctx.table);
      print_table_statistics(ctx);
      std::fflush(stdout);
      return 0;
    case ModeDecision::kConflict:
      print_usage(ctx.opts);
      std::fputs(kModeError1, stderr);
      std::fputs(kModeError2, stderr);
      return 0;
    case ModeDecision::kRun:
      break;
  }

  ctx.mode = mode_of(ctx.opts);
  ctx.rules = rules_of(ctx.mode, ctx.opts);
  print_banner(ctx.opts);
  platform::current_directory(ctx.start_dir);
  ctx.program_dir = program_directory();
  read_configuration(ctx.program_dir, ctx.config, ctx.console.out);
  // A run that reads, merges and writes the database holds it for the whole run, so that runs
  // sharing a program folder take turns instead of losing each other's records.
  platform::FileLock database_lock;
  if (ctx.rules.holds_database) {
    const std::string database = database_path(ctx);
    if (database_lock.acquire(database + ".lock", kDatabaseWaitMs) == platform::FileLock::kBusy) {
      std::fprintf(ctx.console.err, kDatabaseBusy, printable(database).c_str());
      ++ctx.failures;
      std::fflush(stdout);
      return 0;
    }
    platform::remove_stale_temporaries(database);
  }
  if (ctx.rules.engine) {
    // What runs killed before their end left of their reports.
    for (const char* report : kReplacedReports) {
      platform::remove_stale_temporaries(text_file_path(ctx, report));
    }
  }
  fill_builtin_table(ctx.table);
  load_database(ctx);
  print_table_statistics(ctx);

  if (ctx.mode == Mode::kMessExport) {
    export_mess_crc_file(ctx);
  } else if (ctx.mode == Mode::kAudit) {
    run_audit(ctx);
  } else {
    run_walk(ctx);
  }
  restore_start_directory(ctx);
  std::fflush(stdout);
  return 0;
}

}  // namespace pelmora
