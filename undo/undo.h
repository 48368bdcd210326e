// Runs that can be seen before and reversed after: the move journal "SMSMoves.txt" that every
// run that moves files keeps, the disk that journals each act of the engine, the disk of a
// preview (--dry-run) that changes nothing, the --undo run, and the records a killed run's
// journal gives back to the run after it.
#pragma once

#include <string>
#include <vector>

#include "journal/journal.h"
#include "platform/fs.h"
#include "run/context.h"

namespace pelmora {

/// The journal file of a run, in the start folder (or the last-resort folder, as every text
/// file of a run).
inline constexpr const char* kJournalFile = "SMSMoves.txt";

/// The journal of one run: opened at the run's start, one line written and flushed before and
/// after each act, a closing line at the end. A journal that cannot be opened or written is
/// said once ("Cannot write %s") and counted as a failure of the run; the run goes on, and no
/// act is ever undone for it.
class MoveJournal {
 public:
  MoveJournal() = default;
  MoveJournal(const MoveJournal&) = delete;
  MoveJournal& operator=(const MoveJournal&) = delete;
  ~MoveJournal();

  /// Opens the journal and writes the run's header with `arguments` (as given); `undoes` is
  /// the id of the run an undo run undoes, empty for others. Returns false when it could not
  /// be opened or written (said, counted).
  bool open(RunContext& ctx, const std::vector<std::string>& arguments, const std::string& undoes);
  /// Writes the intend line of an act, and the act's own line once it is done.
  void intend(RunContext& ctx, RecordKind kind, const std::string& path, const std::string& to);
  void done(RunContext& ctx, RecordKind kind, const std::string& path, const std::string& to);
  /// Writes the closing line and closes the file.
  void close(RunContext& ctx);

 private:
  void failed(RunContext& ctx);
  std::FILE* file_ = nullptr;
  std::string path_;
  JournalWriter* writer_ = nullptr;
  bool broken_ = false;
};

/// The disk of a run that moves files: every act of the disk below it, journalled. Paths are
/// written relative to the start folder (the walk's folder before a bare name); a move into the
/// gather folder is a gather record with the file's bare name there, a move out of it an
/// ungather record.
class JournalingDisk : public platform::Disk {
 public:
  JournalingDisk(RunContext& ctx, platform::Disk& below, MoveJournal& journal)
      : ctx_(ctx), below_(below), journal_(journal) {}
  int move_file(const std::string& from, const std::string& to, int* error) override;
  int prepare_directory(const std::string& path) override;
  bool same_file(const std::string& a, const std::string& b) override {
    return below_.same_file(a, b);
  }
  int remove_file(const std::string& path) override { return below_.remove_file(path); }
  bool exists(const std::string& path) override { return below_.exists(path); }
  int remove_directory(const std::string& path) override;

 private:
  RunContext& ctx_;
  platform::Disk& below_;
  MoveJournal& journal_;
};

/// The disk of a preview: changes nothing. It answers from the disk below as changed by the
/// acts planned so far (a file moved away is gone, a target taken, a directory made), and says
/// each move it would make: `Would move "<from>" to "<to>"` on the console's output.
class PreviewDisk : public platform::Disk {
 public:
  PreviewDisk(RunContext& ctx, platform::Disk& below) : ctx_(ctx), below_(below) {}
  int move_file(const std::string& from, const std::string& to, int* error) override;
  int prepare_directory(const std::string& path) override;
  bool same_file(const std::string& a, const std::string& b) override {
    return below_.same_file(a, b);
  }
  int remove_file(const std::string& path) override;
  bool exists(const std::string& path) override;
  int remove_directory(const std::string& path) override;

 private:
  RunContext& ctx_;
  platform::Disk& below_;
  std::vector<std::string> gone_;   ///< names moved away (sorted)
  std::vector<std::string> added_;  ///< names moved to, directories made (sorted)
};

/// The --undo run: reads the start folder's journal, names its malformed lines on standard
/// error, and moves the last run that is not undone back, last act first, never replacing a
/// file: `Moving back "<to>" to "<from>"` for each. A file that is gone or whose old name is
/// taken is named on standard error, counted as a failure and left; directories the run made
/// are removed when empty. The undo is journalled as a run of its own. Prints "Nothing to undo"
/// when there is nothing.
void run_undo(RunContext& ctx, const std::vector<std::string>& arguments);

/// Before a run that moves files or reports: when the journal's last run was a run that moved
/// files and was killed, the images it had moved (its journal says where they went) are marked
/// present, so that their records are not lost to the run after it.
void recover_killed_run(RunContext& ctx);

}  // namespace pelmora
