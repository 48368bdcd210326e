// The audit5 dump line of one name: base name, listed and unlisted parenthesised tags, and the
// bracket-flag slots, with the notes the name gives.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/config.h"
#include "forge/image_builder.h"

namespace pelmora {
namespace {

// Builds the expected line: base name, field 5, field 6, then the slots given by index.
std::string dump_line(const std::string& crc, const std::string& base, const std::string& listed,
                      const std::string& unlisted, const std::map<int, std::string>& slots) {
  std::string line =
      "\"[SMS]\",\"" + crc + "\",\"\",\"" + base + "\",\"" + listed + "\",\"" + unlisted + "\"";
  for (int slot = 0; slot < 54; ++slot) {
    const auto it = slots.find(slot);
    line += ",\"" + (it == slots.end() ? std::string() : it->second) + "\"";
  }
  return line + "\n";
}

int field_count(const std::string& line) {
  int quotes = 0;
  for (char c : line) quotes += c == '"';
  return quotes / 2;
}

struct DumpCase {
  const char* name;
  const char* base;
  const char* listed;
  const char* unlisted;
  std::map<int, std::string> slots;
  const char* notes;
};

TEST(AuditDumpTest, SplitsNamesIntoTheirFields) {
  const std::vector<DumpCase> cases = {
      {"20-em-1 (Brazil) [!]", "20-em-1 ", "", "Brazil", {{0, "!"}}, ""},
      {"Title (UE) (Hack)", "Title ", "UE", "", {}, ""},
      {"Title (Hack A) (Hack B) (UE)", "Title (Hack B) ", "UE", "Hack A", {}, ""},
      {"Title [b1] [b2]", "Title", "", "", {{2, "b2"}}, "Multiple flags of same type\n"},
      // Slots by the tag's first character: "!", "a" to "z", then "A" to "Z".
      {"Game (UE) [a1][!]", "Game ", "UE", "", {{0, "!"}, {1, "a1"}}, ""},
      {"Game (UE) [T-Port][a1]", "Game ", "UE", "", {{1, "a1"}, {46, "T-Port"}}, ""},
      {"Game [Z9]", "Game", "", "", {{52, "Z9"}}, ""},
      // A tag whose first character has no slot stops the bracket handling where it stands;
      // the blank before it has already gone.
      {"Game [1] [!]", "Game[1] [!]", "", "", {}, "Unknown Flag\n"},
      {"Game []", "Game[]", "", "", {}, "Unknown Flag\n"},
      // Unclosed tags run to the end of the name.
      {"Game [h1", "Game", "", "", {{8, "h1"}}, ""},
      {"Game (Hack", "Game ", "", "Hack", {}, ""},
      {"Game (Hack) (PD", "Game ", "PD", "Hack", {}, ""},
      // The listed tag is found through the vocabulary as a substring, parentheses included.
      {"Game (JE) (v1)", "Game ", "JE", "", {}, ""},
      {"Game (v1.1) (J)", "Game ", "J", "v1.1", {}, ""},
      {"Game (Korean)", "Game ", "", "Korean", {}, ""},
      // Blanks shrink to one; one at either end stays.
      {"Game  Two   (v2)", "Game Two ", "", "v2", {}, ""},
  };
  for (const DumpCase& c : cases) {
    std::string notes;
    const std::string line = name_dump_line("0badf00d", c.name, notes);
    EXPECT_EQ(line, dump_line("0badf00d", c.base, c.listed, c.unlisted, c.slots)) << c.name;
    EXPECT_EQ(notes, c.notes) << c.name;
  }
}

TEST(AuditDumpTest, EveryTableEntryGivesSixtyFieldsAndNoNotes) {
  for (const char* text : test::table_texts()) {
    std::string notes;
    const std::string line = name_dump_line(std::string(text, 8), text + 9, notes);
    EXPECT_EQ(field_count(line), 60) << text + 9;
    EXPECT_EQ(line.rfind("\"[SMS]\",\"" + std::string(text, 8) + "\",\"\",\"", 0), 0u);
    EXPECT_EQ(notes, "") << text + 9;
  }
}

}  // namespace
}  // namespace pelmora
