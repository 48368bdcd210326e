// Hostile collection folders and runs cut short: what an unpacked or shared folder may hold in
// place of the program's own files (links, pipes, devices), runs killed or starved of disk in
// the middle, runs sharing a database, trees deeper than the system's path limit. Whatever it
// meets, a run never writes outside the collection and its program folder, never hangs, never
// loses a record it had, and never counts one image twice.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/fixtures/harness.h"

extern char** environ;

namespace pelmora::test {
namespace {

std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

size_t count_of(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

// Every name below `dir` that is a temporary of the program ("<name>.<process id>.tmp").
std::vector<std::string> temporaries_in(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) found.push_back(name);
  }
  return found;
}

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    box.write_config("");
    box.set_run_timeout(20);
  }
  fs::path outside(const std::string& name) const { return box.root() / name; }
  Sandbox box;
};

// --- Links and special files in the place of the program's own files -----------------------

TEST_F(Hostile, ReportsReplaceAPlantedLinkAndNeverWriteThroughIt) {
  PELMORA_SKIP_POSIX_ONLY("plants symbolic links");
  // The rewritten reports and the database: the link is replaced by the new file, what it
  // pointed at keeps its bytes.
  box.write("ace.sms", known_image(kAce));
  box.write("ace2.sms", known_image(kAce, 2));
  const std::map<std::string, fs::path> planted = {
      {"SMSHave.txt", box.collection() / "SMSHave.txt"},
      {"SMSMiss.txt", box.collection() / "SMSMiss.txt"},
      {"SMSDupesG.txt", box.collection() / "SMSDupesG.txt"},
      {"Pelmora.db", box.program_dir() / "Pelmora.db"}};
  for (const auto& [name, link] : planted) {
    write_file(outside(name + ".profile"), "keep me\n");
    fs::create_symlink(outside(name + ".profile"), link);
  }
  const RunResult r = box.run({"list"});
  EXPECT_EQ(r.status, 0);
  for (const auto& [name, link] : planted) {
    EXPECT_EQ(read_file(outside(name + ".profile")), "keep me\n") << name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link))) << name;
  }
  EXPECT_NE(box.read("SMSHave.txt").find(kAce), std::string::npos);
  EXPECT_NE(box.read("SMSDupesG.txt").find(kAce), std::string::npos);
}

TEST_F(Hostile, AppendedLogsRefuseAPlantedLinkAndSaySo) {
  PELMORA_SKIP_POSIX_ONLY("plants symbolic links");
  // Each log the runs append to, with the run that writes it.
  struct Case {
    const char* log;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {{"SMSLog.txt", {"list", "changes"}},
                                   {"SMSScan.txt", {"scan"}},
                                   {"SMSDupesL.txt", {"list"}},
                                   {"Vexa_ZIP.txt", {"list"}}};
  box.write("ace.sms", known_image(kAce));
  box.write("ace2.sms", known_image(kAce, 2));
  box.write("broken.zip", std::string("PK\3\4 not an archive"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    const fs::path target = outside(std::string(c.log) + ".target");
    write_file(target, "keep me\n");
    fs::remove(box.collection() / c.log);  // what an earlier case's run wrote
    fs::create_symlink(target, box.collection() / c.log);
    const RunResult r = box.run(c.args);
    EXPECT_EQ(read_file(target), "keep me\n");
    EXPECT_TRUE(fs::is_symlink(box.collection() / c.log));
    EXPECT_NE(r.err.find("Cannot write " + (box.collection() / c.log).string() +
                         ": not a regular file\n"),
              std::string::npos)
        << r.err;
    fs::remove(box.collection() / c.log);
  }
}

TEST_F(Hostile, PipesAndDevicesInTheProgramsPlacesNeverHangARun) {
  PELMORA_SKIP_POSIX_ONLY("makes named pipes and links to devices");
  // Every file a run opens by its own name, as a pipe with no writer (or a link to an endless
  // device): the run ends, and says what it could not write.
  box.write("ace.sms", known_image(kAce));
  const std::vector<std::pair<fs::path, std::vector<std::string>>> cases = {
      {box.collection() / "SMSHave.txt", {"list"}},  // read without a usable database
      {box.collection() / "SMSMiss.txt", {"list"}},  // rewritten
      {box.collection() / "SMSLog.txt", {"list", "changes"}},
      {box.program_dir() / "Pelmora.db", {"list"}},
      {box.program_dir() / "VexaInfo.cfg", {"list"}}};
  for (const auto& [path, args] : cases) {
    SCOPED_TRACE(path.filename().string());
    fs::remove(box.program_dir() / "VexaInfo.cfg");
    fs::remove(path);  // what an earlier case's run wrote
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    const RunResult r = box.run(args);
    EXPECT_NE(r.status, -1) << "the run hung or died";
    EXPECT_NE(r.out.find("You have 1 of 672"), std::string::npos) << r.out;
    fs::remove(path);
  }
  fs::remove(box.collection() / "SMSHave.txt");
  fs::create_symlink("/dev/zero", box.collection() / "SMSHave.txt");
  const RunResult r = box.run({"list", "NODB"});
  EXPECT_EQ(r.status, 0) << "the run read an endless device";
}

TEST_F(Hostile, PlantedLinkForTheTargetOrDuplicatesFolderKeepsEveryImageInTheCollection) {
  PELMORA_SKIP_POSIX_ONLY("plants symbolic links to directories");
  for (const char* folder : {"SMSRen", "SMSDupes"}) {
    SCOPED_TRACE(folder);
    Sandbox b;
    b.write_config("");
    const fs::path elsewhere = b.root() / "elsewhere";
    fs::create_directory(elsewhere);
    if (folder == std::string("SMSDupes")) {
      b.write("SMSRen/Ace of Aces (UE) [!].sms", known_image(kAce, 2));  // makes ace.sms a copy
    }
    fs::create_directory_symlink(elsewhere, b.collection() / folder);
    b.write("ace.sms", known_image(kAce));
    b.write("fighter.sms", known_image(kFighter));
    const RunResult r = b.run({"rename"});
    EXPECT_TRUE(fs::is_empty(elsewhere)) << b.tree();
    EXPECT_NE(r.err.find(std::string("Error creating dir: '") + folder + "'\n"), std::string::npos)
        << r.err;
  }
}

// --- Runs cut short -----------------------------------------------------------------------------

// Limits the size of the files the runs in its scope write, as a full disk would; SIGXFSZ is
// ignored, so a write past the limit fails (EFBIG) and the run goes on.
class FullDisk {
 public:
  explicit FullDisk(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
    handler_ = signal(SIGXFSZ, SIG_IGN);
  }
  ~FullDisk() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t handler_;
};

TEST_F(Hostile, ChangeLogThatCannotBeWrittenStopsTheMoves) {
  PELMORA_SKIP_POSIX_ONLY("limits file sizes with setrlimit");
  // Each log line is about 40 bytes: the disk takes two of them beside what the log holds
  // already, and no file is moved that the log does not record. The journal has room for the
  // run.
  box.write("SMSLog.txt", std::string(4000 - 80, '.') + "\n");
  const std::vector<std::string> names = {kAce, kFighter, kKidd, "Action Fighter (JE) (v1) [!]",
                                          "After Burner (UE) [!]"};
  for (size_t i = 0; i < names.size(); ++i) {
    box.write("f" + std::to_string(i) + ".sms", known_image(names[i]));
  }
  RunResult r;
  {
    FullDisk full(4000);
    r = box.run({"rename", "changes", "quiet"});
  }
  const std::string log = box.read("SMSLog.txt");
  size_t moved = 0;
  for (const auto& [path, contents] : box.images()) moved += path.rfind("SMSRen/", 0) == 0;
  EXPECT_LE(moved, count_of(log, "N: ")) << log << box.tree();
  EXPECT_LT(moved, names.size());
  EXPECT_NE(r.err.find("The change log cannot be written: no further file is moved\n"),
            std::string::npos)
      << r.err;
}

TEST_F(Hostile, ReportThatDoesNotFitOnTheDiskIsSaidAndTheOldOneKept) {
  PELMORA_SKIP_POSIX_ONLY("limits file sizes with setrlimit");
  box.write("ace.sms", known_image(kAce));
  box.run({"list", "NODB"});
  const std::string old_missing = box.read("SMSMiss.txt");
  ASSERT_GT(old_missing.size(), 10000u);
  fs::remove(box.collection() / "ace.sms");
  RunResult r;
  {
    FullDisk full(4096);  // far below the missing list of 672 names
    r = box.run({"list", "NODB"});
  }
  EXPECT_EQ(box.read("SMSMiss.txt"), old_missing);
  EXPECT_NE(r.err.find("Cannot write " + (box.collection() / "SMSMiss.txt").string() + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(temporaries_in(box.collection()).empty());
}

TEST_F(Hostile, RunKilledWritingTheDatabaseLeavesTheHaveListWhole) {
  PELMORA_SKIP_POSIX_ONLY("kills the run with SIGXFSZ");
  // The have list names every entry but the last and there is no database: the run's missing
  // list is one name, its database 2,692 bytes. A file size limit between the two kills the
  // run in the middle of the database write, after the have list has been started.
  std::string have = " summary line\n\n";
  for (int i = 0; i < 671; ++i) have += std::string(table_texts()[i] + 9) + "\n";
  box.write("SMSHave.txt", have);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limit = saved;
  limit.rlim_cur = 1000;
  setrlimit(RLIMIT_FSIZE, &limit);
  const RunResult r = box.run({"list"});
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(r.status, -1) << "the run was to be killed in the database write";
  EXPECT_EQ(box.read("SMSHave.txt"), have) << "the have list is never emptied before its time";
  EXPECT_FALSE(fs::exists(box.program_dir() / "Pelmora.db"));
  // The next run reads the have list again, writes both, and removes the killed run's
  // temporaries.
  const RunResult next = box.run({"list"});
  EXPECT_NE(next.out.find("You have 671 of 672"), std::string::npos) << next.out;
  EXPECT_EQ(fs::file_size(box.program_dir() / "Pelmora.db"), 8u + 4 * 671);
  EXPECT_TRUE(temporaries_in(box.collection()).empty());
  EXPECT_TRUE(temporaries_in(box.program_dir()).empty());
}

// --- Runs side by side --------------------------------------------------------------------------

TEST_F(Hostile, RunsSharingAProgramFolderTakeTurnsAtTheDatabase) {
  PELMORA_SKIP_POSIX_ONLY("starts several runs at once");
  // Six collections, one image each, listed at the same moment with one program folder: each
  // run reads, merges and writes the database in turn, so none loses another's record.
  const std::vector<std::string> names = {kAce,
                                          kFighter,
                                          kKidd,
                                          "Action Fighter (JE) (v1) [!]",
                                          "After Burner (UE) [!]",
                                          "Alex Kidd - High-Tech World (UE) [!]"};
  std::vector<fs::path> collections;
  for (size_t i = 0; i < names.size(); ++i) {
    collections.push_back(box.root() / ("c" + std::to_string(i)));
    fs::create_directories(collections.back());
    const Bytes image = known_image(names[i]);
    std::ofstream(collections.back() / "x.sms", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
  }
  const std::string exe = (box.program_dir() / "pelmora").string();
  std::vector<pid_t> pids;
  for (const fs::path& dir : collections) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string script = "cd '" + dir.string() + "' && exec '" + exe + "' list";
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ),
              0);
    posix_spawn_file_actions_destroy(&actions);
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string db = read_file(box.program_dir() / "Pelmora.db");
  EXPECT_EQ(db.size(), 8 + 4 * names.size()) << "every run's image is recorded";
  EXPECT_TRUE(temporaries_in(box.program_dir()).empty());
}

// --- Runs that resume what a killed run left --------------------------------------------------

TEST_F(Hostile, ResumedInplaceRunLeavesAParkedFileParkedNeverInDuplicates) {
  // A killed in-place run parked the file holding the fighter's image while the name was taken
  // by the file holding the ace's image (the names were swapped).
  box.write(std::string("{Vexa}") + kFighter + ".sms", known_image(kFighter));
  box.write(std::string(kFighter) + ".sms", known_image(kAce));
  const RunResult r = box.run({"inplace"});
  EXPECT_EQ(box.images(), (std::map<std::string, std::string>{
                              {std::string(kAce) + ".sms", as_text(known_image(kAce))},
                              {std::string(kFighter) + ".sms", as_text(known_image(kFighter))}}))
      << r.out;
}

TEST_F(Hostile, OneFileUnderTwoNamesIsOneImage) {
  PELMORA_SKIP_POSIX_ONLY("makes hard links");
  // A move cut short between its link and its unlink leaves the image under its old and its
  // new name: the rerun drops the old name instead of filing a copy in the duplicates folder.
  box.write("SMSRen/Ace of Aces (UE) [!].sms", known_image(kAce));
  fs::create_hard_link(box.collection() / "SMSRen/Ace of Aces (UE) [!].sms",
                       box.collection() / "ace.sms");
  const RunResult r = box.run({"rename"});
  EXPECT_EQ(box.images(), (std::map<std::string, std::string>{
                              {"SMSRen/Ace of Aces (UE) [!].sms", as_text(known_image(kAce))}}));
  EXPECT_NE(r.out.find("You have 1 of 672"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Multiple copies"), std::string::npos) << r.out;

  // Two names of one file met by one walk count once.
  fs::create_hard_link(box.collection() / "SMSRen/Ace of Aces (UE) [!].sms",
                       box.collection() / "SMSRen/again.sms");
  const RunResult l = box.run({"listd", "NODB"});
  EXPECT_EQ(l.out.find("Multiple copies"), std::string::npos) << l.out;
}

// --- Deep trees -------------------------------------------------------------------------------

// Builds `levels` nested folders named `level` below `top` by relative steps (their paths pass
// the system's path limit), with images placed at the given depths; removes them again when
// destroyed, the same way (the harness's removal works by path).
class DeepTree {
 public:
  using Images = std::multimap<int, std::pair<std::string, Bytes>>;
  DeepTree(const fs::path& top, const std::string& level, int levels, const Images& images)
      : top_(top), level_(level), levels_(levels) {
    const fs::path before = fs::current_path();
    fs::current_path(top);
    for (int depth = 1; depth <= levels; ++depth) {
      fs::create_directory(level);
      fs::current_path(level);
      const auto [from, to] = images.equal_range(depth);
      for (auto it = from; it != to; ++it) {
        std::ofstream(it->second.first, std::ios::binary) << as_text(it->second.second);
      }
    }
    fs::current_path(before);
  }
  ~DeepTree() {
    const fs::path before = fs::current_path();
    fs::current_path(top_);
    for (int depth = 0; depth < levels_; ++depth) fs::current_path(level_);
    for (int depth = levels_; depth > 0; --depth) {
      for (const auto& e : fs::directory_iterator(".")) fs::remove(e.path());
      fs::current_path("..");
      fs::remove(level_);
    }
    fs::current_path(before);
  }

 private:
  fs::path top_;
  std::string level_;
  int levels_;
};

TEST_F(Hostile, TreeDeeperThanThePathLimitIsWalkedWholeAndOnce) {
  PELMORA_SKIP_POSIX_ONLY("builds a tree past the POSIX path limit");
  // 250 levels of 24-character names: about 6,250 characters, past PATH_MAX (4,096), where a
  // way back by path name fails. Images at the top, in the middle, at the bottom, and eight
  // beside the sub-folder of two levels past the limit, some of which the listing gives after
  // the sub-folder: a walk that came back to the wrong folder would look for them there.
  box.write("top.sms", known_image(kAce));
  DeepTree::Images images = {{120, {"middle.sms", known_image(kFighter)}},
                             {250, {"bottom.sms", known_image(kKidd)}}};
  for (int i = 0; i < 16; ++i) {
    images.insert({i < 8 ? 180 : 200,
                   {"deep" + std::to_string(i) + ".sms", known_image(table_texts()[100 + i] + 9)}});
  }
  const DeepTree tree(box.collection(), "level-of-twenty-four-chr", 250, images);
  const RunResult r = box.run({"listd", "NODB", "quiet"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("You have 19 of 672"), std::string::npos)
      << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
  EXPECT_EQ(r.out.find("Multiple copies"), std::string::npos);
  EXPECT_EQ(r.err.find("Cannot"), std::string::npos) << r.err;
}

// --- Names that would drive the terminal --------------------------------------------------------

TEST_F(Hostile, ControlCharactersOfNamesAreShownEscaped) {
  PELMORA_SKIP_POSIX_ONLY("makes file names with control characters");
  // An escape sequence and a line end in file names: on the console and in the change log
  // they are shown as \xHH, so a name can neither recolour the terminal nor forge a line.
  box.write("red\x1b[31mace.sms", known_image(kAce));
  box.write("two\nN: \"forged\"  O: \"x\".sms", known_image(kFighter));
  box.write("zeros\x07.sms", make_non_image(32768));
  const RunResult r = box.run({"rename", "changes"});
  const std::string log = box.read("SMSLog.txt");
  EXPECT_EQ(count_of(log, "\n"), 2u) << log;
  EXPECT_NE(log.find("O: \"red\\x1b[31mace\""), std::string::npos) << log;
  EXPECT_NE(log.find("O: \"two\\x0aN: \"forged\""), std::string::npos) << log;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.out.find('\x07'), std::string::npos);
  EXPECT_NE(r.out.find("zeros\\x07.sms"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace pelmora::test
