// The run context: all state of one run, owned by the run sequence and passed by reference to
// every subsystem. Plain data; the functions that act on it live in the subsystems.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "run/options.h"

namespace pelmora {

/// Number of entries of the compiled-in known-image table.
inline constexpr int kKnownImageCount = 672;
/// Number of group patterns the configuration can hold.
inline constexpr int kGroupCount = 64;

/// The program name printed in messages and used for the database and marker file names.
inline constexpr const char* kProgramName = "Pelmora";
inline constexpr const char* kVersion = "0.999.4 BETA";
inline constexpr const char* kFamilyName = "Sega Master System/SG-1000/SC-3000/SF-7000/Microvision";
inline constexpr const char* kDefaultExtensionList = ".sms.sg.sc.mv.sf7.gg";

/// One group of the configuration file: a name pattern and where its images go.
struct GroupPattern {
  std::string pattern;    ///< "*"-separated fragments; empty marks the end of the used groups
  std::string directory;  ///< relative, always ends in a path separator once set; empty = unused
  std::string extension;  ///< at most 5 characters; empty = keep the file's own extension
  int wanted = 1;         ///< 0 keeps the group's missing images out of the missing report
};

/// What the configuration file sets for the run.
struct Configuration {
  std::array<GroupPattern, kGroupCount> groups;  ///< filled from index 0 in file order
  std::string extension_list;                    ///< image extensions, e.g. ".sms.sg.sc.mv.sf7.gg"
  uint32_t lookup_mask = 0;                      ///< XOR retry of CRC lookups; 0 = none
  bool read = false;                             ///< the file was opened and read to its end
};

/// Per-entry run-time values of the known-image table, indexed like the table.
struct TableState {
  std::array<uint32_t, kKnownImageCount> crc{};     ///< the entry's CRC text as a number
  std::array<uint8_t, kKnownImageCount> present{};  ///< copies over earlier runs and this one
  std::array<uint8_t, kKnownImageCount> copies{};   ///< copies processed in this run
  /// (CRC, entry index) of every entry, sorted: the lookups' index, so that a lookup costs the
  /// same however large the table is. Among entries with one CRC the first in table order
  /// comes first.
  std::vector<std::pair<uint32_t, int>> by_crc;
};

/// The one image buffer of a walk: page-aligned (reads into it run at full speed), with 65,536
/// bytes of slack behind its capacity.
class ImageBuffer {
 public:
  static constexpr uint64_t kSlack = 65536;
  static constexpr uint64_t kInitialCapacity = 7340032;

  /// Replaces the buffer by one that holds `capacity` bytes plus the slack. Returns false when
  /// the memory cannot be had; the buffer is then empty (capacity 0).
  bool allocate(uint64_t capacity);
  /// Releases the buffer; capacity becomes 0.
  void release();

  uint8_t* data() const { return data_.get(); }
  uint64_t capacity() const { return capacity_; }
  /// Bytes usable from offset 0: the capacity plus the slack.
  uint64_t size() const { return data_ ? capacity_ + kSlack : 0; }

 private:
  struct Free {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, Free> data_;
  uint64_t capacity_ = 0;
};

struct RunContext;

/// An image that the pipeline has identified, as handed to the scan listing or the rename engine.
struct IdentifiedImage {
  uint32_t crc;             ///< the image's CRC-32 (or the archive's recorded CRC)
  const char* crc_text;     ///< the CRC as eight lowercase hexadecimal digits
  const std::string& name;  ///< bare file name; for an archive member the archive's own name
  const uint8_t* bytes;     ///< the image from its start (behind a dropped copier header)
  uint32_t length;          ///< image length in bytes
  bool data_in_buffer;      ///< the image came from an archive member
};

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

/// Where the pipeline sends each identified image; set by the run sequence.
using ImageHandoff = void (*)(RunContext& ctx, const IdentifiedImage& image);

/// All state of one run.
struct RunContext {
  RunContext() = default;
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;
  ~RunContext();

  RunOptions opts;                 ///< filled by the argument scan
  Console console;                 ///< where console lines go
  std::string start_dir;           ///< current directory at start; output files go here
  std::string program_dir;         ///< directory of the executable, ending in a separator
  Configuration config;            ///< group table, extension list, lookup mask
  TableState table;                ///< present marks and copy counts of the known images
  ImageBuffer buffer;              ///< the image buffer of the walk
  ImageHandoff handoff = nullptr;  ///< scan listing or rename engine; none in a plain walk

  LogFile change_log{"SMSLog.txt"};  ///< opened at its first line
  LogFile scan_list{"SMSScan.txt"};  ///< opened at its first line
  LogFile zip_log{"Vexa_ZIP.txt"};   ///< opened at the first archive error

  int failures = 0;            ///< files, logs and reports that could not be moved or written
  bool moves_stopped = false;  ///< the change log failed: no further file is moved

  bool second_pass_request = false;  ///< an inplace rename parked a file under "{Vexa}"
  bool second_pass = false;          ///< the walk is the second pass of an inplace run
  bool dirs_prepared = false;        ///< the rename engine has prepared its directories
  bool target_refused = false;       ///< "SMSRen" could not be made ready: nothing moves into it
  std::set<std::string> ready_group_dirs;  ///< group directories made ready below "SMSRen"
};

/// Closes whichever of the three walk logs are open and forgets them (run/output_files.h says
/// what a failed close means).
void close_logs(RunContext& ctx);

}  // namespace pelmora
