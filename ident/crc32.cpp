// The CRC-32 of an image.
#include <zlib.h>

#include "ident/pipeline.h"

namespace pelmora {

uint32_t image_crc32(const uint8_t* bytes, uint64_t length) {
  return static_cast<uint32_t>(crc32_z(0, bytes, static_cast<size_t>(length)));
}

}  // namespace pelmora
