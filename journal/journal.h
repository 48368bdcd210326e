// The move journal "SMSMoves.txt": the record of what each run that moves files did, so that
// --undo can move it all back. Its line format, a writer over a file the caller opened, a reader
// of its bytes (outside input: edited, cut short, hostile or huge), and the undo plan drawn from
// what was read. Knows nothing of images; opens no file and reads no clock.
//
// Format notes (the manual page, "The move journal", says the same for users). One item a line,
// fields separated by one space, each line ended by "\n" ("\r\n" is read too):
//   run ID TIME "VERSION" "ARG"...            a run begins (its arguments as given)
//   undo ID TIME of TARGET "VERSION" "ARG"... an undo run begins; TARGET is an earlier run's id
//   redo ID TIME of TARGET "VERSION" "ARG"... a redo run begins: TARGET, a run of its own, again
//   mkdir "PATH"                              the run made this directory
//   move "FROM" "TO"                          the run moved this file (written after the move)
//   rmdir "PATH"                              the run removed this directory (undo runs)
//   gather "FROM" "NAME"                      the file went to the gather folder as NAME
//   ungather "NAME" "FROM"                    it came back from there (undo runs)
//   zip "FROM" "TO"                           the plain file FROM became the archive TO, which
//                                             holds its bytes as its one member (--zip)
//   unzip "FROM" "TO"                         the archive FROM became the plain file TO, its
//                                             member's bytes (the undo of a zip)
//   intend KIND "PATH" ["TO"]                 the act about to be done (written before it)
//   end ID                                    the run ended; a killed run has no such line
// An intend line stands before every act; the act's own line follows it when the act is done.
// So a killed run's last act, done or not, is never missing from its journal: the intend line
// without its act says which one was in flight. NAME is a bare file name: the gather folder is
// the program's own, never a path a journal names.
// An undo run names the run of its own it undoes. Journals written before redo lines existed
// undid undo runs: an undo of an undo run stands for a redo of that run's target, an undo of
// such a redo for an undo of it again (the reader gives each run its kind and the run of its own
// it acts on).
// ID is made of letters, digits, '.', '_' and '-'; TIME is UTC, 2026-12-25T18:10:32Z. A quoted
// field holds any bytes: '\\', '"', newline, CR and tab are written \\ \" \n \r \t, every other
// control byte, DEL and every byte that is not part of valid UTF-8 as \xHH (two hex digits);
// valid UTF-8 stays as it is, except the C1 controls and the characters that break or reorder a
// line in an editor (U+200E, U+200F, U+2028 to U+202E, U+2066 to U+2069), whose bytes are
// written as \xHH. Paths are relative to the start folder, with the system's own separators.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora {

/// What is wrong with a journal line, as JournalError::what gives it.
inline constexpr const char* kJournalEmptyLine = "empty line";
inline constexpr const char* kJournalUnknownKind = "unknown kind of line";
inline constexpr const char* kJournalCutLine = "line cut short by a killed run";
inline constexpr const char* kJournalNulByte = "NUL byte";
inline constexpr const char* kJournalControlByte = "control byte outside an escape";
inline constexpr const char* kJournalBadEscape = "bad escape in a quoted field";
inline constexpr const char* kJournalMissingQuote = "quoted field without its closing quote";
inline constexpr const char* kJournalBadFields = "fields not as the kind of line wants them";
inline constexpr const char* kJournalBadId = "malformed run id";
inline constexpr const char* kJournalBadTime = "malformed time";
inline constexpr const char* kJournalDuplicateId = "run id used before";
inline constexpr const char* kJournalUnknownTarget = "undo of a run not in the journal before it";
inline constexpr const char* kJournalRedoOfUndo = "redo of a run that is no run of its own";
inline constexpr const char* kJournalUnsafePath = "path that leaves the start folder";
inline constexpr const char* kJournalOutsideRun = "record outside a run";
inline constexpr const char* kJournalAfterEnd = "record after the run's closing line";
inline constexpr const char* kJournalOtherEnd = "closing line of another run";
/// What the callers of plan_undo and plan_redo print when the journal holds no run for them.
inline constexpr const char* kJournalNothingToUndo = "Nothing to undo";
inline constexpr const char* kJournalNothingToRedo = "Nothing to redo";

/// A list of byte strings packed into one block, each entry its length (7 bits a byte, low bits
/// first) and its bytes: an entry costs no more than the quoted field it was read from.
class PackedStrings {
 public:
  /// Walks the entries in order; each is a view into the list, valid while the list is unchanged.
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    Iterator() = default;
    Iterator(const std::string* bytes, uint64_t pos) : bytes_(bytes), pos_(pos) {}
    std::string_view operator*() const;
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const { return pos_ == other.pos_; }

   private:
    const std::string* bytes_ = nullptr;
    uint64_t pos_ = 0;
  };

  /// Appends `s`. Throws std::bad_alloc when memory runs out (the list is then unchanged).
  void push_back(std::string_view s);
  uint64_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  Iterator begin() const { return Iterator(&bytes_, 0); }
  Iterator end() const { return Iterator(&bytes_, bytes_.size()); }
  bool operator==(const PackedStrings& other) const = default;

 private:
  friend class RecordList;
  /// The bytes push_back(s) adds.
  static uint64_t cost(std::string_view s);
  /// Makes room for `more` bytes, so that appends of that many cannot throw.
  void make_room(uint64_t more);

  std::string bytes_;
  uint64_t count_ = 0;
};

/// The kinds of record a run holds.
/// kZip and kUnzip came after the others: a program older than them reads their lines as
/// lines of no known kind (and their intend lines as malformed), which it names and skips, so
/// that it never takes an archive for the plain file it replaced.
enum class RecordKind : uint8_t { kMkdir, kMove, kRmdir, kGather, kUngather, kZip, kUnzip };

/// One record of a run, its paths as views into the run's RecordList.
struct JournalRecord {
  RecordKind kind = RecordKind::kMkdir;
  std::string_view path;  ///< the directory, or the file's name before the move
  std::string_view to;    ///< a move: the file's name after it; empty for directories
  bool operator==(const JournalRecord& other) const = default;
};

/// The records of one run in file order, packed (a kind byte and one or two PackedStrings
/// entries each).
class RecordList {
 public:
  /// Walks the records in order; each holds views into the list, valid while it is unchanged.
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = JournalRecord;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = JournalRecord;

    Iterator() = default;
    Iterator(const RecordList* list, uint64_t index, PackedStrings::Iterator field)
        : list_(list), index_(index), field_(field) {}
    JournalRecord operator*() const;
    Iterator& operator++();
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    const RecordList* list_ = nullptr;
    uint64_t index_ = 0;
    PackedStrings::Iterator field_;
  };

  /// Appends `record` (`to` is kept for moves only). Throws std::bad_alloc when memory runs out
  /// (the list is then unchanged).
  void push_back(const JournalRecord& record);
  uint64_t size() const { return kinds_.size(); }
  bool empty() const { return kinds_.empty(); }
  Iterator begin() const { return Iterator(this, 0, fields_.begin()); }
  Iterator end() const { return Iterator(this, size(), fields_.end()); }
  bool operator==(const RecordList& other) const = default;

 private:
  std::string kinds_;     ///< one RecordKind byte per record
  PackedStrings fields_;  ///< the path of each record, and a move's second path after it
};

/// JournalRun::target of a run of its own, and UndoPlan::run when there is nothing to undo.
inline constexpr uint64_t kNoRun = UINT64_MAX;

/// What a run of the journal is.
enum class RunKind : uint8_t {
  kOwn,   ///< a run of its own (rename, move, inplace, the gather option)
  kUndo,  ///< an undo of the run of its own JournalRun::base
  kRedo,  ///< a redo of the run of its own JournalRun::base
};

/// One run as the journal holds it.
struct JournalRun {
  std::string id;
  int64_t time = 0;          ///< when it began: seconds since 1970-01-01T00:00:00Z
  uint64_t target = kNoRun;  ///< an undo or redo run: the index in Journal::runs of the run its
                             ///< header names (in old journals, possibly an undo run)
  RunKind kind = RunKind::kOwn;
  uint64_t base = kNoRun;  ///< an undo or redo run: the index of the run of its own it acts on
  bool closed = false;     ///< its closing line was read (a killed run has none)
  uint64_t line = 0;       ///< the line number of its header, from 1
  PackedStrings words;     ///< the program version, then the run's arguments
  RecordList records;      ///< empty when the journal was read with JournalDetail::kHeaders
  /// The act of the run's last intend line when its own line did not follow (for a killed run,
  /// the act in flight: done or not); has_pending is false otherwise.
  bool has_pending = false;
  RecordKind pending_kind = RecordKind::kMkdir;
  std::string pending_path, pending_to;
  bool undoes() const { return target != kNoRun; }
  bool operator==(const JournalRun& other) const = default;
};

/// A malformed line: its number (from 1) and what is wrong with it (a kJournal... text).
struct JournalError {
  uint64_t line = 0;
  const char* what = nullptr;
  bool operator==(const JournalError& other) const = default;
};

/// The most error records Journal::errors keeps; Journal::error_count counts them all.
inline constexpr uint64_t kJournalErrorsKept = 100;

/// Everything read from a journal.
struct Journal {
  std::vector<JournalRun> runs;      ///< in file order
  std::vector<JournalError> errors;  ///< the first kJournalErrorsKept malformed lines
  uint64_t error_count = 0;          ///< all malformed lines, those not kept included
  /// Of them, the lines a killed run cut short (its last, or one a later run ended with CAN).
  uint64_t cut_lines = 0;
  uint64_t lines = 0;          ///< lines read, the cut last line included
  bool cut_last_line = false;  ///< the bytes ended inside a line (it is an error too)
  bool operator==(const Journal& other) const = default;
};

/// How much of each run the reader keeps.
enum class JournalDetail {
  kRecords,  ///< everything: what plan_undo needs
  kHeaders,  ///< headers and closing lines only (records are checked, not kept): what a run
             ///< needs that only appends, at a cost that does not grow with the records
};

/// Results of the readers.
enum class JournalRead {
  kOk,         ///< read to its end; malformed lines are in Journal::errors
  kReadError,  ///< the stream could not be read (ferror); the journal is left empty
  kNoMemory,   ///< memory ran out; the journal is left empty
};

/// The readers' chunk size: a file is read this much at a time, never whole.
inline constexpr uint64_t kJournalChunk = 65536;

/// Reads a journal held in memory into `journal` (replacing what it held). Every malformed line
/// becomes a JournalError and is skipped, never guessed at, and the rest is read: a line of no
/// known kind, a bad escape or quote, a bad id or time, a path that is absolute or climbs out
/// with "..", a record before any run or after its run's closing line, a closing line of
/// another run, a NUL or other raw control byte, and a last line without its line end. Memory
/// follows the bytes read, never a number in them: records are kept packed (about 1.5 bytes
/// held a byte of a real journal, bench/journal.cpp), and even a file of nothing but short
/// headers costs less than 24 bytes a byte (tests/fuzz/journal_fuzz.cpp checks it). Returns kOk
/// or kNoMemory.
JournalRead read_journal(std::string_view bytes, JournalDetail detail, Journal& journal);

/// The same from `file`, opened by the caller for binary reading and left open, read to its end
/// in chunks of `chunk` bytes (1 to 16 MiB; tests pass small ones to cut lines anywhere): a line
/// costs its own bytes, the file is never held whole. Returns kOk, kReadError or kNoMemory; on
/// failure the journal is left empty, so nothing is ever planned from half a journal.
JournalRead read_journal(std::FILE* file, JournalDetail detail, Journal& journal,
                         uint64_t chunk = kJournalChunk);

/// Whether `path` may stand in a record: not empty, no NUL byte, not starting with a separator
/// and without a ".." level (on Windows, '\\' and '/' both separate, and no ':' and no level of
/// dots and blanks alone are allowed). The reader refuses other paths, the writer never writes
/// them.
bool journal_path_ok(std::string_view path);

/// Whether `name` may stand in a gather record as the file's name in the gather folder: a bare
/// name (not empty, no separator, no NUL, not "." or "..").
bool journal_name_ok(std::string_view name);

/// Formats `time` (seconds since 1970-01-01T00:00:00Z) as "2026-12-25T18:10:32Z" into `out`.
/// Returns false for a time outside the years 0000 to 9999; `out` is then unchanged.
bool format_journal_time(int64_t time, std::string& out);

/// Makes the id of a new run from its start time and process id, "20261225T181032Z-4711",
/// with "-2", "-3", ... added when `existing` already holds that id. Returns false for a time
/// that format_journal_time refuses; `id` is then unchanged.
bool make_run_id(const Journal& existing, int64_t time, uint64_t process_id, std::string& id);

/// What a new run's header says.
struct RunStart {
  int64_t time = 0;         ///< the caller's clock: seconds since 1970-01-01T00:00:00Z
  uint64_t process_id = 0;  ///< makes the id, with the time
  std::string undoes;       ///< an undo or redo run: the id of the run it acts on; else empty
  std::string version;      ///< for example "pelmora 0.999.4 BETA"
  std::vector<std::string> arguments;  ///< as given on the command line
  bool redo = false;  ///< with `undoes`: the run is a redo ("redo" header) of that run
};

/// Where a JournalWriter's lines go when not to a stream: each line is handed over whole, once,
/// and must have reached the file when write_line returns true (the run's journal writes it
/// with one system write and checks it). Returns false when it did not; the sink keeps why.
class JournalSink {
 public:
  virtual ~JournalSink() = default;
  virtual bool write_line(std::string_view line) = 0;
};

/// Appends one run to a journal: each line written whole (to a stream with one fwrite and
/// flushed at once; to a sink as one line), so that a killed run leaves every line it
/// finished. A record is written after the act it records. Every function returns false when
/// the write or the flush fails (the caller names the failure; nothing is undone for it) or
/// when its arguments cannot be written.
class JournalWriter {
 public:
  /// `file` is open for appending in binary mode ("ab"), and stays the caller's to close.
  explicit JournalWriter(std::FILE* file) : file_(file) {}
  /// `sink` takes every line, and stays the caller's.
  explicit JournalWriter(JournalSink* sink) : sink_(sink) {}

  /// Begins a run: makes its id (make_run_id over `existing`, the journal as read before, with
  /// JournalDetail::kHeaders at least) and writes its header. When `existing` ended inside a
  /// line, that line is first closed with the byte CAN (0x18) and a line end, which the reader
  /// takes as a cut line, so it stays malformed and the header starts a line of its own.
  /// Returns false, nothing written, for a time outside the years 0000 to 9999 or an `undoes`
  /// that is not the id of a run in `existing` (for a redo: of a run of its own there).
  bool begin(const Journal& existing, const RunStart& start);
  /// Records a directory made (mkdir), a file moved, a directory removed (rmdir). Returns false,
  /// nothing written, before begin or for a path journal_path_ok refuses.
  bool mkdir(std::string_view path);
  bool move(std::string_view from, std::string_view to);
  bool rmdir(std::string_view path);
  bool gather(std::string_view from, std::string_view name);
  bool ungather(std::string_view name, std::string_view from);
  bool zip(std::string_view from, std::string_view to);
  bool unzip(std::string_view from, std::string_view to);
  /// Writes the intend line of the act `kind` (fields as for its own line), before the act.
  bool intend(RecordKind kind, std::string_view path, std::string_view to = {});
  /// Writes the closing line. Returns false, nothing written, before begin.
  bool end();
  /// The id begin made; empty before.
  const std::string& id() const { return id_; }

 private:
  bool record(const char* prefix, RecordKind kind, std::string_view path, std::string_view to);
  bool write_line(std::string_view line);

  std::FILE* file_ = nullptr;
  JournalSink* sink_ = nullptr;
  std::string id_;
  /// The line being made (its room kept from one line to the next).
  std::string line_;
  /// The last intend line written and its act, until the act's own line, which is the same line
  /// without "intend ", is written from it.
  std::string intended_;
  RecordKind intended_kind_ = RecordKind::kMove;
  std::string intended_path_, intended_to_;
};

/// The steps of an undo plan.
enum class UndoStep : uint8_t {
  kMoveBack,     ///< move `path` back to `to`, never replacing a file; journal it as a move
  kRemoveDir,    ///< remove the directory `path` if it is empty; journal it as an rmdir
  kMakeDir,      ///< make the directory `path` if it is not there; journal it as a mkdir
  kGatherBack,   ///< move the gather folder's `path` (a bare name) back to `to`; an ungather
  kGatherAgain,  ///< move `path` to the gather folder as `to` (a bare name); a gather
  kUnzipBack,    ///< extract the archive `path`'s one member to `to`, removing the archive; an
                 ///< unzip
  kZipAgain,     ///< zip the plain file `path` into the archive `to`, removing it; a zip
};

/// One step, its paths as views into the journal planned from (valid while it lives unchanged).
struct UndoOp {
  UndoStep step = UndoStep::kMoveBack;
  std::string_view path;
  std::string_view to;
  /// The step undoes (or an earlier killed undo may already have done) an act that was in
  /// flight when a run was killed: carry it out only when the disk shows the act done (for a
  /// move back: `path` there and `to` free), and skip it silently otherwise.
  bool conditional = false;
  auto operator<=>(const UndoOp& other) const = default;
};

/// Results of plan_undo and plan_redo.
enum class UndoStatus {
  kPlanned,        ///< `run` is to be undone (redone) by `ops`, in order (there may be none)
  kNothingToUndo,  ///< print kJournalNothingToUndo (plan_redo: kJournalNothingToRedo)
  kNoMemory,       ///< memory ran out; no plan
};

/// What to undo or redo and how.
struct UndoPlan {
  UndoStatus status = UndoStatus::kNothingToUndo;
  uint64_t run = kNoRun;    ///< the index in Journal::runs of the run of its own acted on
  bool cut_short = false;   ///< that run has no closing line: it goes as far as its journal
  std::vector<UndoOp> ops;  ///< in the order to carry them out
};

/// Chooses the run to undo and lists its steps. Pure: it reads the journal (read with
/// JournalDetail::kRecords) and nothing else.
///
/// Only runs of their own are undone: the run chosen is the last one that did something (holds
/// a record or an act in flight) and is in effect, that is not undone by a closed undo run since
/// its last closed redo run; one whose redo was cut short (a killed redo run after its undo) is
/// in effect as far as that redo went, and is chosen too; and so is one whose last undo left
/// some of its acts in effect (a file gone, or its old name taken), until an undo that tries
/// them again takes nothing back. So each undo goes one run further back. The steps reverse what of
/// the run is in effect, last act first: a move a -> b gives kMoveBack b -> a, a mkdir kRemoveDir,
/// an rmdir kMakeDir, a gather kGatherBack and an ungather kGatherAgain, a zip a -> b kUnzipBack b
/// -> a and an unzip kZipAgain. What is in effect follows from the run's records and those of its
/// undo and redo runs in file order: an undo record takes back the latest act it reverses, a redo
/// record puts back the earliest act it repeats. An act in flight (a killed run's last intend line
/// without its act's own line) may or may not be done: its step is conditional; a closed undo run
/// settles every such act of its run as not in effect, a closed redo run as in effect. The caller
/// carries the steps out, names and skips a file that is gone or whose old name is taken, and
/// journals what it did as an undo run of runs[run].id.
UndoPlan plan_undo(const Journal& journal);

/// Chooses the run to redo and lists its steps, as plan_undo does: the run of its own that the
/// last undo run still standing undid (its undo closed, no closed redo since), provided no run
/// of its own that did something came after that undo run; else nothing to redo. The steps
/// repeat, in their first order, the acts that its undo runs took back (never one an undo could
/// not take back, nor an act in flight that was never done), and an act in flight of a killed
/// redo conditionally: a move a -> b gives kMoveBack a -> b, a mkdir kMakeDir, an rmdir
/// kRemoveDir, a gather kGatherAgain, an ungather kGatherBack and a zip a -> b kZipAgain
/// a -> b. The caller journals what it
/// did as a redo run of runs[run].id.
UndoPlan plan_redo(const Journal& journal);

/// The state of a run of its own, as --history says it.
enum class RunState : uint8_t {
  kInEffect,    ///< done, and not undone
  kCutShort,    ///< no closing line (killed, or its journal could not be written), not undone
  kUndone,      ///< undone by a closed undo run (and not redone since)
  kPartUndone,  ///< an undo of it was cut short
  kPartRedone,  ///< undone, and a redo of it was cut short
  /// undone by a closed undo run that left some of its acts in effect (a file gone, or its old
  /// name taken): the next --undo tries them again
  kUndoneInPart,
};

/// The state of each run of the journal, by index (an undo or redo run's entry says kCutShort
/// when it has no closing line, else kInEffect). Pure; one pass over the runs, and one over the
/// undo and redo runs of each run undone. Throws
/// std::bad_alloc when memory runs out.
std::vector<RunState> run_states(const Journal& journal);

/// The moves a run recorded: its move, gather, ungather, zip and unzip records.
uint64_t moves_of(const JournalRun& run);

}  // namespace pelmora
