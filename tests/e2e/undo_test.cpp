// A run the collector can see before and reverse after: --dry-run makes the real run's
// decisions and changes nothing, its moves exactly the ones the real run then journals; --undo
// puts the collection back byte for byte (names and the letter case of extensions included),
// never replacing a file; a second --undo redoes.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "tests/fixtures/harness.h"
#include "tests/fixtures/zip_writer.h"

namespace pelmora::test {
namespace {

constexpr const char* kAce = "Ace of Aces (UE) [!]";
constexpr const char* kFighter = "Action Fighter (UE) [!]";
constexpr const char* kKidd = "Alex Kidd in Miracle World (UE) (v1) [!]";
constexpr const char* kHighTech = "Alex Kidd - High-Tech World (UE) [!]";

// The whole collection: every file with its bytes, and every folder (an empty one too).
struct Tree {
  std::map<std::string, std::string> files;
  std::set<std::string> folders;
  bool operator==(const Tree& other) const = default;
};

// The collection as it stands, without the program's own reports and journal, which a run
// and its undo leave behind by design.
Tree tree_of(const Sandbox& box) {
  Tree t;
  t.files = box.images();
  for (const auto& e : fs::recursive_directory_iterator(box.collection())) {
    if (e.is_directory()) t.folders.insert(fs::relative(e.path(), box.collection()).string());
  }
  return t;
}

std::string describe(const Tree& t) {
  std::string out;
  for (const auto& [name, contents] : t.files) out += name + "\n";
  for (const std::string& f : t.folders) out += f + "/\n";
  return out;
}

// The moves of the journal's last run, as "from -> to", in order.
std::vector<std::string> journalled_moves(const Sandbox& box) {
  Journal j;
  EXPECT_EQ(read_journal(box.read("SMSMoves.txt"), JournalDetail::kRecords, j), JournalRead::kOk);
  std::vector<std::string> moves;
  if (j.runs.empty()) return moves;
  for (const JournalRecord& r : j.runs.back().records) {
    if (r.kind == RecordKind::kMove)
      moves.push_back(std::string(r.path) + " -> " + std::string(r.to));
  }
  return moves;
}

// The moves a preview printed, as "from -> to", in order.
std::vector<std::string> previewed_moves(const RunResult& r) {
  std::vector<std::string> moves;
  const std::string head = "Would move \"";
  for (const std::string& line : lines_of(r.out)) {
    if (line.rfind(head, 0) != 0) continue;
    const size_t middle = line.find("\" to \"");
    moves.push_back(line.substr(head.size(), middle - head.size()) + " -> " +
                    line.substr(middle + 6, line.size() - middle - 7));
  }
  return moves;
}

// Every file of the sandbox, program folder included, with its bytes.
std::map<std::string, std::string> everything(const Sandbox& box) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(box.root())) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path(), std::ios::binary);
    out[fs::relative(e.path(), box.root()).string()] =
        std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  return out;
}

// Collections where the decisions are not simple: copies, names taken by other images, a
// parked file, group folders with an extension, mixed-case extensions, an archive.
struct Collection {
  const char* what;
  std::vector<std::string> args;
  const char* config;
  void (*build)(Sandbox&);
};

void copies_and_archives(Sandbox& box) {
  box.write("ace.SMS", known_image(kAce));
  box.write("ace copy.sms", known_image(kAce, 2));
  box.write("SMSRen/Action Fighter (UE) [!].sms", known_image(kFighter, 3));
  box.write("fighter.GG", known_image(kFighter));
  box.write("kidd.zip", build_zip(one_member("kidd.sms", known_image(kKidd))));
  box.write("unknown.sms", make_image(32768, 0x0badf00d));
}

void swapped_names(Sandbox& box) {
  // In place, each file's name is the other's target: one is parked for the second pass.
  box.write(std::string(kAce) + ".sms", known_image(kFighter));
  box.write(std::string(kFighter) + ".sms", known_image(kAce));
  box.write("kidd.Sms", known_image(kKidd));
}

void grouped(Sandbox& box) {
  box.write("ace.sms", known_image(kAce));
  box.write("high tech.SMS", known_image(kHighTech));
  box.write("kidd.sms", known_image(kKidd));
  box.write("kidd again.sms", known_image(kKidd, 5));
}

const std::vector<Collection>& collections() {
  static const std::vector<Collection> all = {
      {"rename", {"rename"}, "", copies_and_archives},
      {"move", {"move"}, "", copies_and_archives},
      {"inplace", {"inplace"}, "", swapped_names},
      {"rename dirs", {"rename", "dirs"}, "[SMS]\nAces:Shooters/Air;gg\nKidd:Platform\n", grouped},
  };
  return all;
}

TEST(DryRun, MovesAreExactlyTheOnesTheRealRunJournalsAndNothingIsWritten) {
  for (const Collection& c : collections()) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.write_config(c.config);
    c.build(box);
    const auto before = everything(box);
    std::vector<std::string> args = c.args;
    args.push_back("--dry-run");
    args.push_back("changes");
    const RunResult preview = box.run(args);
    EXPECT_EQ(preview.status, 0) << preview.err;
    EXPECT_EQ(everything(box), before) << "a preview writes nothing, anywhere";
    const std::vector<std::string> previewed = previewed_moves(preview);
    EXPECT_FALSE(previewed.empty());

    const RunResult real = box.run(c.args);
    EXPECT_EQ(real.status, 0) << real.err;
    EXPECT_EQ(previewed, journalled_moves(box)) << preview.out;
  }
}

TEST(DryRun, OnlyWithARunThatMovesFiles) {
  Sandbox box;
  for (const char* mode : {"list", "scan", "audit"}) {
    const RunResult r = box.run({mode, "--dry-run"});
    EXPECT_EQ(r.status, 2) << mode;
    EXPECT_EQ(r.err, "pelmora: --dry-run goes with rename, move, inplace or the gather option\n");
  }
  EXPECT_EQ(box.tree(), "");
}

TEST(Undo, PutsTheCollectionBackByteForByteAndASecondUndoRedoes) {
  for (const Collection& c : collections()) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.write_config(c.config);
    c.build(box);
    const Tree before = tree_of(box);
    ASSERT_EQ(box.run(c.args).status, 0);
    const Tree after = tree_of(box);
    ASSERT_NE(after, before);

    const RunResult undo = box.run({"--undo"});
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(tree_of(box), before) << describe(tree_of(box));
    EXPECT_NE(undo.out.find("Moving back \""), std::string::npos) << undo.out;

    const RunResult redo = box.run({"--undo"});
    EXPECT_EQ(redo.status, 0) << redo.err;
    EXPECT_EQ(tree_of(box), after) << describe(tree_of(box));
  }
}

TEST(Undo, GatheredFilesComeBackFromTheGatherFolder) {
  PELMORA_SKIP_POSIX_ONLY("uses the POSIX gather folder, ~/e-book/t/");
  // The gather option moves every file, known or not, out of the collection into the user's
  // gather folder (below $HOME, a folder of the sandbox here); the undo brings each back to the
  // sub-folder it came from.
  Sandbox box;
  box.write_config("");
  const fs::path home = box.root() / "home";
  const fs::path gather = home / "e-book" / "t";
  fs::create_directories(gather);
  ScopedEnv home_env("HOME", home.string());
  const std::string tag = box.root().filename().string();
  box.write(tag + "-ace.sms", known_image(kAce));
  box.write("Sub/" + tag + "-unknown.sms", make_image(32768, 0x0badf00d));
  const Tree before = tree_of(box);
  const RunResult preview = box.run({"movei", "--dry-run"});
  EXPECT_NE(preview.out.find("Would move \"" + tag + "-ace.sms\" to \"" + (gather / "").string() +
                             tag + "-ace.sms\"\n"),
            std::string::npos)
      << preview.out;
  EXPECT_EQ(tree_of(box), before);
  ASSERT_EQ(box.run({"movei"}).status, 0);
  EXPECT_TRUE(fs::exists(gather / (tag + "-ace.sms")));
  EXPECT_TRUE(fs::exists(gather / (tag + "-unknown.sms")));
  const RunResult undo = box.run({"--undo"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(tree_of(box), before) << describe(tree_of(box));
  EXPECT_FALSE(fs::exists(gather / (tag + "-ace.sms")));
}

TEST(Undo, NamesWithAnyByteComeBack) {
  PELMORA_SKIP_POSIX_ONLY("file names with a line end, a tab and bytes that are not UTF-8");
  Sandbox box;
  box.write_config("");
  const std::vector<std::string> names = {"two\nlines.sms", "tab\there.sms", "back\\slash.SMS",
                                          "latin1 \xe9t\xe9.sms"};
  const std::vector<const char*> images = {kAce, kFighter, kKidd, kHighTech};
  for (size_t i = 0; i < names.size(); ++i) box.write(names[i], known_image(images[i]));
  const Tree before = tree_of(box);
  ASSERT_EQ(box.run({"rename"}).status, 0);
  EXPECT_EQ(box.images().size(), 4u);
  EXPECT_EQ(box.images().count(names[0]), 0u);
  const RunResult undo = box.run({"--undo"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(tree_of(box), before) << describe(tree_of(box));
}

TEST(Undo, NeverReplacesAFileThatTookAnOldNameAndSaysWhatItLeft) {
  Sandbox box;
  box.write_config("");
  box.write("ace.sms", known_image(kAce));
  box.write("fighter.sms", known_image(kFighter));
  box.write("kidd.sms", known_image(kKidd));
  ASSERT_EQ(box.run({"rename"}).status, 0);
  // Meanwhile a new file took one old name, and one renamed file went away.
  box.write("ace.sms", std::string("a new file of that name"));
  fs::remove(box.collection() / (std::string("SMSRen/") + kKidd + ".sms"));
  const RunResult undo = box.run({"--undo"});
  EXPECT_EQ(undo.status, 1);
  EXPECT_EQ(box.read("ace.sms"), "a new file of that name");
  EXPECT_EQ(box.read(std::string("SMSRen/") + kAce + ".sms"), as_text(known_image(kAce)));
  EXPECT_EQ(box.read("fighter.sms"), as_text(known_image(kFighter)));
  EXPECT_NE(undo.err.find(native(std::string("Cannot move back \"SMSRen/") + kAce +
                                 ".sms\" to \"ace.sms\": the name is taken\n")),
            std::string::npos)
      << undo.err;
  EXPECT_NE(undo.err.find(
                native(std::string("Cannot move back \"SMSRen/") + kKidd + ".sms\": it is gone\n")),
            std::string::npos)
      << undo.err;
  EXPECT_TRUE(box.exists("SMSRen")) << "a folder with a file left in it stays";
}

TEST(Undo, NothingToUndoAndMalformedLinesAreSaid) {
  Sandbox box;
  RunResult r = box.run({"--undo"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Nothing to undo\n");
  box.write("SMSMoves.txt", std::string("not a journal line\n"));
  r = box.run({"--undo"});
  EXPECT_EQ(r.out, "Nothing to undo\n");
  EXPECT_NE(r.err.find("pelmora: SMSMoves.txt line 1: unknown kind of line, skipped\n"),
            std::string::npos)
      << r.err;
  r = box.run({"--undo", "rename"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "pelmora: --undo is a mode of its own\n");
}

}  // namespace
}  // namespace pelmora::test
