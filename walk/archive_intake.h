// The archive path of the file intake (internal to walk/).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "ident/pipeline.h"
#include "platform/fs.h"
#include "walk/decisions.h"
#include "zip/zip.h"

namespace pelmora {

/// What a reader ahead of the walk has done already for an archive: opened it, read and
/// planned its directory, and extracted the member the plan takes (when it extracts one). Only
/// successes are kept; whatever failed is done again by the intake itself, in its turn.
struct ArchiveAhead {
  std::unique_ptr<ZipArchive> archive;  ///< open, its directory read; the intake takes it
  std::vector<ZipMember> members;       ///< its directory's members, up to a damaged entry
  ZipError members_error;               ///< the damaged entry that ended them, if one did
  ArchivePlan plan;                     ///< plan_archive's decision for them
  ReadFile file;                        ///< the file the reader opened
  /// The member the plan takes was extracted: `member` holds what examine_image found in it
  /// (examined, unless it lies outside the size window); its bytes are not kept.
  bool extracted = false;
  uint32_t member_crc = 0;  ///< verify runs: the CRC-32 of the whole member as extracted
  ImageAhead member;        ///< what was found in its bytes
};

/// Opens the archive `name` of the directory `dir` and does for it what does not depend on the
/// run's decisions, as the intake would: the directory read and planned (plan_archive) and,
/// unless the plan refuses the archive, the member it takes and extracts, inflated into `buffer`
/// (which may take other bytes as soon as this returns), with its CRC (verify runs) and findings.
/// Returns false when there is nothing to hand on (`out` is then empty). Reads only the table, the
/// configuration and the rules of `ctx`; prints nothing.
bool read_archive_ahead(const RunContext& ctx, const platform::DirectoryHandle& dir,
                        const std::string& name, ImageBuffer& buffer, ArchiveAhead& out);

/// What intake_archive made of an archive, and so how the file goes on.
enum class ArchiveOutcome {
  kTaken,    ///< a member was taken: it goes on to the pipeline (ArchiveTake says which)
  kDamaged,  ///< a verify pass found the member taken damaged (reported): the file goes no further
  /// The archive could not be opened or was refused: where its name is an image's, it goes on
  /// as a plain file of its own length.
  kAsPlainFile,
  /// The archive was read and nothing taken from it (none of its members, or the member taken
  /// could not be read, which was reported): where its name is an image's, it goes on as a file
  /// the size window refuses, never read as an image.
  kNothingTaken,
};

/// What intake_archive took from an archive: the member handed on, when one is.
struct ArchiveTake {
  ArchiveOutcome outcome = ArchiveOutcome::kAsPlainFile;
  uint32_t length = 0;        ///< the member's uncompressed size
  uint32_t recorded_crc = 0;  ///< its recorded CRC when that names a known image; else 0
  std::string name;           ///< the member's name
  /// What a reader ahead of the walk extracted and found for the member; null when its bytes
  /// are in the image buffer, or were not extracted (taken by the recorded CRC).
  const ImageAhead* ahead = nullptr;
  /// kTaken: the archive as the handle that read it described it, for the move.
  platform::FileIdentity identity;
  /// Runs with a cache (RunContext::facts_cache): the archive was read and its whole directory
  /// decided the outcome (no damaged entry, no member that failed to be read): `members` holds
  /// the directory, `opened` the archive's identity.
  bool cacheable = false;
  bool member_read = false;  ///< kTaken: the member's bytes were extracted (here or ahead)
  std::vector<ZipMember> members;
  platform::FileIdentity opened;
};

/// Whether the run records every image member of the archive planned as `plan` for a scan's
/// --dir2dat: an archive of several images (no program), which the scan refuses.
bool records_every_image(const RunContext& ctx, const ArchivePlan& plan);

/// Looks into the archive `name` (a name that matches ".zip"; ".7z" and ".rar" go to
/// intake_arc_archive, with the same contract): plans it (plan_archive), refuses
/// multi-image archives and emulator distributions (counting their images in list runs), and
/// otherwise takes at most one member, identified by its recorded CRC or extracted into the
/// image buffer. Returns what it took and how the file goes on.
/// With `ahead` (may be null) the archive read and planned ahead is used instead of opening
/// it, and the member extracted ahead instead of extracting it (the record then points into
/// `ahead`, which must outlive it).
ArchiveTake intake_archive(RunContext& ctx, const std::string& name, ArchiveAhead* ahead = nullptr);

/// What the cache knows of an archive stands in for a reader's work: its directory `members`,
/// planned, and where the plan extracts a member, what was found in it (`member`, examined
/// with its recorded CRC as the plan gives it) without its bytes. Returns false when the
/// cache's facts cannot stand in (the plan extracts a member they hold no findings for).
bool archive_from_facts(const RunContext& ctx, std::vector<ZipMember> members,
                        const platform::FileIdentity& identity, bool member_known,
                        const ImageAhead& member, ArchiveAhead& out);

/// Identifies the member of the archive `name` that intake_archive would take, reporting
/// nothing: opens it, plans its directory (plan_archive) and identifies the member the plan
/// takes (identify_image), by its recorded CRC alone where the plan does not extract it, else
/// extracted into the image buffer, a verify run checking its CRC against the recorded one (a
/// member that differs is kDamaged). An archive that cannot be opened is kCannotOpen, one whose
/// directory or member cannot be read kReadError, one refused or giving no member kNotImage.
ImageIdentity identify_archive(RunContext& ctx, const std::string& name);

}  // namespace pelmora
