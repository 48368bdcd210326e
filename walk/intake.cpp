// The file intake: which files become candidate images, and with what length.
#include "ident/pipeline.h"
#include "run/names.h"
#include "walk/archive_intake.h"
#include "walk/read_ahead.h"
#include "walk/walk.h"

namespace pelmora {

int intake_file(RunContext& ctx, const std::string& name, uint32_t length, FileAhead* ahead) {
  bool from_archive = false;
  uint32_t archive_crc = 0;
  std::string member;
  ImageAhead taken;
  if (match_extension_list(".zip", name)) {
    ArchiveAhead* archive = ahead != nullptr && ahead->archive ? &ahead->zip : nullptr;
    if (!intake_archive(ctx, name, length, from_archive, archive_crc, member, archive, &taken)) {
      return 1;
    }
  }
  if (from_archive || match_extension_list(ctx.config.extension_list, name)) {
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

}  // namespace pelmora
