// The known-image table: its data as compiled in, and both lookups with the lookup mask.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "ident/table.h"

namespace pelmora {
namespace {

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override { prepare_table(ctx.table); }
  RunContext ctx;
};

TEST_F(TableTest, EntriesHoldUniqueCrcsAndNamesAndParseToTheirCrcValue) {
  std::set<std::string> crcs, names;
  for (int i = 0; i < kKnownImageCount; ++i) {
    EXPECT_EQ(ctx.table.crc[i], std::strtoul(std::string(entry_crc_text(i)).c_str(), nullptr, 16));
    EXPECT_EQ(entry_text(i)[8], ' ');
    EXPECT_STREQ(entry_name(i), entry_text(i) + 9);
    crcs.insert(std::string(entry_crc_text(i)));
    names.insert(entry_name(i));
    EXPECT_EQ(ctx.table.present[i], 0);
    EXPECT_EQ(ctx.table.copies[i], 0);
  }
  EXPECT_EQ(crcs.size(), 672u);
  EXPECT_EQ(names.size(), 672u);
  EXPECT_STREQ(entry_text(0), "90160849 007 James Bond (MV) (v2.7) [!]");
}

TEST_F(TableTest, FindByTextComparesTheFirstEightCharactersExactly) {
  const int ace = find_by_crc_text(ctx, "887d9f6b");
  ASSERT_GE(ace, 0);
  EXPECT_STREQ(entry_name(ace), "Ace of Aces (UE) [!]");
  EXPECT_EQ(find_by_crc_text(ctx, "887d9f6b and more"), ace);
  EXPECT_EQ(find_by_crc_text(ctx, "887D9F6B"), -1);  // the table's digits are lowercase
  EXPECT_EQ(find_by_crc_text(ctx, "887d9f6"), -1);
  EXPECT_EQ(find_by_crc_text(ctx, nullptr), -1);
  EXPECT_EQ(find_by_crc_text(ctx, "00000000"), -1);
  EXPECT_EQ(find_by_crc_text(ctx, std::string(entry_crc_text(0)).c_str()), 0);
  EXPECT_EQ(find_by_crc_text(ctx, std::string(entry_crc_text(671)).c_str()), 671);
}

TEST_F(TableTest, FindByValueReachesFirstAndLastEntries) {
  EXPECT_EQ(find_by_crc_value(ctx, 0x887d9f6bu), find_by_crc_text(ctx, "887d9f6b"));
  EXPECT_EQ(find_by_crc_value(ctx, ctx.table.crc[0]), 0);
  EXPECT_EQ(find_by_crc_value(ctx, ctx.table.crc[671]), 671);
  EXPECT_EQ(find_by_crc_value(ctx, 0), -1);
}

TEST_F(TableTest, LookupMaskRetriesOnlyAfterThePlainWalkFails) {
  const uint32_t mask = 0x12345678u;
  ctx.config.lookup_mask = mask;
  const int ace = find_by_crc_value(ctx, 0x887d9f6bu);
  char masked[9];
  format_crc_text(0x887d9f6bu ^ mask, masked);
  EXPECT_EQ(find_by_crc_text(ctx, masked), ace);
  EXPECT_EQ(find_by_crc_value(ctx, 0x887d9f6bu ^ mask), ace);
  // A CRC of the table finds its own entry whatever the mask.
  const uint32_t other = ctx.table.crc[5];
  ctx.config.lookup_mask = other ^ 0x887d9f6bu;
  EXPECT_EQ(find_by_crc_value(ctx, other), 5);
  EXPECT_EQ(find_by_crc_text(ctx, std::string(entry_crc_text(5)).c_str()), 5);
  // Without a mask there is one walk only.
  ctx.config.lookup_mask = 0;
  EXPECT_EQ(find_by_crc_value(ctx, 0x887d9f6bu ^ mask), -1);
}

TEST_F(TableTest, CountsHoldAt255) {
  for (int i = 0; i < 300; ++i) count_copy(ctx.table, 7);
  EXPECT_EQ(ctx.table.present[7], 255);
  EXPECT_EQ(ctx.table.copies[7], 255);
  mark_present(ctx.table, 8);
  count_copy(ctx.table, 8);
  EXPECT_EQ(ctx.table.present[8], 2);
  EXPECT_EQ(ctx.table.copies[8], 1);
}

TEST(CrcText, IsEightLowercaseZeroPaddedDigits) {
  char text[9];
  format_crc_text(0x00ab00cdu, text);
  EXPECT_STREQ(text, "00ab00cd");
  format_crc_text(0xFFFFFFFFu, text);
  EXPECT_STREQ(text, "ffffffff");
}

}  // namespace
}  // namespace pelmora
