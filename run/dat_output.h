// DAT files out: the missing images (--fixdat), the images a scan found (--dir2dat) and the
// whole table (--export-dat) written as Logiqx XML DATs through dat/'s writer, each whole into
// a temporary file beside the file the command line names and renamed over it.
#pragma once

#include <string>

#include "core/context.h"

namespace pelmora {

/// The usage error of --fixdat or --dir2dat in a run of `mode`, or an empty text: --fixdat goes
/// with list, listd, rename, move and inplace (and not with --dry-run, which writes nothing),
/// --dir2dat with the scan runs. Pure.
std::string dat_options_fit(const RunOptions& opts, Mode mode);

/// The usage error of --export-dat given with a keyword that chooses a mode (or with --undo),
/// or an empty text: the export is a mode of its own. Pure; asked before the mode decision.
std::string dat_export_alone(const RunOptions& opts);

/// After the walk and the reports: the fixdat of a list or rename-type run (not a preview) and
/// the dir2dat of a scan run, when the options ask for them. Each says on the console how many
/// images it holds and how many entries of unknown size were left out; with no image to write
/// it says so and writes no file (a DAT holds at least one game). A file that cannot be written
/// is said ("Cannot write %s") and counted as a failure; the old file is then left as it was.
void write_dat_files(RunContext& ctx);

/// The export mode: every entry of the active table with a known size into the file
/// --export-dat names, as write_dat_files does.
void export_table_dat(RunContext& ctx);

}  // namespace pelmora
