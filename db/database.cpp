// The database file and the reports (not built yet: only the table is prepared).
#include "db/db.h"
#include "ident/table.h"

namespace pelmora {

void load_database(RunContext& ctx) { prepare_table(ctx.table); }

void write_missing_report(RunContext&) {}

void write_have_report(RunContext&) {}

void export_mess_crc_file(const RunContext&) {}

}  // namespace pelmora
