// The known-image table: its data as compiled in, and both lookups with the lookup mask.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ident/table.h"
#include "tests/fixtures/image_builder.h"

namespace pelmora {
namespace {

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override { fill_builtin_table(table); }
  // The CRC text of entry `i`.
  std::string crc_text(size_t i) const {
    char text[9];
    format_crc_text(table[i].crc, text);
    return text;
  }
  KnownTable table;
};

TEST_F(TableTest, EntriesHoldUniqueCrcsAndNamesAndTheKnownSizesAndHashes) {
  ASSERT_EQ(table.size(), 672u);
  std::set<uint32_t> crcs;
  std::set<std::string> names;
  size_t sized = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(crc_text(i) + " " + table[i].name, test::table_texts()[i]);
    crcs.insert(table[i].crc);
    names.insert(table[i].name);
    EXPECT_EQ(table.present(i), 0);
    EXPECT_EQ(table.copies(i), 0);
    sized += table[i].size != 0;
    EXPECT_EQ(table[i].size != 0, table[i].has_sha1) << table[i].name;
  }
  EXPECT_EQ(crcs.size(), 672u);
  EXPECT_EQ(names.size(), 672u);
  EXPECT_EQ(sized, 670u);  // two entries are in no public list
  EXPECT_EQ(crc_text(0) + " " + table[0].name, "90160849 007 James Bond (MV) (v2.7) [!]");
  EXPECT_EQ(table[0].size, 16384u);
  EXPECT_EQ(table[0].sha1[0], 0x88);
  EXPECT_EQ(table[0].sha1[19], 0xdb);
}

TEST_F(TableTest, FindByTextComparesTheFirstEightCharactersExactly) {
  const int ace = find_by_crc_text(table, 0, "887d9f6b");
  ASSERT_GE(ace, 0);
  EXPECT_EQ(table[ace].name, "Ace of Aces (UE) [!]");
  EXPECT_EQ(find_by_crc_text(table, 0, "887d9f6b and more"), ace);
  EXPECT_EQ(find_by_crc_text(table, 0, "887D9F6B"), -1);  // the table's digits are lowercase
  EXPECT_EQ(find_by_crc_text(table, 0, "887d9f6"), -1);
  EXPECT_EQ(find_by_crc_text(table, 0, nullptr), -1);
  EXPECT_EQ(find_by_crc_text(table, 0, "00000000"), -1);
  EXPECT_EQ(find_by_crc_text(table, 0, crc_text(0).c_str()), 0);
  EXPECT_EQ(find_by_crc_text(table, 0, crc_text(671).c_str()), 671);
}

TEST_F(TableTest, FindByValueReachesFirstAndLastEntries) {
  EXPECT_EQ(find_by_crc_value(table, 0, 0x887d9f6bu), find_by_crc_text(table, 0, "887d9f6b"));
  EXPECT_EQ(find_by_crc_value(table, 0, table[0].crc), 0);
  EXPECT_EQ(find_by_crc_value(table, 0, table[671].crc), 671);
  EXPECT_EQ(find_by_crc_value(table, 0, 0), -1);
}

TEST_F(TableTest, LookupMaskRetriesOnlyAfterThePlainLookupFails) {
  const uint32_t mask = 0x12345678u;
  const int ace = find_by_crc_value(table, mask, 0x887d9f6bu);
  char masked[9];
  format_crc_text(0x887d9f6bu ^ mask, masked);
  EXPECT_EQ(find_by_crc_text(table, mask, masked), ace);
  EXPECT_EQ(find_by_crc_value(table, mask, 0x887d9f6bu ^ mask), ace);
  // A CRC of the table finds its own entry whatever the mask.
  const uint32_t other = table[5].crc;
  EXPECT_EQ(find_by_crc_value(table, other ^ 0x887d9f6bu, other), 5);
  EXPECT_EQ(find_by_crc_text(table, other ^ 0x887d9f6bu, crc_text(5).c_str()), 5);
  // Without a mask there is one lookup only.
  EXPECT_EQ(find_by_crc_value(table, 0, 0x887d9f6bu ^ mask), -1);
}

TEST_F(TableTest, CountsHoldAt255) {
  for (int i = 0; i < 300; ++i) table.count_copy(7);
  EXPECT_EQ(table.present(7), 255);
  EXPECT_EQ(table.copies(7), 255);
  table.mark_present(8);
  table.count_copy(8);
  EXPECT_EQ(table.present(8), 2);
  EXPECT_EQ(table.copies(8), 1);
}

TEST(LargeTable, LookupsGiveTheFirstEntryOfACrcInTableOrder) {
  // 300,000 entries of neighbouring CRCs, each CRC given to three entries: a lookup finds the
  // first of the three, and a CRC that is none of them finds nothing.
  KnownTable table;
  for (uint32_t i = 0; i < 300000; ++i) {
    TableEntry e;
    e.crc = 0x10000000u + i / 3;
    e.name = "Entry " + std::to_string(i);
    table.add(std::move(e));
  }
  table.prepare();
  for (uint32_t crc : {0x10000000u, 0x10000001u, 0x10000000u + 99999u}) {
    EXPECT_EQ(find_by_crc_value(table, 0, crc), static_cast<int>((crc - 0x10000000u) * 3));
  }
  EXPECT_EQ(find_by_crc_value(table, 0, 0x10000000u + 100000u), -1);
  EXPECT_EQ(find_by_crc_value(table, 0, 0x0FFFFFFFu), -1);
  // A plain hit comes before a masked one.
  EXPECT_EQ(find_by_crc_value(table, 1, 0x10000000u), 0);
  EXPECT_EQ(find_by_crc_value(table, 0x20000000u, 0x30000000u), 0);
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
