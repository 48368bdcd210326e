// Run control: argument recognition, mode decision, banner and usage text, run sequence.
// The top of the program: main and the run sequence's own sources (run.cpp, arguments.cpp,
// folders.cpp) include this header, and the tests of the command line and of a whole run; no
// subsystem does.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/mode.h"
#include "core/options.h"

namespace pelmora {

/// Runs every argument (argv[1] on) through the recognition tests and sets the options they
/// name. Arguments that pass no test are ignored. Prints the "convert" message at once when an
/// argument asks for it.
RunOptions parse_arguments(int argc, const char* const* argv);

/// What a command line asks for.
struct CommandLine {
  RunOptions opts;                 ///< every option the arguments set
  std::string error;               ///< the first usage error; empty when the line is usable
  std::vector<std::string> notes;  ///< one per argument that is no keyword spelled out
};

/// Reads the command line: an argument that begins with "--" is a long option (its value after
/// "=" or as the next argument), any other goes through the recognition tests. An unknown long
/// option, a missing value or a value given to an option that takes none is a usage error; an
/// argument that is no keyword spelled out gets a note saying what it was taken as (or that it
/// is ignored). Prints the "convert" message at once when an argument asks for it.
CommandLine read_command_line(int argc, const char* const* argv);

/// The usage error of --zip without rename, move or inplace.
inline constexpr const char* kZipMisfit = "--zip goes with rename, move and inplace";

/// The usage error of a long option that does not fit `mode`, or an empty text.
std::string options_fit(const RunOptions& opts, Mode mode);

/// The usage error of --undo, --redo or --history beside another mode (any seed mode, the
/// export, or another of the three); empty when there is none.
std::string journal_mode_alone(const RunOptions& opts);

/// Exit statuses of the program.
inline constexpr int kExitOk = 0;       ///< the run did what it was asked
inline constexpr int kExitFailure = 1;  ///< it met a failure (a file, folder, log or report)
inline constexpr int kExitUsage = 2;    ///< the command line was refused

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

struct RunContext;

/// Sets the run's configuration and data folders: the folder the environment variable
/// PELMORA_HOME names when it is set; in a program built for installation the user's own
/// folders ($XDG_CONFIG_HOME/pelmora/ and $XDG_DATA_HOME/pelmora/, by default
/// ~/.config/pelmora/ and ~/.local/share/pelmora/, and for the cache $XDG_CACHE_HOME/pelmora/,
/// by default ~/.cache/pelmora/); otherwise the program folder (the folder of the running
/// executable). Each is given with a separator at its end.
void choose_folders(RunContext& ctx);

/// Prints the usage, the keywords, the long options, the exit statuses and the files on `out`
/// (the help of --help; it waits for nothing).
void print_help(std::FILE* out);

/// The program: argument scan, mode decision, run sequence. Returns the exit status.
int run_program(int argc, const char* const* argv);

}  // namespace pelmora
