// The journal's writer: a run's header, its records and intents, and its end, one whole line
// at a time (journal/journal.h); and the id of a new run.
#include <new>
#include <unordered_set>

#include "journal/format.h"
#include "journal/journal.h"
#include "text/text.h"

namespace pelmora {

using journal_format::append_digits;
using journal_format::append_quoted;
using journal_format::fields_ok;
using journal_format::kCancel;
using journal_format::kFirstTime;
using journal_format::kLastTime;
using journal_format::two_paths;
using journal_format::word_of;

// Builds `id` from the UTC time and the process id: 2024-11-25 17:38:49 with process 412 gives
// "20241125T173849Z-412". If a run in `existing` has that id, "-2" is added, then "-3" and so on
// until one is free. `id` is assigned only at the end, so a time out of range leaves it as it was.
bool make_run_id(const Journal& existing, int64_t time, uint64_t process_id, std::string& id) {
  if (time < kFirstTime || time > kLastTime) return false;
  const text::CivilTime c = text::civil_of(time);
  std::string base;
  append_digits(base, c.year, 4);
  append_digits(base, c.month, 2);
  append_digits(base, c.day, 2);
  base += 'T';
  append_digits(base, c.hour, 2);
  append_digits(base, c.minute, 2);
  append_digits(base, c.second, 2);
  base += "Z-" + std::to_string(process_id);
  // The set holds views into the ids of `existing`, so it must not outlive them.
  std::unordered_set<std::string_view> taken;
  for (const JournalRun& run : existing.runs) taken.insert(run.id);
  std::string candidate = base;
  for (uint64_t counter = 2; taken.count(candidate) != 0; ++counter) {
    candidate = base + "-" + std::to_string(counter);
  }
  id = std::move(candidate);
  return true;
}

// A sink, when set, takes the line instead of the file. The file is flushed after each line, so a
// failure to hand it to the system shows in this call, not in a later one.
bool JournalWriter::write_line(std::string_view line) {
  if (sink_ != nullptr) return sink_->write_line(line);
  return std::fwrite(line.data(), 1, line.size(), file_) == line.size() && std::fflush(file_) == 0;
}

bool JournalWriter::begin(const Journal& existing, const RunStart& start) {
  try {
    std::string id, time;
    if (!make_run_id(existing, start.time, start.process_id, id) ||
        !format_journal_time(start.time, time)) {
      return false;
    }
    std::string line;
    // The cancel mark and its line end go out in the same write as the header, so the header
    // starts on a line of its own after the cut one.
    if (existing.cut_last_line) {
      line += static_cast<char>(kCancel);
      line += '\n';
    }
    if (start.undoes.empty()) {
      line += "run " + id + " " + time;
    } else {
      bool known = false;
      for (const JournalRun& run : existing.runs) {
        // An undo may name any run in the journal, a redo only one of kind kOwn.
        known = known || (run.id == start.undoes && (!start.redo || run.kind == RunKind::kOwn));
      }
      if (!known) return false;
      line += (start.redo ? "redo " : "undo ") + id + " " + time + " of " + start.undoes;
    }
    line += ' ';
    append_quoted(line, start.version);
    for (const std::string& argument : start.arguments) {
      line += ' ';
      append_quoted(line, argument);
    }
    line += '\n';
    // Set only once the whole header is built: record and end refuse to write while `id_` is
    // empty.
    id_ = std::move(id);
    return write_line(line);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Writes one line for an act or its intent. A successful intend keeps its text, so the matching
// act that comes next is written without building or checking it again.
bool JournalWriter::record(const char* prefix, RecordKind kind, std::string_view path,
                           std::string_view to) {
  constexpr std::string_view kIntend = "intend ";
  // Dropped here so that a stray second path can neither reach the line nor spoil the comparison
  // with the intent.
  if (!two_paths(kind)) to = {};
  const bool intend = prefix == kIntend;
  // The act's own line after its intend line: that line without its word "intend ".
  if (!intend && !intended_.empty() && kind == intended_kind_ && path == intended_path_ &&
      to == intended_to_) {
    const bool written = write_line(std::string_view(intended_).substr(kIntend.size()));
    // Cleared even when the write failed: a repeat of the act is then built from its fields.
    intended_.clear();
    return written;
  }
  // Any other call drops the kept line, so an intent serves only the call right after it.
  intended_.clear();
  if (id_.empty() || !fields_ok(kind, path, to)) return false;
  try {
    std::string& line = line_;
    line.assign(prefix);
    line += word_of(kind);
    line += ' ';
    append_quoted(line, path);
    if (two_paths(kind)) {
      line += ' ';
      append_quoted(line, to);
    }
    line += '\n';
    if (intend) {
      intended_kind_ = kind;
      intended_path_.assign(path);
      intended_to_.assign(to);
    }
    if (!write_line(line)) return false;
    // Kept only after a successful write. The swap copies nothing and leaves both buffers for
    // reuse.
    if (intend) intended_.swap(line_);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool JournalWriter::mkdir(std::string_view path) {
  return record("", RecordKind::kMkdir, path, {});
}

bool JournalWriter::move(std::string_view from, std::string_view to) {
  return record("", RecordKind::kMove, from, to);
}

bool JournalWriter::rmdir(std::string_view path) {
  return record("", RecordKind::kRmdir, path, {});
}

bool JournalWriter::gather(std::string_view from, std::string_view name) {
  return record("", RecordKind::kGather, from, name);
}

// The name comes first and the origin second, the reverse of gather.
bool JournalWriter::ungather(std::string_view name, std::string_view from) {
  return record("", RecordKind::kUngather, name, from);
}

bool JournalWriter::zip(std::string_view from, std::string_view to) {
  return record("", RecordKind::kZip, from, to);
}

bool JournalWriter::unzip(std::string_view from, std::string_view to) {
  return record("", RecordKind::kUnzip, from, to);
}

bool JournalWriter::intend(RecordKind kind, std::string_view path, std::string_view to) {
  // The prefix must equal `kIntend` in record, which recognises an intent by this text.
  return record("intend ", kind, path, to);
}

bool JournalWriter::end() {
  if (id_.empty()) return false;
  try {
    return write_line("end " + id_ + "\n");
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace pelmora
