// The cache of a start folder's file facts: a run over a collection whose files are unchanged
// takes their facts from it instead of reading them, and prints, writes and moves exactly what
// a run that reads every file does (--no-cache), in every walking mode, with one thread or
// eight readers, also after files were rewritten, truncated, touched, replaced, removed or
// added; facts forged into the cache are taken only for a file of the identity they name, never
// from a damaged record; a cache that cannot be written costs nothing but the note; the file
// stays bounded by the files it describes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cache/cache.h"
#include "forge/zip_writer.h"
#include "tests/fixtures/cache_view.h"
#include "tests/fixtures/harness.h"

namespace pelmora::test {
namespace {

constexpr const char* kZillion = "Akai Koudan Zillion (J) [!]";
constexpr const char* kShinobi = "Alex Kidd in Shinobi World (UE) [!]";

// The file systems the tests run on keep times to the nanosecond: facts read this long after
// a file's last change are trusted (walk/facts_cache.h, kFineSettleMs).
void settle() {
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
}

// The cache file a run in the collection keeps in the program folder, or an empty path.
fs::path cache_file(const Sandbox& box) {
  for (const auto& e : fs::directory_iterator(box.program_dir())) {
    if (e.path().extension() == ".cache") return e.path();
  }
  return {};
}

std::string read_bytes(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Rewrites the file `relative` of the collection with `data` and puts its modification time
// back: only its change time (and perhaps its size) tells.
void rewrite_keeping_time(const Sandbox& box, const std::string& relative, const Bytes& data) {
  const fs::path path = box.collection() / relative;
  const auto time = fs::last_write_time(path);
  box.write(relative, data);
  fs::last_write_time(path, time);
}

// ---------------------------------------------------------------------------------------------
// Facts taken from the cache, and only where they may be.

TEST(Cache, FactsAreTakenForAnUnchangedFileAndNeverFromADamagedRecord) {
  struct Case {
    const char* what;
    bool forge;        // append a record saying ace.sms holds Action Fighter
    bool break_check;  // ... with a wrong check
    bool tear;         // ... cut short, as a kill leaves it
    bool garbage;      // the file replaced by bytes of no cache
    bool touch;        // ace.sms touched afterwards (its modification time changes)
    bool no_cache;     // the run given --no-cache
    const char* found;
  };
  const std::vector<Case> cases = {
      {"forged record, file unchanged: taken without reading", true, false, false, false, false,
       false, kFighter},
      {"forged record, --no-cache", true, false, false, false, false, true, kAce},
      {"forged record, file touched since", true, false, false, false, true, false, kAce},
      {"forged record with a wrong check", true, true, false, false, false, false, kAce},
      {"forged record torn", true, false, true, false, false, false, kAce},
      {"no cache at all in the file", false, false, false, true, false, false, kAce},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.write("ace.sms", known_image(kAce));
    settle();
    RunResult r = box.run({"list", "NODB"});
    ASSERT_EQ(r.status, 0) << r.err;
    const fs::path file = cache_file(box);
    ASSERT_FALSE(file.empty());
    std::string bytes = read_bytes(file);
    cache::Index index;
    ASSERT_TRUE(index.read(bytes));
    const cache::Record* record = index.find("ace.sms");
    ASSERT_NE(record, nullptr) << cache_view(bytes);
    if (c.forge) {
      // The same facts with Action Fighter's CRC (flags, read time, CRC).
      std::string facts(record->facts);
      ASSERT_GE(facts.size(), 13u);
      const uint32_t crc = table_crc(kFighter);
      for (int i = 0; i < 4; ++i) facts[9 + i] = static_cast<char>(crc >> (8 * i));
      const size_t at = bytes.size();
      std::string copy = bytes;
      ASSERT_TRUE(cache::append_record(copy, record->kind, record->path, record->identity, facts));
      bytes = copy;
      if (c.break_check) bytes[at + 4] = static_cast<char>(bytes[at + 4] ^ 0x40);
      if (c.tear) bytes.resize(bytes.size() - 3);
    }
    if (c.garbage) bytes = std::string(4096, 'x');
    write_bytes(file, bytes);
    if (c.touch) {
      const fs::path ace = box.collection() / "ace.sms";
      fs::last_write_time(ace, fs::last_write_time(ace) - std::chrono::hours(1));
      settle();
    }
    std::vector<std::string> args = {"list", "NODB"};
    if (c.no_cache) args.push_back("--no-cache");
    r = box.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(box.read("SMSHave.txt").find(c.found), std::string::npos) << box.read("SMSHave.txt");
    EXPECT_EQ(r.err.find("cache"), std::string::npos) << r.err;
    // A cache that was no cache is one afterwards, holding what the run read.
    if (c.garbage) {
      cache::Index reread;
      const std::string after = read_bytes(file);
      ASSERT_TRUE(reread.read(after));
      EXPECT_NE(reread.find("ace.sms"), nullptr);
      EXPECT_EQ(reread.sound_end(), after.size());
    }
  }
}

// A scan takes facts that hold what its listing needs (the region byte its long lines show,
// which a scan keeps); a verify run reads every file.
TEST(Cache, ScansTakeFactsThatHoldTheRegionAndVerifyRunsReadEveryFile) {
  struct Case {
    std::vector<std::string> warm, run;
    bool taken;
  };
  const std::vector<Case> cases = {
      {{"list", "NODB"}, {"scan", "deep"}, false},  // a list keeps no region byte
      {{"scan", "deep"}, {"scan", "deep"}, true},
      {{"scan", "deep"}, {"scan"}, true},
      {{"scan", "deep"}, {"scan", "--verify"}, false},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& a : c.warm) what += a + " ";
    what += "then";
    for (const std::string& a : c.run) what += " " + a;
    SCOPED_TRACE(what);
    Sandbox box;
    box.write("ace.sms", make_image(32768, 0x0badf00d, 0x4c));
    settle();
    ASSERT_EQ(box.run(c.warm).status, 0);
    fs::remove(box.collection() / "SMSScan.txt");
    const fs::path file = cache_file(box);
    std::string bytes = read_bytes(file);
    cache::Index index;
    ASSERT_TRUE(index.read(bytes));
    const cache::Record* record = index.find("ace.sms");
    ASSERT_NE(record, nullptr);
    std::string facts(record->facts);
    const uint32_t crc = 0x0badbeef;
    for (int i = 0; i < 4; ++i) facts[9 + i] = static_cast<char>(crc >> (8 * i));
    std::string copy = bytes;
    cache::append_record(copy, record->kind, record->path, record->identity, facts);
    write_bytes(file, copy);
    const RunResult r = box.run(c.run);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string written = box.read("SMSScan.txt");
    EXPECT_NE(written.find(c.taken ? "0badbeef" : "0badf00d"), std::string::npos) << written;
    EXPECT_EQ(written.find(c.taken ? "0badf00d" : "0badbeef"), std::string::npos) << written;
    // A long line tells the region the image's header holds, taken from the cache or not.
    if (c.run.back() == "deep") {
      EXPECT_NE(written.find("(UE)"), std::string::npos) << written;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// A cache that cannot be written.

// Removes the reports and logs a run left in the collection, so that the next run starts as
// it did.
void remove_reports(const Sandbox& box) {
  for (const auto& e : fs::directory_iterator(box.collection())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("SMS", 0) == 0 || name == "Vexa_ZIP.txt") fs::remove(e.path());
  }
}

// The run `r` said on standard error what `reference` (a run with --no-cache) said, then one
// note naming the cache file (which begins with `file`).
void expect_one_note(const RunResult& r, const RunResult& reference, const std::string& file) {
  EXPECT_EQ(r.err.rfind(reference.err + "pelmora: the cache " + file, 0), 0u) << r.err;
  EXPECT_NE(r.err.find(" cannot be written ("), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'),
            std::count(reference.err.begin(), reference.err.end(), '\n') + 1)
      << r.err;
}

TEST(Cache, AnUnwritableCacheCostsOnlyTheNote) {
  // The cache's name taken by a folder: it can be neither read nor written.
  Sandbox box;
  box.write("ace.sms", known_image(kAce));
  box.write("sub/kidd.sms", known_image(kKidd));
  const RunResult reference = box.run({"listd", "NODB", "--no-cache"});
  remove_reports(box);
  ASSERT_EQ(box.run({"listd", "NODB"}).status, 0);
  remove_reports(box);
  const fs::path file = cache_file(box);
  ASSERT_FALSE(file.empty());
  fs::remove(file);
  fs::create_directory(file);
  const RunResult r = box.run({"listd", "NODB"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, reference.out);
  expect_one_note(r, reference, native(file.string()));
  EXPECT_TRUE(fs::is_directory(file));
}

TEST(Cache, AReadOnlyCacheFolderCostsOnlyTheNote) {
  PELMORA_SKIP_POSIX_ONLY(kRunsAsNobody);
  Sandbox box;
  box.write("ace.sms", known_image(kAce));
  box.write("sub/kidd.sms", known_image(kKidd));
  box.give_to_nobody();
  const fs::path home = box.root() / "home";
  fs::create_directory(home);
  fs::permissions(home, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  box.set_environment("PELMORA_HOME", home.string());
  const RunResult reference = box.run({"listd", "NODB", "--no-cache"}, "\n", {}, RunAs::kNobody);
  remove_reports(box);
  const RunResult r = box.run({"listd", "NODB"}, "\n", {}, RunAs::kNobody);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, reference.out);
  expect_one_note(r, reference, (home / "pelmora-").string());
  EXPECT_TRUE(fs::is_empty(home));
}

// ---------------------------------------------------------------------------------------------
// A run killed while it wrote the cache.

// A kill cuts an append short anywhere (the next run finds a torn record at the end) or leaves
// the temporary of a rewrite behind: the next run is as right as one without the cache, and
// leaves the file whole.
TEST(Cache, ARunAfterOneKilledWhileItWroteTheCacheIsRight) {
  Sandbox box;
  box.write("ace.sms", known_image(kAce));
  box.write("kidd.sms", known_image(kKidd));
  box.write("changed.sms", known_image(kFighter));
  settle();
  ASSERT_EQ(box.run({"list", "NODB"}).status, 0);
  const fs::path file = cache_file(box);
  const std::string before = read_bytes(file);
  // The run after a change appends one record.
  rewrite_keeping_time(box, "changed.sms", known_image(kZillion));
  settle();
  ASSERT_EQ(box.run({"list", "NODB"}).status, 0);
  const std::string after = read_bytes(file);
  ASSERT_GT(after.size(), before.size());
  remove_reports(box);
  const RunResult reference = box.run({"list", "NODB", "--no-cache"});
  const std::string have = box.read("SMSHave.txt");
  ASSERT_NE(have.find(kZillion), std::string::npos) << have;
  for (size_t cut = before.size(); cut <= after.size(); ++cut) {
    SCOPED_TRACE("the append cut after " + std::to_string(cut - before.size()) + " bytes");
    remove_reports(box);
    write_bytes(file, after.substr(0, cut));
    // What a rewrite killed before its rename leaves (a process id no process has).
    write_bytes(file.string() + ".4194303.tmp", after.substr(0, cut / 2));
    const RunResult r = box.run({"list", "NODB"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, reference.out);
    EXPECT_EQ(box.read("SMSHave.txt"), have);
    const std::string now = read_bytes(file);
    cache::Index index;
    ASSERT_TRUE(index.read(now));
    EXPECT_EQ(index.sound_end(), now.size()) << "a torn record left at the end";
    EXPECT_EQ(index.damaged(), 0u);
    EXPECT_EQ(index.live(), 3u);
    // A run that writes the file removes what a killed one left.
    if (cut < after.size()) {
      EXPECT_FALSE(fs::exists(file.string() + ".4194303.tmp"));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The file stays bounded.

TEST(Cache, TheFileStaysBoundedByTheFilesItDescribes) {
  Sandbox box;
  constexpr int kFiles = 20;
  for (int i = 0; i < kFiles; ++i) {
    box.write("img" + std::to_string(i) + ".sms", make_image(8192, 0x60000000u + i, 0x4c, i));
  }
  settle();
  ASSERT_EQ(box.run({"list", "NODB"}).status, 0);
  const fs::path file = cache_file(box);
  const uintmax_t one_round = fs::file_size(file);
  // Every file touched before each run: each run supersedes every record.
  for (int round = 0; round < 8; ++round) {
    for (int i = 0; i < kFiles; ++i) {
      const fs::path p = box.collection() / ("img" + std::to_string(i) + ".sms");
      fs::last_write_time(p, fs::last_write_time(p) - std::chrono::seconds(round + 1));
    }
    settle();
    ASSERT_EQ(box.run({"list", "NODB"}).status, 0);
    EXPECT_LE(fs::file_size(file), 2 * one_round + 64) << "round " << round;
  }
  // Files removed: their records go.
  for (int i = 5; i < kFiles; ++i)
    fs::remove(box.collection() / ("img" + std::to_string(i) + ".sms"));
  ASSERT_EQ(box.run({"list", "NODB"}).status, 0);
  const std::string view = cache_view(read_bytes(file));
  EXPECT_EQ(std::count(view.begin(), view.end(), '\n'), 5) << view;
}

// The paths the records in force of the cache file `file` describe, in their order (none
// without a file).
std::vector<std::string> cached_paths(const fs::path& file) {
  std::vector<std::string> paths;
  if (file.empty()) return paths;
  for (const std::string& line : lines_of(cache_view(read_bytes(file)))) {
    paths.push_back(line.substr(0, line.find(" kind ")));
  }
  return paths;
}

TEST(Cache, ARunThatMovesFilesKeepsFactsOnlyOfThoseItLeftWhereTheyWere) {
  // The facts of a file the run moves would be kept under the name it left (and its move
  // changes its change time): no run could take them. A rename kept a record for every file
  // read, 18,000 for as many copies moved, and read them back at the next run.
  struct Case {
    std::vector<std::string> command;
    std::vector<std::string> stayed;  // the files left where they were
  };
  const std::string kidd = std::string(kKidd) + ".sms";
  const std::vector<Case> cases = {
      {{"rename", "NODB"}, {"mystery.gg", "unknown.zip"}},
      {{"inplace", "NODB"}, {kidd, "mystery.gg", "unknown.zip"}},  // the one bearing its name
      {{"movei", "NODB"}, {}},                                     // every file gathered
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command[0]);
    // The Windows program gathers into a fixed folder of drive C.
    if (c.command[0] == "movei" && windows_target()) continue;
    Sandbox box;
    // The gather folder (POSIX): below $HOME, a folder of the sandbox.
    const fs::path home = box.root() / "home";
    fs::create_directories(home / "e-book" / "t");
    ScopedEnv home_env("HOME", home.string());
    box.write("ace.sms", known_image(kAce));                          // to its name
    box.write("ace copy.sms", known_image(kAce, 2));                  // to the duplicates folder
    box.write(kidd, known_image(kKidd, 3));                           // in place: bears its name
    box.write("mystery.gg", make_image(65536, 0x0badf00d, 0x61, 4));  // unknown: stays
    box.write("game.zip", zip_of("game.sms", known_image(kZillion, 5)));  // the archive moves
    box.write("unknown.zip", zip_of("unknown.gg", make_image(32768, 0x0cafe005, 0x4c, 6)));
    settle();
    const RunResult r = box.run(c.command);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(box.exists("ace.sms"));
    ASSERT_FALSE(box.exists("ace copy.sms"));
    ASSERT_FALSE(box.exists("game.zip"));
    for (const std::string& file : c.stayed) EXPECT_TRUE(box.exists(file)) << file;
    EXPECT_EQ(cached_paths(cache_file(box)), c.stayed);
  }
}

// ---------------------------------------------------------------------------------------------
// The differential runs.

// The collection: known images (one behind a copier header), unknown ones, no images, files
// outside the size window, archives (of a known image, of an unknown one, behind a copier
// header, of no image, a damaged one), in the start folder and in a sub-folder.
void write_collection(const Sandbox& box) {
  for (const std::string dir : {"", "sub/"}) {
    box.write(dir + "ace.sms", known_image(kAce));
    box.write(dir + "fighter.sms", known_image(kFighter, 2));
    box.write(dir + "kidd copy.sms", known_image(kKidd, 3));
    box.write(dir + "kidd.sms", known_image(kKidd, 4));
    box.write(dir + "header.sms", with_copier_header(known_image(kZillion, 5)));
    box.write(dir + "mystery.gg", make_image(65536, 0x0badf00d, 0x61, 6));
    box.write(dir + "rewrite.sms", known_image(kShinobi, 7));
    box.write(dir + "truncate.sms", make_image(32768, 0x0cafe001, 0x4c, 8));
    box.write(dir + "touch.gg", known_image(kFighter, 9));
    box.write(dir + "replace.sms", make_image(16384, 0x0cafe002, 0x4c, 10));
    box.write(dir + "remove.sms", make_image(16384, 0x0cafe003, 0x4c, 11));
    box.write(dir + "zeros.sms", make_non_image(16384));
    box.write(dir + "tiny.sms", make_image(1024, 0x0cafe004));
    box.write(dir + "game.zip", zip_of("game.sms", known_image(kZillion, 12)));
    box.write(dir + "unknown.zip", zip_of("unknown.gg", make_image(32768, 0x0cafe005, 0x4c, 13)));
    box.write(dir + "header.zip", zip_of("h.sms", with_copier_header(known_image(kAce, 14))));
    box.write(dir + "nothing.zip", zip_of("zeros.sms", make_non_image(16384)));
    box.write(dir + "rezip.zip", zip_of("r.sms", make_image(16384, 0x0cafe006, 0x4c, 15)));
    Bytes damaged = zip_of("d.sms", make_image(16384, 0x0cafe007, 0x4c, 16));
    damaged.resize(damaged.size() - 30);
    box.write(dir + "damaged.zip", damaged);
    box.write(dir + "notes.txt", std::string("not an image\n"));
  }
}

// The changes between two runs: a file rewritten under its old modification time (only its
// change time tells), one truncated, one touched, one replaced by a file renamed over it (its
// old modification time given), one removed, one added, an archive rewritten.
void change_collection(const Sandbox& box) {
  for (const std::string dir : {"", "sub/"}) {
    rewrite_keeping_time(box, dir + "rewrite.sms", known_image(kAce, 20));
    fs::resize_file(box.collection() / (dir + "truncate.sms"), 16384);
    const fs::path touched = box.collection() / (dir + "touch.gg");
    fs::last_write_time(touched, fs::last_write_time(touched) + std::chrono::seconds(5));
    const fs::path replaced = box.collection() / (dir + "replace.sms");
    const auto time = fs::last_write_time(replaced);
    box.write(dir + "replace.new", known_image(kShinobi, 21));
    fs::last_write_time(box.collection() / (dir + "replace.new"), time);
    fs::rename(box.collection() / (dir + "replace.new"), replaced);
    fs::remove(box.collection() / (dir + "remove.sms"));
    box.write(dir + "added.sms", known_image(kZillion, 22));
    // An archive rewritten under its old time, its member another image of the same size.
    rewrite_keeping_time(box, dir + "rezip.zip", zip_of("r.sms", known_image(kKidd, 23)));
  }
}

struct Outcome {
  RunResult run;
  std::map<std::string, std::string> files;
};

// What a run printed and left: the collection and the program folder but the binary and the
// cache, with the start folder's path and the journal's times masked.
Outcome outcome_of(const Sandbox& box, RunResult run) {
  static const std::regex kRunId("\\d{8}T\\d{6}Z-\\d+");
  static const std::regex kTime("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");
  static const std::regex kDatVersion("<version>\\d{8}-\\d{6}</version>");
  const std::string roots[] = {box.root().string(), native(box.root().string())};
  auto mask = [&](std::string text) {
    for (const std::string& root : roots) {
      for (size_t at; (at = text.find(root)) != std::string::npos;) {
        text.replace(at, root.size(), "<root>");
      }
    }
    // The command line as the journal and the reports record it.
    for (const std::string option : {" \"--no-cache\"", " --no-cache"}) {
      for (size_t at; (at = text.find(option)) != std::string::npos;) text.erase(at, option.size());
    }
    text = std::regex_replace(text, kDatVersion, "<version/>");
    text = std::regex_replace(text, kRunId, "<run>");
    return std::regex_replace(text, kTime, "<time>");
  };
  Outcome o;
  o.run = run;
  o.run.out = mask(run.out);
  o.run.err = mask(run.err);
  for (const auto& [name, contents] : box.files()) o.files[name] = mask(contents);
  for (const auto& e : fs::directory_iterator(box.program_dir())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("pelmora", 0) == 0 || !e.is_regular_file()) continue;  // binary, cache
    o.files["program/" + name] = mask(box.read(e.path().string()));
  }
  return o;
}

struct Differential {
  std::vector<std::string> args;
  int jobs;
  bool changed;
};

void PrintTo(const Differential& d, std::ostream* os) {
  for (const std::string& a : d.args) *os << a << " ";
  *os << "--jobs " << d.jobs << (d.changed ? " changed" : " unchanged");
}

class CacheDifferential : public ::testing::TestWithParam<Differential> {};

// A run whose cache was made by an earlier run of the collection (before it changed) leaves
// what a run that reads every file leaves.
TEST_P(CacheDifferential, WithAndWithoutTheCacheEverythingIsTheSame) {
  const Differential& d = GetParam();
  std::vector<std::string> args = d.args;
  args.push_back("--jobs");
  args.push_back(std::to_string(d.jobs));

  Sandbox cached;
  write_collection(cached);
  settle();
  // The cache made by a deep list (its reports and database removed again).
  ASSERT_EQ(cached.run({"listd", "--jobs", std::to_string(d.jobs)}).status, 0);
  const std::string view = cache_view(read_bytes(cache_file(cached)));
  EXPECT_NE(view.find(native("sub/ace.sms") + " kind 1"), std::string::npos) << view;
  remove_reports(cached);
  for (const auto& e : fs::directory_iterator(cached.program_dir())) {
    if (e.path().filename().string().rfind("Pelmora.db", 0) == 0) fs::remove(e.path());
  }
  if (d.changed) change_collection(cached);
  // The changes settle: only the files' identities tell them.
  settle();
  const Outcome with = outcome_of(cached, cached.run(args));

  Sandbox fresh;
  write_collection(fresh);
  if (d.changed) change_collection(fresh);
  std::vector<std::string> no_cache = args;
  no_cache.push_back("--no-cache");
  const Outcome without = outcome_of(fresh, fresh.run(no_cache));

  EXPECT_EQ(with.run.status, without.run.status);
  EXPECT_EQ(with.run.out, without.run.out);
  EXPECT_EQ(with.run.err, without.run.err);
  for (const auto& [name, contents] : without.files) {
    const auto it = with.files.find(name);
    if (it == with.files.end()) {
      ADD_FAILURE() << name << " is missing with the cache";
    } else {
      EXPECT_TRUE(contents == it->second) << name << " differs";
    }
  }
  for (const auto& [name, contents] : with.files) {
    EXPECT_TRUE(without.files.count(name) != 0) << name << " is only there with the cache";
  }
}

std::vector<Differential> differentials() {
  const std::vector<std::vector<std::string>> modes = {{"scand"},
                                                       {"scand", "deep"},
                                                       {"scannewd"},
                                                       {"scand", "--dir2dat", "found.dat"},
                                                       {"list"},
                                                       {"listd"},
                                                       {"listd", "--csv", "found.csv"},
                                                       {"rename"},
                                                       {"move"},
                                                       {"inplace"},
                                                       {"rename", "changes", "dirs"}};
  std::vector<Differential> out;
  for (const auto& mode : modes) {
    for (int jobs : {1, 8}) {
      for (bool changed : {false, true}) out.push_back({mode, jobs, changed});
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(EveryWalkingMode, CacheDifferential, ::testing::ValuesIn(differentials()));

}  // namespace
}  // namespace pelmora::test
