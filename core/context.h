// The run context: all state of one run, owned by the run sequence and passed by reference to
// every subsystem. Plain data; the functions that act on it live in the subsystems.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "config/types.h"
#include "core/findings.h"
#include "core/mode.h"
#include "core/options.h"
#include "core/product.h"
#include "ident/types.h"
#include "platform/fs.h"
#include "rename/types.h"

namespace pelmora {

class ProgressLine;
class FactsCache;

/// Where the run's console lines go: standard output and standard error unless a test
/// redirects them. Every line of a run is printed on the streams out() and err() give, which
/// first erase a progress line drawn on the terminal, so that no line is printed into the
/// middle of one. Only what the program says before a run begins goes to the standard streams
/// directly (run/run.cpp: a refused command line, the banner, the usage and help texts, the
/// mode errors).
class Console {
 public:
  std::FILE* out() const;
  std::FILE* err() const;
  /// Sends the console's lines to `out` and `err` from now on.
  void redirect(std::FILE* out, std::FILE* err) {
    out_ = out;
    err_ = err;
  }
  /// The progress line drawn on the terminal, or nullptr.
  void set_progress(ProgressLine* progress) { progress_ = progress; }

 private:
  std::FILE* out_ = stdout;
  std::FILE* err_ = stderr;
  ProgressLine* progress_ = nullptr;
};

/// The progress line of a walk on a terminal: files, megabytes and the folder, redrawn at most
/// ten times a second on standard error and erased before any other line and at the end. Drawn
/// only when standard error is a terminal and the run is not quiet (see start()).
class ProgressLine {
 public:
  /// Starts drawing when `on` (the run wants it and standard error is a terminal).
  void start(bool on);
  /// One more file of `bytes` bytes met in the folder `folder` (as the walk shows it).
  void file(uint64_t bytes, const std::string& folder);
  /// Erases the line if it is drawn (the next file draws it again when its time has come).
  void erase();
  /// Erases the line for good.
  void finish();
  bool on() const { return on_; }

 private:
  bool on_ = false;
  bool drawn_ = false;
  uint64_t files_ = 0;
  uint64_t bytes_ = 0;
  int64_t last_draw_ms_ = -1000;
};

/// A log the run appends to: opened at its first line (core/output_files.h), closed at the end of
/// the walk.
struct LogFile {
  explicit LogFile(const char* name) : file_name(name) {}
  const char* file_name;        ///< e.g. "SMSLog.txt"
  std::FILE* stream = nullptr;  ///< open once the first line has been asked for
  std::string path;             ///< where it was opened (or refused), for messages
  bool refused = false;         ///< it could not be opened; not tried again in this run
};

/// The program's own files in the start folder, which the walk never takes as candidates,
/// whatever the extension list (walk/walk.h, is_own_file).
struct OwnFiles {
  /// Passed by under these names: the move journal, the folder's lock file, the database's
  /// lock when the database lies in the start folder.
  std::vector<std::string> names;
  /// The files written whole in the start folder (the reports, the files the command line
  /// names there, the database when it lies there), whose temporaries
  /// "<name>.<process id>.tmp" are passed by.
  std::vector<std::string> replaced;
};

/// All state of one run.
struct RunContext {
  RunContext() = default;
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;
  ~RunContext();

  RunOptions opts;           ///< filled by the argument scan
  Mode mode = Mode::kWalk;   ///< the one mode of the run
  ModeRules rules;           ///< what the mode does
  Console console;           ///< where console lines go
  std::string start_dir;     ///< current directory at start; output files go here
  std::string relative_dir;  ///< the walk's folder below the start folder ("" or "a/b/")
  std::string config_dir;    ///< where VexaInfo.cfg lies, ending in a separator
  std::string data_dir;      ///< where the database lies, ending in a separator
  Configuration config;      ///< group table, extension list, lookup mask
  KnownTable table;          ///< the known images with their marks and counts
  /// The database's records of CRCs a DAT table does not list, in file order: written back
  /// unchanged behind the table's own (db/db.h).
  std::vector<uint32_t> other_records;
  ImageBuffer buffer;              ///< the image buffer of the walk
  ImageHandoff handoff = nullptr;  ///< scan listing or rename engine; none in a plain walk

  LogFile change_log{"SMSLog.txt"};  ///< opened at its first line
  LogFile scan_list{"SMSScan.txt"};  ///< opened at its first line
  LogFile zip_log{"Vexa_ZIP.txt"};   ///< opened at the first archive error
  LogFile bad_log{"SMSBad.txt"};     ///< opened at the first damaged file (--verify)

  int failures = 0;    ///< files, logs and reports that could not be moved or written
  RenameState rename;  ///< what the rename engine keeps from one image to the next
  OneGame one_game;    ///< --1g1r: the table's games, and the images held to the walk's end
  Findings findings;   ///< where each file was found, for the collection page and CSV file

  ScannedImages scanned;  ///< the images a scan listed, with their digests, for --dir2dat
  OwnFiles own_files;     ///< the run's own files in the start folder, passed by by the walk

  ProgressLine progress;  ///< the walk's progress on a terminal
  /// The cache of the start folder's file facts (walk/facts_cache.h); null without one
  /// (--no-cache, or a run that walks nothing).
  FactsCache* facts_cache = nullptr;
  std::string cache_dir;  ///< where the cache files lie, ending in a separator

  platform::RealDisk real_disk;       ///< the disk itself
  platform::Disk* disk = &real_disk;  ///< where the engine moves files (a fake in tests)
};

/// Closes whichever of the three walk logs are open and forgets them (core/output_files.h says
/// what a failed close means).
void close_logs(RunContext& ctx);

}  // namespace pelmora
