// The mode of a run and the rules that follow from it: what a list, scan, rename or gather run
// does, said once here instead of being worked out from the raw options wherever it matters.
#pragma once

#include "core/options.h"

namespace pelmora {

/// The one mode a run has (see decide_mode in run/run.h).
enum class Mode {
  kWalk,        ///< the banner on standard output and a walk that identifies and hands on nothing
  kScan,        ///< scan, scand, scannew, scannewd: the scan listing
  kList,        ///< list, listd: the reports, nothing moved
  kRename,      ///< rename: into "SMSRen" under the canonical names
  kMove,        ///< move: into "SMSRen" under the files' own names
  kInplace,     ///< inplace: canonical names where the files lie
  kGather,      ///< the gather option: every file to the gather directory
  kAudit,       ///< the name audit
  kMessExport,  ///< the MESS CRC file
  kDatExport,   ///< --export-dat: the table as a Logiqx DAT
  kUndo,        ///< --undo: the journal's last run still in effect moved back
  kRedo,        ///< --redo: the journal's last undone run moved again
  kHistory,     ///< --history: the journal's runs listed
};

/// What a mode does, as the subsystems ask it.
struct ModeRules {
  bool walks = false;         ///< the collection is walked
  bool journal_only = false;  ///< the run reads the journal and nothing else (no table, no
                              ///< configuration, no database): undo, redo, history
  bool engine = false;       ///< identified images go to the rename engine; the reports are written
  bool moves_files = false;  ///< the engine moves files (not a list run)
  bool scan_listing = false;       ///< identified images go to the scan listing
  bool extracts_recorded = false;  ///< an archive member known by its recorded CRC is extracted
  bool counts_refused_archives = false;   ///< a refused archive's images still count as present
  bool joins_split_series = false;        ///< split series are joined
  bool enters_subdirectories = false;     ///< the walk goes below the start directory
  bool refuses_program_archives = false;  ///< archives holding programs or several images are
                                          ///< passed over (all modes but the gather option)
  bool holds_database = false;            ///< the run reads, merges and writes the database
  bool verifies = false;                  ///< every candidate's bytes are checked (--verify)
  /// The hand-off reads an image's bytes (the scan listing, for its region byte): the byte is
  /// taken where the image is examined (examine_image), so that readers ahead of the walk keep
  /// no bytes (the hand-off gets none for an image read ahead, and reads the findings' byte).
  bool handoff_reads_bytes = false;
};

/// The mode the options of a run that has exactly one choose.
Mode mode_of(const RunOptions& opts);

/// The rules of `mode` with the options that refine them (sub-directories, NODB).
ModeRules rules_of(Mode mode, const RunOptions& opts);

}  // namespace pelmora
