// The command line's conventions through the binary: --help and --version on standard output
// without a pause, usage errors and refused mode combinations that touch nothing, the notes on
// guessed arguments, the exit statuses, the folders of the installed layout and of
// PELMORA_HOME, and the progress line and summary that only a terminal gets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "forge/zip_writer.h"
#include "tests/fixtures/harness.h"

#ifndef PELMORA_USER_FOLDERS_BINARY
#error "PELMORA_USER_FOLDERS_BINARY must name the test build of the installed layout"
#endif

namespace pelmora::test {
namespace {

constexpr const char* kBanner =
    "Pelmora: Sega 8-bit collection auditor V 0.999.4 BETA\n"
    "Identifies, renames and reports Master System family images\n";

constexpr const char* kModeErrors =
    "Cannot use more than one of scan,list,rename\n"
    "and cannot mix 'sep' and 'nosep' or 'dirs' and 'inplace'\n";

// Every file and folder below `root`: relative path -> contents ("<dir>" for a folder).
std::map<std::string, std::string> snapshot(const Sandbox& box, const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = fs::relative(e.path(), root).generic_string();
    out[rel] = e.is_directory() ? "<dir>" : box.read(e.path().string());
  }
  return out;
}

// The relative paths of snapshot(), one per line.
std::string paths_below(const Sandbox& box, const fs::path& root) {
  std::string out;
  for (const auto& [path, contents] : snapshot(box, root)) out += path + "\n";
  return out;
}

// --- --help and --version --------------------------------------------------------------------

TEST(LongOptions, HelpAndVersionPrintOnStandardOutputAndWaitForNothing) {
  Sandbox box;
  box.write_config("");
  box.write("ace.sms", known_image(kAce));
  const auto collection = snapshot(box, box.collection());
  const auto program = snapshot(box, box.program_dir());
  struct Case {
    std::vector<std::string> args;
    std::string first_line;  // of standard output
  };
  const std::vector<Case> cases = {
      {{"--help"}, "Usage: pelmora KEYWORD... [--OPTION[=VALUE]]...\n"},
      {{"--version"}, "pelmora 0.999.4 BETA\n"},
      // With a mode, the long option is all the run does.
      {{"rename", "--help"}, "Usage: pelmora KEYWORD... [--OPTION[=VALUE]]...\n"},
      {{"--version", "list"}, "pelmora 0.999.4 BETA\n"},
      // "-h" exactly is --help.
      {{"-h"}, "Usage: pelmora KEYWORD... [--OPTION[=VALUE]]...\n"},
      {{"list", "-h"}, "Usage: pelmora KEYWORD... [--OPTION[=VALUE]]...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    // Standard input closed at once, standard output a pipe (as in "pelmora --help | head").
    const RunResult r = box.run(c.args, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.first_line) << r.out;
    if (c.first_line.rfind("Usage", 0) == 0) {
      EXPECT_NE(r.out.find("\n  --help "), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("\n  --version "), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("\nExit status: 0 "), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out, c.first_line);
    }
    EXPECT_EQ(r.out.find("ENTER"), std::string::npos) << r.out;
    if (windows_target()) continue;
    // A person at a terminal who types nothing: the run still ends at once, the same text on
    // standard output and nothing on the terminal.
    const RunResult t = box.run_on_terminal(c.args, Terminal::kInAndErr);
    EXPECT_EQ(t.status, 0) << "the run waited for input";
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.out, r.out);
  }
  EXPECT_EQ(snapshot(box, box.collection()), collection);
  EXPECT_EQ(snapshot(box, box.program_dir()), program);
}

// --- Refused command lines -------------------------------------------------------------------

TEST(RefusedCommandLines, UsageErrorsAndModeConflictsEndWithStatusTwoTouchingNothing) {
  Sandbox box;
  box.write_config("[SMS]\n*:Everything\n");
  box.write("ace.sms", known_image(kAce));
  box.write("fighter.sms", known_image(kFighter));
  box.write("unknown.sms", make_image(32768, 0x0badf00d));
  // An earlier run's database, reports and log, which a run that went ahead would rewrite.
  ASSERT_EQ(box.run({"list", "changes"}).status, 0);
  ASSERT_TRUE(fs::exists(box.program_dir() / "Pelmora.db"));
  const auto collection = snapshot(box, box.collection());
  const auto program = snapshot(box, box.program_dir());

  struct Case {
    std::vector<std::string> args;
    std::string err;  // all of it for a usage error; its end for a mode conflict
  };
  const std::vector<Case> cases = {
      {{"--frobnicate"}, "pelmora: unknown option \"--frobnicate\"\n"},
      {{"rename", "dirs", "changes", "--dry"}, "pelmora: unknown option \"--dry\"\n"},
      {{"--HELP"}, "pelmora: unknown option \"--HELP\"\n"},
      {{"--help=yes"}, "pelmora: --help takes no value\n"},
      {{"list", "--version=2"}, "pelmora: --version takes no value\n"},
      {{"list", "--jobs", "0"}, "pelmora: --jobs takes a number from 1 to 256, not \"0\"\n"},
      {{"scan", "--jobs=257"}, "pelmora: --jobs takes a number from 1 to 256, not \"257\"\n"},
      {{"list", "--jobs", "-4"}, "pelmora: --jobs takes a number from 1 to 256, not \"-4\"\n"},
      {{"list", "--jobs=four"}, "pelmora: --jobs takes a number from 1 to 256, not \"four\"\n"},
      {{"list", "--jobs"}, "pelmora: --jobs needs a value\n"},
      {{"list", "--jobs="}, "pelmora: --jobs needs a value\n"},
      // Only the first usage error is said.
      {{"--a", "--b"}, "pelmora: unknown option \"--a\"\n"},
      {{"scan", "list"}, kModeErrors},
      {{"rename", "move", "inplace"}, kModeErrors},
      {{"rename", "dirs", "inplace"}, kModeErrors},
      {{"rename", "sep_", "nosep"}, kModeErrors},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const RunResult r = box.run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    if (c.err == kModeErrors) {
      // The seed's refusal: banner, usage text, the two lines.
      EXPECT_EQ(r.err.rfind(kBanner, 0), 0u) << r.err;
      EXPECT_GE(r.err.size(), c.err.size());
      EXPECT_EQ(r.err.substr(r.err.size() - c.err.size()), c.err) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(snapshot(box, box.collection()), collection);
    EXPECT_EQ(snapshot(box, box.program_dir()), program);
  }
}

// --- Notes on guessed arguments ----------------------------------------------------------------

// The gather option's folder in the note, as the program names it: below the home folder
// `home` (the POSIX program's $HOME).
std::string gather_folder(const fs::path& home) {
  if (windows_target()) return "h:\\e-book\\t\\";
  return home.string() + "/e-book/t/";
}

TEST(GuessedArguments, EachArgumentThatIsNoKeywordSpelledOutGetsANote) {
  Sandbox box;
  box.write_config("");
  const fs::path home = box.root() / "home";
  fs::create_directory(home);
  ScopedEnv home_env("HOME", home.string());
  box.write("ace.sms", known_image(kAce));
  const auto collection = snapshot(box, box.collection());
  struct Case {
    std::string arg;
    std::string note;  // empty: a keyword as written, no note
  };
  const std::vector<Case> cases = {
      {"restore", "taking \"restore\" as \"rename\""},
      {"r", "taking \"r\" as \"rename\""},
      {"lis", "taking \"lis\" as \"list\""},
      {"scanner", "taking \"scanner\" as \"scannew\""},
      {"scandirs", "taking \"scandirs\" as \"scand\""},
      {"quietly", "taking \"quietly\" as \"quiet\""},
      // Its fourth letter N selects a scan besides the separator.
      {"sepn", "taking \"sepn\" as \"scan\" and \"sepn\""},
      {"xyz", "ignoring \"xyz\""},
      {"sepxy", "ignoring \"sepxy\""},
      {"--", "ignoring \"--\""},
      // Only "-h" exactly is --help.
      {"-H", "ignoring \"-H\""},
      {"-help", "ignoring \"-help\""},
      // The hidden options, named by what they do.
      {"version",
       "taking \"version\" as the standard-output option (banner on standard output, a walk "
       "that changes nothing)"},
      {"moveit", "taking \"moveit\" as the gather option (moves every file, known or not, to " +
                     gather_folder(home) + ")"},
      {"movie", "taking \"movie\" as \"move\""},  // its fifth letter is E: no gather
      {"mess_crcs",
       "taking \"mess_crcs\" as the MESS export (the table as a MESS CRC file on standard "
       "output)"},
      // Keywords spelled out, letter case aside.
      {"rename", ""},
      {"RENAME", ""},
      {"ScanNewD", ""},
      {"changesnew-", ""},
      {"nodb", ""},
      {"sep_", ""},
      {"audit5", ""},
      {"convert", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    // The usage error stops the run after the notes: nothing is done, whatever was taken.
    const RunResult r = box.run({c.arg, "--stop"});
    const std::string note = c.note.empty() ? "" : "pelmora: " + c.note + "\n";
    EXPECT_EQ(r.err, note + "pelmora: unknown option \"--stop\"\n");
    EXPECT_EQ(r.status, 2);
  }
  EXPECT_EQ(snapshot(box, box.collection()), collection);

  // A run that goes ahead on its guess says it first, on standard error only.
  const RunResult r = box.run({"restore"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "pelmora: taking \"restore\" as \"rename\"\n" + std::string(kBanner));
  EXPECT_EQ(r.out.find("restore"), std::string::npos) << r.out;
  EXPECT_TRUE(box.exists("SMSRen/Ace of Aces (UE) [!].sms")) << box.tree();
}

// --- Exit statuses -------------------------------------------------------------------------------

TEST(ExitStatus, ZeroForARunThatDidWhatItWasAskedOneAfterAFailure) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    void (*prepare)(const Sandbox& box);
    int status;
    std::string err_part;  // of standard error
  };
  const std::vector<Case> cases = {
      {"a clean rename, an unknown image left in place",
       {"rename", "changes"},
       [](const Sandbox&) {},
       0,
       ""},
      {"a clean list run", {"listd"}, [](const Sandbox& b) { b.mkdir("Sub"); }, 0, ""},
      {"SMSRen taken by a file",
       {"rename"},
       [](const Sandbox& b) { b.write("SMSRen", std::string("not a folder\n")); },
       1,
       "Error creating dir: 'SMSRen'\n"},
      {"a group folder taken by a file",
       {"rename", "dirs"},
       [](const Sandbox& b) {
         b.write_config("[SMS]\n*:Games\n");
         b.write("SMSRen/Games", std::string("not a folder\n"));
       },
       1,
       native("Error creating dir: 'SMSRen/Games'\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.write_config("");
    box.write("ace.sms", known_image(kAce));
    box.write("unknown.sms", make_image(32768, 0x0badf00d));
    c.prepare(box);
    const RunResult r = box.run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.err_part.empty()) {
      EXPECT_EQ(r.err, kBanner);
    } else {
      EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    }
  }
}

// --- Where the configuration and the database lie --------------------------------------------

// The binary built for installation, or the one PELMORA_INSTALLED_BINARY names (an installed
// /usr/bin/pelmora, in CI).
fs::path installed_layout_binary() {
  if (const char* env = std::getenv("PELMORA_INSTALLED_BINARY")) return env;
  return PELMORA_USER_FOLDERS_BINARY;
}

// Where a run of the installed layout read its configuration: the path its "Cannot open"
// line names.
std::string config_read(const RunResult& r) {
  const std::string head = "Cannot open ";
  const std::string tail = " Using Defaults\n";
  const size_t at = r.out.find(head);
  const size_t end = r.out.find(tail, at);
  if (at == std::string::npos || end == std::string::npos) return "<no Cannot open line>";
  return r.out.substr(at + head.size(), end - at - head.size());
}

TEST(InstalledLayout, UserFoldersFollowTheXdgVariablesAndPelmoraHomeWins) {
  PELMORA_SKIP_POSIX_ONLY("the Windows program keeps the program folder");
  struct Case {
    const char* what;
    std::optional<std::string> config_home, data_home, cache_home, pelmora_home;  // below root
    std::string config_dir, data_dir, cache_dir;  // below the sandbox root
  };
  const std::vector<Case> cases = {
      {"XDG folders set", "xdg-config", "xdg-data", "xdg-cache", std::nullopt, "xdg-config/pelmora",
       "xdg-data/pelmora", "xdg-cache/pelmora"},
      {"XDG folders unset", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       "home/.config/pelmora", "home/.local/share/pelmora", "home/.cache/pelmora"},
      {"XDG folders empty", "", "", "", "", "home/.config/pelmora", "home/.local/share/pelmora",
       "home/.cache/pelmora"},
      // Relative values are invalid and ignored, as the XDG rules say.
      {"XDG folders relative", "@rel-config", "@rel-data", "@rel-cache", std::nullopt,
       "home/.config/pelmora", "home/.local/share/pelmora", "home/.cache/pelmora"},
      {"PELMORA_HOME over the XDG folders", "xdg-config", "xdg-data", "xdg-cache", "own", "own",
       "own", "own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    fs::copy_file(installed_layout_binary(), box.program_dir() / "pelmora",
                  fs::copy_options::overwrite_existing);
    box.write("ace.sms", known_image(kAce));
    const fs::path root = box.root();
    fs::create_directory(root / "home");
    // A value is a folder below the sandbox, or with "@" a relative one as it stands.
    auto value = [&](const std::optional<std::string>& v) -> std::optional<std::string> {
      if (!v || v->empty()) return v;
      return (*v)[0] == '@' ? v->substr(1) : (root / *v).string();
    };
    ScopedEnv home("HOME", (root / "home").string());
    ScopedEnv config_home("XDG_CONFIG_HOME", value(c.config_home));
    ScopedEnv data_home("XDG_DATA_HOME", value(c.data_home));
    ScopedEnv cache_home("XDG_CACHE_HOME", value(c.cache_home));
    ScopedEnv pelmora_home("PELMORA_HOME", value(c.pelmora_home));
    const auto program = snapshot(box, box.program_dir());

    // A scan reads the configuration and writes no database: no folder is made for it; the
    // cache of what it read goes to the cache folder.
    RunResult r = box.run({"scan"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(config_read(r), (root / c.config_dir / "VexaInfo.cfg").string()) << r.out;
    if (c.data_dir != c.cache_dir) {
      EXPECT_FALSE(fs::exists(root / c.data_dir)) << "made before its first write";
    }
    EXPECT_TRUE(fs::is_directory(root / c.cache_dir));

    // The first list run makes the data folder and writes the database there.
    r = box.run({"list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Unable to open Pelmora.db\n"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_regular_file(root / c.data_dir / "Pelmora.db"));

    // The next one reads it back, and a configuration put in the configuration folder.
    fs::create_directories(root / c.config_dir);
    std::ofstream(root / c.config_dir / "VexaInfo.cfg") << "[SMS]\n";
    r = box.run({"list"});
    EXPECT_EQ(config_read(r), "<no Cannot open line>") << r.out;
    EXPECT_NE(r.out.find("Found Pelmora.db, Ignoring SMSHave\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("You have 1 of 672"), std::string::npos) << r.out;

    // Nothing beside the binary, nothing in the collection but the reports, and below the
    // sandbox no folder but the three.
    EXPECT_EQ(snapshot(box, box.program_dir()), program);
    EXPECT_EQ(box.tree(), "SMSDupesG.txt\nSMSHave.txt\nSMSMiss.txt\nSMSScan.txt\nace.sms\n");
    std::set<std::string> made;
    for (const auto& [path, contents] : snapshot(box, root)) {
      if (path.rfind("program", 0) == 0 || path.rfind("collection", 0) == 0) continue;
      if (contents != "<dir>") made.insert(fs::path(path).parent_path().generic_string());
    }
    EXPECT_EQ(made, (std::set<std::string>{c.config_dir, c.data_dir, c.cache_dir}));
    EXPECT_FALSE(fs::exists(box.collection() / "rel-data"));
    EXPECT_FALSE(fs::exists(box.collection() / "rel-cache"));
  }
}

TEST(ProgramFolder, PelmoraHomeNamesOneFolderForBothInEveryBuild) {
  Sandbox box;
  box.write("ace.sms", known_image(kAce));
  const fs::path own = box.root() / "own";
  ScopedEnv xdg("XDG_DATA_HOME", (box.root() / "xdg-data").string());  // not for this build
  {
    ScopedEnv home("PELMORA_HOME", native(own.string()));
    const auto program = snapshot(box, box.program_dir());
    RunResult r = box.run({"list"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(config_read(r), native((own / "VexaInfo.cfg").string())) << r.out;
    EXPECT_TRUE(fs::is_regular_file(own / "Pelmora.db")) << paths_below(box, box.root());
    EXPECT_EQ(snapshot(box, box.program_dir()), program);
  }
  // Without it, the program folder as always; the XDG folders are not this build's.
  const RunResult r = box.run({"list"});
  EXPECT_EQ(config_read(r), native((box.program_dir() / "VexaInfo.cfg").string())) << r.out;
  EXPECT_NE(r.out.find("Unable to open Pelmora.db\n"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_regular_file(box.program_dir() / "Pelmora.db"));
  EXPECT_FALSE(fs::exists(box.root() / "xdg-data"));
}

// --- Progress line and summary -----------------------------------------------------------------

// Known images in the start folder and in three sub-folders, a second copy of one and two
// unknown images.
void write_folders(const Sandbox& box) {
  box.write_config("");
  box.write("ace.sms", known_image(kAce));
  box.write("ace copy.sms", known_image(kAce, 2));
  box.write("fighter.sms", known_image(kFighter));
  box.write("unknown.sms", make_image(32768, 0x0badf00d));
  box.write("A/kidd.sms", known_image(kKidd));
  box.write("B/ace.sms", known_image(kAce, 3));
  box.write("C/unknown.sms", make_image(32768, 0x0badf00e));
}

// One drawing of the progress line, and its erasure.
const std::regex kDraw(R"(\r(\d+) files, (\d+) MB, ([^\r\x1b]*)\x1b\[K)");
constexpr const char* kErase = "\r\x1b[K";

// The terminal's text without the progress line's drawings and erasures.
std::string without_progress(const std::string& terminal) {
  std::string text = std::regex_replace(terminal, kDraw, "");
  for (size_t at = text.find(kErase); at != std::string::npos; at = text.find(kErase, at)) {
    text.erase(at, 4);
  }
  return text;
}

// An archive that holds no image, alone in the start folder: the walk draws the progress line
// for it first, and its message comes right after.
void write_archive_without_image(const Sandbox& box) {
  box.write_config("");
  box.write("notes.zip", zip_of("readme.txt", Bytes(100, 'x')));
}

// A known image and a folder where the scan listing would be written: the walk's first listed
// image finds the start folder's listing refused and falls back on the home folder, with a line
// on standard error.
void write_image_and_no_listing(const Sandbox& box) {
  box.write_config("");
  box.write("ace.sms", known_image(kAce));
  fs::create_directory(box.collection() / "SMSScan.txt");
}

TEST(TerminalProgress, ProgressLineIsErasedBeforeEveryOtherLineAndAtTheEnd) {
  PELMORA_SKIP_POSIX_ONLY("runs the binary on a pseudo-terminal");
  test::ScratchDir home{"pelmora-home"};
  ScopedEnv home_env("HOME", home.path().string());
  const std::string listing = (home.path() / "SMSScan.txt").string();
  struct Case {
    const char* what;
    void (*write)(const Sandbox& box);
    std::vector<std::string> args;
    std::set<std::string> folders;  // the walk's
    std::string err;                // standard error in a pipe after the banner
  };
  const std::vector<Case> cases = {
      {"folders", write_folders, {"listd"}, {".", "./A", "./B", "./C"}, ""},
      {"an archive's message", write_archive_without_image, {"listd"}, {"."}, ""},
      {"a log that falls back during the walk",
       write_image_and_no_listing,
       {"scan"},
       {"."},
       "Using default log: " + listing + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox on_terminal, in_pipe;
    c.write(on_terminal);
    c.write(in_pipe);
    const RunResult t = on_terminal.run_on_terminal(c.args, Terminal::kAll);
    const RunResult r = in_pipe.run(c.args);
    ASSERT_EQ(t.status, 0) << t.err;

    // Every drawing: the files and megabytes so far and a folder of the walk, erased before
    // anything else is printed.
    int draws = 0;
    for (std::sregex_iterator it(t.err.begin(), t.err.end(), kDraw), end; it != end; ++it) {
      const std::smatch& m = *it;
      ++draws;
      EXPECT_GE(std::stoi(m[1]), 1);
      EXPECT_LE(std::stoi(m[1]), 7);
      EXPECT_EQ(m[2], "0");
      EXPECT_TRUE(c.folders.count(m[3])) << m[3];
      const size_t after = m.position(0) + m.length(0);
      EXPECT_EQ(t.err.compare(after, 4, kErase), 0)
          << "not erased before the next output: " << t.err.substr(after, 60);
    }
    EXPECT_GE(draws, 1) << t.err;
    const std::string plain = without_progress(t.err);
    EXPECT_EQ(plain.find('\r'), std::string::npos) << plain;
    EXPECT_EQ(plain.find('\x1b'), std::string::npos) << plain;
    // Besides the progress line the terminal shows what pipes get: the banner and the lines of
    // the run, and no summary (a list run moves nothing).
    EXPECT_EQ(plain.rfind(kBanner, 0), 0u) << plain;
    EXPECT_EQ(sorted_lines(plain), sorted_lines(r.err + r.out)) << plain;

    // Standard error in a pipe, as in every other test: no progress line, no escape.
    EXPECT_EQ(r.err, kBanner + c.err);
  }
}

TEST(TerminalProgress, SummaryOfARunThatMovesFilesOnlyOnATerminalAndNotQuiet) {
  PELMORA_SKIP_POSIX_ONLY("runs the binary on a pseudo-terminal");
  struct Case {
    std::vector<std::string> args;
    bool terminal;
    std::string summary;  // what standard error shows after the banner
  };
  const std::vector<Case> cases = {
      // Only the start folder is walked.
      {{"rename"}, true, "pelmora: 2 moved, 1 to SMSDupes, 1 unknown left in place, 0 failed\n"},
      {{"move"}, true, "pelmora: 3 moved, 0 to SMSDupes, 1 unknown left in place, 0 failed\n"},
      {{"rename", "quiet"}, true, ""},
      {{"rename"}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? "quiet" : c.args[0] + (c.terminal ? "" : " in a pipe"));
    Sandbox box;
    write_folders(box);
    std::string err;
    if (c.terminal) {
      const RunResult t = box.run_on_terminal(c.args, Terminal::kInAndErr);
      EXPECT_EQ(t.status, 0);
      err = t.err;
      // Quiet drops the progress line too.
      if (c.summary.empty()) {
        EXPECT_EQ(without_progress(err), err);
      }
      err = without_progress(err);
    } else {
      const RunResult r = box.run(c.args);
      EXPECT_EQ(r.status, 0);
      err = r.err;
    }
    EXPECT_EQ(err, kBanner + c.summary);
  }
}

}  // namespace
}  // namespace pelmora::test
