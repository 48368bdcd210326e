// The file intake: which files become candidate images, and with what length.
#include "ident/pipeline.h"
#include "run/names.h"
#include "walk/archive_intake.h"
#include "walk/walk.h"

namespace pelmora {

int intake_file(RunContext& ctx, const std::string& name, uint32_t length) {
  bool data_in_buffer = false;
  uint32_t archive_crc = 0;
  if (match_extension_list(".zip", name)) {
    intake_archive(ctx, name, length, data_in_buffer, archive_crc);
  }
  if (data_in_buffer || match_extension_list(ctx.config.extension_list, name)) {
    process_image(ctx, name, length, data_in_buffer, archive_crc);
  }
  return 1;
}

}  // namespace pelmora
