// The collection page (--html) and CSV file (--csv) of a rename-type run.
#pragma once

#include <string>
#include <vector>

#include "core/context.h"
#include "report/report.h"

namespace pelmora {

/// The report model of the run: the table with each entry's state (present by this run or the
/// database, missing, or excluded by an unwanted group), its group (the first pattern that
/// matches its name) and system, the files that hold it as the findings recorded them, the
/// unknown and damaged files. `arguments` is the command line without the program name. Paths
/// and arguments are converted to UTF-8 (platform::to_utf8). This function can't fail.
ReportModel collection_model(const RunContext& ctx, const std::vector<std::string>& arguments);

/// Writes the page and the CSV file the options ask for (none: nothing), each whole through a
/// temporary file renamed over the named one (relative to the start folder). A file that
/// cannot be written is said ("Cannot write %s") and counted as a failure of the run.
void write_collection_reports(RunContext& ctx, const std::vector<std::string>& arguments);

}  // namespace pelmora
