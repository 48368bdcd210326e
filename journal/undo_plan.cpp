// The plans of --undo and --redo and the states --history says, drawn from a journal as read:
// which run of its own to act on, and which of its acts are in effect after the undo and redo
// runs that followed it.
#include <algorithm>
#include <functional>
#include <new>
#include <unordered_map>

#include "journal/journal.h"

namespace pelmora {
namespace {

// The step that undoes `r`.
UndoOp undo_of(const JournalRecord& r) {
  switch (r.kind) {
    case RecordKind::kMove:
      return {UndoStep::kMoveBack, r.to, r.path};
    case RecordKind::kZip:
      return {UndoStep::kUnzipBack, r.to, r.path};
    case RecordKind::kUnzip:
      return {UndoStep::kZipAgain, r.to, r.path};
    case RecordKind::kGather:
      return {UndoStep::kGatherBack, r.to, r.path};
    case RecordKind::kUngather:
      return {UndoStep::kGatherAgain, r.to, r.path};
    case RecordKind::kMkdir:
      return {UndoStep::kRemoveDir, r.path, {}};
    case RecordKind::kRmdir:
      break;
  }
  return {UndoStep::kMakeDir, r.path, {}};
}

// The step that does `r` again: the same fields, as a step.
UndoOp redo_of(const JournalRecord& r) {
  switch (r.kind) {
    case RecordKind::kMove:
      return {UndoStep::kMoveBack, r.path, r.to};
    case RecordKind::kZip:
      return {UndoStep::kZipAgain, r.path, r.to};
    case RecordKind::kUnzip:
      return {UndoStep::kUnzipBack, r.path, r.to};
    case RecordKind::kUngather:
      return {UndoStep::kGatherBack, r.path, r.to};
    case RecordKind::kGather:
      return {UndoStep::kGatherAgain, r.path, r.to};
    case RecordKind::kRmdir:
      return {UndoStep::kRemoveDir, r.path, {}};
    case RecordKind::kMkdir:
      break;
  }
  return {UndoStep::kMakeDir, r.path, {}};
}

// The act of a run of its own that an undo run's record `r` takes back.
JournalRecord reversed_by(const JournalRecord& r) {
  switch (r.kind) {
    case RecordKind::kMove:
      return {RecordKind::kMove, r.to, r.path};
    case RecordKind::kZip:
      return {RecordKind::kUnzip, r.to, r.path};
    case RecordKind::kUnzip:
      return {RecordKind::kZip, r.to, r.path};
    case RecordKind::kUngather:
      return {RecordKind::kGather, r.to, r.path};
    case RecordKind::kGather:
      return {RecordKind::kUngather, r.to, r.path};
    case RecordKind::kRmdir:
      return {RecordKind::kMkdir, r.path, {}};
    case RecordKind::kMkdir:
      break;
  }
  return {RecordKind::kRmdir, r.path, {}};
}

// The pending act of `run` as a record (its views into the run's own strings).
JournalRecord pending_of(const JournalRun& run) {
  return {run.pending_kind, run.pending_path, run.pending_to};
}

struct RecordHash {
  size_t operator()(const JournalRecord& r) const {
    const size_t a = std::hash<std::string_view>{}(r.path);
    const size_t b = std::hash<std::string_view>{}(r.to);
    return (a * 31 + b) ^ static_cast<size_t>(r.kind);
  }
};

// How far each run of its own stands: the kind of its last closed undo or redo run, and of a
// killed one after that.
struct Standing {
  RunKind last_closed = RunKind::kOwn;  // kOwn: none
  RunKind killed_after = RunKind::kOwn;
  bool did_something = false;
  uint64_t undos_in_a_row = 0;  // closed undo runs since its last closed redo run
  bool last_undo_idle = false;  // the last closed undo run took nothing back
};

std::vector<Standing> standings(const Journal& journal) {
  const std::vector<JournalRun>& runs = journal.runs;
  std::vector<Standing> out(runs.size());
  for (uint64_t i = 0; i < runs.size(); ++i) {
    const JournalRun& r = runs[i];
    if (r.kind == RunKind::kOwn) {
      out[i].did_something = !r.records.empty() || r.has_pending;
      continue;
    }
    if (r.base >= i) continue;  // not from the reader: never a run acting on a later one
    Standing& s = out[r.base];
    if (r.closed) {
      s.last_closed = r.kind;
      s.killed_after = RunKind::kOwn;
      s.undos_in_a_row = r.kind == RunKind::kUndo ? s.undos_in_a_row + 1 : 0;
      s.last_undo_idle = r.records.empty() && !r.has_pending;
    } else {
      s.killed_after = r.kind;
    }
  }
  return out;
}

// What of run `chosen` is in effect: its acts in order, each on, off or maybe (an act in
// flight, done or not), and whether an undo took it back (so that a redo repeats it). Each
// record of the undo and redo runs costs constant time on average, whatever the journal holds:
// the acts of one form keep cursors (below `low` all are on, from `top` on all are off), and a
// closed run settles only the acts that are maybe.
class Acts {
 public:
  enum State : uint8_t { kOff, kOn, kMaybe };
  struct Act {
    JournalRecord record;
    State state = kOn;
    State before_maybe = kOff;  // the state an act had before it became kMaybe
    uint32_t taken_back = 0;    // the redo epoch in which an undo took it back; 0: none
  };

  Acts(const Journal& journal, uint64_t chosen) {
    const std::vector<JournalRun>& runs = journal.runs;
    const JournalRun& own = runs[chosen];
    acts_.reserve(own.records.size() + 1);
    for (const JournalRecord& r : own.records) acts_.push_back({r, kOn, kOff, 0});
    if (own.has_pending) {
      acts_.push_back({pending_of(own), kMaybe, kOff, 0});
      maybe_.push_back(acts_.size() - 1);
    }
    bool indexed = false;
    for (uint64_t k = chosen + 1; k < runs.size(); ++k) {
      const JournalRun& r = runs[k];
      if (r.kind == RunKind::kOwn || r.base != chosen) continue;
      if (!indexed) {
        for (uint64_t i = 0; i < acts_.size(); ++i) by_record_[acts_[i].record].acts.push_back(i);
        for (auto& [form, group] : by_record_) group.top = group.acts.size();
        indexed = true;
      }
      const bool undo = r.kind == RunKind::kUndo;
      for (const JournalRecord& rec : r.records) {
        if (undo) {
          take_back(reversed_by(rec), false);
        } else {
          put_back(rec, false);
        }
      }
      if (r.has_pending) {
        if (undo) {
          take_back(reversed_by(pending_of(r)), true);
        } else {
          put_back(pending_of(r), true);
        }
      }
      if (r.closed) settle(undo);
    }
  }

  const std::vector<Act>& acts() const { return acts_; }
  bool taken_back(const Act& a) const { return a.taken_back == epoch_; }
  /// The acts still in effect (an undo that found a file gone or its old name taken left it).
  uint64_t on() const {
    return static_cast<uint64_t>(
        std::count_if(acts_.begin(), acts_.end(), [](const Act& a) { return a.state == kOn; }));
  }

 private:
  // The acts of one form, in order, with the cursors.
  struct Group {
    std::vector<uint64_t> acts;
    uint64_t low = 0;  // acts[0, low) are on
    uint64_t top = 0;  // acts[top, end) are off
  };

  // The latest act of `form` in effect (or maybe) goes off, or maybe off for an act in flight.
  void take_back(const JournalRecord& form, bool in_flight) {
    const auto it = by_record_.find(form);
    if (it == by_record_.end()) return;
    Group& g = it->second;
    while (g.top > 0 && acts_[g.acts[g.top - 1]].state == kOff) --g.top;
    if (g.top == 0) return;
    const uint64_t at = g.top - 1;
    Act& a = acts_[g.acts[at]];
    if (in_flight) {
      if (a.state == kOn) {
        a.before_maybe = kOn;
        a.state = kMaybe;
        maybe_.push_back(g.acts[at]);
      }
    } else {
      a.state = kOff;
      a.taken_back = epoch_;
      g.top = at;
    }
    g.low = std::min(g.low, at);
  }

  // The earliest act of `form` not in effect goes on again, or maybe on for an act in flight.
  void put_back(const JournalRecord& form, bool in_flight) {
    const auto it = by_record_.find(form);
    if (it == by_record_.end()) return;
    Group& g = it->second;
    while (g.low < g.acts.size() && acts_[g.acts[g.low]].state == kOn) ++g.low;
    if (g.low == g.acts.size()) return;
    const uint64_t at = g.low;
    Act& a = acts_[g.acts[at]];
    if (in_flight) {
      if (a.state == kOff) {
        a.before_maybe = kOff;
        a.state = kMaybe;
        maybe_.push_back(g.acts[at]);
      }
    } else {
      a.state = kOn;
      g.low = at + 1;
    }
    g.top = std::max(g.top, at + 1);
  }

  // A closed undo run did or found not done every act it had to: what is maybe is off now (and
  // taken back when it was on before). A closed redo run did every act it had to (or found it
  // done by a redo killed before): maybe is on, and nothing is left to repeat.
  void settle(bool undo) {
    for (const uint64_t i : maybe_) {
      Act& a = acts_[i];
      if (a.state != kMaybe) continue;
      if (undo) {
        if (a.before_maybe == kOn) a.taken_back = epoch_;
        a.state = kOff;
      } else {
        a.state = kOn;
      }
    }
    maybe_.clear();
    if (!undo) ++epoch_;
  }

  std::vector<Act> acts_;
  std::vector<uint64_t> maybe_;  // acts made maybe since the last closed run (some since settled)
  uint32_t epoch_ = 1;           // grows with each closed redo run
  std::unordered_map<JournalRecord, Group, RecordHash> by_record_;
};

UndoPlan planned(const Journal& journal, uint64_t chosen, bool undo) {
  UndoPlan plan;
  const Acts acts(journal, chosen);
  const std::vector<Acts::Act>& all = acts.acts();
  plan.ops.reserve(all.size());
  if (undo) {
    for (auto a = all.rbegin(); a != all.rend(); ++a) {
      if (a->state == Acts::kOff) continue;
      UndoOp op = undo_of(a->record);
      op.conditional = a->state == Acts::kMaybe;
      plan.ops.push_back(op);
    }
  } else {
    for (const Acts::Act& a : all) {
      if (a.state == Acts::kOn || (a.state == Acts::kOff && !acts.taken_back(a))) continue;
      UndoOp op = redo_of(a.record);
      op.conditional = a.state == Acts::kMaybe;
      plan.ops.push_back(op);
    }
  }
  plan.run = chosen;
  plan.cut_short = !journal.runs[chosen].closed;
  plan.status = UndoStatus::kPlanned;
  return plan;
}

}  // namespace

UndoPlan plan_undo(const Journal& journal) {
  try {
    const std::vector<Standing> s = standings(journal);
    for (uint64_t i = journal.runs.size(); i-- > 0;) {
      if (journal.runs[i].kind != RunKind::kOwn || !s[i].did_something) continue;
      const bool undone = s[i].last_closed == RunKind::kUndo;
      if (!undone || s[i].killed_after == RunKind::kRedo) return planned(journal, i, true);
      // What an undo left in effect (a file gone, or its old name taken) is tried again before
      // any earlier run, until a try takes nothing back.
      const bool tried_in_vain = s[i].undos_in_a_row > 1 && s[i].last_undo_idle;
      if (!tried_in_vain && Acts(journal, i).on() > 0) return planned(journal, i, true);
    }
    return UndoPlan{};
  } catch (const std::bad_alloc&) {
    UndoPlan plan;
    plan.status = UndoStatus::kNoMemory;
    return plan;
  }
}

UndoPlan plan_redo(const Journal& journal) {
  try {
    const std::vector<Standing> s = standings(journal);
    const std::vector<JournalRun>& runs = journal.runs;
    for (uint64_t i = runs.size(); i-- > 0;) {
      const JournalRun& r = runs[i];
      if (r.kind == RunKind::kOwn) {
        if (s[i].did_something) break;  // a run of its own since: nothing to redo
        continue;
      }
      if (r.base >= i) continue;
      if (s[r.base].last_closed == RunKind::kUndo && s[r.base].did_something) {
        return planned(journal, r.base, false);
      }
    }
    return UndoPlan{};
  } catch (const std::bad_alloc&) {
    UndoPlan plan;
    plan.status = UndoStatus::kNoMemory;
    return plan;
  }
}

std::vector<RunState> run_states(const Journal& journal) {
  const std::vector<Standing> s = standings(journal);
  std::vector<RunState> out(journal.runs.size(), RunState::kInEffect);
  for (uint64_t i = 0; i < journal.runs.size(); ++i) {
    const JournalRun& r = journal.runs[i];
    if (r.kind != RunKind::kOwn) {
      out[i] = r.closed ? RunState::kInEffect : RunState::kCutShort;
    } else if (s[i].last_closed == RunKind::kUndo) {
      out[i] = s[i].killed_after == RunKind::kRedo ? RunState::kPartRedone
               : Acts(journal, i).on() > 0         ? RunState::kUndoneInPart
                                                   : RunState::kUndone;
    } else if (s[i].killed_after == RunKind::kUndo) {
      out[i] = RunState::kPartUndone;
    } else {
      out[i] = r.closed ? RunState::kInEffect : RunState::kCutShort;
    }
  }
  return out;
}

uint64_t moves_of(const JournalRun& run) {
  uint64_t n = 0;
  for (const JournalRecord& r : run.records)
    n += r.kind != RecordKind::kMkdir && r.kind != RecordKind::kRmdir;
  return n;
}

}  // namespace pelmora
