// The facts the cache keeps of a plain image: what is encoded decodes to the same, and facts
// of any other form (cut short, longer, unknown flags, a cut without an image, a refused
// file's CRC without its flag) are refused, never taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "walk/facts_cache.h"

namespace pelmora {
namespace {

// The values are chosen to give a mix-up away: the digests' CRC is the image's with its lowest bit
// flipped, and read_at needs more than 32 bits.
ImageFacts image_facts(bool accepted, uint32_t cut, bool crc_known, uint32_t crc, bool digests) {
  ImageFacts f;
  f.accepted = accepted;
  f.cut = cut;
  f.crc_known = crc_known;
  f.crc = crc;
  f.read_at = 1767225600123456789;
  if (digests) {
    f.digests.taken = true;
    f.digests.has_digests = true;
    f.digests.crc = crc ^ 1;
    for (size_t i = 0; i < f.digests.sha1.size(); ++i) f.digests.sha1[i] = static_cast<uint8_t>(i);
    // The digests differ at each index, sha1 running 0, 1, 2 and md5 255, 254, 253, so swapped or
    // shifted bytes show.
    for (size_t i = 0; i < f.digests.md5.size(); ++i) f.digests.md5[i] = static_cast<uint8_t>(~i);
  }
  return f;
}

TEST(ImageFacts, WhatIsEncodedDecodesToTheSame) {
  const std::vector<ImageFacts> cases = {
      image_facts(true, 0, true, 0x887d9f6b, false),
      image_facts(true, kCopierHeaderLength, true, 0x12345678, true),
      image_facts(false, 0, false, 0, false),
      image_facts(false, 0, true, 0xdeadbeef, false),
  };
  for (const ImageFacts& f : cases) {
    ImageFacts back;
    // An ASSERT, since comparing the fields of back means nothing after a failed decode; it ends
    // the test at the first such case.
    ASSERT_TRUE(decode_image_facts(encode_image_facts(f), back));
    EXPECT_EQ(back.accepted, f.accepted);
    EXPECT_EQ(back.cut, f.cut);
    EXPECT_EQ(back.crc_known, f.crc_known);
    EXPECT_EQ(back.crc, f.crc);
    EXPECT_EQ(back.read_at, f.read_at);
    EXPECT_EQ(back.digests.taken, f.digests.taken);
    EXPECT_EQ(back.digests.crc, f.digests.crc);
    EXPECT_EQ(back.digests.sha1, f.digests.sha1);
    EXPECT_EQ(back.digests.md5, f.digests.md5);
  }
}

TEST(ImageFacts, FactsOfAnyOtherFormAreRefused) {
  // A whole encoding with CRC and digests; the rows made from it each differ from it in one thing
  // only.
  const std::string good = encode_image_facts(image_facts(true, 0, true, 0x887d9f6b, true));
  std::string unknown_flag = good;
  unknown_flag[0] = static_cast<char>(unknown_flag[0] | 0x80);
  std::string cut_refused = encode_image_facts(image_facts(false, 0, false, 0, false));
  // The value 2 in the first byte claims a cut header, which contradicts facts that were not
  // accepted as an image.
  cut_refused[0] = static_cast<char>(cut_refused[0] | 2);
  std::string crc_unflagged = encode_image_facts(image_facts(false, 0, false, 0, false));
  // Byte 9 belongs to the CRC, which was 0 here; now it is nonzero while its flag stays clear. The
  // index follows the encoding's layout and must change with it.
  crc_unflagged[9] = 1;
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"cut short", good.substr(0, good.size() - 1)},
      {"a byte more", good + "x"},
      {"an unknown flag", unknown_flag},
      {"a copier header cut from no image", cut_refused},
      {"a refused file's CRC without its flag", crc_unflagged},
  };
  for (const auto& c : cases) {
    ImageFacts out;
    EXPECT_FALSE(decode_image_facts(c.bytes, out)) << c.what;
  }
}

}  // namespace
}  // namespace pelmora
