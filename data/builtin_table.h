// The built-in table of known images as compiled in, in the order of data/known-images.txt,
// with the sizes and SHA-1s of data/known-hashes.txt. Data only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelmora {

/// One entry of the built-in table.
struct BuiltinEntry {
  uint32_t crc;      ///< CRC-32 of the image
  const char* name;  ///< canonical name
  uint32_t size;     ///< size in bytes; 0 where no public list gives it
  const char* sha1;  ///< SHA-1 as 40 lowercase hexadecimal digits, or nullptr where unknown
};

extern const BuiltinEntry kBuiltinEntries[];
extern const size_t kBuiltinEntryCount;

}  // namespace pelmora
