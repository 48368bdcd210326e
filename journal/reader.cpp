// The journal's reader: whole lines taken apart through one bounds-checked cursor, never
// trusting a byte of them, into the runs and records of a Journal (journal/journal.h).
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>

#include "journal/format.h"
#include "journal/journal.h"

namespace pelmora {
namespace {

using journal_format::fields_ok;
using journal_format::kCancel;
using journal_format::kind_of;
using journal_format::LineCursor;
using journal_format::parse_time;
using journal_format::read_quoted;
using journal_format::two_paths;
using journal_format::valid_id;

// Builds the Journal from whole lines, one at a time, keeping the state between them: the run
// that records go to and the ids seen.
class LineParser {
 public:
  LineParser(Journal& journal, JournalDetail detail) : journal_(journal), detail_(detail) {}

  // Takes one line without its "\n"; `ended` is false for a last line that had none. Throws
  // std::bad_alloc when memory runs out.
  void line(const uint8_t* data, uint64_t size, bool ended) {
    const uint64_t number = ++journal_.lines;
    if (!ended) journal_.cut_last_line = true;
    if (size > 0 && data[size - 1] == '\r') --size;
    LineCursor c{data, size, 0};
    const std::string_view kind = c.word();
    const bool header = kind == "run" || kind == "undo" || kind == "redo";
    // Records after a header line belong to it or, when it is malformed, to no run: never to
    // the run before it.
    if (header) current_ = kNoRun;
    const char* what = nullptr;
    if (!ended || (size > 0 && data[size - 1] == kCancel)) {
      what = kJournalCutLine;
    } else if (size > 0 && std::memchr(data, 0, size) != nullptr) {
      what = kJournalNulByte;
    } else if (header) {
      what = parse_header(c, kind == "run"    ? RunKind::kOwn
                             : kind == "undo" ? RunKind::kUndo
                                              : RunKind::kRedo);
    } else if (kind == "intend") {
      RecordKind act;
      if (!c.take(' ') || !kind_of(c.word(), act)) {
        what = kJournalBadFields;
      } else {
        what = parse_record(c, act, true);
      }
    } else if (RecordKind act; kind_of(kind, act)) {
      what = parse_record(c, act, false);
    } else if (kind == "end") {
      what = parse_end(c);
    } else {
      what = size == 0 ? kJournalEmptyLine : kJournalUnknownKind;
    }
    if (what != nullptr) {
      ++journal_.error_count;
      if (what == kJournalCutLine) ++journal_.cut_lines;
      if (journal_.errors.size() < kJournalErrorsKept) journal_.errors.push_back({number, what});
    }
  }

 private:
  // Whether a run that records may go to is open; else what is wrong.
  const char* open_run() const {
    if (current_ == kNoRun) return kJournalOutsideRun;
    if (journal_.runs[current_].closed) return kJournalAfterEnd;
    return nullptr;
  }

  // The index of the run with id `id`, or kNoRun.
  uint64_t find(std::string_view id) const {
    const auto range = by_hash_.equal_range(std::hash<std::string_view>{}(id));
    for (auto it = range.first; it != range.second; ++it) {
      if (journal_.runs[it->second].id == id) return it->second;
    }
    return kNoRun;
  }

  // " ID TIME [of TARGET] "VERSION" "ARG"..." after the kind.
  const char* parse_header(LineCursor& c, RunKind kind) {
    const bool undo = kind != RunKind::kOwn;
    JournalRun run;
    if (!c.take(' ')) return kJournalBadFields;
    const std::string_view id = c.word();
    if (!valid_id(id)) return kJournalBadId;
    if (!c.take(' ')) return kJournalBadFields;
    if (!parse_time(c.word(), run.time)) return kJournalBadTime;
    if (undo) {
      if (!c.take(' ') || c.word() != "of" || !c.take(' ')) return kJournalBadFields;
      const std::string_view target = c.word();
      if (!valid_id(target)) return kJournalBadId;
      run.target = find(target);
      if (run.target == kNoRun) return kJournalUnknownTarget;
      const JournalRun& named = journal_.runs[run.target];
      if (kind == RunKind::kRedo) {
        if (named.kind != RunKind::kOwn) return kJournalRedoOfUndo;
        run.kind = RunKind::kRedo;
        run.base = run.target;
      } else if (named.kind == RunKind::kOwn) {
        run.kind = RunKind::kUndo;
        run.base = run.target;
      } else {
        // An older journal's undo of an undo run redoes its run; an undo of that redo undoes it.
        run.kind = named.kind == RunKind::kUndo ? RunKind::kRedo : RunKind::kUndo;
        run.base = named.base;
      }
    }
    do {
      if (!c.take(' ')) return kJournalBadFields;
      if (const char* what = read_quoted(c, field_)) return what;
      run.words.push_back(field_);
    } while (!c.at_end());
    if (find(id) != kNoRun) return kJournalDuplicateId;
    run.id = id;
    run.line = journal_.lines;
    const uint64_t index = journal_.runs.size();
    journal_.runs.push_back(std::move(run));
    by_hash_.emplace(std::hash<std::string_view>{}(id), index);
    current_ = index;
    return nullptr;
  }

  // ' "PATH"' or, for a kind with two paths, ' "FROM" "TO"' after the kind; an intend line
  // sets the run's pending act, the act's own line clears it.
  const char* parse_record(LineCursor& c, RecordKind kind, bool intent) {
    if (!c.take(' ')) return kJournalBadFields;
    if (const char* what = read_quoted(c, field_)) return what;
    second_.clear();
    if (two_paths(kind)) {
      if (!c.take(' ')) return kJournalBadFields;
      if (const char* what = read_quoted(c, second_)) return what;
    }
    if (!c.at_end()) return kJournalBadFields;
    if (!fields_ok(kind, field_, second_)) return kJournalUnsafePath;
    if (const char* what = open_run()) return what;
    JournalRun& run = journal_.runs[current_];
    if (intent) {
      run.has_pending = true;
      run.pending_kind = kind;
      run.pending_path = field_;
      run.pending_to = second_;
      return nullptr;
    }
    if (run.has_pending && run.pending_kind == kind && run.pending_path == field_ &&
        run.pending_to == second_) {
      run.has_pending = false;
    }
    if (detail_ == JournalDetail::kRecords) run.records.push_back({kind, field_, second_});
    return nullptr;
  }

  // " ID" after the kind.
  const char* parse_end(LineCursor& c) {
    if (!c.take(' ')) return kJournalBadFields;
    const std::string_view id = c.word();
    if (!c.at_end()) return kJournalBadFields;
    if (!valid_id(id)) return kJournalBadId;
    if (const char* what = open_run()) return what;
    if (journal_.runs[current_].id != id) return kJournalOtherEnd;
    // An act intended but not recorded by a run that ended was not done (it failed).
    journal_.runs[current_].closed = true;
    journal_.runs[current_].has_pending = false;
    return nullptr;
  }

  Journal& journal_;
  const JournalDetail detail_;
  uint64_t current_ = kNoRun;  // the run of the last valid header, closed or not
  std::unordered_multimap<size_t, uint64_t> by_hash_;  // run index by the hash of its id
  std::string field_, second_;                         // the fields of the line at hand
};

}  // namespace

JournalRead read_journal(std::string_view bytes, JournalDetail detail, Journal& journal) {
  journal = Journal{};
  try {
    LineParser parser(journal, detail);
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    uint64_t rest = bytes.size();
    while (rest > 0) {
      const auto* end = static_cast<const uint8_t*>(std::memchr(p, '\n', rest));
      if (end == nullptr) {
        parser.line(p, rest, false);
        break;
      }
      const auto n = static_cast<uint64_t>(end - p);
      parser.line(p, n, true);
      p = end + 1;
      rest -= n + 1;
    }
  } catch (const std::bad_alloc&) {
    journal = Journal{};
    return JournalRead::kNoMemory;
  }
  return JournalRead::kOk;
}

JournalRead read_journal(std::FILE* file, JournalDetail detail, Journal& journal, uint64_t chunk) {
  journal = Journal{};
  try {
    LineParser parser(journal, detail);
    std::string block(std::clamp<uint64_t>(chunk, 1, kJournalChunk * 256), '\0');
    std::string carry;  // the start of a line that runs on into the next block
    for (;;) {
      const size_t got = std::fread(block.data(), 1, block.size(), file);
      if (got == 0) break;
      const auto* p = reinterpret_cast<const uint8_t*>(block.data());
      size_t rest = got;
      while (rest > 0) {
        const auto* end = static_cast<const uint8_t*>(std::memchr(p, '\n', rest));
        if (end == nullptr) {
          carry.append(reinterpret_cast<const char*>(p), rest);
          break;
        }
        const auto n = static_cast<size_t>(end - p);
        if (carry.empty()) {
          parser.line(p, n, true);
        } else {
          carry.append(reinterpret_cast<const char*>(p), n);
          parser.line(reinterpret_cast<const uint8_t*>(carry.data()), carry.size(), true);
          carry.clear();
        }
        p = end + 1;
        rest -= n + 1;
      }
    }
    if (std::ferror(file)) {
      journal = Journal{};
      return JournalRead::kReadError;
    }
    if (!carry.empty()) {
      parser.line(reinterpret_cast<const uint8_t*>(carry.data()), carry.size(), false);
    }
  } catch (const std::bad_alloc&) {
    journal = Journal{};
    return JournalRead::kNoMemory;
  }
  return JournalRead::kOk;
}

}  // namespace pelmora
