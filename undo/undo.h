// Runs that can be seen before and reversed after: the move journal "SMSMoves.txt" that every
// run that moves files keeps, the disk that journals each act of the engine, the disk of a
// preview (--dry-run) that changes nothing, the --undo run, and the records a killed run's
// journal gives back to the run after it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "journal/journal.h"
#include "platform/fs.h"

namespace pelmora {

/// The journal of one run: opened at the run's start, one line written before and after each
/// act, a closing line at the end. Each line reaches the file with one checked system write
/// (platform::AppendFile) before the act it announces is done. The first line that cannot be
/// written (or a journal that cannot be opened) stops every further act of the run:
/// "Cannot write SMSMoves.txt: <reason>; no further file is moved" is said once, counted as a
/// failure, and ctx.rename.moves_stopped is set; nothing more is written to the journal, not
/// even the closing line, so the run reads as one cut short there. No act is undone for it.
class MoveJournal {
 public:
  MoveJournal() = default;
  MoveJournal(const MoveJournal&) = delete;
  MoveJournal& operator=(const MoveJournal&) = delete;

  /// Opens the journal and writes the run's header with `arguments` (as given); `undoes` is
  /// the id of the run an undo run undoes (with `redo`: a redo run redoes), empty for others.
  /// Returns false when it could not be opened or written (said, counted, moves stopped).
  bool open(RunContext& ctx, const std::vector<std::string>& arguments, const std::string& undoes,
            bool redo = false);
  /// Writes the intend line of an act. Returns false when it did not reach the file (or the
  /// journal failed before): the act must not be done.
  bool intend(RunContext& ctx, RecordKind kind, const std::string& path, const std::string& to);
  /// Writes the act's own line once it is done.
  void done(RunContext& ctx, RecordKind kind, const std::string& path, const std::string& to);
  /// Writes the closing line (unless the journal failed) and closes the file.
  void close(RunContext& ctx);

 private:
  /// The writer's lines, each one checked write of the file.
  class Sink : public JournalSink {
   public:
    explicit Sink(platform::AppendFile& file) : file_(file) {}
    bool write_line(std::string_view line) override;
    int error = 0;  ///< why the last line did not reach the file

   private:
    platform::AppendFile& file_;
  };
  void failed(RunContext& ctx, int error);
  platform::AppendFile file_;
  Sink sink_{file_};
  std::string path_;
  std::unique_ptr<JournalWriter> writer_;
  bool broken_ = false;
};

/// The disk of a run that moves files: every act of the disk below it, journalled, and done
/// only once its intend line has reached the journal (else refused with kOtherError). Paths are
/// written relative to the start folder (the walk's folder before a bare name); a move into the
/// gather folder is a gather record with the file's bare name there, a move out of it an
/// ungather record.
class JournalingDisk : public platform::Disk {
 public:
  JournalingDisk(RunContext& ctx, platform::Disk& below, MoveJournal& journal)
      : ctx_(ctx), below_(below), journal_(journal), gather_folder_(platform::gather_directory()) {}
  int move_file(const std::string& from, const std::string& to, int* error) override;
  int prepare_directory(const std::string& path) override;
  bool same_file(const std::string& a, const std::string& b) override {
    return below_.same_file(a, b);
  }
  int remove_file(const std::string& path) override { return below_.remove_file(path); }
  bool exists(const std::string& path) override { return below_.exists(path); }
  int remove_directory(const std::string& path) override;
  /// A zip record (unzip record) with its intend line, as a move has.
  int zip_file(const std::string& from, const std::string& to, const ArchiveWork& work,
               int* error) override {
    return archive_act(RecordKind::kZip, from, to, work, error);
  }
  int unzip_file(const std::string& from, const std::string& to, const ArchiveWork& work,
                 int* error) override {
    return archive_act(RecordKind::kUnzip, from, to, work, error);
  }
  bool has_one_name(const std::string& path) override { return below_.has_one_name(path); }

 private:
  /// An act not done because the journal could not announce it (ctx.rename.moves_stopped).
  static int refused(int* error);
  int archive_act(RecordKind kind, const std::string& from, const std::string& to,
                  const ArchiveWork& work, int* error);
  RunContext& ctx_;
  platform::Disk& below_;
  MoveJournal& journal_;
  /// The gather folder, looked up once (each look-up asks the system for the home folder).
  const std::string gather_folder_;
};

/// The line a preview prints for each move it would make, and an undo's preview.
inline constexpr const char* kWouldMove = "Would move \"%s\" to \"%s\"\n";
inline constexpr const char* kWouldMoveBack = "Would move back \"%s\" to \"%s\"\n";
/// The lines of a preview's zip (--zip) and of an undo's preview of one.
inline constexpr const char* kWouldZip = "Would zip \"%s\" to \"%s\"\n";
inline constexpr const char* kWouldUnzip = "Would unzip \"%s\" to \"%s\"\n";

/// The disk of a preview: changes nothing. It answers from the disk below as changed by the
/// acts planned so far (a file moved away is gone, a target taken, a directory made), and says
/// each move it would make on the console's output: `line` with the two names
/// (`Would move "<from>" to "<to>"`).
class PreviewDisk : public platform::Disk {
 public:
  PreviewDisk(RunContext& ctx, platform::Disk& below, const char* line = kWouldMove)
      : ctx_(ctx), below_(below), line_(line) {}
  int move_file(const std::string& from, const std::string& to, int* error) override;
  int prepare_directory(const std::string& path) override;
  bool same_file(const std::string& a, const std::string& b) override {
    return below_.same_file(a, b);
  }
  int remove_file(const std::string& path) override;
  bool exists(const std::string& path) override;
  int remove_directory(const std::string& path) override;
  /// Says `Would zip "<from>" to "<to>"` (`Would unzip ...`) and plans it as a move.
  int zip_file(const std::string& from, const std::string& to, const ArchiveWork&,
               int* error) override {
    return archive_act(kWouldZip, from, to, error);
  }
  int unzip_file(const std::string& from, const std::string& to, const ArchiveWork&,
                 int* error) override {
    return archive_act(kWouldUnzip, from, to, error);
  }
  /// The disk's answer: the preview never adds or removes a name of a file.
  bool has_one_name(const std::string& path) override { return below_.has_one_name(path); }

 private:
  int archive_act(const char* line, const std::string& from, const std::string& to, int* error);
  RunContext& ctx_;
  platform::Disk& below_;
  const char* line_;
  std::vector<std::string> gone_;   ///< names moved away (sorted)
  std::vector<std::string> added_;  ///< names moved to, directories made (sorted)
};

/// The runs of the journal alone (ctx.mode kUndo, kRedo or kHistory): each reads the start
/// folder's journal and names its malformed lines on standard error.
///
/// --undo moves the last run still in effect (plan_undo) back, last act first, never replacing
/// a file: `Moving back "<to>" to "<from>"` for each; --redo moves the last undone run
/// (plan_redo) again, first act first: `Moving "<from>" to "<to>"`. A file that is gone or whose
/// name is taken is named on standard error, counted as a failure and left; directories the run
/// made are removed when empty (made again by a redo). Every path is resolved beneath the start
/// folder (a gather record's name beneath the gather folder) without following a link: a step
/// whose path passes a link or leaves the folder is named on standard error, skipped and counted
/// as a failure. A run cut short (no closing line) goes as far as its journal and is said, a
/// failure too. The undo (redo) is journalled as a run of its own; with --dry-run nothing is
/// changed or written and each move is said as `Would move back ...` (`Would move ...`). Both
/// remove the report temporaries killed runs left (remove_stale_report_temporaries). "Nothing to
/// undo" ("Nothing to redo") when there is nothing.
///
/// --history lists the runs, oldest first, one line each: id, time, command line, moves, state.
void run_journal_mode(RunContext& ctx, const std::vector<std::string>& arguments);

/// Reads the start folder's journal (else the last-resort folder's) with `detail` into
/// `journal`, `path` set to the file read; no file is an empty journal. Returns false when it
/// exists but cannot be read whole.
bool read_run_journal(const RunContext& ctx, JournalDetail detail, Journal& journal,
                      std::string& path);

/// When the journal's last run was killed with a zip or an unzip in flight, removes the temporary
/// ("<target>.<its pid>.tmp", tzip/file_zip.h) that act may have left, if it is a file.
void remove_killed_zip_temporary(const Journal& journal);

/// Before a run that moves files or reports: when the journal's last run was a run that moved
/// files and was killed, the images it had moved (its journal says where they went) are marked
/// present, so that their records are not lost to the run after it.
void recover_killed_run(RunContext& ctx);

}  // namespace pelmora
