// Collection database and reports: the database file, the have, missing and duplicate
// reports, the table statistics and the MESS CRC export.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"

namespace pelmora {

/// Sets the present marks from the table's database or, when that is not usable (or not
/// wanted), from the have list "SMSHave.txt"; a DAT table's database also gives the records of
/// CRCs its table does not list (RunContext::other_records). A fresh run (--fresh) reads
/// neither and marks nothing. Always succeeds.
void load_database(RunContext& ctx);

/// Writes the table's database from the present marks: "VEXA", 00 00 00 02, then each present
/// entry's CRC big-endian in table order, then (a DAT table) the other records as they were
/// read. The bytes go to a temporary file of this process beside it,
/// which is then renamed over the old file. Returns 1 when written; 0 when the temporary file
/// cannot be made, a write or the rename fails ("Cannot write %s" on standard error, a failure
/// counted): the old database is then left byte for byte and no temporary file remains.
int write_database_file(RunContext& ctx);

/// The name of the table's database file: "Pelmora.db" for the built-in table; for a table
/// made of DATs "Pelmora-XXXXXXXX.db", XXXXXXXX the CRC-32 (eight lowercase hexadecimal
/// digits) of the DATs' header names joined by a line feed, in load order (a DAT without a
/// header name by its file's name), so each table keeps its own records and a newer version of
/// the same DATs keeps them too.
std::string database_file_name(const KnownTable& table);

/// The path of the database file of the run's table.
std::string database_path(const RunContext& ctx);

/// Whether entry `index` is missing but stays out of the missing list: no copy is present and
/// the first group pattern its name matches is flagged unwanted. The missing list (and a
/// fixdat) holds every entry that is not present and not excluded.
bool is_excluded(const RunContext& ctx, size_t index);

/// Per game of a --1g1r run (RunContext::one_game): the entry it is counted by, -1 for a game
/// whose every entry is excluded (no game of the set: never counted, never missing). That is
/// the best present entry by the game's order when one is present, else its preferred entry
/// (under which a missing game is listed).
std::vector<int32_t> counted_entries(const RunContext& ctx);

/// Writes "SMSMiss.txt" and its console summary. The report is written whole and then put in
/// place of the old one, so a run cut short leaves the old report.
void write_missing_report(RunContext& ctx);

/// Writes "SMSHave.txt", the database file and the duplicate lists, with their console lines.
/// The database is written before the have list is put in place, each replacing its old file
/// whole: at any moment either the database is usable or the have list is complete. Nothing is
/// written when no image is present, except in a fresh run.
void write_have_report(RunContext& ctx);

/// Prints the one-line make-up of the known-image table (not in a MESS export run).
void print_table_statistics(const RunContext& ctx);

/// Prints the known-image table as a MESS CRC file on standard output.
void export_mess_crc_file(const RunContext& ctx);

/// The MESS CRC line of one entry, line end included: "<crc>= <name> | <year> | | <status>",
/// with the year and a bad-dump tag taken out of the name unless `whole_names` is set.
std::string mess_crc_line(std::string_view crc_text, std::string_view name, bool whole_names);

}  // namespace pelmora
