// The file intake: which files become candidate images, and with what length.
#include "ident/pipeline.h"
#include "run/names.h"
#include "walk/archive_intake.h"
#include "walk/decisions.h"
#include "walk/read_ahead.h"
#include "walk/walk.h"

namespace pelmora {

void intake_file(RunContext& ctx, const std::string& name, uint32_t length, FileAhead* ahead) {
  const CandidateKind kind = candidate_kind(ctx.config.extension_list, name, length);
  if (kind == CandidateKind::kNone) return;
  // A plain file's bytes lie where its reader put them.
  const ImageAhead* image = ahead != nullptr && !ahead->archive ? &ahead->image : nullptr;
  if (kind != CandidateKind::kArchive) {
    process_image(ctx, name, length, false, 0, std::string(), image);
    return;
  }
  const ArchiveTake take =
      intake_archive(ctx, name, ahead != nullptr && ahead->archive ? &ahead->zip : nullptr);
  switch (take.outcome) {
    case ArchiveOutcome::kTaken:
      process_image(ctx, name, take.length, true, take.recorded_crc, take.name, take.ahead,
                    &take.identity);
      return;
    case ArchiveOutcome::kDamaged:
      return;
    case ArchiveOutcome::kAsPlainFile:
    case ArchiveOutcome::kNothingTaken:
      break;
  }
  // An archive nothing was taken from goes on as a plain file when its name is an image's.
  const bool goes_on = match_extension_list(ctx.config.extension_list, name);
  if (take.outcome == ArchiveOutcome::kAsPlainFile) {
    if (goes_on) process_image(ctx, name, length, false, 0, std::string(), image);
    return;
  }
  // Looked into, it holds no image (one whose member could not be read is damaged already).
  const std::string no_member;
  if (!goes_on) {
    ctx.findings.unknown(ctx.relative_dir, name, no_member, std::nullopt, length);
    return;
  }
  // Going on, it is refused by the size window without being read.
  ImageIdentity refused;
  refused.outcome = ImageOutcome::kBadSize;
  refused.length = length;
  deliver_image(ctx, ImageCandidate{name, length, false, 0, no_member, nullptr}, refused);
}

ImageIdentity identify_file(RunContext& ctx, const std::string& name, uint32_t length) {
  const CandidateKind kind = candidate_kind(ctx.config.extension_list, name, length);
  if (kind == CandidateKind::kArchive) return identify_archive(ctx, name);
  ImageIdentity none;
  none.outcome = ImageOutcome::kNotImage;
  if (kind == CandidateKind::kNone) return none;
  const std::string member;
  return identify_image(ctx, ImageCandidate{name, length, false, 0, member, nullptr});
}

}  // namespace pelmora
