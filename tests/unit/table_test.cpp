// The known-image table: its data as compiled in, and both lookups with the lookup mask.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "forge/image_builder.h"
#include "ident/table.h"

namespace pelmora {
namespace {

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override { fill_builtin_table(table); }
  // The CRC text of entry `i`.
  std::string crc_text(size_t i) const {
    char text[9];
    format_crc_text(table.crc(i), text);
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
    EXPECT_EQ(crc_text(i) + " " + std::string(table.name(i)), test::table_texts()[i]);
    crcs.insert(table.crc(i));
    names.insert(std::string(table.name(i)));
    EXPECT_EQ(table.present(i), 0);
    EXPECT_EQ(table.copies(i), 0);
    sized += table.image_size(i) != 0;
    EXPECT_EQ(table.image_size(i) != 0, table.sha1(i) != nullptr) << table.name(i);
  }
  EXPECT_EQ(crcs.size(), 672u);
  EXPECT_EQ(names.size(), 672u);
  EXPECT_EQ(sized, 670u);  // two entries are in no public list
  EXPECT_EQ(crc_text(0) + " " + std::string(table.name(0)),
            "90160849 007 James Bond (MV) (v2.7) [!]");
  EXPECT_EQ(table.image_size(0), 16384u);
  EXPECT_EQ((*table.sha1(0))[0], 0x88);
  EXPECT_EQ((*table.sha1(0))[19], 0xdb);
}

TEST_F(TableTest, FindByTextComparesTheFirstEightCharactersExactly) {
  const int ace = find_by_crc_text(table, 0, "887d9f6b", 0);
  ASSERT_GE(ace, 0);
  EXPECT_EQ(table.name(ace), "Ace of Aces (UE) [!]");
  EXPECT_EQ(find_by_crc_text(table, 0, "887d9f6b and more", 0), ace);
  EXPECT_EQ(find_by_crc_text(table, 0, "887D9F6B", 0), -1);  // the table's digits are lowercase
  EXPECT_EQ(find_by_crc_text(table, 0, "887d9f6", 0), -1);
  EXPECT_EQ(find_by_crc_text(table, 0, nullptr, 0), -1);
  EXPECT_EQ(find_by_crc_text(table, 0, "00000000", 0), -1);
  EXPECT_EQ(find_by_crc_text(table, 0, crc_text(0).c_str(), 0), 0);
  EXPECT_EQ(find_by_crc_text(table, 0, crc_text(671).c_str(), 0), 671);
}

TEST_F(TableTest, FindByValueReachesFirstAndLastEntries) {
  EXPECT_EQ(find_by_crc_value(table, 0, 0x887d9f6bu, 0), find_by_crc_text(table, 0, "887d9f6b", 0));
  EXPECT_EQ(find_by_crc_value(table, 0, table.crc(0), 0), 0);
  EXPECT_EQ(find_by_crc_value(table, 0, table.crc(671), 0), 671);
  EXPECT_EQ(find_by_crc_value(table, 0, 0, 0), -1);
}

TEST_F(TableTest, LookupMaskRetriesOnlyAfterThePlainLookupFails) {
  const uint32_t mask = 0x12345678u;
  const int ace = find_by_crc_value(table, mask, 0x887d9f6bu, 0);
  char masked[9];
  format_crc_text(0x887d9f6bu ^ mask, masked);
  EXPECT_EQ(find_by_crc_text(table, mask, masked, 0), ace);
  EXPECT_EQ(find_by_crc_value(table, mask, 0x887d9f6bu ^ mask, 0), ace);
  // A CRC of the table finds its own entry whatever the mask.
  const uint32_t other = table.crc(5);
  EXPECT_EQ(find_by_crc_value(table, other ^ 0x887d9f6bu, other, 0), 5);
  EXPECT_EQ(find_by_crc_text(table, other ^ 0x887d9f6bu, crc_text(5).c_str(), 0), 5);
  // Without a mask there is one lookup only.
  EXPECT_EQ(find_by_crc_value(table, 0, 0x887d9f6bu ^ mask, 0), -1);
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
    EXPECT_EQ(find_by_crc_value(table, 0, crc, 0), static_cast<int>((crc - 0x10000000u) * 3));
  }
  EXPECT_EQ(find_by_crc_value(table, 0, 0x10000000u + 100000u, 0), -1);
  EXPECT_EQ(find_by_crc_value(table, 0, 0x0FFFFFFFu, 0), -1);
  // A plain hit comes before a masked one.
  EXPECT_EQ(find_by_crc_value(table, 1, 0x10000000u, 0), 0);
  EXPECT_EQ(find_by_crc_value(table, 0x20000000u, 0x30000000u, 0), 0);
}

TEST(DatTable, MatchesCrcAndSizeAndTellsEachEntrysSource) {
  // Neighbouring CRCs, each given to entries of three sizes, from two DATs: a lookup finds
  // the entry of the size asked (the first in table order when the size is not known), the
  // masked retry too; a size no entry of the CRC has finds nothing.
  KnownTable table;
  for (uint32_t i = 0; i < 30000; ++i) {
    TableEntry e;
    e.crc = 0x10000000u + i / 3;
    e.size = 8192u << (i % 3);
    e.name = "Entry " + std::to_string(i);
    table.add(std::move(e));
  }
  table.set_sources(
      {TableSource{"a.dat", "A", "", "", 12000, 0}, TableSource{"b.dat", "B", "", "", 18000, 0}});
  table.prepare();
  ASSERT_TRUE(table.from_dats());
  for (uint32_t n : {0u, 1u, 4321u, 9999u}) {
    const uint32_t crc = 0x10000000u + n;
    for (uint32_t k = 0; k < 3; ++k) {
      EXPECT_EQ(find_by_crc_value(table, 0, crc, 8192u << k), static_cast<int>(3 * n + k));
    }
    EXPECT_EQ(find_by_crc_value(table, 0, crc, 0), static_cast<int>(3 * n));
    EXPECT_EQ(find_by_crc_value(table, 0, crc, 8192u * 3), -1);
    EXPECT_EQ(find_by_crc_value(table, 0x40000000u, crc ^ 0x40000000u, 16384u),
              static_cast<int>(3 * n + 1));
  }
  EXPECT_EQ(table.source_of(0), 0u);
  EXPECT_EQ(table.source_of(11999), 0u);
  EXPECT_EQ(table.source_of(12000), 1u);
  EXPECT_EQ(table.source_of(29999), 1u);

  // The built-in table matches by CRC alone.
  KnownTable builtin;
  fill_builtin_table(builtin);
  EXPECT_FALSE(builtin.from_dats());
  EXPECT_EQ(find_by_crc_value(builtin, 0, 0x887d9f6bu, 12345),
            find_by_crc_value(builtin, 0, 0x887d9f6bu, 0));
  EXPECT_GE(find_by_crc_value(builtin, 0, 0x887d9f6bu, 12345), 0);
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
