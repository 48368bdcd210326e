// Where every file the run writes or reads back lies, and how it is written: text files in the
// start directory (or the user's last-resort directory when the start directory refuses them),
// the database beside the program. Logs are appended to, never through a link and never into
// anything but a regular file; reports are written whole into a temporary file and renamed over
// the old one, so a killed run leaves the old report or the new one, never a part of either.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/product.h"

namespace pelmora {

/// The path of the text file `file_name` (extension included) in the start directory. A start
/// directory that could not be read gives the bare name, which opens in the current directory.
std::string text_file_path(const RunContext& ctx, const std::string& file_name);

/// The path of a file the command line names (--html, --fixdat, ...): `file` itself when it is
/// absolute, else `file` in the start folder `start` (the bare `file` when `start` is empty).
std::string command_line_path(const std::string& start, const std::string& file);

/// Whether the files the command line names (--html, --csv, --fixdat, --dir2dat,
/// --export-dat) can be written, asked before the run reads or moves anything: each must be
/// creatable (a temporary file is made beside it and removed), and one that exists already as
/// a regular file is replaced only when it is of the kind the option writes (a page, a CSV
/// file of this program's columns, an XML file), so a name given by mistake never costs an
/// image or a document. Returns the usage error ("cannot write FILE: reason", "FILE exists and
/// is no HTML page: it is not replaced"), or an empty text.
std::string named_files_refused(const RunOptions& opts);

/// Whether the file `file` that the command line names as an output may be replaced now,
/// asked again just before it is written: the run's own moves may have put an image under that
/// name since named_files_refused passed it (a rename into SMSRen/ with a page named as the
/// image's new name). When the file is there and is not of the kind its option writes, says
/// "Cannot write FILE: it exists and is no XML file; it is not replaced", counts a failure
/// and returns false.
bool named_file_replaceable(RunContext& ctx, const std::string& file);

/// Whether a file the command line names as an output (--html, --csv, --fixdat, --dir2dat,
/// --export-dat) is also an input (--dat, or one of `config_dats`, the DAT= lines of the
/// configuration, as config.cpp made their paths) or another output: the same file under any
/// name (a hard link, a symbolic link, a path through another folder) or, for files not made
/// yet, the same name in the same folder (ASCII letters without case on Windows). Asked before
/// the run reads or writes anything. Returns the usage error ("FILE is both --csv and
/// --html", "FILE is both --fixdat and a DAT= line of the configuration"), or an empty text.
std::string files_in_two_roles(const RunOptions& opts, const std::vector<std::string>& config_dats);

/// A file or folder of the run's own (a report, a log, the journal, the database, the
/// configuration, a folder images are moved into) and what it is to the user ("the move
/// journal").
struct OwnFile {
  std::string path;
  const char* what;
};

/// Whether a file the command line names as an output (--html, --csv, --fixdat, --dir2dat,
/// --export-dat) is one of `own`, under any name (as files_in_two_roles compares them): such
/// an output would replace the journal, a report or the database the run writes, or be
/// replaced by them. Asked before the run writes anything. Returns the usage error ("FILE is
/// both --csv and the move journal"), or an empty text.
std::string named_file_of_the_run(const RunOptions& opts, const std::vector<OwnFile>& own);

/// The path of the data folder's file `file_name` (the database and its lock).
std::string data_file_path(const RunContext& ctx, const std::string& file_name);

/// Opens the text file `file_name` for reading ("r"): from the start directory or, when it does
/// not open there, from the last-resort directory (announced with "Using default log: %s" on
/// standard error). Only a regular file is opened. Returns the stream or nullptr.
std::FILE* open_text_for_reading(const RunContext& ctx, const std::string& file_name);

/// Opens the log `log` for appending at its first line, in the start directory or, when that
/// refuses access, in the last-resort directory (announced). Returns the open stream; nullptr
/// when it cannot be opened anywhere: "Cannot write %s" is then said once on standard error, a
/// failure is counted, and the log is not tried again in this run. A link or a pipe in the
/// log's place is refused ("Cannot write %s: not a regular file"), never written through.
std::FILE* open_log(RunContext& ctx, LogFile& log);

/// Closes the log when it is open. A line that did not reach the file is said ("Cannot write
/// %s") and counted as a failure.
void close_log(RunContext& ctx, LogFile& log);

/// A file written whole: the bytes go to a temporary file beside the final one (see
/// platform::create_temporary_file), which commit renames over the final file. Destroyed
/// uncommitted, it removes the temporary and leaves the final file as it was.
class ReplacedFile {
 public:
  ReplacedFile() = default;
  ~ReplacedFile();
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;

  /// Starts the text file `file_name` of the start directory (written as text, with the
  /// system's line ends), falling back on the last-resort directory (announced) when the start
  /// directory refuses it. Returns false when neither
  /// place takes it ("Cannot write %s" said, a failure counted).
  bool open_text(RunContext& ctx, const std::string& file_name);
  /// Starts the binary file `path`, with no fallback. Returns false like open_text.
  bool open_at(RunContext& ctx, const std::string& path);

  std::FILE* stream() const { return stream_; }
  const std::string& path() const { return path_; }

  /// Ends the file: every byte written, closed and renamed over the final file. Returns false
  /// when any write, the close or the rename failed: "Cannot write %s" is said, a failure is
  /// counted, the temporary is removed and the final file is left as it was.
  bool commit(RunContext& ctx);

 private:
  void abandon();
  std::FILE* stream_ = nullptr;
  std::string path_;
  std::string temporary_;
};

/// Says on standard error that `path` cannot be written ("Cannot write %s", with the reason for
/// a name that is no regular file) and counts a failure of the run.
void report_unwritable(RunContext& ctx, const std::string& path, int error);

/// The reports a rename-type run writes whole, each through a temporary "<report>.<pid>.tmp".
inline constexpr const char* kReplacedReports[] = {kMissingListFile, kHaveListFile,
                                                   kAllTimeDupesFile};

/// Removes the temporaries of those reports in the start folder that runs killed before their
/// end left behind (those of running processes stay; nothing else is touched).
void remove_stale_report_temporaries(const RunContext& ctx);

}  // namespace pelmora
