// The built-in table of known images as compiled in, in the order of data/known-images.txt,
// with the sizes and SHA-1s of data/known-hashes.txt. Data only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pelmora {

/// The names of the built-in entries, one after another, without separators.
extern const char kBuiltinNames[];

/// One entry of the built-in table.
struct BuiltinEntry {
  uint32_t crc;          ///< CRC-32 of the image
  uint32_t size;         ///< size in bytes; 0 where no public list gives it
  uint32_t name_offset;  ///< where its canonical name begins in kBuiltinNames
  uint16_t name_length;  ///< the name's length
  bool has_sha1;         ///< `sha1` holds the image's SHA-1 (unknown where false)
  uint8_t sha1[20];      ///< the SHA-1's bytes

  /// The canonical name.
  std::string_view name() const { return {kBuiltinNames + name_offset, name_length}; }
};

extern const BuiltinEntry kBuiltinEntries[];
extern const size_t kBuiltinEntryCount;

}  // namespace pelmora
