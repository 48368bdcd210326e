// Collection database and reports: the database file, the have, missing and duplicate
// reports, the table statistics and the MESS CRC export.
#pragma once

#include "run/context.h"

namespace pelmora {

/// Prepares the known-image table, then sets the present marks from "Pelmora.db" or, when that
/// is not usable (or not wanted), from the have list "SMSHave.txt". Always succeeds.
void load_database(RunContext& ctx);

/// Writes "SMSMiss.txt" and its console summary.
void write_missing_report(RunContext& ctx);

/// Writes "SMSHave.txt", the database file and the duplicate lists, with their console lines.
void write_have_report(RunContext& ctx);

/// Prints the one-line make-up of the known-image table (not in a MESS export run).
void print_table_statistics(const RunContext& ctx);

/// Prints the known-image table as a MESS CRC file on standard output.
void export_mess_crc_file(const RunContext& ctx);

}  // namespace pelmora
