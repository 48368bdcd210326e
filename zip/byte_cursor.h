// The one reader of archive bytes (internal to zip/): every field of an end record, a directory
// entry and a local header is read through it.
#pragma once

#include <cstdint>

namespace pelmora {

/// The one reader of archive bytes: little-endian values assembled byte by byte from a block
/// in memory, so nothing depends on the host's byte order or on alignment. A read that would
/// pass the end of the block sets `ok` to false and gives 0 (and every later read gives 0
/// too), so a record is decoded first and checked once.
struct ByteCursor {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t pos = 0;
  bool ok = true;

  /// True when `n` more bytes lie inside the block.
  bool has(uint64_t n) const { return ok && n <= size - pos; }
  uint8_t u8() {
    if (!has(1)) return fail();
    return data[pos++];
  }
  uint16_t u16() {
    if (!has(2)) return fail();
    const uint16_t v = static_cast<uint16_t>(data[pos] | data[pos + 1] << 8);
    pos += 2;
    return v;
  }
  uint32_t u32() {
    if (!has(4)) return fail();
    const uint32_t v =
        static_cast<uint32_t>(data[pos]) | static_cast<uint32_t>(data[pos + 1]) << 8 |
        static_cast<uint32_t>(data[pos + 2]) << 16 | static_cast<uint32_t>(data[pos + 3]) << 24;
    pos += 4;
    return v;
  }

 private:
  uint8_t fail() {
    ok = false;
    pos = size;
    return 0;
  }
};

}  // namespace pelmora
