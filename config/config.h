// Group configuration: the file "VexaInfo.cfg", group matching and the name audit.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "run/context.h"

namespace pelmora {

/// Reads "VexaInfo.cfg" from the program directory into ctx.config (group table, extension
/// list, lookup mask). Does nothing when it has been read already; without the file the
/// defaults apply and "Cannot open %s Using Defaults" is printed.
void read_configuration(RunContext& ctx);

/// Reads configuration lines from an open stream into `config` (which must be reset first).
void read_configuration_lines(Configuration& config, std::FILE* in);

/// The first group whose pattern fragments all occur in the name of entry `index`, or -1.
int match_group(const Configuration& config, int index);

/// The audit run: unbalanced names, long names, tag echoes and the names no group matches;
/// with audit5 the comma-separated dump of the name table instead.
void audit_names(RunContext& ctx);

/// The audit5 dump line of one entry, line end included: 60 quoted, comma-separated fields
/// ("[SMS]", the CRC text, an empty field, the base name, the first listed and the first
/// unlisted parenthesised tag, then 54 bracket-flag slots). The "Unknown Flag" and
/// "Multiple flags of same type" lines the name gives are appended to `notes`, to be printed
/// before it. A "(" or "[" without its closing character runs to the end of the name.
std::string name_dump_line(std::string_view crc_text, std::string_view name, std::string& notes);

}  // namespace pelmora
