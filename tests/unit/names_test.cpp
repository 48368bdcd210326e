// Extension lists and extension cutting, shared by the intake, listings, logs and renames.
#include <gtest/gtest.h>

#include "core/names.h"

namespace pelmora {
namespace {

TEST(ExtensionList, MatchesEndingsCaseInsensitively) {
  struct Case {
    const char* list;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {".zip", "GAME.ZIP", true},
      {".zip", "game.Zip", true},
      {".zip", "game.zip.bak", false},
      {".sms.sg.sc.mv.sf7.gg", "Sonic.GG", true},
      {".sms.sg.sc.mv.sf7.gg", "x.sf7", true},
      {".sms.sg.sc.mv.sf7.gg", "x.sf", false},
      {".sms.sg.sc.mv.sf7.gg", "gg", false},  // shorter than ".gg"
      {".sms.sg.sc.mv.sf7.gg", "roms/game.sms", true},
      {".sms.sg.sc.mv.sf7.gg", "readme.txt", false},
      {".", "anything", true},  // a lone "." matches every name
      {".gg.", "x.txt", true},
      {".gg", "", false},
      {"", "x.gg", false},
      {"gg", "x.gg", false},  // text before the first "." is no segment
      {".1.078", "game.1", true},
      {".1.078", "SFA.078", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_extension_list(c.list, c.name), c.match) << c.list << " vs " << c.name;
  }
}

TEST(ExtensionCut, OnlyADotAfterTheFirstCharacterCounts) {
  EXPECT_EQ(strip_extension("Ace of Aces (UE) [!].sms"), "Ace of Aces (UE) [!]");
  EXPECT_EQ(strip_extension("a.b.c"), "a.b");
  EXPECT_EQ(strip_extension("noext"), "noext");
  EXPECT_EQ(strip_extension(".hidden"), ".hidden");
  EXPECT_EQ(strip_extension("trailing."), "trailing");
  EXPECT_EQ(strip_extension(""), "");
  EXPECT_EQ(extension_start("x.ZIP"), 1u);
  EXPECT_EQ(extension_start(".sms"), std::string_view::npos);
}

}  // namespace
}  // namespace pelmora
