// The database file "Pelmora.db" end to end: the bytes a run writes, reading them back, damaged
// files, NODB, the have-list fallback with its forward sweep, and writes that fail or are cut
// short, which must leave the old file byte for byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fixtures/harness.h"

namespace pelmora::test {
namespace {

constexpr const char* kFirst = "007 James Bond (MV) (v2.7) [!]";  // index 0
constexpr uint32_t kUnknownCrc = 0x0badf00d;

const std::string kHaveHeader =
    " You have %d of 672 known Sega Master System/SG-1000/SC-3000/SF-7000/Microvision "
    "(0.999.4 BETA) ROMS\n\n";

std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// A database file: "VEXA", the system code, then the records.
std::string database(const std::vector<uint32_t>& crcs, std::string system = {0, 0, 0, 2}) {
  std::string bytes = "VEXA" + system;
  for (uint32_t crc : crcs) bytes += be32(crc);
  return bytes;
}

std::string have_list(const std::vector<std::string>& names) {
  std::string text = kHaveHeader;
  text.replace(text.find("%d"), 2, std::to_string(names.size()));
  for (const std::string& n : names) text += n + "\n";
  return text;
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(f.good()) << path;
}

std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// What a run printed before the table statistics (the database's own messages).
std::string before_stats(const RunResult& r) {
  const size_t at = r.out.find("\nStats: ");
  return at == std::string::npos ? "<no Stats line>" : r.out.substr(0, at);
}

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { box.write_config(""); }
  fs::path db() const { return box.program_dir() / "Pelmora.db"; }
  /// The temporary files of the database: "Pelmora.db.<process id>.tmp" beside it.
  std::vector<fs::path> temporaries() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(box.program_dir())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("Pelmora.db.", 0) == 0 && name.size() > 15 &&
          name.compare(name.size() - 4, 4, ".tmp") == 0) {
        found.push_back(e.path());
      }
    }
    return found;
  }
  /// A temporary's name for a process that does not exist (process ids stay below 2^22).
  fs::path dead_temporary() const { return box.program_dir() / "Pelmora.db.999999999.tmp"; }
  void seed(const std::string& bytes) const { write_file(db(), bytes); }
  std::string db_bytes() const { return read_file(db()); }
  Sandbox box;
};

TEST_F(DatabaseTest, WrittenFileIsMagicSystemCodeAndBigEndianRecordsInTableOrder) {
  // The have list gives the two present images; the run writes exactly the 16 bytes.
  box.write("SMSHave.txt", have_list({kAce, kFighter}));
  const RunResult r = box.run({"list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(before_stats(r), "Unable to open Pelmora.db\n");
  EXPECT_EQ(db_bytes(), std::string("VEXA\x00\x00\x00\x02\x88\x7D\x9F\x6B\x36\x58\xF3\xE0", 16));
  EXPECT_TRUE(temporaries().empty());
  EXPECT_EQ(r.err.find("Cannot write"), std::string::npos) << r.err;

  // Records stored out of order, behind unknown CRCs, are written back in table order.
  seed(database({table_crc(kFighter), kUnknownCrc, table_crc(kAce)}));
  box.run({"list"});
  EXPECT_EQ(db_bytes(), database({table_crc(kAce), table_crc(kFighter)}));
}

TEST_F(DatabaseTest, FileWrittenByOneRunIsReadBackExactlyByTheNext) {
  // The first and the last entry of the table, and some between.
  const std::vector<std::string> names = {kFirst, kAce, kFighter, table_texts()[300] + 9,
                                          table_texts()[671] + 9};
  box.write("SMSHave.txt", have_list(names));
  box.run({"list"});
  const std::string written = db_bytes();
  ASSERT_EQ(written.size(), 8u + 4 * names.size());

  // Without the have list, the next run knows the same images from the database alone.
  fs::remove(box.collection() / "SMSHave.txt");
  const RunResult r = box.run({"list"});
  EXPECT_EQ(before_stats(r), "Found Pelmora.db, Ignoring SMSHave\n");
  EXPECT_EQ(box.read("SMSHave.txt"), have_list(names));
  EXPECT_EQ(db_bytes(), written);
  // Each image is known once, from the database: no duplicates.
  EXPECT_FALSE(box.exists("SMSDupesG.txt"));
}

TEST_F(DatabaseTest, RecordFoundThroughTheLookupMaskIsWrittenAsTheTableCrc) {
  box.write_config("[SMS]\nKEY=12345678\n");
  seed(database({table_crc(kAce) ^ 0x12345678u}));
  box.run({"list"});
  EXPECT_EQ(box.read("SMSHave.txt"), have_list({kAce}));
  EXPECT_EQ(db_bytes(), database({table_crc(kAce)}));
}

struct DamagedCase {
  const char* what;
  std::string bytes;
  const char* message;               // printed before the statistics
  std::vector<std::string> present;  // the images the run then knows
};

TEST_F(DatabaseTest, DamagedFileNeverStopsARun) {
  // Each case has a have list naming kFirst beside it: a file that is not usable falls back on
  // it, a usable one ignores it.
  const std::string found = "Found Pelmora.db, Ignoring SMSHave\n";
  const std::vector<DamagedCase> cases = {
      {"header only", database({}), found.c_str(), {}},
      {"bad magic", "VEXB" + database({table_crc(kAce)}).substr(4), "", {kFirst}},
      {"lower-case magic", "vexa" + database({table_crc(kAce)}).substr(4), "", {kFirst}},
      {"wrong system byte", database({table_crc(kAce)}, {0, 0, 0, 3}), "", {kFirst}},
      {"offsets 4 to 6 are never checked",
       database({table_crc(kAce)}, "\xFF\x01\x7F\x02"),
       found.c_str(),
       {kAce}},
      {"short final record",
       database({table_crc(kAce), table_crc(kFighter)}).substr(0, 15),
       found.c_str(),
       {kAce}},
      {"unknown CRCs are passed over",
       database({kUnknownCrc, table_crc(kAce), 0xFFFFFFFFu, table_crc(kFighter), 0}),
       found.c_str(),
       {kAce, kFighter}},
      {"shorter than the header", std::string("VEXA\0\0", 6), "", {kFirst}},
      {"only the magic", "VEXA", "", {kFirst}},
      {"empty file", "", "", {kFirst}},
  };
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.what);
    seed(c.bytes);
    box.write("SMSHave.txt", have_list({kFirst}));
    const RunResult r = box.run({"list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(before_stats(r), c.message);
    ASSERT_NE(r.out.find("You are missing"), std::string::npos) << r.out;
    if (c.present.empty()) {
      EXPECT_EQ(r.out.find("You have"), std::string::npos);
      // Nothing present: no have report, so neither file is rewritten.
      EXPECT_EQ(box.read("SMSHave.txt"), have_list({kFirst}));
      EXPECT_EQ(db_bytes(), c.bytes);
    } else {
      EXPECT_EQ(box.read("SMSHave.txt"), have_list(c.present));
      std::vector<uint32_t> crcs;
      for (const std::string& n : c.present) crcs.push_back(table_crc(n));
      EXPECT_EQ(db_bytes(), database(crcs)) << "the damaged file is replaced by a sound one";
    }
  }
}

TEST_F(DatabaseTest, MissingFileIsReportedEvenWhenQuietAndTheHaveListIsRead) {
  box.write("SMSHave.txt", have_list({kAce}));
  const RunResult r = box.run({"list", "quiet"});
  EXPECT_EQ(before_stats(r), "Unable to open Pelmora.db\n");
  EXPECT_EQ(db_bytes(), database({table_crc(kAce)}));

  // Loaded quietly: no "Found" message.
  EXPECT_EQ(before_stats(box.run({"list", "quiet"})), "");
}

TEST_F(DatabaseTest, NodbNeitherReadsNorWritesTheFileAndReadsTheHaveList) {
  const std::string old = database({table_crc(kAce)});
  seed(old);
  box.write("SMSHave.txt", have_list({kFighter}));
  const RunResult r = box.run({"list", "NODB"});
  EXPECT_EQ(before_stats(r), "NODB specified, ignoring Pelmora.db\n");
  EXPECT_NE(
      r.out.find("You have 1 of 672 known Sega Master System/SG-1000/SC-3000/SF-7000/Microvision "
                 "(0.999.4 BETA) ROMS\n\nNODB specified, Pelmora.db NOT updated\n"),
      std::string::npos)
      << r.out;
  EXPECT_EQ(box.read("SMSHave.txt"), have_list({kFighter}));
  EXPECT_EQ(db_bytes(), old);
  EXPECT_TRUE(temporaries().empty());

  // quiet silences the first message, never the second.
  const RunResult q = box.run({"list", "NODB", "quiet"});
  EXPECT_EQ(before_stats(q), "");
  EXPECT_NE(q.out.find("NODB specified, Pelmora.db NOT updated\n"), std::string::npos);
  EXPECT_EQ(db_bytes(), old);

  // Without a database file NODB says the same and creates none.
  fs::remove(db());
  box.run({"list", "NODB"});
  EXPECT_FALSE(fs::exists(db()));
}

struct HaveListCase {
  const char* what;
  std::string text;
  std::vector<std::string> marked;
};

TEST_F(DatabaseTest, HaveListIsReadInOneForwardSweep) {
  const std::string last = table_texts()[671] + 9;
  const std::vector<HaveListCase> cases = {
      {"lines in table order, header passed over",
       have_list({kFirst, kAce, kFighter, last}),
       {kFirst, kAce, kFighter, last}},
      {"a line before the previous found one is not found",
       std::string(" x\n\n") + kFighter + "\n" + kAce + "\n" + kFirst + "\n",
       {kFighter}},
      {"the same line twice", std::string(kAce) + "\n" + kAce + "\n", {kAce}},
      {"wrong letter case", "ace of aces (ue) [!]\n", {}},
      {"trailing blank", std::string(kAce) + " \n", {}},
      {"leading blank", std::string(" ") + kAce + "\n", {}},
      {"control character first", std::string("\t") + kAce + "\n", {}},
      {"non-ASCII first byte", std::string("\xC3") + kAce + "\n", {}},
      {"a line of 200 characters or more is passed over whole",
       std::string(199, 'x') + kAce + "\n" + kFighter + "\n",
       {kFighter}},
      {"a line just below the limit matches nothing and ends no sweep",
       std::string(198, 'x') + "\n" + kAce + "\n",
       {kAce}},
      {"last line without a line end", std::string(kAce) + "\n" + kFighter, {kAce, kFighter}},
      {"no name at all", " only a summary\n\n", {}},
  };
  for (const HaveListCase& c : cases) {
    SCOPED_TRACE(c.what);
    box.write("SMSHave.txt", c.text);
    fs::remove(db());
    box.run({"list"});
    if (c.marked.empty()) {
      EXPECT_EQ(box.read("SMSHave.txt"), c.text) << "nothing present, the list is not rewritten";
      EXPECT_FALSE(fs::exists(db()));
    } else {
      EXPECT_EQ(box.read("SMSHave.txt"), have_list(c.marked));
    }
  }
}

TEST_F(DatabaseTest, RecordsBeyondOnePerEntryAreNotRead) {
  // The program writes one record per entry at most; a larger file in the database's place
  // (a 200 MiB one took minutes) is read no further than that.
  std::vector<uint32_t> crcs(672, kUnknownCrc);
  crcs.push_back(table_crc(kAce));
  seed(database(crcs));
  const RunResult r = box.run({"list"});
  EXPECT_EQ(before_stats(r), "Found Pelmora.db, Ignoring SMSHave\n");
  EXPECT_NE(r.out.find("You are missing 672 of 672"), std::string::npos) << r.out;
}

// --- Writes that fail or are cut short ---------------------------------------------------------

// An old database that differs from what the next run writes: its records are in reverse
// table order. It names every entry but the last, so the missing list stays small while the
// new file is 2,692 bytes.
std::string all_but_last_reversed(std::vector<uint32_t>* in_table_order) {
  std::vector<uint32_t> crcs;
  for (int i = 670; i >= 0; --i) crcs.push_back(table_crc(table_texts()[i] + 9));
  if (in_table_order != nullptr) in_table_order->assign(crcs.rbegin(), crcs.rend());
  return database(crcs);
}

// Limits the size of every file the runs in its scope may write, as a full file system would,
// and sets how SIGXFSZ reaches them: ignored, a write past the limit fails (EFBIG); by default
// the process is killed in the middle of that write.
class FileSizeLimit {
 public:
  FileSizeLimit(rlim_t bytes, bool kill) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    saved_handler_ = signal(SIGXFSZ, kill ? SIG_DFL : SIG_IGN);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, saved_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t saved_handler_;
};

constexpr rlim_t kLimit = 1000;  // above the missing list, below the new database

TEST_F(DatabaseTest, WriteThatFailsLeavesTheOldFileByteForByte) {
  const std::string old = all_but_last_reversed(nullptr);
  seed(old);
  RunResult r;
  {
    FileSizeLimit full(kLimit, /*kill=*/false);
    r = box.run({"list"});
  }
  EXPECT_EQ(r.status, 1) << "a database not written is a failure of the run";
  EXPECT_NE(r.out.find("You have 671 of 672"), std::string::npos) << r.out;
  EXPECT_EQ(db_bytes(), old);
  EXPECT_TRUE(temporaries().empty()) << "the partial temporary file is removed";
  EXPECT_NE(r.err.find("Cannot write " + native(db().string()) + "\n"), std::string::npos) << r.err;
}

TEST_F(DatabaseTest, RunKilledWhileWritingLeavesTheOldFileByteForByte) {
  PELMORA_SKIP_POSIX_ONLY(
      "the run is killed by SIGXFSZ at a file size limit, and 64-bit Wine catches that signal");
  std::vector<uint32_t> in_order;
  const std::string old = all_but_last_reversed(&in_order);
  seed(old);
  RunResult r;
  {
    FileSizeLimit full(kLimit, /*kill=*/true);
    r = box.run({"list"});
  }
  // Killed by SIGXFSZ in the middle of the database write: the temporary file holds the first
  // kLimit bytes of the new contents, the database itself is untouched.
  EXPECT_EQ(r.status, -1) << r.out;
  ASSERT_EQ(temporaries().size(), 1u);
  EXPECT_EQ(fs::file_size(temporaries()[0]), kLimit);
  EXPECT_EQ(db_bytes(), old);

  // The next run removes the killed run's leftover and writes the database whole.
  const RunResult next = box.run({"list"});
  EXPECT_EQ(next.err.find("Cannot write"), std::string::npos) << next.err;
  EXPECT_EQ(db_bytes(), database(in_order));
  EXPECT_TRUE(temporaries().empty());
}

TEST_F(DatabaseTest, ReadOnlyProgramFolderLeavesTheOldFileByteForByte) {
  PELMORA_SKIP_POSIX_ONLY(kRunsAsNobody);
  const std::string old = database({table_crc(kFighter), table_crc(kAce), kUnknownCrc});
  seed(old);
  box.give_to_nobody();
  fs::permissions(box.program_dir(),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const RunResult r = box.run({"list"}, "\n", {}, RunAs::kNobody);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(before_stats(r), "Found Pelmora.db, Ignoring SMSHave\n");
  // The reports in the collection are still written; only the database keeps its old bytes.
  EXPECT_EQ(box.read("SMSHave.txt"), have_list({kAce, kFighter}));
  EXPECT_EQ(db_bytes(), old);
  EXPECT_TRUE(temporaries().empty());
  EXPECT_NE(r.err.find("Cannot write " + native(db().string()) + "\n"), std::string::npos) << r.err;
}

TEST_F(DatabaseTest, LeftoverTemporariesOfEndedRunsAreRemovedNeverWrittenInto) {
  PELMORA_SKIP_POSIX_ONLY("puts a pipe and a symbolic link in a temporary file's place");
  // A killed run's leftover, a pipe (which would block a writer forever) or a link to another
  // file under a temporary's name of an ended process: the next run removes it and writes the
  // database afresh; the link's target is untouched.
  const std::string old = database({table_crc(kFighter), table_crc(kAce)});
  for (const char* kind : {"file", "pipe", "link"}) {
    seed(old);
    const fs::path target = box.root() / "elsewhere";
    write_file(target, "keep me");
    const std::string k = kind;
    if (k == "file") write_file(dead_temporary(), "VEXA");
    if (k == "pipe") {
      ASSERT_EQ(mkfifo(dead_temporary().c_str(), 0644), 0);
    }
    if (k == "link") fs::create_symlink(target, dead_temporary());
    const RunResult r = box.run({"list"});
    EXPECT_EQ(r.status, 0) << kind;
    EXPECT_EQ(read_file(target), "keep me") << kind;
    EXPECT_EQ(db_bytes(), database({table_crc(kAce), table_crc(kFighter)})) << kind;
    EXPECT_TRUE(temporaries().empty()) << kind;
  }
}

TEST_F(DatabaseTest, AFreshRunCountsOnlyWhatItMeets) {
  // The database remembers: after its files are gone a list run still counts the image. A
  // fresh run reads neither the database nor the have list, and its reports and database hold
  // what it met, nothing in an empty folder.
  box.write("ace.sms", known_image(kAce));
  box.write("fighter.sms", known_image(kFighter));
  ASSERT_EQ(box.run({"list"}).status, 0);
  fs::remove(box.collection() / "fighter.sms");
  RunResult r = box.run({"list"});
  EXPECT_NE(r.out.find("You have 2 of 672"), std::string::npos) << r.out;

  r = box.run({"list", "--fresh"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(before_stats(r), "") << r.out;
  EXPECT_NE(r.out.find("You have 1 of 672"), std::string::npos) << r.out;
  EXPECT_EQ(box.read("SMSHave.txt"), have_list({kAce}));
  EXPECT_EQ(db_bytes(), database({table_crc(kAce)}));

  // Without a database the have list is not read either.
  fs::remove(db());
  box.write("SMSHave.txt", have_list({kAce, kFighter}));
  fs::remove(box.collection() / "ace.sms");
  r = box.run({"list", "--fresh", "--csv", "c.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("You have 0 of 672"), std::string::npos) << r.out;
  EXPECT_EQ(box.read("SMSHave.txt"), have_list({}));
  EXPECT_EQ(db_bytes(), database({}));
  EXPECT_EQ(box.read("c.csv").find("have,"), std::string::npos);

  // A rename run, fresh: the reports hold the image it moved, not the one recorded before.
  seed(database({table_crc(kFighter)}));
  box.write("ace.sms", known_image(kAce));
  r = box.run({"rename", "--fresh"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box.read("SMSHave.txt"), have_list({kAce}));
  EXPECT_EQ(db_bytes(), database({table_crc(kAce)}));
}

TEST_F(DatabaseTest, FreshGoesWithTheRunsThatCount) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"scan", "--fresh"},
                                               {"audit", "--fresh"},
                                               {"scannewd", "--fresh"}}) {
    const RunResult r = box.run(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.err, "pelmora: --fresh goes with list, listd, rename, move and inplace\n");
  }
  EXPECT_EQ(box.tree(), "");
}

}  // namespace
}  // namespace pelmora::test
