// Kill-test harness: runs of the built binary killed with SIGKILL at seeded random moments (the
// slow shim preloaded, so that a kill lands between two file-system calls), the checks of what
// an interrupted run must never leave behind, and a rerun to completion compared with an
// uninterrupted reference run of the same collection. POSIX only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/fixtures/harness.h"

namespace pelmora::test::kill {

/// Settings of the slow shim (tests/kill/slow_shim.c) for one run.
struct ShimSettings {
  uint64_t seed = 1;              ///< seed of the pauses
  uint32_t min_us = 0;            ///< shortest pause before a file-system call, in microseconds
  uint32_t max_us = 0;            ///< longest pause; 0 runs without pauses
  bool noreplace_einval = false;  ///< renameat2(RENAME_NOREPLACE) fails with EINVAL
  /// The run kills itself once this many calls of its trace are done (the replay of a timed
  /// kill that landed after that call).
  std::optional<long> kill_after_call;
};

/// One completed file-system call of a run, from the shim's trace.
struct TracedCall {
  long number = 0;      ///< 1 for the run's first call
  double start_ms = 0;  ///< when the call (its pause first) began, from the run's start
  std::string text;     ///< the call, its paths or descriptor and result: "unlink a.sms = 0"
};

/// How one run of the binary ended.
struct RunOutcome {
  pid_t pid = 0;                  ///< the process id the run had
  bool exited = false;            ///< it exited by itself (status holds the exit status)
  int status = -1;                ///< exit status when it exited
  bool killed = false;            ///< the kill ended it (it landed while the run ran)
  int signal = 0;                 ///< the signal that ended it, when one did
  bool timed_out = false;         ///< it ran past its time limit and was killed
  double elapsed_ms = 0;          ///< from the start to its end
  std::string out;                ///< standard output
  std::string err;                ///< standard error
  std::vector<TracedCall> calls;  ///< the completed calls, in order
};

/// Runs root/program/pelmora with `args` in root/collection, standard input empty, with the
/// shim preloaded. With `kill_after_ms` the run gets SIGKILL that long after its start, if it
/// still runs then. A run that takes longer than `limit_ms` is killed and counts as neither
/// exited nor killed, with `timed_out` set.
/// `tag` names the run's output and trace files in root ("<tag>.out", "<tag>.err",
/// "<tag>.trace"); a file of those names from an earlier run is replaced. Throws only when the
/// process cannot be started.
RunOutcome run_binary(const fs::path& root, const std::vector<std::string>& args,
                      const ShimSettings& shim, std::optional<double> kill_after_ms,
                      const std::string& tag, double limit_ms = 60000);

/// The files of a trial tree, which the checks compare.
struct TreeState {
  /// Every regular file below root/collection: relative path ("/" separated) -> bytes.
  std::map<std::string, std::string> collection;
  /// Every regular file directly in root/program except the binary: name -> bytes.
  std::map<std::string, std::string> program;
  /// The file (device and inode) behind each path of `collection`: two paths with one file are
  /// one image under two names (hard links).
  std::map<std::string, std::pair<uint64_t, uint64_t>> file_of;
};

/// Reads the trial tree at `root`. A file that vanishes while it is read is left out.
TreeState snapshot(const fs::path& root);

/// The images of a tree: its collection files less the program's own files at the collection's
/// top (the reports and logs "SMS*.txt", "Vexa_ZIP.txt", and temporaries of them).
std::map<std::string, std::string> images_of(const TreeState& tree);

/// images_of() with each file once: a file under several names counts at its first path.
std::map<std::string, std::string> distinct_images_of(const TreeState& tree);

/// Copies the trial tree `from` (program/ and collection/) to the new directory `to`, the
/// binary hard-linked where the file system allows it. Throws when a file cannot be copied.
void copy_tree(const fs::path& from, const fs::path& to);

/// A fresh temporary directory for one trial, removed at the end (kept when PELMORA_KEEP_SANDBOX
/// is set in the environment).
class TrialDir {
 public:
  TrialDir();
  ~TrialDir();
  TrialDir(const TrialDir&) = delete;
  TrialDir& operator=(const TrialDir&) = delete;
  const fs::path& path() const { return dir_; }

 private:
  fs::path dir_;
};

/// One collection and command line to interrupt.
struct Scenario {
  std::string name;                           ///< names the scenario in reports and seeds
  std::function<void(const Sandbox&)> build;  ///< writes the collection and program-folder files
  std::vector<std::string> args;              ///< the command line, run and rerun alike
  std::optional<std::string> config;          ///< "VexaInfo.cfg" beside the binary, when set
  bool noreplace_fallback = false;            ///< every run without RENAME_NOREPLACE
  /// After the rerun the images equal the reference run's, path and bytes. Clear it only for a
  /// collection whose end state depends on the order the walk meets its files in, and say why.
  bool same_as_reference = true;
  /// The run writes plain images as archives of their own (--zip): the contents rule and the
  /// duplicates rule take an archive of one member as that member's bytes.
  bool zipped = false;
};

/// The moment a check looks at the tree.
enum class Stage { kAfterKill, kAfterRerun };

/// One broken rule: which, and what was found.
struct Fault {
  std::string rule;    ///< "1 contents", "2 temporaries", ... or an extra check's name
  std::string detail;  ///< what is wrong, naming the files
};

/// What a check sees.
struct CheckInput {
  const Scenario& scenario;
  Stage stage;
  const fs::path& root;        ///< the trial tree; a check that runs the binary uses a copy
  const TreeState& original;   ///< the tree before the trial's first run
  const TreeState& reference;  ///< the tree after the uninterrupted reference run
  const TreeState& now;        ///< the tree at this stage
  const RunOutcome& run;       ///< the run that just ended: the killed one, or the rerun
};

/// A check: appends a fault for each broken rule, nothing when all hold. It runs at both stages
/// and may run the binary itself, on a copy of the trial tree (the rerun follows on the tree as
/// the kill left it). For example, an undo that must restore the original tree:
///
///   [](const CheckInput& in, std::vector<Fault>& faults) {
///     if (in.stage != Stage::kAfterKill) return;
///     TrialDir copy;
///     copy_tree(in.root, copy.path());
///     run_binary(copy.path(), {"--undo"}, ShimSettings{}, std::nullopt, "undo");
///     if (images_of(snapshot(copy.path())) != images_of(in.original))
///       faults.push_back({"undo", "the tree differs from the original"});
///   }
///
/// and a journal that keeps up with the moves compares its lines with in.run.calls.
using Check = std::function<void(const CheckInput&, std::vector<Fault>&)>;

/// The rules every interrupted run keeps, after the kill and after the rerun:
///   1 contents       the multiset of image contents is the original one (a file under two
///                    names counts once); after a kill at most one image has two names (the
///                    link of a link+unlink move in flight) or, in a zipped scenario, lies
///                    once as a file and once as its archive (a zip in flight between its
///                    rename and its removal), after the rerun none
///   2 temporaries    after a kill only "<name>.<killed pid>.tmp" temporaries are new (in the
///                    program folder and anywhere in the collection: reports at its top, the
///                    archives of --zip beside their targets); after the rerun none, and no
///                    "{Vexa}" parking name anywhere
///   3 database       "Pelmora.db" is the original file or the reference run's, byte for byte
///                    (after the rerun: the reference run's)
///   4 have list      while the database is missing or unusable, "SMSHave.txt" is never empty
///                    nor cut short: it is the original file or the reference run's
///   5 duplicates     every file in "SMSDupes" has a copy elsewhere in the tree (another file,
///                    not another name of itself), or the reference run put the same bytes
///                    there too
///   6 reference      after the rerun the images equal the reference run's (path and bytes),
///                    where the scenario says so
/// and the run itself: "0 completes" when the killed run crashed by itself, the rerun did not
/// exit normally, or either printed a sanitizer report.
void check_invariants(const CheckInput& in, std::vector<Fault>& faults);

/// An extra check for runs with a change log: every original image that no longer lies where
/// it lay, with its bytes, has its line in "SMSLog.txt" (the log is never behind the moves).
void check_change_log_keeps_up(const CheckInput& in, std::vector<Fault>& faults);

/// How many trials to run, with what seed and pauses, and which checks beside the invariants.
struct TrialPlan {
  uint64_t seed = 0;              ///< the master seed; each scenario's and trial's derive from it
  int trials = 0;                 ///< trials per scenario
  std::optional<int> only_trial;  ///< run just this trial (numbered from 0)
  std::optional<long> at_call;    ///< with only_trial: kill after this call, not at a time
  size_t shown = 6;               ///< failing trials failure_text() details
  uint32_t min_us = 0;            ///< the shim's pause bounds for the killed runs
  uint32_t max_us = 0;
  std::vector<Check> extra_checks;  ///< run after check_invariants at both stages
};

/// The plan of a normal run with `trials` trials, overridden from the environment:
///   PELMORA_KILL_SEED=N    master seed (default fixed, so every run kills at the same moments)
///   PELMORA_KILL_TRIALS=N  trials per scenario
///   PELMORA_KILL_TRIAL=N   only trial N (as a failure report names it)
///   PELMORA_KILL_AT_CALL=N that trial killed right after call N of its trace instead of at its
///                          moment: the state the report shows, made again exactly
///   PELMORA_KILL_SHOW=N    how many failing trials a failure report details (default 6)
///   PELMORA_KILL_MIN_US / PELMORA_KILL_MAX_US  the shim's pause bounds
/// A value that is not a number is ignored.
TrialPlan plan_from_environment(int trials, std::vector<Check> extra_checks = {});

/// One trial that broke a rule.
struct TrialFailure {
  int trial = 0;              ///< -1 for the reference run itself
  double kill_ms = 0;         ///< when the kill was sent
  bool killed = false;        ///< whether it landed while the run ran
  std::string last_call;      ///< the killed run's last completed file-system call
  long last_call_number = 0;  ///< its number in the trace (0: none)
  Stage stage = Stage::kAfterKill;
  std::vector<Fault> faults;
};

/// What the trials of one scenario found.
struct KillReport {
  std::string scenario;
  uint64_t seed = 0;         ///< the master seed the plan had
  bool replay = false;       ///< the plan killed after a given call (PELMORA_KILL_AT_CALL)
  int trials = 0;            ///< trials run
  int killed = 0;            ///< kills that landed while the run ran
  double reference_ms = 0;   ///< the reference run's duration under the shim
  double first_call_ms = 0;  ///< when its first file-system call began: kills land from then on
  std::map<std::string, int> landed_after;    ///< call name the kill followed -> number of kills
  std::map<std::string, int> trials_by_rule;  ///< "<rule> after the kill|rerun" -> trials
  std::vector<TrialFailure> failures;         ///< every trial (and stage) with a fault
};

/// Builds the scenario's collection once and runs the reference run on copies of it (three
/// times: they must agree, and the median one's span is the kills' window; "harness" faults say
/// when they disagree or the shim traced nothing). Then the plan's trials, each on a fresh copy:
/// the run under the shim killed after a seeded random delay within the reference run's
/// duration (from its first file-system call on: before it, a kill finds the tree untouched),
/// the checks, the rerun to completion (no pauses), the checks again. Faults are collected, not
/// thrown; only a tree that cannot be copied or a run that cannot be started throws.
KillReport run_kill_trials(const Scenario& scenario, const TrialPlan& plan);

/// One paragraph: trials, kills landed and where, faults by rule.
std::string summary(const KillReport& report);

/// The summary and the faults of the first `max_shown` failing trials, each with the command
/// that reruns it.
std::string failure_text(const KillReport& report, size_t max_shown);

}  // namespace pelmora::test::kill
