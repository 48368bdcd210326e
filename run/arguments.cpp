// The command line: the seed keywords' letter tests, the long options ("--html page.html" or
// "--html=page.html"), the notes on arguments that are no keyword spelled out, the mode decision
// and the check that every long option fits the mode.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "run/dat_output.h"
#include "run/run.h"
#include "sets/sets.h"
#include "text/text.h"

namespace pelmora {
namespace {

constexpr const char* kConvertMessage = "Cannot convert this system to other formats\n";

// Positions count from 1, and one past the end gives 0, which equals none of the letters tested,
// so a short argument simply fails a test. Letters come back in upper case, so the tests compare
// with capitals. The cast to unsigned char matters because toupper is undefined for a negative
// char.
char at(const char* arg, size_t len, size_t pos) {
  if (pos < 1 || pos > len) return 0;
  return static_cast<char>(std::toupper(static_cast<unsigned char>(arg[pos - 1])));
}

// Runs one argument through the eighteen recognition tests; every test that holds acts (the
// "convert" message is printed only when `announce` says so).
void recognise(const char* arg, RunOptions& o, bool announce = true) {
  const size_t len = std::strlen(arg);
  auto c = [&](size_t pos) { return at(arg, len, pos); };
  const char first = c(1);

  // The tests are separate ifs, not a chain, so one argument can set several options: "nodbp" has
  // B at 4 and P at 5 and sets both nodb and nosep. Flags are only ever switched on here, so
  // calling this for one argument after another accumulates them.
  if (first == 'V' && c(7) == 'N') o.stdout_flag = true;
  if (first == 'L') {
    o.list = true;
    if (c(5) == 'D') o.subdirs = true;
  }
  if (first == 'R') o.rename_type = true;
  if (first == 'D' && c(4) == 'S') o.dirs = true;
  if (first == 'D' && c(4) == 'P') o.deep = true;
  // The nested tests follow the longer spellings: "scand" has D at 5, while "scannewd" has N at 5
  // and D at 8. Both end up in the same subdirs flag that "listd" sets.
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
  // The exact length makes arg[3] the separator itself. It is read from arg, not through c(), so a
  // letter keeps its case. "sepn" also passes the scan test above, because its fourth letter is N.
  if (first == 'S' && c(3) == 'P' && len == 4) {
    o.sep_flag = true;
    o.sep_char = arg[3];
  }
  // The minus sits at position 8 in "changes-" but at position 11 in "changesnew-", so each
  // spelling needs its own test.
  if (first == 'C' && c(2) == 'H') {
    o.changes = true;
    if (c(8) == 'N') {
      o.changesnew = true;
      if (c(11) == '-') o.reversed_log = true;
    }
    if (c(8) == '-') o.reversed_log = true;
  }
  // This is the one test that leaves no trace in the options. A caller that wants to know about it
  // has to repeat the test, as read_command_line does.
  if (first == 'C' && c(7) == 'T' && announce) std::fputs(kConvertMessage, stdout);
  // Move, gather and inplace all set rename_type as well. decide_mode counts only rename_type, so
  // each of them still adds up to a single mode.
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

/// The keywords of the help text and the manual, spelled out: an argument that is one of them
/// (letter case aside) gets no note.
constexpr const char* kKeywords[] = {"rename",     "move",        "scan",    "scand",   "scannew",
                                     "scannewd",   "list",        "listd",   "audit",   "audit2",
                                     "audit3",     "audit4",      "audit5",  "changes", "changes-",
                                     "changesnew", "changesnew-", "quiet",   "dirs",    "inplace",
                                     "deep",       "nosep",       "force63", "convert", "nodb"};

bool equal_ignoring_case(const std::string& a, const char* b) {
  // Equal lengths are settled first, so the loop can index b by a's size without running past its
  // end.
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Whether `arg` is a keyword spelled out: one of kKeywords, or a sepX form (four characters,
// "sep" and the separator) whose fourth character selects no scan as well.
bool is_keyword(const std::string& arg) {
  for (const char* k : kKeywords) {
    if (equal_ignoring_case(arg, k)) return true;
  }
  // The size test comes first, so arg[3] exists when it is read. "sepn" and "sepN" are kept out so
  // that the user gets a note that they also start a scan.
  return arg.size() == 4 && equal_ignoring_case(arg.substr(0, 3), "sep") && arg[3] != 'n' &&
         arg[3] != 'N';
}

// What the options `o` (those one argument set) amount to, as the keywords that set them, or
// the hidden options by what they do. Empty when nothing is set.
std::string describe(const RunOptions& o, bool convert) {
  std::vector<std::string> parts;
  auto keyword = [&](const std::string& k) { parts.push_back("\"" + k + "\""); };
  if (o.stdout_flag) {
    parts.push_back(
        "the standard-output option (banner on standard output, a walk that "
        "changes nothing)");
  }
  if (o.list) keyword(o.subdirs ? "listd" : "list");
  if (o.scan) {
    keyword(std::string(o.scannew ? "scannew" : "scan") + (o.subdirs ? "d" : ""));
  }
  // The most specific option has to be asked first: gather comes with move set, and move and
  // inplace come with rename_type set. With rename tested first, "move" would be described as
  // "rename".
  if (o.gather) {
    parts.push_back("the gather option (moves every file, known or not, to " +
                    platform::gather_directory() + ")");
  } else if (o.move) {
    keyword("move");
  } else if (o.inplace) {
    keyword("inplace");
  } else if (o.rename_type) {
    keyword("rename");
  }
  if (o.dirs) keyword("dirs");
  if (o.deep) keyword("deep");
  if (o.quiet) keyword("quiet");
  if (o.audit) {
    // The plain name stands when no digit from 2 to 5 followed. One argument sets at most one of
    // the numbered flags, so the order of these lines does not matter for it.
    std::string k = "audit";
    if (o.audit2) k = "audit2";
    if (o.audit3) k = "audit3";
    if (o.audit4) k = "audit4";
    if (o.audit5) k = "audit5";
    keyword(k);
  }
  if (o.nodb) keyword("NODB");
  if (o.force63) keyword("force63");
  if (o.nosep) keyword("nosep");
  // "nosep" sets sep_flag too, so without the second condition it would be described a second time
  // as a sepX form.
  if (o.sep_flag && !o.nosep) keyword(std::string("sep") + o.sep_char);
  if (o.changes) {
    keyword(std::string(o.changesnew ? "changesnew" : "changes") + (o.reversed_log ? "-" : ""));
  }
  // Convert arrives as a parameter because recognise stores nothing for it in the options.
  if (convert) keyword("convert");
  if (o.mess) {
    parts.push_back(o.whole_names ? "the MESS export with whole names (the table as a MESS CRC "
                                    "file on standard output)"
                                  : "the MESS export (the table as a MESS CRC file on standard "
                                    "output)");
  }
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += " and ";
    text += parts[i];
  }
  return text;
}

/// The values --jobs takes.
constexpr int kMostJobs = 256;

// Reads `value` as a whole decimal number from 1 to kMostJobs into `jobs`. Returns false,
// `jobs` unchanged, for anything else.
bool read_jobs(const std::string& value, int& jobs) {
  // Digits only rules out signs, spaces and trailing text, and at most three of them keeps stoi
  // from throwing on overflow. "0" and "257" pass here and fail the range test below, while "007"
  // gives 7. A larger kMostJobs also means looking at this length limit and at the number spelled
  // out in the --jobs error text.
  if (value.empty() || value.size() > 3 ||
      value.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const int n = std::stoi(value);
  if (n < 1 || n > kMostJobs) return false;
  jobs = n;
  return true;
}

// One long option: its name, whether it takes a value, and what it sets (false: the value is
// not one it takes).
struct LongOption {
  // Spelled without the leading dashes, as read_command_line cuts them off before the lookup.
  const char* name;
  bool takes_value;
  bool (*set)(RunOptions& o, const std::string& value);
  const char* value_error;  ///< the usage error for a value it does not take
};

// The flag entries return the true they have just assigned, so they cannot fail and have an empty
// error text. An entry whose function can return false needs a text, since it becomes the start of
// the message. Giving --dat again adds another file, whereas a repeated --html, --csv or other
// file option replaces the earlier name.
constexpr LongOption kLongOptions[] = {
    {"help", false, [](RunOptions& o, const std::string&) { return o.help = true; }, ""},
    {"version", false, [](RunOptions& o, const std::string&) { return o.version = true; }, ""},
    {"undo", false, [](RunOptions& o, const std::string&) { return o.undo = true; }, ""},
    {"redo", false, [](RunOptions& o, const std::string&) { return o.redo = true; }, ""},
    {"history", false, [](RunOptions& o, const std::string&) { return o.history = true; }, ""},
    {"dry-run", false, [](RunOptions& o, const std::string&) { return o.dry_run = true; }, ""},
    {"verify", false, [](RunOptions& o, const std::string&) { return o.verify = true; }, ""},
    {"fresh", false, [](RunOptions& o, const std::string&) { return o.fresh = true; }, ""},
    {"zip", false, [](RunOptions& o, const std::string&) { return o.zip = true; }, ""},
    {"no-cache", false, [](RunOptions& o, const std::string&) { return o.no_cache = true; }, ""},
    {"html", true,
     [](RunOptions& o, const std::string& v) {
       o.html_file = v;
       return true;
     },
     ""},
    {"csv", true,
     [](RunOptions& o, const std::string& v) {
       o.csv_file = v;
       return true;
     },
     ""},
    {"fixdat", true,
     [](RunOptions& o, const std::string& v) {
       o.fixdat_file = v;
       return true;
     },
     ""},
    {"dir2dat", true,
     [](RunOptions& o, const std::string& v) {
       o.dir2dat_file = v;
       return true;
     },
     ""},
    {"export-dat", true,
     [](RunOptions& o, const std::string& v) {
       o.export_dat_file = v;
       return true;
     },
     ""},
    {"dat", true,
     [](RunOptions& o, const std::string& v) {
       o.dat_files.push_back(v);
       return true;
     },
     ""},
    {"jobs", true, [](RunOptions& o, const std::string& v) { return read_jobs(v, o.jobs); },
     "--jobs takes a number from 1 to 256"},
    {"1g1r", false, [](RunOptions& o, const std::string&) { return o.one_game = true; }, ""},
    {"prefer", true,
     [](RunOptions& o, const std::string& v) {
       std::string bad;
       // Kept apart from the parsed list so that options_fit can ask for --1g1r whenever the
       // option was typed, whatever the list holds.
       o.prefer_given = true;
       return sets::parse_regions(v, o.prefer, bad);
     },
     "--prefer takes regions as No-Intro names them, such as World,USA,Europe,Japan"},
    {"exclude", true,
     [](RunOptions& o, const std::string& v) {
       std::string bad;
       o.exclude_given = true;
       return sets::parse_kinds(v, o.exclude, bad);
     },
     "--exclude takes kinds of dump among bad,overdump,hack,trainer,beta,proto,demo,sample,"
     "unl,pirate,pd,translation,alternate,fixed (or none)"},
};

// Names must match exactly, letter case included, and abbreviations are not accepted. The pointer
// refers to the constant table, so it stays valid and the caller does not own it.
const LongOption* find_long_option(const std::string& name) {
  for (const LongOption& option : kLongOptions) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

}  // namespace

// Only the letter tests run here. They all need a letter in first place, so an argument beginning
// with "--" sets nothing, and no errors or notes are collected.
RunOptions parse_arguments(int argc, const char* const* argv) {
  RunOptions opts;
  for (int i = 1; i < argc; ++i) recognise(argv[i], opts);
  return opts;
}

// Reading goes on after an error, but only the first one is kept, which is why each assignment
// checks that line.error is still empty. Notes are gathered for every argument that earns one, in
// command-line order.
CommandLine read_command_line(int argc, const char* const* argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The short form of --help, as most programs take it (no seed keyword begins with "-").
    if (arg == "-h") {
      line.opts.help = true;
      continue;
    }
    // A bare "--" is too short for this branch. It falls through to the letter tests, sets nothing
    // and is noted as ignored.
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      // Only the first equals sign splits, so a value may contain more of them: "--html=a=b.html"
      // gives the name "html" and the value "a=b.html". In "--jobs=8" the sign is at index 6, and
      // 6 - 2 leaves the four letters of "jobs".
      const size_t equals = arg.find('=');
      const std::string name =
          arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      const LongOption* option = find_long_option(name);
      if (option == nullptr) {
        if (line.error.empty()) line.error = "unknown option \"" + text::printable(arg) + "\"";
        continue;
      }
      std::string value;
      if (option->takes_value) {
        if (equals != std::string::npos) {
          value = arg.substr(equals + 1);
        } else if (i + 1 < argc) {
          // The increment consumes the next argument, so the loop does not read it again as a
          // keyword. It is taken as it stands, even if it begins with "--".
          value = argv[++i];
        } else {
          if (line.error.empty()) line.error = "--" + name + " needs a value";
          continue;
        }
        // Catches "--html=" as well as an empty separate argument. An empty file name means "not
        // given" to the later checks, so it must not be stored as a value.
        if (value.empty()) {
          if (line.error.empty()) line.error = "--" + name + " needs a value";
          continue;
        }
      } else if (equals != std::string::npos) {
        if (line.error.empty()) line.error = "--" + name + " takes no value";
        continue;
      }
      // The call stands first in the condition so that the option is applied even when an earlier
      // error is already recorded.
      if (!option->set(line.opts, value) && line.error.empty()) {
        line.error = std::string(option->value_error) + ", not \"" + text::printable(value) + "\"";
      }
      continue;
    }
    // A seed keyword: the letter tests, and a note when the argument is no keyword spelled out.
    RunOptions alone;
    // Repeats recognise's convert test on zero-based indexes: positions 1 and 7 become 0 and 6,
    // and the length check guards the second.
    bool convert = false;
    {
      const size_t len = arg.size();
      convert = len >= 7 && std::toupper(static_cast<unsigned char>(arg[0])) == 'C' &&
                std::toupper(static_cast<unsigned char>(arg[6])) == 'T';
    }
    // This first pass fills a fresh set of options, because line.opts already mixes in what
    // earlier arguments set and could not show what this one does. It stays silent so that the
    // convert message is printed once, by the second pass.
    recognise(arg.c_str(), alone, false);
    recognise(arg.c_str(), line.opts);
    if (is_keyword(arg)) continue;
    // For example, "scanner" has N at 4 and 5, so it is noted as taken as "scannew". "readme" only
    // needs its R to be taken as "rename". An argument that passes no test is noted as ignored.
    const std::string meaning = describe(alone, convert);
    line.notes.push_back(meaning.empty() ? "ignoring \"" + text::printable(arg) + "\""
                                         : "taking \"" + text::printable(arg) + "\" as " + meaning);
  }
  return line;
}

std::string journal_mode_alone(const RunOptions& o) {
  // The bools add up as integers, so a sum above 1 means that two journal options were given
  // together. Empty text means no objection; otherwise the message names undo before redo before
  // history.
  const int journal_modes = o.undo + o.redo + o.history;
  if (journal_modes == 0) return std::string();
  const bool other_mode = o.mess || o.scan || o.rename_type || o.list || o.stdout_flag || o.audit ||
                          !o.export_dat_file.empty() || journal_modes > 1;
  if (!other_mode) return std::string();
  return o.undo   ? "--undo is a mode of its own"
         : o.redo ? "--redo is a mode of its own"
                  : "--history is a mode of its own";
}

ModeDecision decide_mode(const RunOptions& o) {
  // These pairs contradict each other without raising the mode count: "move inplace" sets
  // rename_type just once. A separator of ' ' counts here as none chosen.
  const bool conflict =
      (o.sep_char != ' ' && o.nosep) || (o.dirs && o.inplace) || (o.move && o.inplace);
  int count = o.mess + o.scan + o.rename_type + o.list + o.stdout_flag + o.audit +
              !o.export_dat_file.empty() + o.undo + o.redo + o.history;
  // Adding 2 keeps the sum away from both 0 and 1, so a contradiction gives kConflict even with
  // one mode or none. "move inplace" comes to 1 + 2 = 3. Options such as dirs or quiet are not
  // modes, and alone they give kNone.
  if (conflict) count += 2;
  if (count == 0) return ModeDecision::kNone;
  return count == 1 ? ModeDecision::kRun : ModeDecision::kConflict;
}

// Expects the mode to be decided already. The checks run in order and the first misfit is
// returned; an empty string means that everything fits.
std::string options_fit(const RunOptions& o, Mode mode) {
  if (o.dry_run && mode != Mode::kRename && mode != Mode::kMove && mode != Mode::kInplace &&
      mode != Mode::kGather && mode != Mode::kUndo && mode != Mode::kRedo) {
    return "--dry-run goes with rename, move, inplace, the gather option, --undo or --redo";
  }
  if (o.zip && mode != Mode::kRename && mode != Mode::kMove && mode != Mode::kInplace) {
    return kZipMisfit;
  }
  const bool journal_mode = mode == Mode::kUndo || mode == Mode::kRedo || mode == Mode::kHistory;
  if (journal_mode && !o.dat_files.empty()) {
    return std::string(mode == Mode::kUndo   ? "--undo"
                       : mode == Mode::kRedo ? "--redo"
                                             : "--history") +
           " reads only the journal: --dat does not go with it";
  }
  if (journal_mode && o.changes) {
    return std::string(mode == Mode::kUndo   ? "--undo"
                       : mode == Mode::kRedo ? "--redo"
                                             : "--history") +
           " writes no change log: " + (o.changesnew ? "changesnew" : "changes") +
           " does not go with it";
  }
  if (o.verify && mode != Mode::kList && mode != Mode::kScan) {
    return "--verify goes with list, listd, scan and its forms";
  }
  const bool reports = !o.html_file.empty() || !o.csv_file.empty();
  if (o.fresh && mode != Mode::kList && mode != Mode::kRename && mode != Mode::kMove &&
      mode != Mode::kInplace) {
    return "--fresh goes with list, listd, rename, move and inplace";
  }
  if (reports && mode != Mode::kList && mode != Mode::kRename && mode != Mode::kMove &&
      mode != Mode::kInplace) {
    return "--html and --csv go with list, listd, rename, move and inplace";
  }
  // Reached only in a mode that takes reports, because the check above has turned away the others.
  // In practice this answers a dry run of rename, move or inplace.
  if (reports && o.dry_run) return "--html and --csv write files, and --dry-run writes none";
  // These two only refine the --1g1r choice, so they are refused without it in any mode. When both
  // were given, the message names --prefer.
  if ((o.prefer_given || o.exclude_given) && !o.one_game) {
    return o.prefer_given ? "--prefer goes with --1g1r" : "--exclude goes with --1g1r";
  }
  if (o.one_game && mode != Mode::kList && mode != Mode::kRename && mode != Mode::kMove &&
      mode != Mode::kInplace) {
    return "--1g1r goes with list, listd, rename, move and inplace";
  }
  // The DAT file options have rules of their own, and that answer, empty or not, is the final one.
  return dat_options_fit(o, mode);
}

}  // namespace pelmora
