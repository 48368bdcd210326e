// Image identification: the pipeline from candidate file to CRC, the image check, split-file
// joining and the scan listing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/context.h"
#include "platform/fs.h"

namespace pelmora {

/// The size window of the pipeline, both bounds examined.
inline constexpr uint32_t kMinImageLength = 8192;
inline constexpr uint32_t kMaxImageLength = 1050624;
/// Whether a candidate of `length` bytes lies inside the size window (the pipeline refuses
/// any other by its size, without reading it).
inline constexpr bool in_size_window(uint64_t length) {
  return length >= kMinImageLength && length <= kMaxImageLength;
}
/// Size of a copier header that may precede an image.
inline constexpr uint32_t kCopierHeaderLength = 512;

/// What became of a candidate image.
enum class ImageOutcome {
  kIdentified,  ///< its CRC was computed (or recorded) and it was handed on
  kCannotOpen,  ///< the file did not open as a regular file
  kBadSize,     ///< its length lies outside the size window
  kReadError,   ///< fewer bytes came than the listing gave
  kNotImage,    ///< the image check refused it (and no recorded CRC vouched for it)
  kDamaged,     ///< verify: its digest is not its table entry's (reported by report_damaged)
};

/// What the pipeline finds in the bytes of a candidate image (examine_image).
struct ImageFindings {
  bool accepted = false;  ///< the image check took the bytes (behind `cut`)
  uint32_t cut = 0;       ///< 0, or kCopierHeaderLength when a copier header is dropped
  uint32_t crc = 0;       ///< the image's CRC-32 behind the cut (the recorded one when given)
  bool sound = true;      ///< verify runs: the image has its table entry's digest
  std::string reason;     ///< verify runs: which digest differs, when not sound
  ImageDigests digests;   ///< dir2dat runs: the digests of the image behind the cut
  /// The image's byte at kRegionByteOffset behind the cut (IdentifiedImage::region), for the
  /// hand-off that reads it (ModeRules::handoff_reads_bytes), which then needs no bytes: taken
  /// where the bytes were examined, or from the cache; -1 when not taken (or the image is
  /// shorter).
  int region = -1;
};

/// The image check, the copier-header cut, the CRC-32, (dir2dat runs) the digests of the
/// image for its DAT, (scan runs) its region byte, and (verify runs) the digests against the
/// table's over
/// `length` bytes (at least kMinImageLength) of a candidate, with `archive_crc` as in
/// process_image. When the check refuses the bytes and no recorded CRC vouches for them,
/// nothing more is computed. Reads only the table, the lookup mask, the mode's rules, the
/// scannew option and whether the run keeps its findings and its scanned images
/// (`ctx.findings.on()`, `ctx.scanned.on`) of `ctx`, which stay as they are during a walk:
/// readers ahead of the walk call it on their own threads. Can't fail.
ImageFindings examine_image(const RunContext& ctx, const uint8_t* bytes, uint64_t length,
                            uint32_t archive_crc);

/// The file a reader ahead of the walk opened, as platform::ReadHandle gives it, so the walk
/// can tell it is the one its listing shows; what the reader saw of the file travels with its
/// work in this one record.
struct ReadFile {
  uint64_t length = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  /// All of it (times too, and on Windows the volume and file index), for the move.
  platform::FileIdentity identity;
  /// When the reader began to read it (platform::identity_time_now before the open).
  int64_t read_at = 0;
};

/// What a reader ahead of the walk has done already for a candidate image: what examine_image
/// found in its bytes, read whole, which stand for them (no bytes are kept: the reader's
/// buffer takes its next file at once). Only successes are handed on; whatever failed is done
/// again by the pipeline itself, in its turn.
struct ImageAhead {
  /// A plain file: the file the reader opened.
  ReadFile file;
  bool examined = false;      ///< `findings` hold examine_image's result for them
  uint32_t examined_crc = 0;  ///< the `archive_crc` they were examined with
  ImageFindings findings;
};

/// Reads the plain file `name` of the directory `dir` whole (its length when opened) into
/// `buffer` and examines it, as process_image would: for a reader ahead of the walk, whose
/// buffer may take other bytes as soon as it returns. Returns false when there is nothing to
/// hand on (the file does not open, reads short, lies outside
/// the size window, or is the first part of a split series the run joins); `out` is then
/// unspecified. Reads the same parts of `ctx` as examine_image; prints nothing.
bool read_image_ahead(const RunContext& ctx, const platform::DirectoryHandle& dir,
                      const std::string& name, ImageBuffer& buffer, ImageAhead& out);

/// A candidate image as the intake hands it to the pipeline (process_image says what each
/// field means).
struct ImageCandidate {
  const std::string& name;    ///< bare file name; for an archive member the archive's own name
  uint32_t length;            ///< the file's (or the member's) length
  bool from_archive;          ///< the candidate is a member of the archive `name`
  uint32_t archive_crc;       ///< the member's recorded CRC when it names a known image; else 0
  const std::string& member;  ///< the archive member's name; empty for a plain file
  const ImageAhead* ahead;    ///< what a reader ahead of the walk did for it; may be null
  /// A member: the archive's identity as the intake's handle gave it; may be null.
  const platform::FileIdentity* archive_identity = nullptr;
};

/// What identify_image found for a candidate: its outcome and what the delivery reports or
/// hands on for it.
struct ImageIdentity {
  ImageOutcome outcome = ImageOutcome::kCannotOpen;
  /// kIdentified, kDamaged: the image's CRC (the recorded one when given); kNotImage: the CRC
  /// of its bytes when the run's findings are kept, else 0.
  uint32_t crc = 0;
  /// kIdentified, kDamaged: the image's length behind a dropped copier header; kBadSize,
  /// kReadError: the candidate's length; kNotImage: the length of the bytes examined (a split
  /// series joined).
  uint32_t length = 0;
  /// kIdentified: the image from its start (in the image buffer or the reader's buffer);
  /// nullptr when its bytes were not read.
  const uint8_t* bytes = nullptr;
  std::string reason;       ///< kDamaged: which digest differs from which entry
  std::string joined_part;  ///< the first further part of a split series joined; or empty
  ImageDigests digests;     ///< kIdentified, dir2dat runs: the digests of `bytes`, if taken
  /// kIdentified, kDamaged, kNotImage: the file read (the archive, for a member) as the handle
  /// of its read described it, for the move and the cache; `known` false when it is not known.
  platform::FileIdentity file;
  /// kIdentified without bytes: the region byte the findings knew (IdentifiedImage::region).
  int region = -1;
};

/// The identification of process_image: reads the candidate (or takes what the intake and the
/// readers did), joins a split series, checks, computes its CRC and verifies it. Prints
/// nothing, records nothing among the run's findings, writes no log, counts nothing and hands
/// nothing on; the only file it writes is a joined split series' "<base>.smd". The image buffer
/// may then hold its bytes (until the next candidate is read).
ImageIdentity identify_image(RunContext& ctx, const ImageCandidate& candidate);

/// The delivery of process_image: reports what identify_image found for `candidate` (the
/// split series' part line, a failure's console line and findings, a damaged file's line on
/// standard error and in "SMSBad.txt") and hands an identified image to `ctx.handoff`.
/// Returns the outcome.
ImageOutcome deliver_image(RunContext& ctx, const ImageCandidate& candidate,
                           const ImageIdentity& identity);

/// Identifies one candidate image and hands it to `ctx.handoff` (identify_image, then
/// deliver_image).
///  - A plain file (`from_archive` false) is opened and read into the image buffer.
///  - An archive member (`from_archive` true) is taken from the image buffer, where the
///    intake extracted it; a member the intake identified by its recorded `archive_crc` is not
///    extracted at all where the mode does not ask for it, and its bytes are neither checked
///    nor read (the hand-off gets none).
///  - `archive_crc` (0 = none) is the member's recorded CRC when it names a known image; it is
///    then the image's CRC and the image is accepted whatever the check says.
///  - `ahead` (may be null) is what a reader ahead of the walk did for it: a plain file is then
///    neither opened nor read again (unless it begins a split series the run joins), and
///    findings made for the same recorded CRC are used instead of the bytes (the hand-off gets
///    none).
/// A failure is reported in one place with its console line ("Cannot open", "Unrecognized
/// image size", "Error reading", "NOT in ... Format") and the image is dropped. Returns what
/// became of it.
///  - `member` is the archive member's name (empty for a plain file), for the run's findings.
///  - `archive_identity` (may be null) is the archive's identity as the intake opened it, for
///    a member; a plain file's is taken from the handle that read it (or its reader's). The
///    hand-off gets it (IdentifiedImage::identity).
ImageOutcome process_image(RunContext& ctx, const std::string& name, uint32_t length,
                           bool from_archive, uint32_t archive_crc,
                           const std::string& member = std::string(),
                           const ImageAhead* ahead = nullptr,
                           const platform::FileIdentity* archive_identity = nullptr);

/// A damaged file met by a verify pass: "<path>: <reason>" (the path relative to the start
/// folder) on standard error and in "SMSBad.txt", which gets a header line at the run's first
/// damaged file; a failure of the run. The file is not counted as any image, and the known
/// image it was taken for (`crc` of `size` bytes: the CRC the archive records, or the one its
/// bytes have) counts one failed file (KnownTable::count_failure).
/// `member` names the archive member at fault, when one is (for the run's findings).
void report_damaged(RunContext& ctx, const std::string& name, const std::string& reason,
                    const std::string& member, uint32_t crc, uint64_t size);

/// A file met in this run that was taken for the known image of CRC `crc` (`size` bytes; the
/// lookup mask applies) failed the verify pass, damaged or unreadable: that image counts one
/// failed file (KnownTable::count_failure). Nothing when the CRC names no entry.
void count_failed_image(RunContext& ctx, uint32_t crc, uint64_t size);

/// Verify: whether `bytes` (an image of CRC `crc`) are the image of the table entry that CRC
/// names: its SHA-1 when the entry has one, else its MD5 when it has one. True when the entry
/// has neither, or the CRC names no entry. On a difference `reason` says which digest differs
/// from which entry.
bool image_sound(const RunContext& ctx, uint32_t crc, const uint8_t* bytes, uint64_t length,
                 std::string& reason);

/// The Master System family image check over `length` bytes: header signature (looked for
/// only in 32 KiB or more), start bytes, text mark, then a Z80 code heuristic over the first
/// 512 bytes. A block shorter than 512 bytes is refused; nothing beyond `length` is read.
bool is_master_system_image(const uint8_t* bytes, uint64_t length);

/// The CRC-32 of ZIP and PNG over `length` bytes.
uint32_t image_crc32(const uint8_t* bytes, uint64_t length);

/// What join_split_parts joined.
struct SplitJoin {
  uint64_t length;         ///< the joined length (the first part's when nothing was joined)
  std::string first_part;  ///< the first further part joined, for the part line; or empty
};

/// In scan and list runs: appends the further parts of a split series whose first part
/// `name` has been read into the image buffer (`length` bytes), writes the joined "%s.smd"
/// file, and returns the joined length. Never writes past the image buffer: a part that would
/// not fit ends the series. Prints nothing (the caller says the part line).
SplitJoin join_split_parts(RunContext& ctx, const std::string& name, uint64_t length);

/// The scan listing hand-off: writes the image's line to "SMSScan" as the run's options say.
void scan_list_image(RunContext& ctx, const IdentifiedImage& image);

/// For a scan's --dir2dat: the image member `member` (`length` bytes at `bytes`) of the archive
/// `name` of the walk's folder, an archive of several images that the scan refuses (its listing
/// has no line for it): one ROM of the archive's game, with its CRC-32, MD5 and SHA-1. A scannew
/// run records only the members the table does not know. Prints nothing.
void scan_record_member(RunContext& ctx, const std::string& name, const std::string& member,
                        const uint8_t* bytes, uint64_t length);
/// scan_record_member's record, made without keeping it: false when the run would not keep it.
bool scanned_member(const RunContext& ctx, const std::string& name, const std::string& member,
                    const uint8_t* bytes, uint64_t length, ScannedImage& out);

}  // namespace pelmora
