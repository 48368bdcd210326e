// The image pipeline: from a candidate file (or an archive member already in the image buffer)
// to an identified image with its CRC-32, handed to the run's hand-off.
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "core/names.h"
#include "core/output_files.h"
#include "hash/hash.h"
#include "ident/pipeline.h"
#include "ident/table.h"
#include "platform/fs.h"
#include "text/text.h"

namespace pelmora {
namespace {

constexpr const char* kCannotOpenFormat = "Cannot open %s\n";
constexpr const char* kBadSizeFormat = "Unrecognized image size in %s\n";
constexpr const char* kReadErrorFormat = "Error reading %s ... skipping\n";
constexpr const char* kNotImageFormat = "NOT in %s Format --> %s\n";
constexpr const char* kPartFormat = "Scanning Multipart file %s\n";
/// Name endings of the first part of a split series.
constexpr const char* kSplitEndings = ".1.078";

// Reads `length` bytes of the open file `f` into the image buffer at offset 0 with one read
// call. Returns false when fewer bytes came (the file shrank or could not be read): the
// buffer's contents are then not an image and must not be identified.
bool read_whole(const platform::ReadHandle& file, RunContext& ctx, uint32_t length) {
  return file.read_at(0, ctx.buffer.data(), length) == static_cast<int64_t>(length);
}

// Whether the run joins a split series that `name` begins.
bool joins_series(const RunContext& ctx, const std::string& name) {
  return ctx.rules.joins_split_series && match_extension_list(kSplitEndings, name);
}

// The one place where the pipeline's failures are said, and recorded among the findings:
// a file that holds no image is unknown (with its CRC, `crc`, when its bytes were read), one
// that could not be read is damaged.
ImageOutcome report(RunContext& ctx, ImageOutcome outcome, const std::string& name,
                    const std::string& member, uint64_t length, uint32_t crc = 0) {
  const std::string shown = text::printable(name);
  switch (outcome) {
    case ImageOutcome::kCannotOpen:
      std::fprintf(ctx.console.err(), kCannotOpenFormat, shown.c_str());
      ctx.findings.damaged(ctx.relative_dir, name, member, "cannot be opened");
      break;
    case ImageOutcome::kBadSize:
      std::fprintf(ctx.console.out(), kBadSizeFormat, shown.c_str());
      ctx.findings.unknown(ctx.relative_dir, name, member, std::nullopt, length);
      break;
    case ImageOutcome::kReadError:
      std::fprintf(ctx.console.out(), kReadErrorFormat, shown.c_str());
      ctx.findings.damaged(ctx.relative_dir, name, member, "cannot be read whole");
      break;
    case ImageOutcome::kNotImage:
      std::fprintf(ctx.console.out(), kNotImageFormat, kFamilyName, shown.c_str());
      ctx.findings.unknown(ctx.relative_dir, name, member, crc, length);
      break;
    case ImageOutcome::kIdentified:
    case ImageOutcome::kDamaged:
      break;
  }
  return outcome;
}

// The identity of a candidate that failed with `outcome`, with the length (and CRC) its report
// names.
ImageIdentity failed(ImageOutcome outcome, uint64_t length, uint32_t crc = 0) {
  ImageIdentity id;
  id.outcome = outcome;
  id.length = static_cast<uint32_t>(length);
  id.crc = crc;
  return id;
}

}  // namespace

void report_damaged(RunContext& ctx, const std::string& name, const std::string& reason,
                    const std::string& member, uint32_t crc, uint64_t size) {
  ctx.findings.damaged(ctx.relative_dir, name, member, reason);
  count_failed_image(ctx, crc, size);
  const std::string line = text::printable(ctx.relative_dir + name) + ": " + reason + "\n";
  std::fputs(line.c_str(), ctx.console.err());
  ++ctx.failures;
  const bool first = ctx.bad_log.stream == nullptr && !ctx.bad_log.refused;
  std::FILE* log = open_log(ctx, ctx.bad_log);
  if (log == nullptr) return;
  if (first) {
    const std::time_t now = std::time(nullptr);
    char when[32] = "";
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    std::fprintf(log, "# pelmora %s, verify run of %s\n", kVersion, when);
  }
  std::fputs(line.c_str(), log);
}

void count_failed_image(RunContext& ctx, uint32_t crc, uint64_t size) {
  const int index = find_by_crc_value(ctx.table, ctx.config.lookup_mask, crc, size);
  if (index >= 0) ctx.table.count_failure(static_cast<size_t>(index));
}

bool image_sound(const RunContext& ctx, uint32_t crc, const uint8_t* bytes, uint64_t length,
                 std::string& reason) {
  const int index = find_by_crc_value(ctx.table, ctx.config.lookup_mask, crc, length);
  if (index < 0) return true;
  const size_t entry = static_cast<size_t>(index);
  if (const auto* sha1 = ctx.table.sha1(entry)) {
    Sha1Digest digest{};
    if (sha1_of(bytes, length, digest) && digest == *sha1) return true;
    reason = "SHA-1 differs from " + std::string(ctx.table.name(entry));
    return false;
  }
  if (const auto* md5 = ctx.table.md5(entry)) {
    Md5Digest digest{};
    if (md5_of(bytes, length, digest) && digest == *md5) return true;
    reason = "MD5 differs from " + std::string(ctx.table.name(entry));
    return false;
  }
  return true;
}

ImageFindings examine_image(const RunContext& ctx, const uint8_t* bytes, uint64_t length,
                            uint32_t archive_crc) {
  ImageFindings found;
  found.accepted = is_master_system_image(bytes, length);
  if (!found.accepted &&
      is_master_system_image(bytes + kCopierHeaderLength, length - kCopierHeaderLength)) {
    found.accepted = true;
    found.cut = kCopierHeaderLength;
  }
  if (!found.accepted && archive_crc == 0) {
    // No image: the run's findings record the file's CRC.
    if (ctx.findings.on()) found.crc = image_crc32(bytes, length);
    return found;
  }
  const uint8_t* image = bytes + found.cut;
  const uint64_t image_length = length - found.cut;
  found.crc = archive_crc != 0 ? archive_crc : image_crc32(image, image_length);
  // The one byte the scan listing reads of an image, so that it needs the bytes no longer.
  if (ctx.rules.handoff_reads_bytes && image_length > kRegionByteOffset) {
    found.region = image[kRegionByteOffset];
  }
  if (ctx.rules.verifies) {
    found.sound = image_sound(ctx, found.crc, image, image_length, found.reason);
  }
  // A dir2dat's digests are taken here, where the bytes are (on a reader's thread, when one
  // read them), but not for the known images a scannew run leaves out of it.
  const bool known = ctx.opts.scannew && find_by_crc_value(ctx.table, ctx.config.lookup_mask,
                                                           found.crc, image_length) >= 0;
  if (ctx.scanned.on && !known) {
    ImageDigests& d = found.digests;
    d.taken = true;
    d.crc = archive_crc == 0 ? found.crc : image_crc32(image, image_length);
    d.has_digests = sha1_of(image, image_length, d.sha1) && md5_of(image, image_length, d.md5);
  }
  return found;
}

bool read_image_ahead(const RunContext& ctx, const platform::DirectoryHandle& dir,
                      const std::string& name, ImageBuffer& buffer, ImageAhead& out) {
  if (joins_series(ctx, name)) return false;
  platform::ReadHandle file;
  int error = 0;
  out.file.read_at = platform::identity_time_now();
  if (!file.open_at(dir, name, error)) return false;
  const uint64_t length = file.size();
  if (!in_size_window(length)) return false;
  if (buffer.capacity() < kMaxImageLength && !buffer.allocate(kMaxImageLength)) return false;
  if (file.read_at(0, buffer.data(), length) != static_cast<int64_t>(length)) return false;
  out.file.length = length;
  out.file.device = file.device();
  out.file.inode = file.inode();
  out.file.identity = file.identity();
  out.findings = examine_image(ctx, buffer.data(), length, 0);
  out.examined = true;
  out.examined_crc = 0;
  return true;
}

ImageIdentity identify_image(RunContext& ctx, const ImageCandidate& candidate) {
  const std::string& name = candidate.name;
  const bool from_archive = candidate.from_archive;
  const uint32_t archive_crc = candidate.archive_crc;
  const uint32_t length = candidate.length;
  const ImageAhead* ahead = candidate.ahead;
  // The first part of a split series is read here: the further parts join it in the image
  // buffer.
  if (ahead != nullptr && !from_archive && joins_series(ctx, name)) ahead = nullptr;
  // Findings made for other bytes than these are not used: a plain file is then read here
  // again. (A member's reader examines it whenever it lies inside the size window.)
  const bool examined = ahead != nullptr && ahead->examined && ahead->examined_crc == archive_crc;
  if (!examined) ahead = nullptr;
  platform::ReadHandle file;
  if (!from_archive && ahead == nullptr) {
    // Only a regular file: a name swapped for a pipe since the listing never blocks the walk.
    int error = 0;
    if (!file.open(name, error)) return failed(ImageOutcome::kCannotOpen, 0);
  }

  // Every length inside the window fits the buffer; the second test only guards a run whose
  // buffer is smaller than the walk's usual one.
  if (!in_size_window(length) || length > ctx.buffer.size()) {
    return failed(ImageOutcome::kBadSize, length);
  }

  uint64_t image_length = length;
  // What a reader examined is not in the image buffer; its findings stand for the bytes.
  const uint8_t* bytes = ahead != nullptr ? nullptr : ctx.buffer.data();
  ImageIdentity id;
  // What the bytes were read from, as its open handle described it: the archive, the reader's
  // file, or the file opened here.
  if (from_archive && candidate.archive_identity != nullptr) id.file = *candidate.archive_identity;
  if (!from_archive && ahead != nullptr) id.file = ahead->file.identity;
  if (file.is_open()) {
    const bool complete = read_whole(file, ctx, length);
    id.file = file.identity();
    file.close();
    if (!complete) return failed(ImageOutcome::kReadError, length);
    if (joins_series(ctx, name)) {
      const SplitJoin joined = join_split_parts(ctx, name, image_length);
      image_length = joined.length;
      id.joined_part = joined.first_part;
    }
  }

  // A member identified by its recorded CRC was not extracted where the mode does not ask for
  // it: the buffer holds an earlier image, so there is nothing to check, and nothing is handed
  // on; the recorded CRC decides.
  const bool bytes_present = !(from_archive && archive_crc != 0 && !ctx.rules.extracts_recorded);
  ImageFindings found;
  if (bytes_present) {
    found =
        ahead != nullptr ? ahead->findings : examine_image(ctx, bytes, image_length, archive_crc);
    if (!found.accepted && archive_crc == 0) {
      ImageIdentity refused = failed(ImageOutcome::kNotImage, image_length, found.crc);
      refused.joined_part = std::move(id.joined_part);
      refused.file = id.file;
      return refused;
    }
    if (bytes != nullptr) bytes += found.cut;
    image_length -= found.cut;
    id.digests = std::move(found.digests);
  } else {
    bytes = nullptr;
    found.crc = archive_crc;
  }
  id.crc = found.crc;
  id.length = static_cast<uint32_t>(image_length);
  if (bytes_present && !found.sound) {
    id.outcome = ImageOutcome::kDamaged;
    id.reason = std::move(found.reason);
    return id;
  }
  id.outcome = ImageOutcome::kIdentified;
  id.bytes = bytes;
  if (bytes == nullptr && bytes_present) id.region = found.region;
  return id;
}

ImageOutcome deliver_image(RunContext& ctx, const ImageCandidate& candidate,
                           const ImageIdentity& id) {
  const std::string& name = candidate.name;
  const std::string& member = candidate.member;
  if (!id.joined_part.empty() && !ctx.opts.quiet) {
    std::fprintf(ctx.console.out(), kPartFormat, text::printable(id.joined_part).c_str());
  }
  switch (id.outcome) {
    case ImageOutcome::kCannotOpen:
    case ImageOutcome::kBadSize:
    case ImageOutcome::kReadError:
    case ImageOutcome::kNotImage:
      return report(ctx, id.outcome, name, member, id.length, id.crc);
    case ImageOutcome::kDamaged:
      report_damaged(ctx, name, id.reason, member, id.crc, id.length);
      return id.outcome;
    case ImageOutcome::kIdentified:
      break;
  }
  char crc_text[9];
  format_crc_text(id.crc, crc_text);
  if (ctx.handoff != nullptr) {
    const IdentifiedImage image{id.crc,
                                crc_text,
                                name,
                                member,
                                id.bytes,
                                id.length,
                                candidate.from_archive,
                                id.digests.taken ? &id.digests : nullptr,
                                id.file.known ? &id.file : nullptr,
                                id.region};
    ctx.handoff(ctx, image);
  }
  return ImageOutcome::kIdentified;
}

ImageOutcome process_image(RunContext& ctx, const std::string& name, uint32_t length,
                           bool from_archive, uint32_t archive_crc, const std::string& member,
                           const ImageAhead* ahead,
                           const platform::FileIdentity* archive_identity) {
  const ImageCandidate candidate{name,   length, from_archive,    archive_crc,
                                 member, ahead,  archive_identity};
  return deliver_image(ctx, candidate, identify_image(ctx, candidate));
}

}  // namespace pelmora
