// Interrupted runs: each scenario's run is killed at many seeded random moments, then rerun to
// completion; no kill may lose or double an image, leave a damaged database or an empty have
// list, send a non-duplicate to "SMSDupes", or leave a temporary or parking name behind, and
// the rerun must end where an uninterrupted run ends.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "forge/zip_writer.h"
#include "journal/journal.h"
#include "tests/fixtures/harness.h"
#include "tests/kill/kill_harness.h"

namespace pelmora::test::kill {
namespace {

constexpr const char* kZillion = "Akai Koudan Zillion (J) [!]";
constexpr const char* kLostStars = "Alex Kidd - The Lost Stars (UE) [!]";
constexpr const char* kShinobi = "Alex Kidd in Shinobi World (UE) [!]";
constexpr const char* kBankPanic = "Bank Panic (SG-1000) [!]";
constexpr const char* kBorderline = "Borderline (SG-1000) [!]";

// Trials per scenario: eight scenarios give 320 kills in a plain run, some of which land
// before the first file-system call or after the run's end.
constexpr int kTrials = 40;

constexpr const char* kPosixOnly = "kills runs under a preloaded library (LD_PRELOAD)";

std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// A database file holding the records of `names`, as the program writes it.
std::string database_of(const std::vector<std::string>& names) {
  std::string bytes = std::string("VEXA") + std::string("\0\0\0\x02", 4);
  for (const std::string& n : names) bytes += be32(table_crc(n));
  return bytes;
}

void write_program_file(const Sandbox& box, const std::string& name, const std::string& bytes) {
  std::ofstream f(box.program_dir() / name, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Seven known images under names of the collector's own, one image the table does not know
// and a text file. The database already knows an image that is not in the collection, so the
// run writes a new one.
void mixed_collection(const Sandbox& box) {
  box.write("ace.sms", known_image(kAce));
  box.write("fighter.sms", known_image(kFighter));
  box.write("kidd.gg", known_image(kKidd));
  box.write("zillion.sms", known_image(kZillion));
  box.write("high tech.sms", known_image(kHighTech));
  box.write("lost stars.sms", known_image(kLostStars));
  box.write("Shinobi.SMS", known_image(kShinobi));
  box.write("mystery.sms", make_image(32768, 0x0badf00d));
  box.write("notes.txt", std::string("not an image\n"));
  write_program_file(box, "Pelmora.db", database_of({kBond}));
}

Scenario rename_scenario() {
  return {"rename", mixed_collection, {"rename", "changes"}, "", false, true};
}

Scenario rename_dirs_scenario() {
  auto build = [](const Sandbox& box) {
    box.write("bank.sms", known_image(kBankPanic));
    box.write("border.sc", known_image(kBorderline));
    box.write("zillion.sms", known_image(kZillion));
    box.write("ace.gg", known_image(kAce));
    box.write("fighter.sms", known_image(kFighter));
    box.write("kidd.sms", known_image(kKidd));
    box.write("unknown.sg", make_image(32768, 0x0badf00d));
  };
  // Groups with directories two levels deep and extensions of their own.
  const std::string config =
      "[SMS]\n(SG-1000):SG-1000;sg\n(J):Master System/Japan;sms\n*:Master System;sms\n";
  return {"rename dirs", build, {"rename", "dirs"}, config, false, true};
}

Scenario move_scenario() {
  auto build = [](const Sandbox& box) {
    box.write("ace.sms", known_image(kAce));
    box.write("fighter.sms", known_image(kFighter));
    box.write("kidd.sms", known_image(kKidd));
    box.write("zillion.gg", known_image(kZillion));
    box.write("unknown.sms", make_image(32768, 0x0badf00d));
  };
  return {"move", build, {"move", "changes"}, "", false, true};
}

// Names that are taken by each other's images: the in-place run parks one file of the swap and
// of the rotation under a "{Vexa}" name and finishes them in its second pass.
Scenario inplace_scenario() {
  auto build = [](const Sandbox& box) {
    const std::string ace = kAce, fighter = kFighter, kidd = kKidd;
    box.write(ace + ".sms", known_image(kFighter));
    box.write(fighter + ".sms", known_image(kAce));
    box.write(ace + ".gg", known_image(kKidd));
    box.write(fighter + ".gg", known_image(kAce, 2));
    box.write(kidd + ".gg", known_image(kFighter, 2));
    box.write(std::string(kZillion) + ".sms", known_image(kZillion));  // already right
    box.write("shinobi.sms", known_image(kShinobi));
  };
  return {"inplace", build, {"inplace", "changes"}, "", false, true};
}

// Byte-identical copies (three of one image, two of another, two of an unknown one) beside
// unknown images and a file of zeros. Copies are identical, so which of them keeps the name
// does not change the end state.
Scenario duplicates_scenario() {
  auto build = [](const Sandbox& box) {
    for (const char* name : {"a.sms", "b.sms", "c.sms"}) box.write(name, known_image(kAce));
    for (const char* name : {"d.gg", "e.gg"}) box.write(name, known_image(kFighter));
    box.write("kidd.sms", known_image(kKidd));
    for (const char* name : {"u1.sms", "u2.sms"}) box.write(name, make_image(32768, 0x0badf00d));
    box.write("u3.gg", make_image(65536, 0x12345678));
    box.write("zeros.sms", make_non_image(32768));
  };
  return {"duplicates", build, {"rename"}, "", false, true};
}

ZipEntry member(const std::string& name, const Bytes& data, uint16_t method) {
  ZipEntry e;
  e.name = name;
  e.data = data;
  e.method = method;
  return e;
}

Bytes archive_of(std::vector<ZipEntry> entries) {
  ZipSpec spec;
  spec.entries = std::move(entries);
  return build_zip(spec);
}

Scenario zip_scenario() {
  auto build = [](const Sandbox& box) {
    box.write("ace.zip", archive_of({member("ace.sms", known_image(kAce), 0)}));
    box.write("fighter.zip", archive_of({member("fighter.sms", known_image(kFighter), 8)}));
    box.write("kidd with notes.zip", archive_of({member("readme.txt", Bytes(40, 'x'), 0),
                                                 member("kidd.sms", known_image(kKidd), 8)}));
    box.write("unknown.zip", archive_of({member("unknown.sms", make_image(32768, 0x0badf00d), 8)}));
    // Cut in the middle of its member: the archive error goes to "Vexa_ZIP.txt".
    Bytes broken = archive_of({member("zillion.sms", known_image(kZillion), 0)});
    broken.resize(broken.size() / 2);
    box.write("broken.zip", broken);
    box.write("shinobi.sms", known_image(kShinobi));
  };
  return {"zip", build, {"rename"}, "", false, true};
}

// --zip in each moving mode over plain images with copies and names taken, an archive moved as
// it is, and an unknown image: a kill may land while an archive is written under its temporary
// name, between its rename into place and the plain file's removal, or in a move.
Scenario zip_out_scenario(const char* mode) {
  auto build = [](const Sandbox& box) {
    box.write("ace.sms", known_image(kAce));
    box.write("ace copy.sms", known_image(kAce, 2));
    box.write("fighter.SMS", known_image(kFighter));
    box.write("kidd.gg", known_image(kKidd));
    box.write(std::string(kZillion) + ".sms", known_image(kShinobi));  // a name taken, in place
    box.write("shinobi.sms", known_image(kZillion));
    box.write("high tech.zip", archive_of({member("high tech.sms", known_image(kHighTech), 8)}));
    box.write("unknown.sms", make_image(32768, 0x0badf00d));
  };
  Scenario s{std::string("zip out ") + mode, build, {mode, "--zip", "changes"}, "", false, true};
  s.zipped = true;
  return s;
}

// A list run moves nothing; what it writes is the database and the reports. The have list is
// the only record of an image that is not in the collection, so it must survive every kill
// while no database stands beside the binary.
Scenario list_scenario() {
  auto build = [](const Sandbox& box) {
    box.write("SMSHave.txt",
              " You have 1 of 672 known Sega Master System/SG-1000/SC-3000/SF-7000/"
              "Microvision (0.999.4 BETA) ROMS\n\n" +
                  std::string(kBond) + "\n");
    box.write("ace.sms", known_image(kAce));
    box.write("fighter.sms", known_image(kFighter));
    box.write("kidd.gg", known_image(kKidd));
    box.write("Sub/zillion.sms", known_image(kZillion));
  };
  return {"list", build, {"list"}, "", false, true};
}

// The rename of the mixed collection plus copies that collide, on a file system without
// RENAME_NOREPLACE: every move is a link and an unlink.
Scenario link_fallback_scenario() {
  auto build = [](const Sandbox& box) {
    mixed_collection(box);
    box.write("ace copy.sms", known_image(kAce));
    box.write("fighter copy.sms", known_image(kFighter));
  };
  return {"rename link+unlink", build, {"rename", "changes"}, "", true, true};
}

// One game, one image: games met with their preferred image (kept, the clone to "SMSOther"),
// without it (the best image kept: the Japanese first release before a bad dump and a hack; a
// translation before a bad dump), and a game of one image. A rerun after a kill keeps what the
// whole run kept: the images the killed run had moved count as present.
Scenario one_game_scenario() {
  auto build = [](const Sandbox& box) {
    box.write("fighter-je.sms", known_image("Action Fighter (JE) (v1) [!]"));
    box.write("fighter-ue.sms", known_image("Action Fighter (UE) [!]"));
    box.write("wonder-bad.sms", known_image("Wonder Boy (UE) (v1) [b2]"));
    box.write("wonder-je.sms", known_image("Wonder Boy (JE) (v0) [!]"));
    box.write("wonder-hack.sms", known_image("Wonder Boy (UE) (v1) (2nd Hack)"));
    box.write("zillion-bad.sms", known_image("Zillion (U) (v1) [b2]"));
    box.write("zillion-fr.sms", known_image("Zillion (U) (v1) [T-French]"));
    box.write("ace.sms", known_image(kAce));
    box.write("unknown.sms", make_image(32768, 0x0badf00d));
  };
  return {"rename 1g1r", build, {"rename", "--1g1r"}, "", false, true};
}

// The folders a tree's files lie in, every level ("a", "a/b").
std::set<std::string> folders_of(const std::map<std::string, std::string>& files) {
  std::set<std::string> out;
  for (const auto& [path, bytes] : files) {
    for (size_t sep = path.find('/'); sep != std::string::npos; sep = path.find('/', sep + 1)) {
      out.insert(path.substr(0, sep));
    }
  }
  return out;
}

// The folders below a collection, every level.
std::set<std::string> folders_below(const fs::path& collection) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(collection)) {
    if (e.is_directory()) out.insert(fs::relative(e.path(), collection).generic_string());
  }
  return out;
}

// Whether the journal of `tree` ends with a run of its own that has no closing line and did
// something: its undo says it was cut short and fails.
bool ends_cut_short(const TreeState& tree) {
  const auto moves = tree.collection.find("SMSMoves.txt");
  if (moves == tree.collection.end()) return false;
  Journal j;
  if (read_journal(moves->second, JournalDetail::kRecords, j) != JournalRead::kOk ||
      j.runs.empty()) {
    return false;
  }
  const JournalRun& last = j.runs.back();
  return last.kind == RunKind::kOwn && !last.closed && (!last.records.empty() || last.has_pending);
}

// The report temporaries ("<report>.<pid>.tmp") at the top of a tree's collection.
std::vector<std::string> report_temporaries(const TreeState& tree) {
  std::vector<std::string> out;
  for (const auto& [path, bytes] : tree.collection) {
    if (path.find('/') == std::string::npos && path.rfind("SMS", 0) == 0 && path.size() > 4 &&
        path.compare(path.size() - 4, 4, ".tmp") == 0) {
      out.push_back(path);
    }
  }
  return out;
}

// The faults of a tree that should be the original collection again: every image under its
// original name, byte for byte, and no folder a run made.
void compare_with_original(const CheckInput& in, const fs::path& root, const std::string& rule,
                           std::vector<Fault>& faults) {
  const TreeState after = snapshot(root);
  const auto images = images_of(after);
  const auto original = images_of(in.original);
  if (images != original) {
    std::string detail = "the images differ from the original:";
    for (const auto& [path, bytes] : images) {
      if (original.count(path) == 0 || original.at(path) != bytes) detail += " +" + path;
    }
    for (const auto& [path, bytes] : original) {
      if (images.count(path) == 0) detail += " -" + path;
    }
    faults.push_back({rule, detail});
  }
  if (folders_below(root / "collection") != folders_of(original)) {
    faults.push_back({rule, "a folder a run made is left, or one is gone"});
  }
  for (const std::string& t : report_temporaries(after)) {
    faults.push_back({rule, "the report temporary " + t + " is left"});
  }
}

// After a kill, --undo on a copy of the tree brings back the original collection byte for
// byte, the killed run's report temporaries gone; an undo of a run cut short says so and
// fails, any other succeeds.
void check_undo_restores_the_original(const CheckInput& in, std::vector<Fault>& faults) {
  if (in.stage != Stage::kAfterKill) return;
  TrialDir copy;
  copy_tree(in.root, copy.path());
  const RunOutcome undo = run_binary(copy.path(), {"--undo"}, ShimSettings{}, std::nullopt, "undo");
  const int expected = ends_cut_short(in.now) ? 1 : 0;
  if (!undo.exited || undo.status != expected) {
    faults.push_back({"undo", "the undo ended with status " + std::to_string(undo.status) +
                                  " (not " + std::to_string(expected) + "): " + undo.err});
  }
  if (expected == 1 && undo.err.find("ends without its closing line") == std::string::npos) {
    faults.push_back({"undo", "the undo of a run cut short does not say so: " + undo.err});
  }
  compare_with_original(in, copy.path(), "undo", faults);
}

// After the kill and the rerun, --undo until there is nothing left to undo brings back the
// original collection: the rerun, then the killed run, each undone as far as it goes.
void check_undo_chain_restores_the_original(const CheckInput& in, std::vector<Fault>& faults) {
  if (in.stage != Stage::kAfterRerun) return;
  TrialDir copy;
  copy_tree(in.root, copy.path());
  for (int n = 0;; ++n) {
    if (n == 4) {
      faults.push_back({"undo chain", "still something to undo after 3 undos"});
      break;
    }
    const RunOutcome undo = run_binary(copy.path(), {"--undo"}, ShimSettings{}, std::nullopt,
                                       "undo" + std::to_string(n));
    if (!undo.exited || undo.status == 2 || undo.status < 0) {
      faults.push_back({"undo chain", "undo " + std::to_string(n + 1) + " ended with status " +
                                          std::to_string(undo.status) + ": " + undo.err});
      break;
    }
    if (undo.out.find("Nothing to undo") != std::string::npos) break;
  }
  compare_with_original(in, copy.path(), "undo chain", faults);
}

// After a kill, every image that is no longer where it lay has its move in the journal, done
// or (the one act in flight) intended: the journal is never behind the moves.
void check_journal_keeps_up(const CheckInput& in, std::vector<Fault>& faults) {
  if (in.stage != Stage::kAfterKill) return;
  const auto now = images_of(in.now);
  std::set<std::string> journalled;
  const auto moves = in.now.collection.find("SMSMoves.txt");
  if (moves != in.now.collection.end()) {
    Journal j;
    if (read_journal(moves->second, JournalDetail::kRecords, j) == JournalRead::kOk &&
        !j.runs.empty()) {
      for (const JournalRecord& r : j.runs.back().records) {
        if (r.kind == RecordKind::kMove || r.kind == RecordKind::kZip) {
          journalled.insert(std::string(r.path));
        }
      }
      if (j.runs.back().has_pending) journalled.insert(j.runs.back().pending_path);
    }
  }
  for (const auto& [path, bytes] : images_of(in.original)) {
    const auto it = now.find(path);
    if (it != now.end() && it->second == bytes) continue;  // still where it lay
    if (journalled.count(path) == 0) {
      faults.push_back({"journal", path + " was moved and the journal does not say so"});
    }
  }
}

void run_scenario(const Scenario& scenario, std::vector<Check> extra = {}) {
  const TrialPlan plan = plan_from_environment(kTrials, std::move(extra));
  const KillReport report = run_kill_trials(scenario, plan);
  std::cout << summary(report);
  // Most kills must land while the run runs, or the trials prove little.
  if (!plan.only_trial) {
    EXPECT_GE(report.killed * 4, report.trials) << "few kills landed\n" << summary(report);
  }
  EXPECT_TRUE(report.failures.empty()) << failure_text(report, plan.shown);
}

TEST(KillTest, Rename) {
  PELMORA_SKIP_POSIX_ONLY(kPosixOnly);
  run_scenario(rename_scenario(), {check_change_log_keeps_up, check_undo_restores_the_original,
                                   check_undo_chain_restores_the_original, check_journal_keeps_up});
}

TEST(KillTest, RenameDirs) {
  PELMORA_SKIP_POSIX_ONLY(kPosixOnly);
  run_scenario(rename_dirs_scenario(),
               {check_undo_restores_the_original, check_undo_chain_restores_the_original,
                check_journal_keeps_up});
}

TEST(KillTest, Move) {
  PELMORA_SKIP_POSIX_ONLY(kPosixOnly);
  run_scenario(move_scenario(), {check_change_log_keeps_up, check_undo_restores_the_original,
                                 check_undo_chain_restores_the_original, check_journal_keeps_up});
}

TEST(KillTest, InPlaceWithParking) {
  PELMORA_SKIP_POSIX_ONLY(kPosixOnly);
  run_scenario(inplace_scenario(),
               {check_change_log_keeps_up, check_undo_restores_the_original,
                check_undo_chain_restores_the_original, check_journal_keeps_up});
}

TEST(KillTest, DuplicatesAndUnknownFiles) {
  PELMORA_SKIP_POSIX_ONLY(kPosixOnly);
  run_scenario(duplicates_scenario(),
               {check_undo_restores_the_original, check_undo_chain_restores_the_original,
                check_journal_keeps_up});
}

TEST(KillTest, ZipArchives) {
  PELMORA_SKIP_POSIX_ONLY(kPosixOnly);
  run_scenario(zip_scenario(), {check_undo_restores_the_original,
                                check_undo_chain_restores_the_original, check_journal_keeps_up});
}

TEST(KillTest, RenameOneGameOneImage) {
  PELMORA_SKIP_POSIX_ONLY(kPosixOnly);
  run_scenario(one_game_scenario(),
               {check_undo_restores_the_original, check_undo_chain_restores_the_original,
                check_journal_keeps_up});
}

TEST(KillTest, ZipOut) {
  PELMORA_SKIP_POSIX_ONLY(kPosixOnly);
  for (const char* mode : {"rename", "move", "inplace"}) {
    run_scenario(zip_out_scenario(mode),
                 {check_change_log_keeps_up, check_undo_restores_the_original,
                  check_undo_chain_restores_the_original, check_journal_keeps_up});
  }
}

TEST(KillTest, List) {
  PELMORA_SKIP_POSIX_ONLY(kPosixOnly);
  run_scenario(list_scenario());
}

TEST(KillTest, RenameWithLinkAndUnlink) {
  PELMORA_SKIP_POSIX_ONLY(kPosixOnly);
  run_scenario(link_fallback_scenario(),
               {check_change_log_keeps_up, check_undo_restores_the_original,
                check_undo_chain_restores_the_original, check_journal_keeps_up});
}

}  // namespace
}  // namespace pelmora::test::kill
