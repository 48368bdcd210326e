// The Master System image check as a table of blocks: each case is a neutral block (no byte
// the heuristic counts) with a few bytes set, and whether the check must accept it. The blocks
// are exactly as long as the case says, so a read past the length shows under ASan.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ident/pipeline.h"

namespace pelmora {
namespace {

using Block = std::vector<uint8_t>;

// A byte that is none of 0x00, 0xC3, 0xF3, 0xD3, 0x3E.
constexpr uint8_t kNeutral = 0x01;

void put(Block& b, size_t at, const char* text) {
  std::memcpy(&b[at], text, std::strlen(text));
}

struct CheckCase {
  std::string what;
  uint32_t length;
  std::function<void(Block&)> edit;
  bool accepted;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.what;
}

class ImageCheck : public testing::TestWithParam<CheckCase> {};

TEST_P(ImageCheck, DecidesAsTheCaseSays) {
  const CheckCase& c = GetParam();
  Block block(c.length, kNeutral);
  c.edit(block);
  EXPECT_EQ(is_master_system_image(block.data(), block.size()), c.accepted) << c.what;
}

void zeros(Block& b, size_t from, size_t count) {
  std::memset(&b[from], 0, count);
}

const CheckCase kCases[] = {
    // Header signature, only in blocks of 32 KiB or more, whatever the first 512 bytes hold.
    {"TMR SEGA at 0x7FF0, zero start", 32768,
     [](Block& b) {
       zeros(b, 0, 512);
       put(b, 0x7FF0, "TMR SEGA");
     },
     true},
    {"TMR SMSC at 0x7FF0", 32768,
     [](Block& b) {
       zeros(b, 0, 512);
       put(b, 0x7FF0, "TMR SMSC");
     },
     true},
    {"signature letter case matters", 32768,
     [](Block& b) {
       zeros(b, 0, 512);
       put(b, 0x7FF0, "TMR Sega");
     },
     false},
    {"signature one byte off", 32768,
     [](Block& b) {
       zeros(b, 0, 512);
       put(b, 0x7FF1, "TMR SEGA");
     },
     false},
    {"32,767 bytes are never tested for the signature", 32767,
     [](Block& b) {
       zeros(b, 0, 512);
       put(b, 0x7FF0, "TMR SEGA");
     },
     false},
    {"the signature of an image behind a 512-byte header lies beyond 0x7FF0", 33280,
     [](Block& b) {
       zeros(b, 0, 512);
       put(b, 512 + 0x7FF0, "TMR SEGA");
     },
     false},
    // Start bytes.
    {"start bytes 37 91 37", 8192,
     [](Block& b) {
       zeros(b, 0, 512);
       b[0] = 0x37;
       b[1] = 0x91;
       b[2] = 0x37;
     },
     true},
    {"start bytes A8 80 F0", 8192,
     [](Block& b) {
       zeros(b, 0, 512);
       b[0] = 0xA8;
       b[1] = 0x80;
       b[2] = 0xF0;
     },
     true},
    {"start bytes 37 91 38 count for nothing", 8192,
     [](Block& b) {
       zeros(b, 0, 512);
       b[0] = 0x37;
       b[1] = 0x91;
       b[2] = 0x38;
     },
     false},
    // Text mark, only at offset 202.
    {"POSEIDON.HEX at 202", 8192,
     [](Block& b) {
       zeros(b, 0, 512);
       put(b, 202, "POSEIDON.HEX");
     },
     true},
    {"POSEIDON.HEX at 203", 8192,
     [](Block& b) {
       zeros(b, 0, 512);
       put(b, 203, "POSEIDON.HEX");
     },
     false},
    {"poseidon.hex in lower case", 8192,
     [](Block& b) {
       zeros(b, 0, 512);
       put(b, 202, "poseidon.hex");
     },
     false},
    // The code heuristic over exactly the first 512 bytes.
    {"nothing of note", 8192, [](Block&) {}, false},
    {"512 zero bytes", 8192, [](Block& b) { zeros(b, 0, 512); }, false},
    {"two jumps", 8192,
     [](Block& b) {
       b[10] = 0xC3;
       b[500] = 0xC3;
     },
     true},
    {"one jump", 8192, [](Block& b) { b[10] = 0xC3; }, false},
    {"DI and LD A,n", 8192,
     [](Block& b) {
       b[3] = 0xF3;
       b[4] = 0x3E;
     },
     true},
    {"OUT (n),A and one jump", 8192,
     [](Block& b) {
       b[3] = 0xD3;
       b[4] = 0xC3;
     },
     true},
    {"a hundred DI bytes score 1", 8192, [](Block& b) { std::memset(&b[0], 0xF3, 100); }, false},
    {"the second jump at 512 lies outside the window", 8192,
     [](Block& b) {
       b[511] = 0xC3;
       b[512] = 0xC3;
     },
     false},
    {"480 zeros still score", 8192,
     [](Block& b) {
       zeros(b, 0, 480);
       b[480] = 0xC3;
       b[481] = 0xC3;
     },
     true},
    {"481 zeros reject", 8192,
     [](Block& b) {
       zeros(b, 0, 481);
       b[481] = 0xC3;
       b[482] = 0xC3;
     },
     false},
    {"the shortest block the pipeline passes", 7680,
     [](Block& b) {
       b[0] = 0xC3;
       b[1] = 0xC3;
     },
     true},
};

INSTANTIATE_TEST_SUITE_P(Cases, ImageCheck, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CheckCase>& info) {
                           return "case" + std::to_string(info.index);
                         });

TEST(ImageCheckBounds, BlockShorterThanTheCodeWindowIsRejectedUnread) {
  // The pipeline never passes fewer than 7,680 bytes; a shorter block must not be read past.
  Block block(100, 0xC3);
  EXPECT_FALSE(is_master_system_image(block.data(), block.size()));
}

}  // namespace
}  // namespace pelmora
