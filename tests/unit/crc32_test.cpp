// The image CRC-32 against zlib's crc32, the reference the known-image table and every ZIP
// archive use, over the lengths and alignments that reach it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "ident/pipeline.h"

namespace pelmora {
namespace {

struct CrcCase {
  const char* what;
  size_t offset;  // start of the data behind a 64-byte-aligned base
  size_t length;
};

std::vector<uint8_t> noise(size_t n) {
  std::vector<uint8_t> bytes(n);
  uint32_t s = 0x12345678u;
  for (auto& b : bytes) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    b = static_cast<uint8_t>(s >> 24);
  }
  return bytes;
}

TEST(ImageCrc32, EqualsZlibOnEveryLengthAndAlignment) {
  const CrcCase cases[] = {
      {"empty", 0, 0},
      {"one byte", 0, 1},
      {"three bytes", 0, 3},
      {"odd length below a vector", 0, 15},
      {"odd length across vectors", 0, 131},
      {"odd length, unaligned start", 1, 4097},
      {"unaligned start by 3", 3, 8192},
      {"unaligned start by 31", 31, 40000},
      {"image with a copier header dropped", 512, 32768},
      {"1 MiB", 0, 1u << 20},
      {"1 MiB + 2 KiB, unaligned", 7, (1u << 20) + 2048},
  };
  const std::vector<uint8_t> data = noise((1u << 20) + 4096);
  for (const CrcCase& c : cases) {
    const uint8_t* p = data.data() + c.offset;
    const uint32_t expected = static_cast<uint32_t>(crc32_z(0, p, c.length));
    EXPECT_EQ(image_crc32(p, c.length), expected) << c.what;
  }
}

TEST(ImageCrc32, KnownValues) {
  // The check value of CRC-32/ISO-HDLC, and the CRC of nothing.
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(image_crc32(digits, sizeof digits), 0xCBF43926u);
  EXPECT_EQ(image_crc32(digits, 0), 0u);
  const std::vector<uint8_t> zeros(32768, 0);
  EXPECT_EQ(image_crc32(zeros.data(), zeros.size()),
            static_cast<uint32_t>(crc32_z(0, zeros.data(), zeros.size())));
}

}  // namespace
}  // namespace pelmora
