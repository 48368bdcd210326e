// Group matching: the first group whose "*"-separated fragments all occur in an entry's name,
// each fragment tested on its own against the whole name, case significant.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"

namespace pelmora {
namespace {

Configuration with_patterns(const std::vector<std::string>& patterns) {
  Configuration config;
  for (size_t i = 0; i < patterns.size(); ++i) {
    config.groups[i].pattern = patterns[i];
    config.groups[i].directory = "G/";
  }
  config.read = true;
  return config;
}

TEST(GroupMatch, FirstPatternWhoseFragmentsAllOccurWins) {
  struct Case {
    std::vector<std::string> patterns;
    const char* name;
    int group;
  };
  const std::string sonic = "Sonic The Hedgehog (UE) [!]";
  const Case cases[] = {
      {{"(UE)*Sonic"}, sonic.c_str(), 0},    // fragments in any order
      {{"sonic"}, sonic.c_str(), -1},        // case counts
      {{"*", "Sonic"}, sonic.c_str(), 0},    // a lone "*" matches every name
      {{"Sonic*Sonic"}, sonic.c_str(), 0},   // one occurrence serves both
      {{"Sonic**(UE)*"}, sonic.c_str(), 0},  // empty fragments always occur
      {{"Hedgehog 2"}, sonic.c_str(), -1},
      {{"[b"}, "After Burner (UE) [b1]", 0},  // bad-dump tag
      {{"[b"}, sonic.c_str(), -1},
      {{"Sonic", "(UE)"}, sonic.c_str(), 0},  // both match: the lower index wins
      {{"Zzz", "(UE)"}, sonic.c_str(), 1},
      {{"Zzz", "Yyy", "", "Sonic"}, sonic.c_str(), -1},  // the used part ends at an empty one
      {{"Sonic*(JE)"}, sonic.c_str(), -1},               // every fragment must occur
      {{}, sonic.c_str(), -1},                           // no groups
  };
  for (const Case& c : cases) {
    const Configuration config = with_patterns(c.patterns);
    EXPECT_EQ(match_group(config, std::string(c.name)), c.group)
        << c.name << " with first pattern "
        << (c.patterns.empty() ? std::string("(none)") : c.patterns[0]);
  }
}

TEST(GroupMatch, TheLastOfSixtyFourGroupsIsReached) {
  std::vector<std::string> patterns(kGroupCount, "Zzz");
  patterns.back() = "Ace of Aces";
  const Configuration config = with_patterns(patterns);
  EXPECT_EQ(match_group(config, std::string("Ace of Aces (UE) [!]")), kGroupCount - 1);
  EXPECT_EQ(match_group(config, std::string("Sonic The Hedgehog (UE) [!]")), -1);
}

TEST(GroupMatch, PatternsReadFromConfigurationLinesMatchAsWritten) {
  // Blanks are never trimmed: " Chaos" keeps its leading blank, which occurs in the name.
  std::FILE* in = std::tmpfile();
  ASSERT_NE(in, nullptr);
  std::fputs("[SMS]\n Chaos:Chaos\nSonic*(UE):Sonic\n", in);
  std::rewind(in);
  Configuration config;
  read_configuration_lines(config, in, stdout);
  std::fclose(in);
  EXPECT_EQ(match_group(config, std::string("Sonic The Hedgehog Chaos (UE) [!]")), 0);
  EXPECT_EQ(match_group(config, std::string("Sonic The Hedgehog (UE) [!]")), 1);
  EXPECT_EQ(match_group(config, std::string("Ace of Aces (UE) [!]")), -1);
}

}  // namespace
}  // namespace pelmora
