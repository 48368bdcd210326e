// The run's findings recorder: what each record function keeps, and what it drops.
#include <gtest/gtest.h>

#include "core/findings.h"

namespace pelmora {
namespace {

TEST(Findings, RecordsOnlyWhenKeptAndDropsTheRepeatsTheReportWouldShowTwice) {
  Findings off;
  EXPECT_EQ(off.image("a/", "Game.sms", "", 3), Findings::kNoRecord);
  off.unknown("a/", "Other.sms", "", 0x1234u, 32768u);
  off.damaged("a/", "Bad.zip", "", "cannot be read whole");
  off.moved(Findings::kNoRecord, "a/", "Moved.sms");
  EXPECT_TRUE(off.images().empty() && off.unknown_files().empty() && off.damaged_files().empty());

  Findings on;
  on.keep();
  const size_t first = on.image("a/", "Game.sms", "", 3);
  const size_t second = on.image("", "Pack.zip", "game.sms", 5);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(second, 1u);
  on.moved(first, "a/", "SMSRen/Game (E).sms");
  on.moved(Findings::kNoRecord, "a/", "Nowhere.sms");
  ASSERT_EQ(on.images().size(), 2u);
  EXPECT_EQ(on.images()[0].path, "a/SMSRen/Game (E).sms");
  EXPECT_EQ(on.images()[0].entry, 3);
  EXPECT_EQ(on.images()[1].path, "Pack.zip");
  EXPECT_EQ(on.images()[1].member, "game.sms");

  // An archive whose directory failed is damaged once, and not unknown as well; another
  // member of the same archive is a damaged record of its own.
  on.damaged("", "Broken.zip", "", "damaged directory");
  on.damaged("", "Broken.zip", "", "damaged directory");
  on.unknown("", "Broken.zip", "", std::nullopt, 100u);
  on.damaged("", "Broken.zip", "b.sms", "cannot be read whole");
  on.unknown("", "Plain.bin", "", 0xCAFEu, 8192u);
  ASSERT_EQ(on.damaged_files().size(), 2u);
  EXPECT_EQ(on.damaged_files()[0].reason, "damaged directory");
  EXPECT_EQ(on.damaged_files()[1].member, "b.sms");
  ASSERT_EQ(on.unknown_files().size(), 1u);
  EXPECT_EQ(on.unknown_files()[0].path, "Plain.bin");
  EXPECT_EQ(on.unknown_files()[0].crc, 0xCAFEu);
  EXPECT_EQ(on.unknown_files()[0].size, 8192u);
}

}  // namespace
}  // namespace pelmora
