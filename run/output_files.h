// Opening of every report, listing, log and the database file by base name.
#pragma once

#include <cstdio>

#include "run/context.h"

namespace pelmora {

/// Opens the output file `base` with the stdio `mode`. A base name holding ".db" lies in the
/// program directory, with no fallback. Any other is a text file in the start directory, with
/// ".txt" appended unless the name already holds it; when that cannot be opened, the same name
/// in the user's last-resort directory is tried and, if it opens, announced with
/// "Using default log: %s" on standard error. Returns the stream (the caller closes it), or
/// nullptr when no place could be opened.
std::FILE* open_output_file(const RunContext& ctx, const char* base, const char* mode);

}  // namespace pelmora
