// The runs of the journal alone: --undo and --redo, which carry out a plan of the journal with
// every path resolved beneath its folder, and --history, which lists the runs.
#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "core/output_files.h"
#include "platform/fs.h"
#include "text/text.h"
#include "tzip/file_zip.h"
#include "undo/undo.h"

namespace pelmora {
namespace {

constexpr const char* kMalformed = "pelmora: %s line %llu: %s, skipped\n";
constexpr const char* kMoreMalformed = "pelmora: %s: %llu more malformed lines, skipped\n";
constexpr const char* kCutShort =
    "pelmora: the journal of run %s ends without its closing line (the run was killed or its "
    "journal could not be written): %s as far as it goes\n";
constexpr const char* kThroughLink =
    "pelmora: %s: \"%s\" leads through the symbolic link \"%s\", not followed; skipped\n";
constexpr const char* kNotBeneath = "pelmora: %s: \"%s\" leaves its folder; skipped\n";
constexpr const char* kOwnFile = "pelmora: %s: \"%s\" is the program's own file; skipped\n";

// The words an undo and a redo say a move with.
struct Words {
  const char* moving;  // "Moving back \"%s\" to \"%s\"\n"
  const char* gone;    // "Cannot move back \"%s\": it is gone\n"
  const char* taken;   // "... the name is taken\n"
  const char* failed;  // "... : <reason>\n"
  const char* preview;
  const char* nothing;
  const char* done;  // "undone" / "redone", for the cut-short line
};

constexpr Words kUndoWords = {"Moving back \"%s\" to \"%s\"\n",
                              "Cannot move back \"%s\": it is gone\n",
                              "Cannot move back \"%s\" to \"%s\": the name is taken\n",
                              "Cannot move back \"%s\" to \"%s\": %s\n",
                              kWouldMoveBack,
                              "Nothing to undo\n",
                              "undone"};
constexpr Words kRedoWords = {"Moving \"%s\" to \"%s\"\n",
                              "Cannot move \"%s\": it is gone\n",
                              "Cannot move \"%s\" to \"%s\": the name is taken\n",
                              "Cannot move \"%s\" to \"%s\": %s\n",
                              kWouldMove,
                              "Nothing to redo\n",
                              "redone"};

// The disk of an undo or redo: every path resolved beneath the start folder, or, for a path in
// the gather folder, its name beneath that folder; never through a link.
class BeneathDisk : public platform::Disk {
 public:
  BeneathDisk(const platform::Beneath& start, const platform::Beneath& gather,
              const std::string& gather_prefix)
      : start_(start), gather_(gather), gather_prefix_(gather_prefix) {}

  int move_file(const std::string& from, const std::string& to, int* error) override {
    std::string a, b;
    const platform::Beneath& fa = route(from, a);
    const platform::Beneath& fb = route(to, b);
    return platform::move_beneath(fa, a, fb, b, error);
  }
  int prepare_directory(const std::string& path) override {
    std::string p;
    return route(path, p).prepare_directory(p);
  }
  bool same_file(const std::string& a, const std::string& b) override {
    std::string pa, pb;
    const platform::Beneath& fa = route(a, pa);
    const platform::Beneath& fb = route(b, pb);
    return &fa == &fb && fa.same_file(pa, pb);
  }
  int remove_file(const std::string& path) override {
    std::string p;
    return route(path, p).remove_file(p);
  }
  bool exists(const std::string& path) override {
    std::string p;
    return route(path, p).exists(p);
  }
  int remove_directory(const std::string& path) override {
    std::string p;
    return route(path, p).remove_directory(p);
  }
  // Whether `path` can be reached without a link: kOk, or platform::kLinkInPath with `link` the
  // levels up to the link (the gather folder's own path before them), or platform::kNotBeneath.
  int check(const std::string& path, std::string& link) const {
    std::string p;
    const platform::Beneath& folder = route(path, p);
    const int code = folder.check(p, link);
    if (code == platform::kLinkInPath && &folder == &gather_) link = gather_prefix_ + link;
    return code;
  }
  // Whether `path` is the journal itself or the folder's lock file, under any name: no run
  // moves them, so no journal line may.
  bool is_own_file(const std::string& path) const {
    std::string p;
    const platform::Beneath& folder = route(path, p);
    if (&folder != &start_) return false;
    for (const char* own : {kJournalFile, kFolderLockFile}) {
      if (folder.same_file(p, own)) return true;
    }
    return false;
  }

 private:
  const platform::Beneath& route(const std::string& path, std::string& rel) const {
    if (!gather_prefix_.empty() && path.size() > gather_prefix_.size() &&
        path.compare(0, gather_prefix_.size(), gather_prefix_) == 0) {
      rel = path.substr(gather_prefix_.size());
      return gather_;
    }
    rel = path;
    return start_;
  }

  const platform::Beneath& start_;
  const platform::Beneath& gather_;
  const std::string gather_prefix_;
};

// Whether `path` may be acted on: else it is named on standard error and counted.
bool reachable(RunContext& ctx, const BeneathDisk& disk, const std::string& path) {
  std::string link;
  const int code = disk.check(path, link);
  if (code == platform::kOk && disk.is_own_file(path)) {
    std::fprintf(ctx.console.err(), kOwnFile, kJournalFile, text::printable(path).c_str());
    ++ctx.failures;
    return false;
  }
  if (code == platform::kOk) return true;
  if (code == platform::kLinkInPath) {
    std::fprintf(ctx.console.err(), kThroughLink, kJournalFile, text::printable(path).c_str(),
                 text::printable(link).c_str());
  } else {
    std::fprintf(ctx.console.err(), kNotBeneath, kJournalFile, text::printable(path).c_str());
  }
  ++ctx.failures;
  return false;
}

// Moves `from` to `to` through `disk`, as a plan's step says. A conditional step is carried
// out only when the disk shows it still to do; a file under both names (a move cut between
// its link and its unlink) loses the extra name.
void move_step(RunContext& ctx, platform::Disk& disk, const Words& words, const std::string& from,
               const std::string& to, bool conditional) {
  if (!disk.exists(from)) {
    if (conditional) return;
    std::fprintf(ctx.console.err(), words.gone, text::printable(from).c_str());
    ++ctx.failures;
    return;
  }
  if (disk.exists(to)) {
    if (disk.same_file(from, to)) {
      disk.remove_file(from);
      return;
    }
    if (conditional) return;
    std::fprintf(ctx.console.err(), words.taken, text::printable(from).c_str(),
                 text::printable(to).c_str());
    ++ctx.failures;
    return;
  }
  if (!ctx.opts.dry_run) {
    std::fprintf(ctx.console.out(), words.moving, text::printable(from).c_str(),
                 text::printable(to).c_str());
  }
  int error = 0;
  // A move the journal could not announce was refused: the journal's failure was said.
  if (disk.move_file(from, to, &error) != platform::kOk && !ctx.rename.moves_stopped) {
    std::fprintf(ctx.console.err(), words.failed, text::printable(from).c_str(),
                 text::printable(to).c_str(), platform::error_text(error).c_str());
    ++ctx.failures;
  }
}

// An unzip step (the archive `from` extracted back to the plain file `to`) or a zip step (the
// plain file `from` zipped again into the archive `to`) through `disk`, with the rules of
// move_step. A target already there that is the other form of the same bytes (a zip or unzip
// killed after its rename, before its removal) loses the name left over.
void archive_step(RunContext& ctx, platform::Disk& disk, const Words& words, bool unzip,
                  const std::string& from, const std::string& to, bool conditional) {
  if (!disk.exists(from)) {
    if (conditional) return;
    std::fprintf(ctx.console.err(), words.gone, text::printable(from).c_str());
    ++ctx.failures;
    return;
  }
  if (disk.exists(to)) {
    if (unzip ? archive_holds_file(from, to) : archive_holds_file(to, from)) {
      disk.remove_file(from);
      return;
    }
    if (conditional) return;
    std::fprintf(ctx.console.err(), words.taken, text::printable(from).c_str(),
                 text::printable(to).c_str());
    ++ctx.failures;
    return;
  }
  if (!ctx.opts.dry_run) {
    std::fprintf(ctx.console.out(),
                 unzip ? "Unzipping \"%s\" to \"%s\"\n" : "Zipping \"%s\" to \"%s\"\n",
                 text::printable(from).c_str(), text::printable(to).c_str());
  }
  std::string reason;
  const auto work = [&](int* e) {
    const FileZipResult r =
        unzip ? unzip_archive(from, to) : zip_plain_file(from, to, zip_member_name(from, to));
    if (e != nullptr) *e = r.system_error;
    if (r.code != platform::kOk) reason = r.reason();
    return r.code;
  };
  int error = 0;
  const int code =
      unzip ? disk.unzip_file(from, to, work, &error) : disk.zip_file(from, to, work, &error);
  if (code != platform::kOk) {
    if (reason.empty()) reason = platform::error_text(error);
    std::fprintf(ctx.console.err(), words.failed, text::printable(from).c_str(),
                 text::printable(to).c_str(), reason.c_str());
    ++ctx.failures;
  }
}

// Names the malformed lines of `journal` on standard error.
void name_malformed(RunContext& ctx, const Journal& journal) {
  for (const JournalError& e : journal.errors) {
    std::fprintf(ctx.console.err(), kMalformed, kJournalFile,
                 static_cast<unsigned long long>(e.line), e.what);
  }
  if (journal.error_count > journal.errors.size()) {
    std::fprintf(ctx.console.err(), kMoreMalformed, kJournalFile,
                 static_cast<unsigned long long>(journal.error_count - journal.errors.size()));
  }
}

void run_plan(RunContext& ctx, const std::vector<std::string>& arguments, bool redo) {
  const Words& words = redo ? kRedoWords : kUndoWords;
  Journal journal;
  std::string path;
  if (!read_run_journal(ctx, JournalDetail::kRecords, journal, path)) {
    report_unwritable(ctx, path, 0);
    return;
  }
  name_malformed(ctx, journal);
  // A line that could not be read may have been a move: what is undone or redone may fall short
  // of it, so the run does not end as a success. (A line a killed run cut short is its act in
  // flight, which the plan knows.)
  if (journal.error_count > journal.cut_lines) ++ctx.failures;
  // What runs killed before their end left of their reports goes, whatever is undone.
  if (!ctx.opts.dry_run) {
    remove_stale_report_temporaries(ctx);
    remove_killed_zip_temporary(journal);
  }
  const UndoPlan plan = redo ? plan_redo(journal) : plan_undo(journal);
  if (plan.status == UndoStatus::kNoMemory) {
    std::fprintf(ctx.console.err(), "pelmora: %s: out of memory\n", kJournalFile);
    ++ctx.failures;
    return;
  }
  if (plan.status != UndoStatus::kPlanned) {
    std::fputs(words.nothing, ctx.console.out());
    return;
  }
  platform::Beneath start, gather;
  if (!start.open(ctx.start_dir.empty() ? "." : ctx.start_dir)) {
    std::fprintf(ctx.console.err(), "pelmora: cannot open the folder %s\n",
                 text::printable(ctx.start_dir).c_str());
    ++ctx.failures;
    return;
  }
  const std::string gather_dir = platform::gather_directory();
  gather.open(gather_dir);  // a gather folder that is not there: its steps find files gone
  BeneathDisk beneath(start, gather, gather_dir);
  MoveJournal record;
  JournalingDisk journaling(ctx, beneath, record);
  PreviewDisk preview(ctx, beneath, words.preview);
  platform::Disk& disk = ctx.opts.dry_run ? static_cast<platform::Disk&>(preview) : journaling;
  if (!ctx.opts.dry_run) record.open(ctx, arguments, journal.runs[plan.run].id, redo);
  for (const UndoOp& op : plan.ops) {
    if (ctx.rename.moves_stopped) break;  // the journal failed: nothing more is moved
    const std::string a(op.path), b(op.to);
    switch (op.step) {
      case UndoStep::kMoveBack:
        if (reachable(ctx, beneath, a) && reachable(ctx, beneath, b)) {
          move_step(ctx, disk, words, a, b, op.conditional);
        }
        break;
      case UndoStep::kGatherBack:
        if (reachable(ctx, beneath, gather_dir + a) && reachable(ctx, beneath, b)) {
          move_step(ctx, disk, words, gather_dir + a, b, op.conditional);
        }
        break;
      case UndoStep::kGatherAgain:
        if (reachable(ctx, beneath, a) && reachable(ctx, beneath, gather_dir + b)) {
          move_step(ctx, disk, words, a, gather_dir + b, op.conditional);
        }
        break;
      case UndoStep::kUnzipBack:
      case UndoStep::kZipAgain:
        if (reachable(ctx, beneath, a) && reachable(ctx, beneath, b)) {
          archive_step(ctx, disk, words, op.step == UndoStep::kUnzipBack, a, b, op.conditional);
        }
        break;
      case UndoStep::kRemoveDir:
        // Only an empty directory goes: nothing else is ever removed.
        if (reachable(ctx, beneath, a) && disk.exists(a)) disk.remove_directory(a);
        break;
      case UndoStep::kMakeDir:
        if (reachable(ctx, beneath, a) && !disk.exists(a)) disk.prepare_directory(a);
        break;
    }
  }
  if (!ctx.opts.dry_run) record.close(ctx);
  if (plan.cut_short) {
    std::fprintf(ctx.console.err(), kCutShort, journal.runs[plan.run].id.c_str(), words.done);
    ++ctx.failures;
  }
}

// An argument as a shell would take it back: bare when it is made of plain characters, else
// in double quotes with '"', '\\', '$' and '`' escaped.
std::string shell_word(const std::string& word) {
  bool plain = !word.empty();
  for (const char c : word) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    std::string_view("-_./=+,:@%").find(c) != std::string_view::npos;
    plain = plain && ok;
  }
  if (plain) return word;
  std::string out = "\"";
  for (const char c : word) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out + "\"";
}

const char* state_text(RunState state) {
  switch (state) {
    case RunState::kInEffect:
      return "in effect";
    case RunState::kCutShort:
      return "cut short";
    case RunState::kUndone:
      return "undone";
    case RunState::kPartUndone:
      return "partly undone (its undo was cut short)";
    case RunState::kUndoneInPart:
      return "partly undone (its undo left some of it in effect)";
    case RunState::kPartRedone:
      break;
  }
  return "undone, partly redone (its redo was cut short)";
}

void run_history(RunContext& ctx) {
  Journal journal;
  std::string path;
  if (!read_run_journal(ctx, JournalDetail::kRecords, journal, path)) {
    report_unwritable(ctx, path, 0);
    return;
  }
  name_malformed(ctx, journal);
  std::vector<RunState> states;
  try {
    states = run_states(journal);
  } catch (const std::bad_alloc&) {
    std::fprintf(ctx.console.err(), "pelmora: %s: out of memory\n", kJournalFile);
    ++ctx.failures;
    return;
  }
  if (journal.runs.empty()) std::fputs("No run in the journal\n", ctx.console.out());
  for (size_t i = 0; i < journal.runs.size(); ++i) {
    const JournalRun& run = journal.runs[i];
    std::string time, command = "pelmora";
    format_journal_time(run.time, time);
    bool first = true;
    for (const std::string_view word : run.words) {
      if (!first) command += " " + shell_word(std::string(word));
      first = false;
    }
    std::string state;
    if (run.kind == RunKind::kOwn) {
      state = state_text(states[i]);
      if (!run.closed && states[i] != RunState::kCutShort) state += ", cut short";
    } else {
      state = std::string(run.kind == RunKind::kUndo ? "undo of " : "redo of ") +
              journal.runs[run.base].id;
      if (!run.closed) state += ", cut short";
    }
    const uint64_t moves = moves_of(run);
    std::fprintf(ctx.console.out(), "%s  %s  %s  %llu %s  %s\n", run.id.c_str(), time.c_str(),
                 text::printable(command).c_str(), static_cast<unsigned long long>(moves),
                 moves == 1 ? "move" : "moves", state.c_str());
  }
}

}  // namespace

void run_journal_mode(RunContext& ctx, const std::vector<std::string>& arguments) {
  if (ctx.mode == Mode::kHistory) {
    run_history(ctx);
  } else {
    run_plan(ctx, arguments, ctx.mode == Mode::kRedo);
  }
}

}  // namespace pelmora
