// The checks of the kill harness on trees made by hand: each rule catches its fault and lets
// the legitimate states of an interrupted run pass, so a harness that has gone blind cannot
// pass for a program that has been fixed.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/kill/kill_harness.h"

namespace pelmora::test::kill {
namespace {

// Feeds the checks of a kill run with trees built in memory, so no program runs and no disk is
// read. Each row of the table starts from a fresh reference tree, changes it, and names the rules
// that must fail. failing_rules numbers the files, makes a run outcome that fits the stage, runs
// the checks and gathers the names of the failed rules. A row passes when that set equals its own
// exactly, so a check that is too strict fails here as surely as one that sees nothing.
constexpr pid_t kKilledPid = 4242;

// Before: two images and a database. The reference run renamed both, wrote a have list and a
// database with one more record.
TreeState original_tree() {
  TreeState t;
  t.collection = {{"a.sms", "image A"}, {"b.sms", "image B"}};
  // The length 8 is given because the header holds zero bytes, at which a plain C string would
  // end. These 8 bytes are what usable_database looks at.
  t.program = {{"Pelmora.db", std::string("VEXA\0\0\0\x02", 8) + "rec1"}};
  return t;
}

TreeState reference_tree() {
  TreeState t;
  t.collection = {{"SMSRen/A.sms", "image A"},
                  {"SMSRen/B.sms", "image B"},
                  {"SMSHave.txt", "You have 2\nA\nB\n"}};
  t.program = {{"Pelmora.db", std::string("VEXA\0\0\0\x02", 8) + "rec1rec2"}};
  return t;
}

// Gives every path a file of its own, except the paths `links` names, which share the file
// of the first path of their group.
void number_files(TreeState& t, const std::vector<std::vector<std::string>>& links = {}) {
  // Numbering starts again at 1 for each tree, so file numbers mean something only within one
  // tree.
  uint64_t next = 1;
  for (const auto& [path, bytes] : t.collection) t.file_of[path] = {1, next++};
  for (const auto& group : links) {
    for (const std::string& path : group) t.file_of[path] = t.file_of.at(group.front());
  }
}

struct CheckCase {
  const char* what;
  Stage stage;
  std::function<void(TreeState&)> change;  // from the reference tree
  std::set<std::string> rules;             // the rules that must fail, no others
  // Paths that are one file, as hard links are. Two paths with equal bytes that are not listed
  // here count as two copies.
  std::vector<std::vector<std::string>> links = {};
  bool with_change_log_check = false;
};

std::set<std::string> failing_rules(const CheckCase& c) {
  // same_as_reference has to be set, or check_reference would return early and the "6 reference"
  // rows could not fail.
  const Scenario scenario{"hand-made", {}, {"rename"}, std::nullopt, false, true};
  TreeState original = original_tree(), reference = reference_tree(), now = reference_tree();
  // The change comes before the numbering, so that paths it adds get a file number; check_contents
  // throws on an image without one.
  c.change(now);
  number_files(original);
  number_files(reference);
  number_files(now, c.links);
  RunOutcome run;
  run.pid = kKilledPid;
  // The run was either killed or exited with 0, which keeps the rule "0 completes" quiet, so the
  // rows see only what the tree breaks.
  run.killed = c.stage == Stage::kAfterKill;
  run.exited = !run.killed;
  run.status = 0;
  std::vector<Fault> faults;
  const fs::path root = "/nonexistent";
  const CheckInput in{scenario, c.stage, root, original, reference, now, run};
  check_invariants(in, faults);
  if (c.with_change_log_check) check_change_log_keeps_up(in, faults);
  std::set<std::string> rules;
  for (const Fault& f : faults) rules.insert(f.rule);
  return rules;
}

// The tree as a kill after the first move left it.
void half_moved(TreeState& t) {
  t.collection = {{"SMSRen/A.sms", "image A"}, {"b.sms", "image B"}};
  t.program = original_tree().program;
}

TEST(KillChecks, EachRuleCatchesItsFaultAndPassesWhatAKillMayLeave) {
  const auto none = [](TreeState&) {};
  // A row's set depends on what each rule looks at: the database cut to 10 bytes keeps its 8-byte
  // header, so it still counts as usable and only "3 database" fails, not the have list rule.
  const std::vector<CheckCase> cases = {
      {"the reference state itself", Stage::kAfterRerun, none, {}},
      {"half moved, old database", Stage::kAfterKill, half_moved, {}},
      {"an image lost",
       Stage::kAfterKill,
       [](TreeState& t) { t.collection.erase("SMSRen/B.sms"); },
       {"1 contents"}},
      {"an extra copy",
       Stage::kAfterRerun,
       [](TreeState& t) { t.collection["SMSDupes/A.sms"] = "image A"; },
       {"1 contents", "6 reference"}},
      {"one image under two names after a kill (link in flight)",
       Stage::kAfterKill,
       [](TreeState& t) { t.collection["a.sms"] = "image A"; },
       {},
       {{"SMSRen/A.sms", "a.sms"}}},
      {"two images under two names after a kill",
       Stage::kAfterKill,
       [](TreeState& t) {
         // Two files now have two names each, while a kill may leave one such file. The contents
         // are counted once per file, so no bytes show up as extra.
         t.collection["a.sms"] = "image A";
         t.collection["b.sms"] = "image B";
       },
       {"1 contents"},
       {{"SMSRen/A.sms", "a.sms"}, {"SMSRen/B.sms", "b.sms"}}},
      {"one image under two names after the rerun",
       Stage::kAfterRerun,
       [](TreeState& t) { t.collection["SMSDupes/A.sms"] = "image A"; },
       {"1 contents", "5 duplicates", "6 reference"},
       {{"SMSRen/A.sms", "SMSDupes/A.sms"}}},
      {"the killed process's temporaries",
       Stage::kAfterKill,
       [](TreeState& t) {
         // 4242 is the pid of the made-up run, so both temporaries belong to it. The parked image
         // still holds its bytes, so nothing is lost.
         t.program["Pelmora.db.4242.tmp"] = "VEXA";
         t.collection["SMSHave.txt.4242.tmp"] = "";
         t.collection["{Vexa}B.sms"] = "image B";
         t.collection.erase("SMSRen/B.sms");
       },
       {}},
      {"a temporary without a process id",
       Stage::kAfterKill,
       [](TreeState& t) { t.program["Pelmora.db.tmp"] = ""; },
       {"2 temporaries"}},
      {"a temporary of another process",
       Stage::kAfterKill,
       [](TreeState& t) { t.collection["SMSMiss.txt.17.tmp"] = ""; },
       {"2 temporaries"}},
      {"a temporary after the rerun",
       Stage::kAfterRerun,
       [](TreeState& t) { t.program["Pelmora.db.4242.tmp"] = ""; },
       {"2 temporaries"}},
      {"a parking name after the rerun",
       Stage::kAfterRerun,
       [](TreeState& t) {
         t.collection["{Vexa}B.sms"] = "image B";
         t.collection.erase("SMSRen/B.sms");
       },
       {"2 temporaries", "6 reference"}},
      {"database missing though it existed",
       Stage::kAfterKill,
       [](TreeState& t) { t.program.erase("Pelmora.db"); },
       {"3 database"}},
      {"database cut short",
       Stage::kAfterKill,
       [](TreeState& t) { t.program["Pelmora.db"].resize(10); },
       {"3 database"}},
      {"old database after the rerun",
       Stage::kAfterRerun,
       [](TreeState& t) { t.program = original_tree().program; },
       {"3 database"}},
      {"empty have list beside no database",
       Stage::kAfterKill,
       [](TreeState& t) {
         // The missing database breaks its own rule and is also what makes check_have_list look at
         // the list at all.
         t.program.clear();
         t.collection["SMSHave.txt"] = "";
       },
       {"3 database", "4 have list"}},
      {"have list cut short beside a damaged database",
       Stage::kAfterKill,
       [](TreeState& t) {
         t.program["Pelmora.db"] = "VEXB";
         t.collection["SMSHave.txt"] = "You have 2\n";
       },
       {"3 database", "4 have list"}},
      {"empty have list beside a usable database",
       Stage::kAfterKill,
       [](TreeState& t) { t.collection["SMSHave.txt"] = ""; },
       {}},
      {"a non-duplicate in SMSDupes",
       Stage::kAfterKill,
       [](TreeState& t) {
         // The reference run puts nothing into SMSDupes, and no second file holds these bytes, so
         // the only copy lies among the duplicates.
         t.collection.erase("SMSRen/B.sms");
         t.collection["SMSDupes/B.sms"] = "image B";
       },
       {"5 duplicates"}},
      {"a different end state",
       Stage::kAfterRerun,
       [](TreeState& t) {
         t.collection.erase("SMSRen/B.sms");
         t.collection["b.sms"] = "image B";
       },
       {"6 reference"}},
      {"a move the change log does not have",
       Stage::kAfterKill,
       [](TreeState& t) {
         // a.sms has left its place, but the log gives only "b" as an old name. b.sms has not
         // moved and needs no line.
         half_moved(t);
         t.collection["SMSLog.txt"] = "N: \"B\"  O: \"b\"\n";
       },
       {"change log"},
       {},
       true},
      {"every move in the change log",
       Stage::kAfterKill,
       [](TreeState& t) {
         half_moved(t);
         t.collection["SMSLog.txt"] = "N: \"A\"  O: \"a\"\n";
       },
       {},
       {},
       true},
  };
  for (const CheckCase& c : cases) {
    EXPECT_EQ(failing_rules(c), c.rules) << c.what;
  }
}

}  // namespace
}  // namespace pelmora::test::kill
