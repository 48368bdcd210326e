// The image pipeline (not built yet: no image is identified).
#include "ident/pipeline.h"

namespace pelmora {

void process_image(RunContext&, const std::string&, uint32_t, bool, uint32_t) {}

bool is_master_system_image(const uint8_t*, uint64_t) { return false; }

uint64_t join_split_parts(RunContext&, const std::string&, uint64_t length) { return length; }

void scan_list_image(RunContext&, const IdentifiedImage&) {}

}  // namespace pelmora
