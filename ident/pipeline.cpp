// The image pipeline (not built yet: no image is identified).
#include "ident/pipeline.h"

#include <zlib.h>

namespace pelmora {

void process_image(RunContext&, const std::string&, uint32_t, bool, uint32_t) {}

bool is_master_system_image(const uint8_t*, uint64_t) { return false; }

uint32_t image_crc32(const uint8_t* bytes, uint64_t length) {
  return static_cast<uint32_t>(crc32_z(0, bytes, static_cast<size_t>(length)));
}

uint64_t join_split_parts(RunContext&, const std::string&, uint64_t length) { return length; }

void scan_list_image(RunContext&, const IdentifiedImage&) {}

}  // namespace pelmora
