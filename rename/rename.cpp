// The rename and move engine (not built yet: nothing is moved or counted).
#include "rename/rename.h"

namespace pelmora {

int rename_image(RunContext&, const char*, const std::string&, bool) { return 0; }

void rename_handoff(RunContext& ctx, const IdentifiedImage& image) {
  rename_image(ctx, image.crc_text, image.name, image.data_in_buffer);
}

bool next_temporary_name(std::string&) { return false; }

int create_group_directories(RunContext&) { return 0; }

void log_change(RunContext&, const std::string&, const char*) {}

}  // namespace pelmora
