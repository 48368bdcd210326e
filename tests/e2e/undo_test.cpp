// A run the collector can see before and reverse after: --dry-run makes the real run's
// decisions and changes nothing, its moves exactly the ones the real run then journals; --undo
// puts the collection back byte for byte (names and the letter case of extensions included),
// never replacing a file, and each further --undo goes one run further back; --redo moves an
// undone run again; --history lists the runs; no journalled path leads through a link.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "forge/zip_writer.h"
#include "journal/journal.h"
#include "tests/fixtures/harness.h"

namespace pelmora::test {
namespace {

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
    EXPECT_EQ(r.err,
              "pelmora: --dry-run goes with rename, move, inplace, the gather option, --undo or "
              "--redo\n");
  }
  EXPECT_EQ(box.tree(), "");
}

TEST(Undo, PutsTheCollectionBackByteForByteAndRedoMovesItAgain) {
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

    const RunResult again = box.run({"--undo"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "Nothing to undo\n");
    EXPECT_EQ(tree_of(box), before) << "a second --undo never redoes";

    const RunResult redo = box.run({"--redo"});
    EXPECT_EQ(redo.status, 0) << redo.err;
    EXPECT_NE(redo.out.find("Moving \""), std::string::npos) << redo.out;
    EXPECT_EQ(tree_of(box), after) << describe(tree_of(box));
    const RunResult no_more = box.run({"--redo"});
    EXPECT_EQ(no_more.status, 0) << no_more.err;
    EXPECT_NE(no_more.out.find("Nothing to redo\n"), std::string::npos) << no_more.out;
    EXPECT_EQ(tree_of(box), after);
  }
}

// A new user's session: an in-place run, then a rename, then --undo until nothing is left: the
// collection has its first names again, folders and all; --redo then brings back both runs in
// turn, and a run made after an undo leaves nothing to redo.
TEST(Undo, RepeatedUndoWalksBackRunByRunAndRedoComesForwardAgain) {
  Sandbox box;
  box.write_config("");
  box.write("ace.sms", known_image(kAce));
  box.write("Fighter.SMS", known_image(kFighter));
  box.write("kidd.sms", known_image(kKidd));
  box.write("kidd copy.sms", known_image(kKidd, 2));
  const Tree start = tree_of(box);
  ASSERT_EQ(box.run({"inplace"}).status, 0);
  const Tree renamed = tree_of(box);
  ASSERT_NE(renamed, start);
  ASSERT_EQ(box.run({"rename"}).status, 0);
  const Tree moved = tree_of(box);
  ASSERT_NE(moved, renamed);

  RunResult r = box.run({"--undo"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tree_of(box), renamed) << describe(tree_of(box));
  r = box.run({"--undo"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tree_of(box), start) << describe(tree_of(box));
  r = box.run({"--undo"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Nothing to undo\n"), std::string::npos) << r.out;
  EXPECT_EQ(tree_of(box), start);

  r = box.run({"--redo"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tree_of(box), renamed) << describe(tree_of(box));
  r = box.run({"--redo"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tree_of(box), moved) << describe(tree_of(box));

  // Undone again, then a new run: the undone run can no longer be redone.
  ASSERT_EQ(box.run({"--undo"}).status, 0);
  EXPECT_EQ(tree_of(box), renamed);
  box.write("new.sms", known_image(kHighTech));
  ASSERT_EQ(box.run({"inplace"}).status, 0);
  r = box.run({"--redo"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Nothing to redo\n"), std::string::npos) << r.out;

  const RunResult history = box.run({"--history"});
  EXPECT_EQ(history.status, 0) << history.err;
  const std::vector<std::string> lines = lines_of(history.out);
  ASSERT_EQ(lines.size(), 8u) << history.out;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {" inplace  ", "  in effect"},        {" rename  ", "  undone"},
      {"  pelmora --undo  ", "  undo of "}, {"  pelmora --undo  ", "  undo of "},
      {"  pelmora --redo  ", "  redo of "}, {"  pelmora --redo  ", "  redo of "},
      {"  pelmora --undo  ", "  undo of "}, {" inplace  ", "  in effect"}};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(expected[i].first), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find(expected[i].second), std::string::npos) << lines[i];
  }
  // Each undo and redo moved as many files as the run it acted on.
  auto moves = [](const std::string& line) {
    const size_t end = line.find(" move");
    return line.substr(line.rfind("  ", end) + 2, end - line.rfind("  ", end) - 2);
  };
  EXPECT_EQ(moves(lines[0]), moves(lines[3])) << history.out;
  EXPECT_EQ(moves(lines[0]), moves(lines[4])) << history.out;
  EXPECT_EQ(moves(lines[1]), moves(lines[2])) << history.out;
  EXPECT_EQ(moves(lines[1]), moves(lines[6])) << history.out;
  EXPECT_NE(lines[7].find("  1 move  in effect"), std::string::npos) << lines[7];
}

// --undo --dry-run and --redo --dry-run say each move they would make and change nothing, not
// even the journal; --history changes nothing either.
TEST(Undo, PreviewsAndHistoryChangeNothing) {
  Sandbox box;
  box.write_config("");
  box.write("ace.sms", known_image(kAce));
  box.write("fighter.sms", known_image(kFighter));
  ASSERT_EQ(box.run({"rename"}).status, 0);
  auto before = everything(box);
  RunResult r = box.run({"--undo", "--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(native("Would move back \"SMSRen/" + std::string(kAce) +
                              ".sms\" to \"ace.sms\"\n")),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Moving back"), std::string::npos) << r.out;
  EXPECT_EQ(everything(box), before);
  r = box.run({"--history"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(everything(box), before);
  EXPECT_EQ(lines_of(r.out).size(), 1u) << r.out;

  ASSERT_EQ(box.run({"--undo"}).status, 0);
  before = everything(box);
  r = box.run({"--redo", "--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(
      r.out.find(native("Would move \"ace.sms\" to \"SMSRen/" + std::string(kAce) + ".sms\"\n")),
      std::string::npos)
      << r.out;
  EXPECT_EQ(everything(box), before);
  EXPECT_EQ(box.run({"--history", "--dry-run"}).status, 2);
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

TEST(Undo, WhatAnUndoLeftInEffectIsSaidAndTriedAgainUntilATryPutsNothingBack) {
  Sandbox box;
  box.write_config("");
  box.write("ace.sms", known_image(kAce));
  box.write("fighter.sms", known_image(kFighter));
  box.write("kidd.sms", known_image(kKidd));
  ASSERT_EQ(box.run({"rename"}).status, 0);
  box.write("ace.sms", std::string("a new file of that name"));
  fs::remove(box.collection() / (std::string("SMSRen/") + kKidd + ".sms"));
  EXPECT_EQ(box.run({"--undo"}).status, 1);
  EXPECT_EQ(box.read("fighter.sms"), as_text(known_image(kFighter)));
  const auto state = [&] {
    const std::vector<std::string> lines = lines_of(box.run({"--history"}).out);
    return lines.empty() ? std::string() : lines[0].substr(lines[0].rfind("  ") + 2);
  };
  EXPECT_EQ(state(), "partly undone (its undo left some of it in effect)");

  // The name set free, the next undo puts back what it can of the same run.
  fs::remove(box.collection() / "ace.sms");
  RunResult r = box.run({"--undo"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(box.read("ace.sms"), as_text(known_image(kAce)));
  EXPECT_FALSE(box.exists("SMSRen")) << box.tree();
  EXPECT_EQ(state(), "partly undone (its undo left some of it in effect)");
  // A try that puts nothing back (the file is gone for good) ends the tries.
  r = box.run({"--undo"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(native(std::string("\"SMSRen/") + kKidd + ".sms\": it is gone\n")),
            std::string::npos)
      << r.err;
  r = box.run({"--undo"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Nothing to undo\n");
}

TEST(Undo, AJournalLiesInTheFolderWhoseMovesItRecords) {
  PELMORA_SKIP_POSIX_ONLY("the last-resort folder is $HOME");
  // The reports fall back on the home folder when the start folder refuses them, but a journal
  // there would record paths of no one folder: every folder without a journal of its own would
  // read it, and --undo would move that folder's files to names they never had.
  Sandbox box;
  box.write_config("");
  const fs::path home = box.root() / "home";
  fs::create_directory(home);
  ScopedEnv home_env("HOME", home.string());

  // A journal in the home folder (from a run in another folder) is no history of this one.
  const std::string target = std::string("SMSRen/") + kAce + ".sms";
  box.write(target, known_image(kAce));
  const std::string foreign = std::string("run 20260101T000000Z-1 2026-01-01T00:00:00Z ") +
                              "\"pelmora 0.999.4 BETA\" \"rename\"\n" +
                              "intend move \"ace.sms\" \"" + target + "\"\n" +
                              "move \"ace.sms\" \"" + target + "\"\nend 20260101T000000Z-1\n";
  box.write((home / "SMSMoves.txt").string(), foreign);
  const Tree before = tree_of(box);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--undo"}, {"--undo", "--dry-run"}}) {
    const RunResult undo = box.run(args);
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(undo.out.find("ace.sms"), std::string::npos) << undo.out;
    EXPECT_NE(undo.out.find("Nothing to undo"), std::string::npos) << undo.out;
    EXPECT_EQ(tree_of(box), before) << describe(tree_of(box));
  }
  const RunResult history = box.run({"--history"});
  EXPECT_EQ(history.status, 0) << history.err;
  EXPECT_EQ(history.out.find("20260101T000000Z-1"), std::string::npos) << history.out;

  // A journal that is in the start folder but cannot be written moves nothing: it is not
  // written to the home folder instead, where no --undo in this folder would read it.
  fs::remove(box.collection() / target);
  box.write("kidd.sms", known_image(kKidd));
  fs::remove(box.collection() / "SMSMoves.txt");
  box.mkdir("SMSMoves.txt");
  const Tree unmoved = tree_of(box);
  const RunResult rename = box.run({"rename"});
  EXPECT_EQ(rename.status, 1) << rename.err;
  EXPECT_NE(rename.err.find("Cannot write SMSMoves.txt: "), std::string::npos) << rename.err;
  EXPECT_NE(rename.err.find("; no further file is moved\n"), std::string::npos) << rename.err;
  EXPECT_EQ(tree_of(box), unmoved) << describe(tree_of(box));
  EXPECT_EQ(box.read((home / "SMSMoves.txt").string()), foreign);
}

TEST(Undo, NoJournalLineMovesTheJournalOrTheLock) {
  // No run moves the journal or the folder's lock; a journal line that names them (damaged or
  // forged) is said and skipped, so the journal never moves away from under its history.
  for (const char* own : {"SMSMoves.txt", "Pelmora.lock"}) {
    SCOPED_TRACE(own);
    Sandbox box;
    box.write_config("");
    if (std::string(own) != "SMSMoves.txt") box.write(own, std::string());
    const std::string journal =
        std::string("run A 2026-01-01T00:00:00Z \"pelmora 0.999.4 BETA\" \"rename\"\n") +
        "intend move \"old.txt\" \"" + own + "\"\nmove \"old.txt\" \"" + own + "\"\nend A\n";
    box.write("SMSMoves.txt", journal);
    const RunResult dry = box.run({"--undo", "--dry-run"});
    EXPECT_EQ(dry.out.find("Would move back"), std::string::npos) << dry.out;
    const RunResult undo = box.run({"--undo"});
    EXPECT_EQ(undo.status, 1) << undo.err;
    EXPECT_NE(undo.err.find(std::string("pelmora: SMSMoves.txt: \"") + own +
                            "\" is the program's own file; skipped\n"),
              std::string::npos)
        << undo.err;
    EXPECT_FALSE(box.exists("old.txt"));
    EXPECT_EQ(box.read("SMSMoves.txt").rfind(journal, 0), 0u) << box.read("SMSMoves.txt");
  }
}

TEST(Undo, AMoveBackThatFailsSaysWhy) {
  // The folder the file came from is gone (a gathered file's sub-folder removed since): the
  // file stays where it is, and the message gives the system's reason.
  Sandbox box;
  box.write_config("");
  box.write("SMSRen/ace.sms", known_image(kAce));
  box.write("SMSMoves.txt",
            std::string("run A 2026-01-01T00:00:00Z \"pelmora 0.999.4 BETA\" \"rename\"\n") +
                "intend move \"Gone/ace.sms\" \"SMSRen/ace.sms\"\n" +
                "move \"Gone/ace.sms\" \"SMSRen/ace.sms\"\nend A\n");
  const RunResult undo = box.run({"--undo"});
  EXPECT_EQ(undo.status, 1) << undo.err;
  EXPECT_EQ(box.read("SMSRen/ace.sms"), as_text(known_image(kAce)));
  // Journalled paths are said as the journal has them, with "/".
  const std::string prefix = "Cannot move back \"SMSRen/ace.sms\" to \"Gone/ace.sms\": ";
  const size_t at = undo.err.find(prefix);
  ASSERT_NE(at, std::string::npos) << undo.err;
  const size_t end = undo.err.find('\n', at);
  const std::string reason = undo.err.substr(at + prefix.size(), end - at - prefix.size());
  EXPECT_NE(reason, std::strerror(0));
  if (!windows_target()) {
    EXPECT_EQ(reason, std::strerror(ENOENT));
  }
}

TEST(Undo, NothingToUndoAndMalformedLinesAreSaid) {
  Sandbox box;
  RunResult r = box.run({"--undo"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Nothing to undo\n");
  box.write("SMSMoves.txt", std::string("not a journal line\n"));
  r = box.run({"--undo"});
  EXPECT_EQ(r.out, "Nothing to undo\n");
  EXPECT_EQ(r.status, 1) << "a line that cannot be read may have been a move";
  EXPECT_NE(r.err.find("pelmora: SMSMoves.txt line 1: unknown kind of line, skipped\n"),
            std::string::npos)
      << r.err;
  const struct {
    std::vector<std::string> args;
    const char* err;
  } refused[] = {
      {{"--undo", "rename"}, "pelmora: --undo is a mode of its own\n"},
      {{"--redo", "list"}, "pelmora: --redo is a mode of its own\n"},
      {{"--history", "--undo"}, "pelmora: --undo is a mode of its own\n"},
      {{"--history", "scan"}, "pelmora: --history is a mode of its own\n"},
      {{"--redo", "--html", "p.html"},
       "pelmora: --html and --csv go with list, listd, rename, move and inplace\n"},
      {{"--undo", "--dat", "x.dat"},
       "pelmora: --undo reads only the journal: --dat does not go with it\n"},
      {{"--undo", "changes"},
       "pelmora: --undo writes no change log: changes does not go with it\n"},
      {{"--redo", "changesnew-"},
       "pelmora: --redo writes no change log: changesnew does not go with it\n"},
  };
  for (const auto& c : refused) {
    r = box.run(c.args);
    EXPECT_EQ(r.status, 2) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(box.tree(), "SMSMoves.txt\n");
}

// A line a killed run cut short (ended with CAN by the run after it) is no fault of the undo of
// a later run.
TEST(Undo, ALineCutByAKilledRunDoesNotFailTheUndoOfALaterRun) {
  Sandbox box;
  box.write_config("");
  box.write("SMSRen/A.sms", known_image(kAce));
  box.write("SMSMoves.txt",
            std::string("run 20261225T181032Z-1 2026-12-25T18:10:32Z \"v\" \"rename\"\n"
                        "intend move \"c.sms\" \"SMSRen/C.s\x18\n"
                        "run 20261225T181040Z-2 2026-12-25T18:10:40Z \"v\" \"rename\"\n"
                        "move \"a.sms\" \"SMSRen/A.sms\"\nend 20261225T181040Z-2\n"));
  const RunResult r = box.run({"--undo"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(box.read("a.sms"), as_text(known_image(kAce)));
}

// A run whose journal has no closing line (killed, or its journal could not be written) is
// undone as far as its journal goes, and the undo says so and fails.
TEST(Undo, ARunCutShortIsUndoneAsFarAsItsJournalGoesAndSaid) {
  Sandbox box;
  box.write_config("");
  box.write("SMSRen/A.sms", known_image(kAce));
  box.write("b.sms", known_image(kFighter));
  box.write("SMSMoves.txt", std::string("run 20261225T181032Z-1 2026-12-25T18:10:32Z \"v\" "
                                        "\"rename\"\nmkdir \"SMSRen\"\nmove \"a.sms\" "
                                        "\"SMSRen/A.sms\"\nintend move \"b.sms\" "
                                        "\"SMSRen/B.sms\"\n"));
  const RunResult r = box.run({"--undo"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(box.images(),
            (std::map<std::string, std::string>{{"a.sms", as_text(known_image(kAce))},
                                                {"b.sms", as_text(known_image(kFighter))}}));
  EXPECT_FALSE(box.exists("SMSRen"));
  EXPECT_NE(r.err.find("pelmora: the journal of run 20261225T181032Z-1 ends without its closing "
                       "line (the run was killed or its journal could not be written): undone "
                       "as far as it goes\n"),
            std::string::npos)
      << r.err;
  const RunResult history = box.run({"--history"});
  EXPECT_NE(history.out.find("20261225T181032Z-1  2026-12-25T18:10:32Z  pelmora rename  1 move  "
                             "undone, cut short\n"),
            std::string::npos)
      << history.out;
}

// Every file below `dir`, with its bytes (links listed as "-> target").
std::map<std::string, std::string> contents_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).string();
    if (e.is_symlink()) {
      out[name] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      std::ifstream f(e.path(), std::ios::binary);
      out[name] = std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
  }
  return out;
}

// A collection that carries a link to a folder outside it and a journal whose lines lead
// through that link, both ways: the undo and the redo read, move and create nothing outside,
// name each line on standard error and fail; a link as the last level moves as the link.
TEST(Undo, NoJournalledPathLeadsThroughALink) {
  PELMORA_SKIP_POSIX_ONLY("symbolic links made by the test (Wine shows them as what they name)");
  Sandbox box;
  box.write_config("");
  const fs::path outside = box.root() / "outside";
  fs::create_directories(outside / "deeper");
  std::ofstream(outside / "secret") << "outside file";
  std::ofstream(outside / "deeper" / "more") << "outside too";
  fs::create_directory_symlink(outside, box.collection() / "evil");
  box.write("payload.sms", known_image(kAce));
  box.write("real/kept.sms", known_image(kFighter));
  fs::create_symlink(outside / "secret", box.collection() / "link.sms");
  const std::string head = "run 20261225T181032Z-1 2026-12-25T18:10:32Z \"v\" \"rename\"\n";
  box.write("SMSMoves.txt", head +
                                "move \"stolen.sms\" \"evil/secret\"\n"
                                "move \"evil/through_link\" \"payload.sms\"\n"
                                "move \"also.sms\" \"evil/deeper/more\"\n"
                                "mkdir \"evil/made\"\n"
                                "move \"real/link-was-here.sms\" \"link.sms\"\n"
                                "end 20261225T181032Z-1\n");
  const auto outside_before = contents_of(outside);
  const RunResult undo = box.run({"--undo"});
  EXPECT_EQ(undo.status, 1) << undo.err;
  EXPECT_EQ(contents_of(outside), outside_before) << "nothing outside is moved or created";
  EXPECT_FALSE(box.exists("stolen.sms"));
  EXPECT_FALSE(box.exists("also.sms"));
  EXPECT_EQ(box.read("payload.sms"), as_text(known_image(kAce)));
  for (const char* line : {"\"evil/secret\" leads through the symbolic link \"evil\"",
                           "\"evil/through_link\" leads through the symbolic link \"evil\"",
                           "\"evil/deeper/more\" leads through the symbolic link \"evil\"",
                           "\"evil/made\" leads through the symbolic link \"evil\""}) {
    EXPECT_NE(undo.err.find(std::string("pelmora: SMSMoves.txt: ") + line +
                            ", not followed; "
                            "skipped\n"),
              std::string::npos)
        << line << "\n"
        << undo.err;
  }
  // The link itself moved back, still a link to what it named.
  EXPECT_TRUE(fs::is_symlink(box.collection() / "real" / "link-was-here.sms"));
  EXPECT_EQ(fs::read_symlink(box.collection() / "real" / "link-was-here.sms"), outside / "secret");
  EXPECT_FALSE(fs::exists(fs::symlink_status(box.collection() / "link.sms")));

  // The redo of that undo finds the same lines and leaves them as well.
  const RunResult redo = box.run({"--redo"});
  EXPECT_EQ(redo.status, 0) << redo.err;  // it redoes only what the undo moved: the link
  EXPECT_TRUE(fs::is_symlink(box.collection() / "link.sms"));
  EXPECT_EQ(contents_of(outside), outside_before);
}

// A real gather run, then its folder "Sub" replaced by a link to a folder outside: the undo
// does not put the file there, and says so.
TEST(Undo, AGatherRunsFolderReplacedByALinkIsNotFollowed) {
  PELMORA_SKIP_POSIX_ONLY("uses the POSIX gather folder and symbolic links");
  Sandbox box;
  box.write_config("");
  const fs::path home = box.root() / "home";
  const fs::path gather = home / "e-book" / "t";
  fs::create_directories(gather);
  ScopedEnv home_env("HOME", home.string());
  const std::string tag = box.root().filename().string();
  box.write("Sub/" + tag + "-ace.sms", known_image(kAce));
  box.write(tag + "-top.sms", known_image(kFighter));
  ASSERT_EQ(box.run({"movei"}).status, 0);
  ASSERT_TRUE(fs::exists(gather / (tag + "-ace.sms")));
  const fs::path outside = box.root() / "elsewhere";
  fs::create_directories(outside);
  fs::remove_all(box.collection() / "Sub");
  fs::create_directory_symlink(outside, box.collection() / "Sub");
  const RunResult undo = box.run({"--undo"});
  EXPECT_EQ(undo.status, 1);
  EXPECT_TRUE(fs::is_empty(outside)) << "nothing is created through the link";
  EXPECT_TRUE(fs::exists(gather / (tag + "-ace.sms"))) << "the file stays where it is";
  EXPECT_EQ(box.read(tag + "-top.sms"), as_text(known_image(kFighter)));
  EXPECT_NE(undo.err.find("\"Sub/" + tag + "-ace.sms\" leads through the symbolic link \"Sub\""),
            std::string::npos)
      << undo.err;
}

// A killed run's report temporaries go with --undo; other files of similar names, and those of
// a process still running, stay.
TEST(Undo, RemovesTheReportTemporariesOfKilledRuns) {
  Sandbox box;
  box.write_config("");
  box.write("ace.sms", known_image(kAce));
  ASSERT_EQ(box.run({"rename"}).status, 0);
  const std::string live = std::to_string(getpid());
  const std::vector<std::string> gone = {"SMSHave.txt.999999999.tmp", "SMSMiss.txt.999999998.tmp",
                                         "SMSDupesG.txt.999999997.tmp"};
  std::vector<std::string> kept = {"SMSHave.txt.12x.tmp", "SMSHave.txt.999999999.tmp.bak",
                                   "notes.999999999.tmp"};
  // The test's own process runs (under Wine its id is no Windows process id).
  if (!windows_target()) kept.push_back("SMSHave.txt." + live + ".tmp");
  for (const std::string& name : gone) box.write(name, std::string("left by a killed run"));
  for (const std::string& name : kept) box.write(name, std::string("not the program's"));
  const RunResult dry = box.run({"--undo", "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  for (const std::string& name : gone) EXPECT_TRUE(box.exists(name)) << "a preview removes nothing";
  const RunResult undo = box.run({"--undo"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  for (const std::string& name : gone) EXPECT_FALSE(box.exists(name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(box.exists(name)) << name;
}

}  // namespace
}  // namespace pelmora::test
