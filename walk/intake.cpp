// The file intake: which files become candidate images, and with what length.
#include "ident/pipeline.h"
#include "run/names.h"
#include "walk/archive_intake.h"
#include "walk/decisions.h"
#include "walk/read_ahead.h"
#include "walk/walk.h"

namespace pelmora {

int intake_file(RunContext& ctx, const std::string& name, uint32_t length, FileAhead* ahead) {
  bool from_archive = false;
  uint32_t archive_crc = 0;
  std::string member;
  ImageAhead taken;
  const CandidateKind kind = candidate_kind(ctx.config.extension_list, name, length);
  if (kind == CandidateKind::kNone) return 1;
  if (kind == CandidateKind::kArchive) {
    ArchiveAhead* archive = ahead != nullptr && ahead->archive ? &ahead->zip : nullptr;
    if (!intake_archive(ctx, name, length, from_archive, archive_crc, member, archive, &taken)) {
      return 1;
    }
  }
  // An archive nothing was taken from goes on as a plain file when its name is an image's.
  if (from_archive || kind != CandidateKind::kArchive ||
      match_extension_list(ctx.config.extension_list, name)) {
    // A member's bytes lie where the intake says; a plain file's where its reader put them.
    const ImageAhead* image = nullptr;
    if (from_archive) {
      image = taken.bytes != nullptr ? &taken : nullptr;
    } else if (ahead != nullptr && !ahead->archive) {
      image = &ahead->image;
    }
    process_image(ctx, name, length, from_archive, archive_crc, member, image);
  }
  return 1;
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
