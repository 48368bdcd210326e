// The rename and move engine on a real disk, called directly in a scratch directory: targets,
// conflicts, parking, duplicates, temporary names, group directories and the change log. The
// pure name rules (temporary names, force63, separators) as tables of cases.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ident/table.h"
#include "platform/fs.h"
#include "rename/rename.h"
#include "run/run.h"
#include "tests/fixtures/context.h"
#include "tests/fixtures/harness.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;

const std::string kAce = test::kAce;  // as a string, for the paths built from it
using test::kFighter;
using test::kKidd;
const std::string kLong = "Chuugaku Hisshuu Eisakubun - Chuugaku 2-Nen (SC-3000) [a1][!]";

// Runs the real argument parser, so a test names its options as a user would type them. argv[0]
// stands for the program name, and argc is what bounds the list, as no null pointer follows the
// last argument. The pointers borrow from args, which lives until the parser has returned.
RunOptions options(std::vector<std::string> args) {
  std::vector<const char*> argv{"pelmora"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return parse_arguments(static_cast<int>(argv.size()), argv.data());
}

int index_of(const std::string& name) {
  return test::entry_index(name);
}

using test::printed;

// A fresh directory that is the current directory for the scratch's lifetime.
class Scratch {
 public:
  const fs::path& dir() const { return dir_; }

  // Makes the parent folders first, so a test can place "SMSRen/x.sms" before the engine has
  // created SMSRen. The stream is a temporary that closes at the end of its statement, so the
  // contents are on disk before the engine is called. A file already there is overwritten.
  void put(const std::string& relative, const std::string& contents) const {
    const fs::path p = dir_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << contents;
  }
  // A missing file reads as an empty string and not as an error, which the change log cases use
  // when no log was written. Where that difference matters, a test has to ask fs::exists as well.
  std::string get(const std::string& relative) const {
    std::ifstream f(dir_ / relative, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Every regular file below the scratch directory: relative path -> contents.
  std::map<std::string, std::string> files() const {
    // Directories are left out, so an empty SMSRen or SMSDupes does not show here and needs its
    // own fs::exists check. The iterator does not follow links to directories, so files behind a
    // linked folder are not listed either. Keys use forward slashes and are sorted by the map,
    // which makes whole-tree comparisons exact.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_)) {
      if (!e.is_regular_file()) continue;
      const std::string rel = fs::relative(e.path(), dir_).generic_string();
      out[rel] = get(rel);
    }
    return out;
  }

 private:
  // Entering the directory matters because the engine and many checks use relative names such as
  // "SMSRen". dir_ refers into scratch_, so scratch_ has to stay declared before it.
  test::ScratchDir scratch_{"pelmora-rename", test::ScratchDir::kEnter};
  const fs::path& dir_ = scratch_.path();
};

// A run context over the scratch directory, with the table prepared, and the engine's console
// output collected.
struct Engine {
  // Needs a live Scratch, since start_dir is taken from it and the engine then works in the
  // current directory it entered. config.read is not set here, so groups stay without effect until
  // a test sets it. The options go in before the mode is chosen from them.
  explicit Engine(const Scratch& scratch, RunOptions opts) {
    ctx.opts = opts;
    ctx.start_dir = scratch.dir().string();
    ctx.config.extension_list = kDefaultExtensionList;
    fill_builtin_table(ctx.table);
    test::use_mode(ctx, mode_of(opts));
  }

  // The first eight characters of the table line are the CRC text, and that text alone tells the
  // engine which image it has. The file's real bytes are not checked against it, so tests can
  // write "1" or "ace image" and follow each file by its contents.
  int rename(const std::string& image, const std::string& file, bool archive = false) {
    return rename_crc(test::table_line(image).substr(0, 8), file, archive);
  }
  // Taking the console text after each call adds only what was printed since the last take, so out
  // and err hold the messages of all rename calls in order. Text from functions called directly,
  // such as create_group_directories, does not land here; those tests read console themselves.
  int rename_crc(const std::string& crc_text, const std::string& file, bool archive = false) {
    const int result = rename_image(ctx, crc_text.c_str(), file, archive);
    out += console.out();
    err += console.err();
    return result;
  }
  int copies(const std::string& image) const { return ctx.table.copies(index_of(image)); }
  int present(const std::string& image) const { return ctx.table.present(index_of(image)); }

  RunContext ctx;
  // Built over ctx, so it has to be declared after it; it is then also destroyed first, while ctx
  // still exists.
  test::ConsoleCapture console{ctx};
  std::string out;
  std::string err;
};

// One entry of the "Creating" display: the directory in a 25-character field, two blanks, and
// a line end after every second entry.
std::string creating(const std::string& dir, bool line_end) {
  // "Shooters/" has 9 characters, so 16 blanks fill the field and two more follow. A name of 25 or
  // more gets no fill; the test on the size also keeps the unsigned subtraction from wrapping, as
  // it would for the 26 characters of "Long/Path/Of/More/Than/25/".
  return "Creating " + dir + std::string(dir.size() < 25 ? 25 - dir.size() : 0, ' ') + "  " +
         (line_end ? "\n" : "");
}

// Compares what the files hold without regard to where they are. A multiset keeps equal contents
// apart, so losing one of two identical files would still show.
std::multiset<std::string> contents(const std::map<std::string, std::string>& files) {
  return test::contents_of(files);
}

// ---------------------------------------------------------------------------------------------
// Pure name rules

TEST(TemporaryName, CountsTheLastTwoCharactersThroughOneHundredCandidates) {
  std::string path = "SMSDupes/Name.sms";
  std::vector<std::string> seen;
  const std::string out = printed([&](std::FILE* f) {
    // Each call edits path in place and the next one goes on from there. From ".sms" come ".sm0"
    // to ".sm9", ten names, then ".s10" to ".s99", ninety more: one hundred in all before the
    // function gives up.
    while (next_temporary_name(path, f)) {
      seen.push_back(path);
      // Ends the loop should the rule ever cycle instead of running out; the count of 101 then
      // fails the check below.
      if (seen.size() > 100u) break;
    }
  });
  // An assertion and not an expectation, because the lines below index up to seen[99].
  ASSERT_EQ(seen.size(), 100u);
  EXPECT_EQ(seen[0], "SMSDupes/Name.sm0");
  EXPECT_EQ(seen[9], "SMSDupes/Name.sm9");
  EXPECT_EQ(seen[10], "SMSDupes/Name.s10");
  EXPECT_EQ(seen[11], "SMSDupes/Name.s11");
  EXPECT_EQ(seen[99], "SMSDupes/Name.s99");
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 100u);  // all distinct
  EXPECT_EQ(out, "Out of temp filenames!\n");
  EXPECT_EQ(path, "SMSDupes/Name.s99");  // exhaustion leaves the last candidate
}

TEST(TemporaryName, SingleSteps) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: exhausted
  };
  const Case cases[] = {
      {"x.sf7", "x.sf8"},                // a digit counts on from where it is
      {"x.sm9", "x.s10"},                // carry into a non-digit, which counts as 0
      {"x.s19", "x.s20"},                // carry into a digit
      {"x.s9a", "x.s90"},                // a non-digit becomes 0 without carry
      {"x.199", nullptr},                // both last characters 9
      {"SMSDupes/Ace", "SMSDupes/Ac0"},  // no extension: the name's own end is counted
      {"9", nullptr},                    // too short for the rule
      {"", nullptr},
  };
  for (const Case& c : cases) {
    // The function changes its argument, so each case works on a copy. A refused step has to leave
    // that copy as it was, and only a refusal prints.
    std::string path = c.in;
    bool ok = false;
    const std::string out = printed([&](std::FILE* f) { ok = next_temporary_name(path, f); });
    if (c.out == nullptr) {
      EXPECT_FALSE(ok) << c.in;
      EXPECT_EQ(path, c.in);
      EXPECT_EQ(out, "Out of temp filenames!\n");
    } else {
      EXPECT_TRUE(ok) << c.in;
      EXPECT_EQ(path, c.out);
      EXPECT_EQ(out, "");
    }
  }
}

TEST(TargetName, Force63AndTheSeparatorRule) {
  struct Case {
    std::vector<std::string> args;
    std::string name;
    std::string target;
  };
  // Exactly at the limit, to show that force63 acts above 60 characters and not from 60 on.
  const std::string sixty = "Sixty Character Name Sixty Character Name Sixty Character Na";
  // Taking out two blanks leaves 63 characters, still too many. The kept head is "LongName" and 13
  // of the x's, 8 + 13 = 21; with three dots and the last 36 that makes 60, and six x's are
  // dropped.
  const std::string long_blanks = "Long Name " + std::string(55, 'x');  // 65, 63 without blanks
  // The character right after "sep" replaces each blank, so "sepx" puts in an x and "sep " changes
  // nothing, while "nosep" takes the blanks out.
  const Case cases[] = {
      {{"rename"}, kAce, kAce},
      {{"rename", "sep_"}, kAce, "Ace_of_Aces_(UE)_[!]"},
      {{"rename", "sepx"}, kAce, "AcexofxAcesx(UE)x[!]"},
      {{"rename", "nosep"}, kAce, "AceofAces(UE)[!]"},
      {{"rename", "sep "}, kAce, kAce},
      {{"rename", "force63"}, kAce, kAce},
      {{"rename", "force63"}, sixty, sixty},  // exactly 60: blanks kept
      // 61 characters: the blanks go, and the rest (54 characters) is kept whole.
      {{"rename", "force63"}, kLong, "ChuugakuHisshuuEisakubun-Chuugaku2-Nen(SC-3000)[a1][!]"},
      {{"rename"}, kLong, kLong},
      // Still over 60 without blanks: 21 characters, "..." and the last 36.
      {{"rename", "force63"},
       long_blanks,
       "LongName" + std::string(13, 'x') + "..." + std::string(36, 'x')},
      // force63 first, so a shortened name has no blanks left for the separator.
      {{"rename", "force63", "sep_"},
       kLong,
       "ChuugakuHisshuuEisakubun-Chuugaku2-Nen(SC-3000)[a1][!]"},
      {{"rename", "sep_"}, kLong, "Chuugaku_Hisshuu_Eisakubun_-_Chuugaku_2-Nen_(SC-3000)_[a1][!]"},
  };
  // The cases stand on either side of the 60-character limit, so the lengths are pinned first: an
  // edit to either name would otherwise quietly turn them into different cases.
  ASSERT_EQ(sixty.size(), 60u);
  ASSERT_EQ(kLong.size(), 61u);
  for (const Case& c : cases) {
    EXPECT_EQ(target_name(options(c.args), c.name), c.target) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Targets of each run

TEST(RenameEngine, EachRunSendsAKnownImageToItsTarget) {
  struct Case {
    std::vector<std::string> args;
    std::string image;
    std::string file;
    bool archive;
    std::string target;
  };
  // A renamed file gets the table name and its own extension in lower case, an archive ".zip"; a
  // move leaves the name untouched, case included. In-place runs stay in the directory and the
  // others go to SMSRen. Only what follows the last dot counts as extension, and a dot in first
  // place does not start one.
  const Case cases[] = {
      {{"rename"}, kAce, "ace.SMS", false, "SMSRen/Ace of Aces (UE) [!].sms"},
      {{"inplace"}, kAce, "ace.SMS", false, "Ace of Aces (UE) [!].sms"},
      {{"move"}, kAce, "ace.SMS", false, "SMSRen/ace.SMS"},
      {{"move", "dirs"}, kAce, "ace.SMS", false, "SMSRen/ace.SMS"},
      {{"rename", "sep_"}, kAce, "ace.sms", false, "SMSRen/Ace_of_Aces_(UE)_[!].sms"},
      {{"rename", "nosep"}, kAce, "ace.sms", false, "SMSRen/AceofAces(UE)[!].sms"},
      {{"rename", "force63"},
       kLong,
       "c.SC",
       false,
       "SMSRen/ChuugakuHisshuuEisakubun-Chuugaku2-Nen(SC-3000)[a1][!].sc"},
      {{"rename"}, kAce, "x.ZIP", true, "SMSRen/Ace of Aces (UE) [!].zip"},
      {{"inplace"}, kAce, "x.ZIP", true, "Ace of Aces (UE) [!].zip"},
      {{"move"}, kAce, "x.ZIP", true, "SMSRen/x.ZIP"},
      {{"rename"}, kAce, "ace", false, "SMSRen/Ace of Aces (UE) [!]"},        // no extension
      {{"rename"}, kAce, ".sms", false, "SMSRen/Ace of Aces (UE) [!]"},       // a leading dot
      {{"rename"}, kAce, "a.b.GG", false, "SMSRen/Ace of Aces (UE) [!].gg"},  // the last dot
      // Groups apply only when the configuration file was read (it was not here).
      {{"rename", "dirs"}, kAce, "ace.sms", false, "SMSRen/Ace of Aces (UE) [!].sms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.file);
    // A new scratch and engine for each case, so that no target, count or prepared directory
    // carries over from the one before.
    Scratch scratch;
    Engine engine(scratch, options(c.args));
    scratch.put(c.file, "image");
    EXPECT_EQ(engine.rename(c.image, c.file, c.archive), 1);
    // Comparing the whole tree shows three things at once: the target exists, the source is gone
    // and nothing else was written.
    EXPECT_EQ(scratch.files(), (std::map<std::string, std::string>{{c.target, "image"}}));
    EXPECT_EQ(engine.copies(c.image), 1);
    EXPECT_EQ(engine.present(c.image), 1);
    EXPECT_EQ(engine.out, "");
    EXPECT_EQ(engine.err, "");
    EXPECT_FALSE(engine.ctx.rename.second_pass_request);
  }
}

TEST(RenameEngine, UnknownImageIsNeitherMovedLoggedNorCounted) {
  Scratch scratch;
  Engine engine(scratch, options({"rename", "changes"}));
  // The test means nothing unless this CRC is absent from the table, so that is checked first; -1
  // is the answer for no entry.
  ASSERT_EQ(find_by_crc_text(engine.ctx.table, 0, "00000000", 0), -1);
  scratch.put("x.sms", "unknown");
  EXPECT_EQ(engine.rename_crc("00000000", "x.sms"), 0);
  EXPECT_EQ(scratch.files(), (std::map<std::string, std::string>{{"x.sms", "unknown"}}));
  EXPECT_FALSE(fs::exists("SMSRen"));  // only a known image prepares the directories
  EXPECT_FALSE(engine.ctx.rename.dirs_prepared);
  EXPECT_EQ(engine.out, "");
}

TEST(RenameEngine, ListRunOnlyLogsAndCounts) {
  Scratch scratch;
  RunOptions o = options({"list", "changes"});
  o.rename_type = true;  // as the run sequence sets it before the walk
  Engine engine(scratch, o);
  scratch.put("ace.SMS", "a");
  scratch.put("dup.sms", "b");
  EXPECT_EQ(engine.rename(kAce, "ace.SMS"), 1);
  EXPECT_EQ(engine.rename(kAce, "dup.sms"), 1);
  // Here N is the table name and O the file's name without its extension. The same text is
  // expected on the console and in SMSLog.txt. The log is read without close_logs, so each line
  // has to be on disk when the rename call returns.
  const std::string log =
      "N: \"Ace of Aces (UE) [!]\"  O: \"ace\"\n"
      "N: \"Ace of Aces (UE) [!]\"  O: \"dup\"\n";
  EXPECT_EQ(scratch.files(), (std::map<std::string, std::string>{
                                 {"ace.SMS", "a"}, {"dup.sms", "b"}, {"SMSLog.txt", log}}));
  EXPECT_FALSE(fs::exists("SMSRen"));
  EXPECT_FALSE(fs::exists("SMSDupes"));
  EXPECT_EQ(engine.out, log);
  EXPECT_EQ(engine.copies(kAce), 2);
}

TEST(RenameEngine, GroupsSortImagesIntoTheirDirectoriesWithTheirExtensions) {
  Scratch scratch;
  Engine engine(scratch, options({"rename", "dirs"}));
  Configuration& config = engine.ctx.config;
  // Without this the "dirs" option has no effect on targets, as the last case of the table above
  // shows.
  config.read = true;
  // The pattern need not cover the whole name: "Aces*(UE)" is found inside "Ace of Aces (UE) [!]",
  // with the star taking up the blank. The directory is given relative to SMSRen and ends in a
  // slash.
  config.groups[0] = {"Aces*(UE)", "Shooters/", "sg", 1};
  config.groups[1] = {"Fighter", "Action/Japan/", "", 1};
  scratch.put("ace.SMS", "ace");
  scratch.put("fighter.SMS", "fighter");
  scratch.put("kidd.SMS", "kidd");
  scratch.put("arch.ZIP", "zip");
  EXPECT_EQ(engine.rename(kAce, "ace.SMS"), 1);
  EXPECT_EQ(engine.rename(kFighter, "fighter.SMS"), 1);
  EXPECT_EQ(engine.rename(kKidd, "kidd.SMS"), 1);
  EXPECT_EQ(engine.rename(kAce, "arch.ZIP", true), 1);
  EXPECT_EQ(scratch.files(),
            (std::map<std::string, std::string>{
                {"SMSRen/Shooters/Ace of Aces (UE) [!].sg", "ace"},  // the group's extension
                {"SMSRen/Action/Japan/Action Fighter (UE) [!].sms", "fighter"},   // its own
                {"SMSRen/Alex Kidd in Miracle World (UE) (v1) [!].sms", "kidd"},  // no group
                {"SMSRen/Shooters/Ace of Aces (UE) [!].zip", "zip"},  // an archive stays .zip
            }));
  // The directories are made once, at the first known image, and shown two to a line.
  EXPECT_EQ(engine.out, creating("Shooters/", false) + creating("Action/Japan/", true));
}

// ---------------------------------------------------------------------------------------------
// Conflicts: nothing is lost, nothing is replaced

TEST(RenameEngine, SecondCopyGoesToDuplicatesAndThirdToTheNextTemporaryName) {
  Scratch scratch;
  Engine engine(scratch, options({"rename"}));
  scratch.put("a.sms", "1");
  scratch.put("b.sms", "2");
  scratch.put("c.sms", "3");
  EXPECT_EQ(engine.rename(kAce, "a.sms"), 1);
  EXPECT_EQ(engine.rename(kAce, "b.sms"), 1);
  EXPECT_EQ(engine.rename(kAce, "c.sms"), 1);
  // The first copy takes the target. The second finds it taken and gets the same name in SMSDupes.
  // The third finds both taken, and next_temporary_name turns ".sms" into ".sm0".
  EXPECT_EQ(scratch.files(), (std::map<std::string, std::string>{
                                 {"SMSRen/Ace of Aces (UE) [!].sms", "1"},
                                 {"SMSDupes/Ace of Aces (UE) [!].sms", "2"},
                                 {"SMSDupes/Ace of Aces (UE) [!].sm0", "3"},
                             }));
  // The message names the taken target and the incoming file, not the place in SMSDupes where the
  // copy ends up.
  EXPECT_EQ(engine.out,
            "File SMSRen/Ace of Aces (UE) [!].sms already exists (Original: b.sms)\n"
            "File SMSRen/Ace of Aces (UE) [!].sms already exists (Original: c.sms)\n");
  EXPECT_EQ(engine.copies(kAce), 3);
}

// The disk itself, saying each move the engine tries.
class TriedDisk : public platform::RealDisk {
 public:
  int move_file(const std::string& from, const std::string& to, int* error) override {
    tried.push_back(from + " -> " + to);
    return platform::RealDisk::move_file(from, to, error);
  }
  std::vector<std::string> tried;
};

const std::string kAceTarget = "SMSRen/" + kAce + ".sms";
const std::string kAceDupe = "SMSDupes/" + kAce + ".sm";  // and the last character

// A copy starts where the last one ended: the names given before (and the taken target) are
// not tried again. A name taken meanwhile by another program is refused by the no-replace move
// and kept; the copy takes the next one.
TEST(RenameEngine, AFurtherCopyTriesOnlyTheNamesNotKnownTakenAndKeepsAFilePlantedThere) {
  Scratch scratch;
  Engine engine(scratch, options({"rename"}));
  TriedDisk disk;
  engine.ctx.disk = &disk;
  for (const char* f : {"a.sms", "b.sms", "c.sms", "d.sms", "e.sms"}) scratch.put(f, f);
  for (const char* f : {"a.sms", "b.sms", "c.sms"}) EXPECT_EQ(engine.rename(kAce, f), 1);
  scratch.put(kAceDupe + "1", "planted");
  disk.tried.clear();
  EXPECT_EQ(engine.rename(kAce, "d.sms"), 1);
  EXPECT_EQ(disk.tried,
            (std::vector<std::string>{"d.sms -> " + kAceDupe + "1", "d.sms -> " + kAceDupe + "2"}));
  disk.tried.clear();
  EXPECT_EQ(engine.rename(kAce, "e.sms"), 1);
  EXPECT_EQ(disk.tried, (std::vector<std::string>{"e.sms -> " + kAceDupe + "3"}));
  EXPECT_EQ(scratch.files(), (std::map<std::string, std::string>{
                                 {kAceTarget, "a.sms"},
                                 {kAceDupe + "s", "b.sms"},
                                 {kAceDupe + "0", "c.sms"},
                                 {kAceDupe + "1", "planted"},
                                 {kAceDupe + "2", "d.sms"},
                                 {kAceDupe + "3", "e.sms"},
                             }));
  std::string expected;
  for (const char* f : {"b", "c", "d", "e"}) {
    expected += "File " + kAceTarget + " already exists (Original: " + f + ".sms)\n";
  }
  EXPECT_EQ(engine.out, expected);
  EXPECT_EQ(engine.copies(kAce), 5);
}

// A file that lies among the names given already under another name of its own (a move cut
// short between its link and its unlink) loses only the extra name, as when every name was
// tried from the first: the names known taken are tried again for a file of more names.
TEST(RenameEngine, AFileWithAnotherNameAmongTheGivenOnesLosesOnlyTheExtraName) {
  for (const std::string& other : {kAceTarget, kAceDupe + "s", kAceDupe + "0"}) {
    SCOPED_TRACE(other);
    Scratch scratch;
    Engine engine(scratch, options({"rename"}));
    for (const char* f : {"a.sms", "b.sms", "c.sms"}) {
      scratch.put(f, f);
      EXPECT_EQ(engine.rename(kAce, f), 1);
    }
    const auto before = scratch.files();
    ASSERT_EQ(link(other.c_str(), "x.sms"), 0);
    EXPECT_EQ(engine.rename(kAce, "x.sms"), 1);
    EXPECT_EQ(scratch.files(), before);
    EXPECT_FALSE(fs::exists(scratch.dir() / "x.sms"));
  }
}

// A move out of the duplicates folder (the walk works in it) frees a name there: the next copy
// of the folder above takes it, as a search from the first name does.
TEST(RenameEngine, ANameFreedInTheDuplicatesFolderIsGivenAgain) {
  Scratch scratch;
  Engine engine(scratch, options({"rename"}));
  for (const char* f : {"a.sms", "b.sms", "c.sms", "d.sms"}) scratch.put(f, f);
  for (const char* f : {"a.sms", "b.sms", "c.sms"}) EXPECT_EQ(engine.rename(kAce, f), 1);
  fs::create_directory(scratch.dir() / "SMSDupes" / "SMSRen");
  fs::current_path(scratch.dir() / "SMSDupes");
  engine.ctx.relative_dir = "SMSDupes/";
  EXPECT_EQ(engine.rename(kAce, kAce + ".sms"), 1);
  fs::current_path(scratch.dir());
  engine.ctx.relative_dir.clear();
  EXPECT_EQ(engine.rename(kAce, "d.sms"), 1);
  EXPECT_EQ(scratch.files(), (std::map<std::string, std::string>{
                                 {kAceTarget, "a.sms"},
                                 {"SMSDupes/" + kAceTarget, "b.sms"},
                                 {kAceDupe + "0", "c.sms"},
                                 {kAceDupe + "s", "d.sms"},
                             }));
}

TEST(RenameEngine, DuplicatePathKeepsTheFilesOwnExtensionAsItStands) {
  struct Case {
    std::vector<std::string> args;
    std::string file;
    bool archive;
    std::string taken;      // the target that holds a first copy
    std::string duplicate;  // where this copy goes
  };
  // A duplicate gets the plain table name: separator and force63 shape only the target, so "sep_"
  // gives underscores in SMSRen and blanks in SMSDupes. A move keeps the file's own name in both
  // places. The extension is not lowered, so "x.ZIP" ends in ".ZIP" here although its target would
  // end in ".zip".
  const Case cases[] = {
      {{"rename"},
       "x.ZIP",
       true,
       "SMSRen/Ace of Aces (UE) [!].zip",
       "SMSDupes/Ace of Aces (UE) [!].ZIP"},
      {{"rename", "sep_", "force63"},
       "ace.SMS",
       false,
       "SMSRen/Ace_of_Aces_(UE)_[!].sms",
       "SMSDupes/Ace of Aces (UE) [!].SMS"},
      {{"move"}, "ace.SMS", false, "SMSRen/ace.SMS", "SMSDupes/ace.SMS"},
      {{"rename"}, "ace", false, "SMSRen/Ace of Aces (UE) [!]", "SMSDupes/Ace of Aces (UE) [!]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Scratch scratch;
    Engine engine(scratch, options(c.args));
    // Placing the first copy by hand makes the conflict without an earlier rename call, so the one
    // call below shows the duplicate path alone.
    scratch.put(c.taken, "first");
    scratch.put(c.file, "second");
    EXPECT_EQ(engine.rename(kAce, c.file, c.archive), 1);
    EXPECT_EQ(scratch.files(),
              (std::map<std::string, std::string>{{c.taken, "first"}, {c.duplicate, "second"}}));
  }
}

TEST(RenameEngine, ExhaustedTemporaryNamesLeaveTheFileWhereItIs) {
  Scratch scratch;
  Engine engine(scratch, options({"rename"}));
  scratch.put("SMSRen/Ace of Aces (UE) [!].sms", "ren");
  std::string taken = "SMSDupes/Ace of Aces (UE) [!].sms";
  scratch.put(taken, "dupe");
  // Takes the plain name's successors from ".sm0" to ".s99" in the order the engine would try
  // them. With the target and the plain duplicate name also taken, no place is left for the new
  // file.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(next_temporary_name(taken, engine.ctx.console.out()));
    scratch.put(taken, "temp" + std::to_string(i));
  }
  // Drops what has been printed so far, so that engine.out holds only the messages of the rename
  // below.
  engine.console.out();
  scratch.put("ace.sms", "last copy");
  const auto before = scratch.files();
  EXPECT_EQ(engine.rename(kAce, "ace.sms"), 1);
  EXPECT_EQ(scratch.files(), before);
  EXPECT_EQ(engine.out,
            "File SMSRen/Ace of Aces (UE) [!].sms already exists (Original: ace.sms)\n"
            "Out of temp filenames!\n");
  EXPECT_EQ(engine.copies(kAce), 1);  // counted all the same
}

TEST(RenameEngine, LinkedTargetFolderIsRefusedAndNothingLeavesTheCollection) {
  // "SMSRen" as a link to a folder elsewhere (a shared or unpacked folder can hold one): moves
  // through it would take the images out of the collection.
  Scratch scratch;
  test::ScratchDir other{"pelmora-rename-elsewhere"};
  fs::create_directory_symlink(other.path(), scratch.dir() / "SMSRen");
  Engine engine(scratch, options({"rename"}));
  scratch.put("ace.sms", "ace");
  scratch.put("kidd.sms", "kidd");
  // The first known image triggers the preparation of the directories and reports its failure with
  // 0. The second returns 1 without another attempt, which is why err below holds the message only
  // once.
  EXPECT_EQ(engine.rename(kAce, "ace.sms"), 0);
  EXPECT_EQ(engine.rename(kKidd, "kidd.sms"), 1);  // stays, counted: it is in the collection
  EXPECT_EQ(scratch.files(),
            (std::map<std::string, std::string>{{"ace.sms", "ace"}, {"kidd.sms", "kidd"}}));
  // files() does not look behind the link, so the linked folder has to be checked on its own.
  EXPECT_TRUE(fs::is_empty(other.path()));
  EXPECT_EQ(engine.err, "Error creating dir: 'SMSRen'\n");
}

TEST(RenameEngine, TargetFolderBlockedByAFileIsRefusedAndEveryFileStays) {
  Scratch scratch;
  Engine engine(scratch, options({"rename", "dirs"}));
  engine.ctx.config.read = true;
  engine.ctx.config.groups[0] = {"Aces", "Shooters/", "", 1};
  scratch.put("SMSRen", "not a directory");
  scratch.put("ace.sms", "ace");
  scratch.put("kidd.sms", "kidd");
  const auto before = scratch.files();
  EXPECT_EQ(engine.rename(kAce, "ace.sms"), 0);
  EXPECT_EQ(engine.rename(kKidd, "kidd.sms"), 1);
  EXPECT_EQ(scratch.files(), before);
  // The work stops at SMSRen itself: the group folder below it is not tried, and the error names
  // only the first level.
  EXPECT_EQ(engine.err, "Error creating dir: 'SMSRen'\n");
}

TEST(RenameEngine, LinkedGroupFolderIsRefusedAndItsImagesStay) {
  Scratch scratch;
  test::ScratchDir other{"pelmora-rename-elsewhere"};
  fs::create_directory("SMSRen");
  fs::create_directory_symlink(other.path(), scratch.dir() / "SMSRen" / "Shooters");
  Engine engine(scratch, options({"rename", "dirs", "quiet"}));
  engine.ctx.config.read = true;
  engine.ctx.config.groups[0] = {"Aces", "Shooters/", "", 1};
  scratch.put("ace.sms", "ace");
  scratch.put("kidd.sms", "kidd");
  EXPECT_EQ(engine.rename(kAce, "ace.sms"), 1);
  EXPECT_EQ(engine.rename(kKidd, "kidd.sms"), 1);
  EXPECT_EQ(scratch.get("ace.sms"), "ace");  // its group folder is refused: it stays
  EXPECT_EQ(scratch.get("SMSRen/" + std::string(kKidd) + ".sms"), "kidd");
  EXPECT_TRUE(fs::is_empty(other.path()));
  EXPECT_EQ(engine.err, "Error creating dir: 'SMSRen/Shooters'\n");
}

// ---------------------------------------------------------------------------------------------
// In-place runs: parking and the second pass

TEST(RenameEngine, InPlaceSwapParksOneFileAndTheSecondPassFinishesIt) {
  Scratch scratch;
  Engine engine(scratch, options({"inplace", "changes"}));
  // Each file holds the image the other one's name belongs to.
  scratch.put("Ace of Aces (UE) [!].sms", "fighter image");
  scratch.put("Action Fighter (UE) [!].sms", "ace image");
  // The fighter's target is still held by the other file, so this one is parked under "{Vexa}"
  // plus its target name and a second pass is requested. Parking at once, instead of waiting, is
  // what frees the name the next call needs.
  EXPECT_EQ(engine.rename(kFighter, "Ace of Aces (UE) [!].sms"), 1);
  EXPECT_TRUE(engine.ctx.rename.second_pass_request);
  EXPECT_EQ(scratch.get("{Vexa}Action Fighter (UE) [!].sms"), "fighter image");
  EXPECT_FALSE(fs::exists("Ace of Aces (UE) [!].sms"));  // freed for the other file
  EXPECT_EQ(engine.rename(kAce, "Action Fighter (UE) [!].sms"), 1);

  // The engine is called directly, so the test switches to the second pass itself. In that pass
  // the parked file moves to its target, which the second call has vacated, and is not counted
  // again.
  engine.ctx.rename.second_pass = true;
  EXPECT_EQ(engine.rename(kFighter, "{Vexa}Action Fighter (UE) [!].sms"), 1);
  const std::string log =
      "N: \"Action Fighter (UE) [!]\"  O: \"Ace of Aces (UE) [!]\"\n"
      "N: \"Ace of Aces (UE) [!]\"  O: \"Action Fighter (UE) [!]\"\n"
      "N: \"Action Fighter (UE) [!]\"  O: \"{Vexa}Action Fighter (UE) [!]\"\n";
  EXPECT_EQ(scratch.files(),
            (std::map<std::string, std::string>{{"Ace of Aces (UE) [!].sms", "ace image"},
                                                {"Action Fighter (UE) [!].sms", "fighter image"},
                                                {"SMSLog.txt", log}}));
  EXPECT_EQ(engine.out, log);             // logged twice for the parked file ...
  EXPECT_EQ(engine.copies(kFighter), 1);  // ... and counted once
  EXPECT_EQ(engine.copies(kAce), 1);
  EXPECT_FALSE(fs::exists("SMSDupes"));
}

TEST(RenameEngine, InPlaceSecondPassSendsARealDuplicateToDuplicates) {
  Scratch scratch;
  Engine engine(scratch, options({"inplace"}));
  scratch.put("Ace of Aces (UE) [!].sms", "first");
  scratch.put("copy.SMS", "second");
  // Parked although it is a true duplicate: in the first pass the holder of the name might still
  // move away. The parked name already has the lowered extension, ".sms" from "copy.SMS".
  EXPECT_EQ(engine.rename(kAce, "copy.SMS"), 1);
  EXPECT_EQ(engine.rename(kAce, "Ace of Aces (UE) [!].sms"), 1);  // already named: stays
  EXPECT_TRUE(engine.ctx.rename.second_pass_request);
  engine.ctx.rename.second_pass = true;
  EXPECT_EQ(engine.rename(kAce, "{Vexa}Ace of Aces (UE) [!].sms"), 1);
  // The holder has stayed, so the second pass finds the name still taken and sends the parked file
  // to SMSDupes, without the "{Vexa}" prefix.
  EXPECT_EQ(scratch.files(),
            (std::map<std::string, std::string>{{"Ace of Aces (UE) [!].sms", "first"},
                                                {"SMSDupes/Ace of Aces (UE) [!].sms", "second"}}));
  EXPECT_EQ(engine.out,
            "File ./Ace of Aces (UE) [!].sms already exists (Original: {Vexa}Ace of Aces (UE) "
            "[!].sms)\n");
  // One for each file; the second pass over the parked one adds nothing.
  EXPECT_EQ(engine.copies(kAce), 2);
}

TEST(RenameEngine, InPlaceFileThatAlreadyBearsItsNameIsNotParked) {
  Scratch scratch;
  Engine engine(scratch, options({"inplace"}));
  scratch.put("Ace of Aces (UE) [!].sms", "image");
  EXPECT_EQ(engine.rename(kAce, "Ace of Aces (UE) [!].sms"), 1);
  EXPECT_FALSE(engine.ctx.rename.second_pass_request);
  EXPECT_EQ(scratch.files(),
            (std::map<std::string, std::string>{{"Ace of Aces (UE) [!].sms", "image"}}));
  EXPECT_EQ(engine.copies(kAce), 1);
}

TEST(RenameEngine, InPlaceTakenParkingNameLeadsToDuplicates) {
  Scratch scratch;
  Engine engine(scratch, options({"inplace"}));
  scratch.put("Ace of Aces (UE) [!].sms", "holder");
  scratch.put("{Vexa}Ace of Aces (UE) [!].sms", "parked earlier");
  scratch.put("ace.sms", "newcomer");
  const auto before = contents(scratch.files());
  // Both the target and its parking name are taken, so the file goes to SMSDupes in the first pass
  // instead of replacing the one parked earlier.
  EXPECT_EQ(engine.rename(kAce, "ace.sms"), 1);
  EXPECT_EQ(scratch.get("SMSDupes/Ace of Aces (UE) [!].sms"), "newcomer");
  EXPECT_EQ(scratch.get("{Vexa}Ace of Aces (UE) [!].sms"), "parked earlier");
  EXPECT_EQ(contents(scratch.files()), before);
}

// ---------------------------------------------------------------------------------------------
// The gather option

TEST(RenameEngine, GatherMovesEveryFileAndCountsNothing) {
  const std::string gather = platform::gather_directory();
  // The platform names this directory, not the scratch. If it exists, the moves below would
  // succeed and put test files into it, so the test is skipped.
  if (fs::exists(gather)) GTEST_SKIP() << gather << " exists; not touching it";
  Scratch scratch;
  Engine engine(scratch, options({"movei"}));
  ASSERT_TRUE(engine.ctx.opts.gather);
  scratch.put("ace.sms", "known");
  scratch.put("x.sms", "unknown");
  // The gather directory does not exist: both moves fail and the files stay.
  EXPECT_EQ(engine.rename(kAce, "ace.sms"), 1);
  EXPECT_EQ(engine.rename_crc("00000000", "x.sms"), 0);
  // The directory name is joined to the file name as it stands, so it has to bring its own closing
  // separator.
  EXPECT_EQ(engine.out,
            "Moving ace.sms to " + gather + "ace.sms\nMoving x.sms to " + gather + "x.sms\n");
  EXPECT_EQ(scratch.files(),
            (std::map<std::string, std::string>{{"ace.sms", "known"}, {"x.sms", "unknown"}}));
  EXPECT_EQ(engine.copies(kAce), 0);
  EXPECT_FALSE(fs::exists("SMSRen"));
}

// ---------------------------------------------------------------------------------------------
// Group directories

TEST(GroupDirectories, EachDistinctDirectoryOnceLevelByLevelTwoToALine) {
  struct Case {
    std::vector<std::string> dirs;
    bool quiet;
    std::string out;
    std::vector<std::string> made;
  };
  const Case cases[] = {
      // A directory shared by two groups is made and shown once; an odd count ends the line.
      {{"Sports/", "Sports/"}, false, creating("Sports/", false) + "\n", {"SMSRen/Sports"}},
      {{"Action/Japan/"},
       false,
       creating("Action/Japan/", false) + "\n",
       {"SMSRen/Action", "SMSRen/Action/Japan"}},
      {{"A/", "B/", "C/"},
       false,
       creating("A/", false) + creating("B/", true) + creating("C/", false) + "\n",
       {"SMSRen/A", "SMSRen/B", "SMSRen/C"}},
      {{"A/", "B/", "C/"}, true, "", {"SMSRen/A", "SMSRen/B", "SMSRen/C"}},
      {{"Sports/", "sports/"},
       false,
       creating("Sports/", false) + creating("sports/", true),
       {"SMSRen/Sports", "SMSRen/sports"}},
      {{"", "Gap/"}, false, creating("Gap/", false) + "\n", {"SMSRen/Gap"}},
      {{"Long/Path/Of/More/Than/25/"},
       false,
       creating("Long/Path/Of/More/Than/25/", false) + "\n",
       {"SMSRen/Long/Path/Of/More/Than/25"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dirs[0]);
    Scratch scratch;
    RunOptions o = options({"rename", "dirs"});
    o.quiet = c.quiet;
    Engine engine(scratch, o);
    // Only the directory is set, and config.read is left alone: called directly, the function
    // makes the directories without it.
    for (size_t i = 0; i < c.dirs.size(); ++i) engine.ctx.config.groups[i].directory = c.dirs[i];
    EXPECT_EQ(create_group_directories(engine.ctx), 1);
    // Read from the console itself, since engine.out is filled only by the rename calls.
    EXPECT_EQ(engine.console.out(), c.out);
    for (const std::string& d : c.made) EXPECT_TRUE(fs::is_directory(d)) << d;
  }
}

TEST(GroupDirectories, ExistingDirectoriesAreFineAndStillShown) {
  Scratch scratch;
  fs::create_directories("SMSRen/Sports");
  Engine engine(scratch, options({"rename", "dirs"}));
  engine.ctx.config.groups[0].directory = "Sports/";
  EXPECT_EQ(create_group_directories(engine.ctx), 1);
  EXPECT_EQ(engine.console.out(), creating("Sports/", false) + "\n");
}

TEST(GroupDirectories, FirstFailureEndsTheWork) {
  Scratch scratch;
  scratch.put("SMSRen/B", "a file where a level should be");
  // The groups are worked through in order: "A/" is made, "B/Deep/" fails at its first level, and
  // "C/" is not reached. The error names the level that failed, "SMSRen/B", and not the whole
  // group directory.
  Engine engine(scratch, options({"rename", "dirs", "quiet"}));
  engine.ctx.config.groups[0].directory = "A/";
  engine.ctx.config.groups[1].directory = "B/Deep/";
  engine.ctx.config.groups[2].directory = "C/";
  EXPECT_EQ(create_group_directories(engine.ctx), 0);
  // A file where a level should be is no directory, whatever mkdir says of the name.
  EXPECT_EQ(engine.console.err(), "Error creating dir: 'SMSRen/B'\n");
  EXPECT_TRUE(fs::is_directory("SMSRen/A"));
  EXPECT_FALSE(fs::exists("SMSRen/C"));
  EXPECT_EQ(scratch.get("SMSRen/B"), "a file where a level should be");
}

// ---------------------------------------------------------------------------------------------
// Change log

TEST(ChangeLog, LineFormsAndWhatIsLeftOut) {
  struct Case {
    std::vector<std::string> args;
    std::string file;
    std::string line;  // empty: nothing logged, no log file
    std::string image = kAce;
  };
  // A closing minus puts the old name first. "changesnew" leaves out a file that already has its
  // new name; the comparison minds upper and lower case and uses the name after the separator
  // rule, so under "sep_" the form with blanks is logged and the one with underscores is not.
  const Case cases[] = {
      {{"rename", "changes"}, "ace.SMS", "N: \"Ace of Aces (UE) [!]\"  O: \"ace\"\n"},
      {{"rename", "changes-"}, "ace.SMS", "O: \"ace\"  N: \"Ace of Aces (UE) [!]\"\n"},
      {{"rename", "changesnew-"}, "ace.SMS", "O: \"ace\"  N: \"Ace of Aces (UE) [!]\"\n"},
      {{"rename"}, "ace.SMS", ""},
      {{"rename", "changesnew"}, "Ace of Aces (UE) [!].sms", ""},
      {{"rename", "changesnew"},
       "ace of aces (UE) [!].sms",
       "N: \"Ace of Aces (UE) [!]\"  O: \"ace of aces (UE) [!]\"\n"},
      {{"rename", "changesnew", "sep_"}, "Ace_of_Aces_(UE)_[!].sms", ""},
      {{"rename", "changesnew", "sep_"},
       "Ace of Aces (UE) [!].sms",
       "N: \"Ace_of_Aces_(UE)_[!]\"  O: \"Ace of Aces (UE) [!]\"\n"},
      {{"rename", "changes", "nosep"}, "a.b.sms", "N: \"AceofAces(UE)[!]\"  O: \"a.b\"\n"},
      {{"rename", "changes"}, "noext", "N: \"Ace of Aces (UE) [!]\"  O: \"noext\"\n"},
      {{"rename", "changes"}, ".sms", "N: \"Ace of Aces (UE) [!]\"  O: \".sms\"\n"},
      // force63 does not shorten the logged name.
      {{"rename", "changes", "force63"},
       "c.sc",
       "N: \"Chuugaku Hisshuu Eisakubun - Chuugaku 2-Nen (SC-3000) [a1][!]\"  O: \"c\"\n",
       kLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Scratch scratch;
    Engine engine(scratch, options(c.args));
    // Works from the two names alone, so no file needs to exist in the scratch directory.
    log_change(engine.ctx, c.file, c.image);
    EXPECT_EQ(engine.console.out(), c.line);
    // Closes the log before it is read back. The check after it also shows that the log is created
    // at the first line and not at the start of a run: with nothing logged there is no SMSLog.txt.
    close_logs(engine.ctx);
    EXPECT_EQ(fs::exists("SMSLog.txt"), !c.line.empty());
    EXPECT_EQ(scratch.get("SMSLog.txt"), c.line);
  }
}

TEST(ChangeLog, AppendsToEarlierRunsAndQuietKeepsOnlyTheConsoleSilent) {
  Scratch scratch;
  // Stands for the log of an earlier run; its line has to survive in front of the new one.
  scratch.put("SMSLog.txt", "earlier run\n");
  Engine engine(scratch, options({"move", "changes", "quiet"}));
  scratch.put("ace.SMS", "image");
  EXPECT_EQ(engine.rename(kAce, "ace.SMS"), 1);
  close_logs(engine.ctx);
  EXPECT_EQ(engine.out, "");
  // A move keeps the file's name, but the log names the table name.
  EXPECT_EQ(scratch.get("SMSLog.txt"), "earlier run\nN: \"Ace of Aces (UE) [!]\"  O: \"ace\"\n");
  EXPECT_EQ(scratch.get("SMSRen/ace.SMS"), "image");
}

}  // namespace
}  // namespace pelmora
