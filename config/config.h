// Group configuration: the file "VexaInfo.cfg", group matching and the name audit.
#pragma once

#include <cstdio>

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

}  // namespace pelmora
