// The intake's decisions (internal to walk/): one pure function for each, called by the
// walk's own intake and by the readers ahead of it, so the two can never decide apart.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "zip/zip.h"

namespace pelmora {

/// What the intake makes of a file of a listing, by its name and length alone.
enum class CandidateKind {
  kNone,          ///< not a candidate: the intake passes it by
  kArchive,       ///< a ".zip", ".7z" or ".rar": looked into
  kImage,         ///< a name of the extension list, its length inside the size window
  kImageOutside,  ///< a name of the extension list, its length outside the window (the
                  ///< pipeline refuses it by its size without reading it)
};

/// The kind of the file `name` of `length` bytes, with `image_extensions` the run's list.
CandidateKind candidate_kind(std::string_view image_extensions, std::string_view name,
                             uint64_t length);

/// Whether a reader ahead of the walk works on a file of that kind (the pipeline reads it).
inline bool read_ahead_kind(CandidateKind kind) {
  return kind == CandidateKind::kArchive || kind == CandidateKind::kImage;
}

/// The run's rules an archive plan depends on.
struct ArchiveRules {
  std::string_view image_extensions;     ///< the run's extension list
  bool refuses_program_archives = true;  ///< multi-image and program archives are refused
  bool extracts_recorded = false;        ///< a member known by its recorded CRC is extracted
};

/// What the intake does with an archive, decided from its directory alone.
struct ArchivePlan {
  int images = 0;        ///< members (with a name) whose names match the extension list
  bool program = false;  ///< some named member is a program (looked for only when refusing)
  bool refused = false;  ///< a multi-image archive or an emulator distribution
  /// The image members, by index, in directory order (list runs count each one).
  std::vector<size_t> image_members;
  /// Unless refused: the member taken (the first one known by its recorded CRC or named as
  /// an image), if any.
  std::optional<size_t> taken;
  bool taken_known = false;  ///< its recorded CRC names a known image
  bool extracted = false;    ///< its bytes are extracted (not known, or the mode extracts
                             ///< known ones; never when larger than the size window)
};

/// Plans the intake of an archive whose directory lists `members` (in order, up to a damaged
/// entry), with `known` telling whether a member's recorded CRC and size name a known image.
ArchivePlan plan_archive(const std::vector<ZipMember>& members, const ArchiveRules& rules,
                         const std::function<bool(const ZipMember&)>& known);

}  // namespace pelmora
