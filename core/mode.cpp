// The rules of each mode.
#include "core/mode.h"

namespace pelmora {

// Reduces the raw options to one mode, then derives the run's flags from it. mode_of() takes the
// first option set in a fixed order, so undo together with scan gives kUndo. rules_of() starts
// with every flag false and builds some flags on earlier ones, so its assignments cannot be
// reordered freely.
Mode mode_of(const RunOptions& o) {
  if (o.undo) return Mode::kUndo;
  if (o.redo) return Mode::kRedo;
  if (o.history) return Mode::kHistory;
  if (!o.export_dat_file.empty()) return Mode::kDatExport;
  if (o.mess) return Mode::kMessExport;
  if (o.audit) return Mode::kAudit;
  if (o.scan) return Mode::kScan;
  if (o.list) return Mode::kList;
  if (o.gather) return Mode::kGather;
  if (o.move) return Mode::kMove;
  if (o.inplace) return Mode::kInplace;
  if (o.rename_type) return Mode::kRename;
  return Mode::kWalk;
}

ModeRules rules_of(Mode mode, const RunOptions& o) {
  ModeRules r;
  r.journal_only = mode == Mode::kUndo || mode == Mode::kRedo || mode == Mode::kHistory;
  // Needs journal_only, set just above.
  r.walks = mode != Mode::kAudit && mode != Mode::kMessExport && mode != Mode::kDatExport &&
            !r.journal_only;
  r.engine = mode == Mode::kList || mode == Mode::kRename || mode == Mode::kMove ||
             mode == Mode::kInplace || mode == Mode::kGather;
  r.moves_files = r.engine && mode != Mode::kList;
  r.scan_listing = mode == Mode::kScan;
  r.handoff_reads_bytes = r.scan_listing;
  r.extracts_recorded = mode == Mode::kScan;
  r.counts_refused_archives = mode == Mode::kList;
  r.joins_split_series = mode == Mode::kScan || mode == Mode::kList;
  r.enters_subdirectories = o.subdirs || mode == Mode::kGather;
  r.refuses_program_archives = mode != Mode::kGather;
  // A list run has engine set, so it holds the database too unless nodb is given.
  r.holds_database = r.engine && !o.nodb;
  // A verify pass reads every member it takes, so that its CRC and digest can be checked.
  r.verifies = o.verify;
  // Only switches the flag on; a scan without verify keeps it from above.
  if (o.verify) r.extracts_recorded = true;
  return r;
}

}  // namespace pelmora
