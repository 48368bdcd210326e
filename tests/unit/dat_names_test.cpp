// Safe file names from the names a DAT gives: every name a DAT could hold that would lead
// outside the target folder, or that one of the two systems cannot create, or would treat as
// something else, comes out as a plain name of that folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dat/dat.h"

namespace pelmora {
namespace {

TEST(DatSafeName, TableOfNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Alex Kidd in Miracle World (USA, Europe)", "Alex Kidd in Miracle World (USA, Europe)"},
      // Separators and the characters Windows refuses.
      {"Fantasy Zone / Kuaile", "Fantasy Zone _ Kuaile"},
      {"../../etc/passwd", "_._.._etc_passwd"},
      {"..\\..\\windows", "_._.._windows"},
      {"a\\b", "a_b"},
      {"C:\\games\\x", "C__games_x"},
      {"Zaxxon: 3D", "Zaxxon_ 3D"},
      {"what? *really* \"so\" <a|b>", "what_ _really_ _so_ _a_b_"},
      // Control characters, DEL and C1 controls.
      {"tab\there\nnew\rline", "tab_here_new_line"},
      {std::string("nul\0byte", 8), "nul_byte"},
      {"del\x7F", "del_"},
      {"c1\xC2\x85x", "c1_x"},
      // Leading dots (hidden files), "." and "..", trailing dots and blanks.
      {".", "_"},
      {"..", "__"},
      {".hidden", "_hidden"},
      {"Game.", "Game_"},
      {"Game. . ", "Game____"},
      {"Game  ", "Game__"},
      {" Game", " Game"},
      // UTF-8 stays; bytes that are not UTF-8 do not.
      {"Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
       "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
      {"bad\xC3(\xFF", "bad_(_"},
      {"\xED\xA0\x80surrogate", "___surrogate"},
      // Windows device names, with or without extension, any case.
      {"CON", "_CON"},
      {"con", "_con"},
      {"Nul.txt", "_Nul.txt"},
      {"AUX .x", "_AUX .x"},
      {"COM1", "_COM1"},
      {"lpt9", "_lpt9"},
      {"COM\xC2\xB9", "_COM\xC2\xB9"},
      {"CONIN$", "_CONIN$"},
      {"COM10", "COM10"},
      {"CONSOLE", "CONSOLE"},
      {"Con Man", "Con Man"},
      // Empty.
      {"", "_"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(dat_safe_name(in), out) << in;
}

TEST(DatSafeName, LongNamesAreCutAtACharacterBoundary) {
  EXPECT_EQ(dat_safe_name(std::string(300, 'a')), std::string(200, 'a'));
  // 199 ASCII bytes and a two-byte character: the character does not fit whole.
  EXPECT_EQ(dat_safe_name(std::string(199, 'a') + "\xC3\xA9z"), std::string(199, 'a'));
  // Cut so that the end is a dot: made safe after the cut.
  EXPECT_EQ(dat_safe_name(std::string(199, 'a') + ".b"), std::string(199, 'a') + "_");
}

TEST(DatSafeName, NoNameLeadsOutOfItsFolder) {
  // Every name of up to three characters from a set of troublesome ones.
  const std::string alphabet[] = {
      ".", "/", "\\", ":", " ", "a", "\xC3\xA9", "\xC3", std::string(1, '\0')};
  std::vector<std::string> names = {""};
  for (int len = 0; len < 3; ++len) {
    const size_t n = names.size();
    for (size_t i = 0; i < n; ++i) {
      for (const std::string& a : alphabet) names.push_back(names[i] + a);
    }
  }
  for (const std::string& in : names) {
    const std::string out = dat_safe_name(in);
    EXPECT_FALSE(out.empty()) << in;
    EXPECT_EQ(out.find_first_of(std::string("/\\:\0", 4)), std::string::npos) << in;
    EXPECT_NE(out[0], '.') << in;
    EXPECT_NE(out.back(), '.') << in;
    EXPECT_NE(out.back(), ' ') << in;
  }
}

}  // namespace
}  // namespace pelmora
