// The run context: all state of one run, owned by the run sequence and passed by reference to
// every subsystem. Plain data; the functions that act on it live in the subsystems.
#pragma once

#include <cstdio>
#include <string>

#include "config/types.h"
#include "ident/types.h"
#include "platform/fs.h"
#include "rename/types.h"
#include "run/mode.h"
#include "run/options.h"
#include "run/product.h"

namespace pelmora {

/// Where the run's console lines go: standard output and standard error unless a test (or a
/// later mode) says otherwise.
struct Console {
  std::FILE* out = stdout;  ///< the lines of the run's mode
  std::FILE* err = stderr;  ///< errors, warnings, notes
};

/// A log the run appends to: opened at its first line (run/output_files.h), closed at the end of
/// the walk.
struct LogFile {
  explicit LogFile(const char* name) : file_name(name) {}
  const char* file_name;        ///< e.g. "SMSLog.txt"
  std::FILE* stream = nullptr;  ///< open once the first line has been asked for
  std::string path;             ///< where it was opened (or refused), for messages
  bool refused = false;         ///< it could not be opened; not tried again in this run
};

/// All state of one run.
struct RunContext {
  RunContext() = default;
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;
  ~RunContext();

  RunOptions opts;                 ///< filled by the argument scan
  Mode mode = Mode::kWalk;         ///< the one mode of the run
  ModeRules rules;                 ///< what the mode does
  Console console;                 ///< where console lines go
  std::string start_dir;           ///< current directory at start; output files go here
  std::string program_dir;         ///< directory of the executable, ending in a separator
  Configuration config;            ///< group table, extension list, lookup mask
  KnownTable table;                ///< the known images with their marks and counts
  ImageBuffer buffer;              ///< the image buffer of the walk
  ImageHandoff handoff = nullptr;  ///< scan listing or rename engine; none in a plain walk

  LogFile change_log{"SMSLog.txt"};  ///< opened at its first line
  LogFile scan_list{"SMSScan.txt"};  ///< opened at its first line
  LogFile zip_log{"Vexa_ZIP.txt"};   ///< opened at the first archive error

  int failures = 0;    ///< files, logs and reports that could not be moved or written
  RenameState rename;  ///< what the rename engine keeps from one image to the next

  platform::RealDisk real_disk;       ///< the disk itself
  platform::Disk* disk = &real_disk;  ///< where the engine moves files (a fake in tests)
};

/// Closes whichever of the three walk logs are open and forgets them (run/output_files.h says
/// what a failed close means).
void close_logs(RunContext& ctx);

}  // namespace pelmora
