// The file intake: which files become candidate images, and with what length.
#include "ident/pipeline.h"
#include "run/names.h"
#include "walk/archive_intake.h"
#include "walk/walk.h"

namespace pelmora {

int intake_file(RunContext& ctx, const std::string& name, uint32_t length) {
  bool from_archive = false;
  uint32_t archive_crc = 0;
  std::string member;
  if (match_extension_list(".zip", name)) {
    if (!intake_archive(ctx, name, length, from_archive, archive_crc, member)) return 1;
  }
  if (from_archive || match_extension_list(ctx.config.extension_list, name)) {
    process_image(ctx, name, length, from_archive, archive_crc, member);
  }
  return 1;
}

}  // namespace pelmora
