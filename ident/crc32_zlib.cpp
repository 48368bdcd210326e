// The CRC-32 of an image through zlib's crc32_z (the CRC-32 of ZIP and PNG), for builds that
// have zlib but no libdeflate (the Windows cross build); the value is the same as
// ident/crc32.cpp gives. The build compiles exactly one of the two files.
#include <zlib.h>

#include "ident/pipeline.h"

namespace pelmora {

uint32_t image_crc32(const uint8_t* bytes, uint64_t length) {
  // One call per 1 GiB keeps the length inside z_size_t on 32-bit targets.
  constexpr uint64_t kChunk = uint64_t{1} << 30;
  uLong crc = crc32_z(0, Z_NULL, 0);
  while (length > 0) {
    const uint64_t n = length < kChunk ? length : kChunk;
    crc = crc32_z(crc, bytes, static_cast<z_size_t>(n));
    bytes += n;
    length -= n;
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace pelmora
