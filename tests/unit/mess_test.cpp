// The MESS CRC line of one entry: the year group and the bad-dump tag move out of the name into
// their columns, a "{...}" note becomes the status, and the whole-names option keeps the name.
#include <gtest/gtest.h>

#include <string>

#include "db/db.h"
#include "forge/image_builder.h"

namespace pelmora {
namespace {

struct MessCase {
  const char* name;
  bool whole_names;
  const char* line;  // after "12345678= "
};

TEST(MessLineTest, NameYearAndStatusRules) {
  const MessCase cases[] = {
      // The bad-dump tag leaves the name with its blank; the manufacturer column stays empty.
      {"After Burner (UE) [b1]", false, "After Burner (UE) |  | | Known Bad Dump\n"},
      {"After Burner (UE) [b1]", true, "After Burner (UE) [b1] |  | | Known Bad Dump\n"},
      // Only the "[b" tag goes; other tags stay where they are.
      {"Title (UE) [b2][!]", false, "Title (UE)[!] |  | | Known Bad Dump\n"},
      {"Title[b3]", false, "Title |  | | Known Bad Dump\n"},
      // A tag without its "]" runs to the end of the name.
      {"Title (UE) [b1", false, "Title (UE) |  | | Known Bad Dump\n"},
      // Nothing of note: the name unchanged, the line ends "| | " with nothing after it.
      {"20-em-1 (Brazil) [!]", false, "20-em-1 (Brazil) [!] |  | | \n"},
      {"20-em-1 (Brazil) [!]", true, "20-em-1 (Brazil) [!] |  | | \n"},
      // Years: four or seven characters inside the group; the blank in front goes with it.
      {"Title (1987)", false, "Title | 1987 | | \n"},
      {"Title (1987-88)", false, "Title | 1987-88 | | \n"},
      {"Title (19)", false, "Title (19) |  | | \n"},
      {"Title (19876)", false, "Title (19876) |  | | \n"},
      {"Title (2000)", false, "Title | 2000 | | \n"},
      {"Title (2001) (UE)", false, "Title (UE) | 2001 | | \n"},
      {"Title (2002)", false, "Title (2002) |  | | \n"},
      {"(1990) Title", false, " Title | 1990 | | \n"},
      // "(19" wins over "(2000)" wherever the two stand.
      {"Title (2000) (1989)", false, "Title (2000) | 1989 | | \n"},
      {"Title (1989) (2000)", false, "Title (2000) | 1989 | | \n"},
      // The first "(19" decides even when it gives no year.
      {"Title (19x) (2000)", false, "Title (19x) (2000) |  | | \n"},
      // The whole-names option keeps the year in the name and out of its column.
      {"Title (1987)", true, "Title (1987) |  | | \n"},
      // A note in braces is the status and always cuts the name, whole names or not.
      {"Title {Preliminary}", false, "Title  |  | | Preliminary\n"},
      {"Title {Preliminary}", true, "Title  |  | | Preliminary\n"},
      {"Title {Open", false, "Title  |  | | Open\n"},
      // A bad-dump tag takes precedence over a note.
      {"Title [b1] {Preliminary}", false, "Title {Preliminary} |  | | Known Bad Dump\n"},
      // "<" cuts the name before anything else is looked at.
      {"Title <alt> [b1]", false, "Title  |  | | \n"},
      {"Title (1987) [b1]", false, "Title | 1987 | | Known Bad Dump\n"},
  };
  for (const MessCase& c : cases) {
    EXPECT_EQ(mess_crc_line("12345678", c.name, c.whole_names), std::string("12345678= ") + c.line)
        << c.name << (c.whole_names ? " (whole names)" : "");
  }
}

TEST(MessLineTest, TableBadDumpsLoseTheirTagAndNothingElseChanges) {
  int bad = 0;
  for (const char* text : test::table_texts()) {
    const std::string name = text + 9;
    const std::string crc(text, 8);
    const std::string line = mess_crc_line(crc, name, false);
    const std::string whole = mess_crc_line(crc, name, true);
    const size_t tag = name.find("[b");
    if (tag == std::string::npos) {
      EXPECT_EQ(line, crc + "= " + name + " |  | | \n");
      EXPECT_EQ(whole, line);
      continue;
    }
    ++bad;
    EXPECT_EQ(whole, crc + "= " + name + " |  | | Known Bad Dump\n");
    EXPECT_EQ(line.find("[b"), std::string::npos) << name;
    EXPECT_NE(line.find(" | | Known Bad Dump\n"), std::string::npos) << name;
  }
  // The bad dumps of this table (its overdumps, "[o", keep their names and have no status).
  EXPECT_EQ(bad, 50);
}

}  // namespace
}  // namespace pelmora
