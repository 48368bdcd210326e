// Run control: argument recognition, mode decision, banner and usage text, run sequence.
// Only main includes this header.
#pragma once

#include <cstdio>

#include "run/options.h"

namespace pelmora {

/// Runs every argument (argv[1] on) through the recognition tests and sets the options they
/// name. Arguments that pass no test are ignored. Prints the "convert" message at once when an
/// argument asks for it.
RunOptions parse_arguments(int argc, const char* const* argv);

/// Outcome of the mode decision.
enum class ModeDecision {
  kNone,      ///< no mode: usage text and statistics
  kConflict,  ///< several modes or a conflict: usage text and the two error lines
  kRun,       ///< exactly one mode: the run sequence
};

/// Decides the mode from the options; pure.
ModeDecision decide_mode(const RunOptions& opts);

/// Prints the banner on standard output when the standard-output flag is set, else on
/// standard error.
void print_banner(const RunOptions& opts);

/// Prints the banner and the help text, waits for one line on standard input, then prints the
/// list of output files.
void print_usage(const RunOptions& opts);

/// The program: argument scan, mode decision, run sequence. Returns 0 on every path.
int run_program(int argc, const char* const* argv);

}  // namespace pelmora
