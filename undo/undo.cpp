// The move journal in use: opened by each run that moves files, written through the disk that
// journals the engine's acts, read back by --undo and by the run after a killed one; and the
// preview's disk, which changes nothing.
#include "undo/undo.h"
#include "text/text.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <set>

#include "core/output_files.h"
#include "ident/table.h"
#include "tzip/file_zip.h"
#include "walk/walk.h"

namespace pelmora {
namespace {

constexpr const char* kJournalStops = "Cannot write %s: %s; no further file is moved\n";

// "./name" as the engine writes names in the current folder, without the "./".
std::string plain(const std::string& path) {
  const std::string here = std::string(".") + platform::kSeparator;
  return path.rfind(here, 0) == 0 ? path.substr(here.size()) : path;
}

// Whether `path` lies in the gather folder `folder`; `name` receives its bare name there.
bool in_gather_folder(const std::string& folder, const std::string& path, std::string& name) {
  if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  name = path.substr(folder.size());
  return name.find(platform::kSeparator) == std::string::npos &&
         name.find('/') == std::string::npos;
}

// A path of the engine as the journal writes it: relative to the start folder.
std::string relative(const RunContext& ctx, const std::string& path) {
  return ctx.relative_dir + plain(path);
}

// Opens the journal file of the start folder for binary reading. Returns the stream and its
// path, or nullptr. A journal in the last-resort folder (MoveJournal::open) is never read: its
// paths are some start folder's, and it would be read in every folder that has none of its
// own.
std::FILE* open_journal_for_reading(const RunContext& ctx, std::string& path) {
  path = text_file_path(ctx, kJournalFile);
  return platform::open_file_for_reading(path, "rb");
}

// Reads the journal (or nothing, when there is none) with `detail`. Returns false when it
// exists but cannot be read whole.
bool read_existing(const RunContext& ctx, JournalDetail detail, Journal& journal,
                   std::string& path) {
  journal = Journal{};
  std::FILE* f = open_journal_for_reading(ctx, path);
  if (f == nullptr) return true;
  const JournalRead result = read_journal(f, detail, journal);
  std::fclose(f);
  return result == JournalRead::kOk;
}

}  // namespace

void remove_killed_zip_temporary(const Journal& journal) {
  if (journal.runs.empty()) return;
  const JournalRun& run = journal.runs.back();
  if (run.closed || !run.has_pending ||
      (run.pending_kind != RecordKind::kZip && run.pending_kind != RecordKind::kUnzip)) {
    return;
  }
  const std::string& path = run.pending_to;
  const size_t dash = run.id.rfind('-');
  if (dash == std::string::npos) return;
  const std::string pid = run.id.substr(dash + 1);
  if (pid.empty() || pid.size() > 10 || pid.find_first_not_of("0123456789") != std::string::npos) {
    return;
  }
  const std::string temporary = zip_temporary_name(path, std::stoull(pid));
  platform::DirEntry entry;
  if (platform::describe_path(temporary, entry) && !entry.is_directory && !entry.is_link) {
    platform::remove_file(temporary);
  }
}

// ---- MoveJournal ----

bool MoveJournal::Sink::write_line(std::string_view line) {
#ifdef PELMORA_BENCH_NULL_JOURNAL
  // The benchmark build whose journal writes nothing: what the journal's share is measured
  // against (bench/journal-share.sh).
  (void)file_;
  (void)line;
  return true;
#else
  error = 0;
  return file_.append(line.data(), line.size(), error);
#endif
}

void MoveJournal::failed(RunContext& ctx, int error) {
  if (broken_) return;
  broken_ = true;
  const std::string reason =
      error != 0 ? platform::error_text(error) : std::string("its line could not be made");
  std::fprintf(ctx.console.err(), kJournalStops, kJournalFile, reason.c_str());
  ++ctx.failures;
  ctx.rename.moves_stopped = true;
}

bool MoveJournal::open(RunContext& ctx, const std::vector<std::string>& arguments,
                       const std::string& undoes, bool redo) {
  Journal existing;
  std::string found;
  const bool read = read_existing(ctx, JournalDetail::kHeaders, existing, found);
  path_ = text_file_path(ctx, kJournalFile);
  int error = 0;
  // A start folder that takes no new file (a read-only one, where no move succeeds either)
  // has the journal in the last-resort folder, as its reports are. A journal that is there
  // but cannot be appended to (a folder, a link, a read-only file of that name) stops the
  // moves: beside it the run would move files whose journal --undo never reads.
  if (!file_.open(path_, error) && error != platform::kNotRegularFile &&
      !platform::path_exists(path_)) {
    const std::string fallback = platform::fallback_directory();
    int fallback_error = 0;
    if (!fallback.empty() && file_.open(fallback + kJournalFile, fallback_error)) {
      path_ = fallback + kJournalFile;
      std::fprintf(ctx.console.err(), "Using default log: %s\n", text::printable(path_).c_str());
    }
  }
  if (!file_.is_open()) {
    failed(ctx, error);
    return false;
  }
  // A journal read from another place than the one written is no history of this one.
  if (!read || found != path_) existing = Journal{};
  writer_ = std::make_unique<JournalWriter>(&sink_);
  RunStart start;
  start.time = static_cast<int64_t>(std::time(nullptr));
  start.process_id = static_cast<uint64_t>(platform::current_process_id());
  start.undoes = undoes;
  start.redo = redo;
  start.version = std::string("pelmora ") + kVersion;
  start.arguments = arguments;
  sink_.error = 0;
  if (!writer_->begin(existing, start)) {
    failed(ctx, sink_.error);
    return false;
  }
  return true;
}

bool MoveJournal::intend(RunContext& ctx, RecordKind kind, const std::string& path,
                         const std::string& to) {
  if (writer_ == nullptr || broken_) return false;
  sink_.error = 0;
  if (writer_->intend(kind, path, to)) return true;
  failed(ctx, sink_.error);
  return false;
}

void MoveJournal::done(RunContext& ctx, RecordKind kind, const std::string& path,
                       const std::string& to) {
  if (writer_ == nullptr || broken_) return;
  sink_.error = 0;
  bool ok = false;
  switch (kind) {
    case RecordKind::kMkdir:
      ok = writer_->mkdir(path);
      break;
    case RecordKind::kMove:
      ok = writer_->move(path, to);
      break;
    case RecordKind::kRmdir:
      ok = writer_->rmdir(path);
      break;
    case RecordKind::kGather:
      ok = writer_->gather(path, to);
      break;
    case RecordKind::kUngather:
      ok = writer_->ungather(path, to);
      break;
    case RecordKind::kZip:
      ok = writer_->zip(path, to);
      break;
    case RecordKind::kUnzip:
      ok = writer_->unzip(path, to);
      break;
  }
  if (!ok) failed(ctx, sink_.error);
}

void MoveJournal::close(RunContext& ctx) {
  sink_.error = 0;
  if (writer_ != nullptr && !broken_ && !writer_->end()) failed(ctx, sink_.error);
  writer_.reset();
  int error = 0;
  if (!file_.close(error)) failed(ctx, error);
}

// ---- JournalingDisk ----

int JournalingDisk::refused(int* error) {
  if (error != nullptr) *error = 0;
  return platform::kOtherError;
}

int JournalingDisk::move_file(const std::string& from, const std::string& to, int* error) {
  std::string name;
  RecordKind kind = RecordKind::kMove;
  std::string first = relative(ctx_, from), second = relative(ctx_, to);
  if (in_gather_folder(gather_folder_, to, name)) {
    kind = RecordKind::kGather;
    second = name;
  } else if (in_gather_folder(gather_folder_, from, name)) {
    kind = RecordKind::kUngather;
    first = name;
  }
  if (!journal_.intend(ctx_, kind, first, second)) return refused(error);
  const int code = below_.move_file(from, to, error);
  if (code == platform::kOk) journal_.done(ctx_, kind, first, second);
  return code;
}

// A zip or unzip, journalled as a move is: its intend line before it, its own line after.
int JournalingDisk::archive_act(RecordKind kind, const std::string& from, const std::string& to,
                                const ArchiveWork& work, int* error) {
  const std::string first = relative(ctx_, from), second = relative(ctx_, to);
  if (!journal_.intend(ctx_, kind, first, second)) return refused(error);
  const int code = kind == RecordKind::kZip ? below_.zip_file(from, to, work, error)
                                            : below_.unzip_file(from, to, work, error);
  if (code == platform::kOk) journal_.done(ctx_, kind, first, second);
  return code;
}

int JournalingDisk::prepare_directory(const std::string& path) {
  if (below_.exists(path)) return below_.prepare_directory(path);
  const std::string rel = relative(ctx_, path);
  if (!journal_.intend(ctx_, RecordKind::kMkdir, rel, "")) return refused(nullptr);
  const int code = below_.prepare_directory(path);
  if (code == platform::kOk) journal_.done(ctx_, RecordKind::kMkdir, rel, "");
  return code;
}

int JournalingDisk::remove_directory(const std::string& path) {
  const std::string rel = relative(ctx_, path);
  if (!journal_.intend(ctx_, RecordKind::kRmdir, rel, "")) return refused(nullptr);
  const int code = below_.remove_directory(path);
  if (code == platform::kOk) journal_.done(ctx_, RecordKind::kRmdir, rel, "");
  return code;
}

// ---- PreviewDisk ----

namespace {

bool holds(const std::vector<std::string>& sorted, const std::string& s) {
  return std::binary_search(sorted.begin(), sorted.end(), s);
}

void insert(std::vector<std::string>& sorted, const std::string& s) {
  const auto it = std::lower_bound(sorted.begin(), sorted.end(), s);
  if (it == sorted.end() || *it != s) sorted.insert(it, s);
}

void erase(std::vector<std::string>& sorted, const std::string& s) {
  const auto it = std::lower_bound(sorted.begin(), sorted.end(), s);
  if (it != sorted.end() && *it == s) sorted.erase(it);
}

}  // namespace

bool PreviewDisk::exists(const std::string& path) {
  const std::string p = plain(path);
  if (holds(added_, p)) return true;
  return !holds(gone_, p) && below_.exists(path);
}

int PreviewDisk::move_file(const std::string& from, const std::string& to, int* error) {
  if (error != nullptr) *error = 0;
  if (exists(to)) return platform::kAlreadyExists;
  if (!exists(from)) return platform::kOtherError;
  // A move into a folder that is neither there nor planned would fail for real.
  const size_t sep = plain(to).rfind(platform::kSeparator);
  if (sep != std::string::npos && !exists(plain(to).substr(0, sep))) return platform::kOtherError;
  std::fprintf(ctx_.console.out(), line_, text::printable(plain(from)).c_str(),
               text::printable(plain(to)).c_str());
  insert(gone_, plain(from));
  erase(added_, plain(from));
  insert(added_, plain(to));
  erase(gone_, plain(to));
  return platform::kOk;
}

int PreviewDisk::archive_act(const char* line, const std::string& from, const std::string& to,
                             int* error) {
  if (error != nullptr) *error = 0;
  if (exists(to)) return platform::kAlreadyExists;
  if (!exists(from)) return platform::kOtherError;
  const size_t sep = plain(to).rfind(platform::kSeparator);
  if (sep != std::string::npos && !exists(plain(to).substr(0, sep))) return platform::kOtherError;
  std::fprintf(ctx_.console.out(), line, text::printable(plain(from)).c_str(),
               text::printable(plain(to)).c_str());
  insert(gone_, plain(from));
  erase(added_, plain(from));
  insert(added_, plain(to));
  erase(gone_, plain(to));
  return platform::kOk;
}

int PreviewDisk::prepare_directory(const std::string& path) {
  if (holds(added_, plain(path))) return platform::kOk;
  if (below_.exists(path) && !holds(gone_, plain(path))) return below_.prepare_directory(path);
  insert(added_, plain(path));
  return platform::kOk;
}

int PreviewDisk::remove_file(const std::string& path) {
  insert(gone_, plain(path));
  erase(added_, plain(path));
  return platform::kOk;
}

int PreviewDisk::remove_directory(const std::string& path) {
  insert(gone_, plain(path));
  erase(added_, plain(path));
  return platform::kOk;
}

// ---- The records of a killed run ----

void recover_killed_run(RunContext& ctx) {
  Journal journal;
  std::string path;
  if (!read_existing(ctx, JournalDetail::kRecords, journal, path) || journal.runs.empty()) return;
  const JournalRun& last = journal.runs.back();
  if (last.closed || last.undoes()) return;
  std::vector<std::string> targets;
  for (const JournalRecord& r : last.records) {
    if (r.kind == RecordKind::kMove || r.kind == RecordKind::kZip) targets.emplace_back(r.to);
  }
  if (last.has_pending &&
      (last.pending_kind == RecordKind::kMove || last.pending_kind == RecordKind::kZip)) {
    targets.push_back(last.pending_to);
  }
  if (last.has_pending && last.pending_kind == RecordKind::kZip) {
    // The zip in flight: the engine finishes it when it meets its plain file beside its archive,
    // and the archive's temporary that the killed run may have left goes.
    ctx.rename.killed_zip = KilledZip{last.pending_path, last.pending_to};
  }
  remove_killed_zip_temporary(journal);
  if (targets.empty()) return;
  // The images are identified as a walk would, and only identified: their records are
  // wanted, never a line, a finding or a count (the walk reports whatever it meets itself).
  for (const std::string& target : targets) {
    platform::DirEntry entry;
    if (!platform::describe_path(target, entry) || entry.is_directory) continue;
    const ImageIdentity id = identify_file(ctx, target, static_cast<uint32_t>(entry.length));
    if (id.outcome != ImageOutcome::kIdentified) continue;
    const int index = find_by_crc_value(ctx.table, ctx.config.lookup_mask, id.crc, id.length);
    if (index >= 0) ctx.table.mark_present(static_cast<size_t>(index));
  }
}

bool read_run_journal(const RunContext& ctx, JournalDetail detail, Journal& journal,
                      std::string& path) {
  return read_existing(ctx, detail, journal, path);
}

}  // namespace pelmora
