// The CRC-32 of an image: libdeflate's, which gives the same value as zlib's crc32 (the CRC-32
// of ZIP and PNG) at about three times its speed, so hashing keeps pace with reading the
// images from the page cache. Builds without libdeflate compile ident/crc32_zlib.cpp instead.
#include <libdeflate.h>

#include "ident/pipeline.h"

namespace pelmora {

uint32_t image_crc32(const uint8_t* bytes, uint64_t length) {
  // One call per 1 GiB keeps the length inside size_t on 32-bit targets too; images are far
  // smaller, so this is one call in practice.
  constexpr uint64_t kChunk = uint64_t{1} << 30;
  uint32_t crc = 0;
  while (length > 0) {
    const uint64_t n = length < kChunk ? length : kChunk;
    crc = libdeflate_crc32(crc, bytes, static_cast<size_t>(n));
    bytes += n;
    length -= n;
  }
  return crc;
}

}  // namespace pelmora
