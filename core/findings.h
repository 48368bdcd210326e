// The run's findings: what the collection page and the CSV file say was found where. Every
// subsystem that meets a file records it here (the pipeline, the archive intakes, the rename
// engine) through the record functions below, and only the collection report reads it back; a
// new report feature changes this recorder and the renderer, nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelmora {

/// A file of the collection as the collection page and CSV file show it.
struct FoundFile {
  std::string path;             ///< relative to the start folder: where the file lies after the run
  std::string member;           ///< the archive member that holds the image; empty for a plain file
  int entry = -1;               ///< known images: the table entry the file holds
  std::optional<uint32_t> crc;  ///< unknown files: the image's CRC-32, when it was computed
  std::optional<uint64_t> size;  ///< unknown files: the length, when it is known
  std::string reason;            ///< damaged files: why, in one line
};

/// What a run found where, kept only when the run writes the collection page or CSV file
/// (on()): every file that holds a known image, in the order met, every file of the family's
/// extensions that holds none, and every file that could not be read or checked. Each record
/// function does nothing while the findings are not kept.
class Findings {
 public:
  /// What image() returns while the findings are not kept; moved() takes it as no record.
  static constexpr size_t kNoRecord = static_cast<size_t>(-1);

  /// Keeps the findings from now on (the run writes the page or the CSV file).
  void keep() { on_ = true; }
  bool on() const { return on_; }

  // Each file is named by its folder relative to the start folder ("" or "a/b/", the walk's
  // RunContext::relative_dir) and its name there, and by `member`, the archive member that
  // holds the image (empty for a plain file).

  /// The file `name` in `folder` holds the known image of table entry `entry`. Returns the
  /// record's number, for moved().
  size_t image(const std::string& folder, const std::string& name, const std::string& member,
               int entry);
  /// The image recorded as `record` (image()) lies as `name` in `folder` now (the rename engine
  /// moved it). Nothing for kNoRecord.
  void moved(size_t record, const std::string& folder, const std::string& name);
  /// The same, the image now the archive member `member` (--zip wrote it into an archive).
  void moved(size_t record, const std::string& folder, const std::string& name,
             const std::string& member);
  /// The file holds no known image; `crc` and `size` when they are known. Nothing when the
  /// record before found the same file damaged (an archive whose directory or member failed
  /// is not unknown as well).
  void unknown(const std::string& folder, const std::string& name, const std::string& member,
               std::optional<uint32_t> crc, std::optional<uint64_t> size);
  /// The file could not be read or checked, for `reason`; a second record of the same file in
  /// a row is dropped.
  void damaged(const std::string& folder, const std::string& name, const std::string& member,
               const std::string& reason);

  /// The records, in the order met (for the collection report).
  const std::vector<FoundFile>& images() const { return images_; }
  const std::vector<FoundFile>& unknown_files() const { return unknown_; }
  const std::vector<FoundFile>& damaged_files() const { return damaged_; }

 private:
  bool on_ = false;
  std::vector<FoundFile> images_;
  std::vector<FoundFile> unknown_;
  std::vector<FoundFile> damaged_;
};

}  // namespace pelmora
