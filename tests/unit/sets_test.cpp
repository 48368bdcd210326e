// One game, one image: qualifiers read from real names of both styles, games grouped by title
// and by parent/clone relations, and the preferred entry of each game.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sets/sets.h"

namespace pelmora::sets {
namespace {

struct NameCase {
  const char* name;
  const char* title;
  std::vector<std::string> regions;
  std::vector<uint32_t> revision;
  uint32_t kinds;
  bool readable;
};

// Names from data/known-images.txt and from No-Intro's SG-1000 and Game Gear DATs.
TEST(Qualifiers, RealNamesOfBothStyles) {
  const std::vector<NameCase> cases = {
      {"Ace of Aces (UE) [!]", "Ace of Aces", {"USA", "Europe"}, {}, kVerified, true},
      {"Action Fighter (JE) (v1) [!]", "Action Fighter", {"Japan", "Europe"}, {1}, kVerified, true},
      {"Alex Kidd in Miracle World (Brazil) (v1) [h1][!]",
       "Alex Kidd in Miracle World",
       {"Brazil"},
       {1},
       kHack | kVerified,
       true},
      // An unknown group stays in the title: a re-release is a game of its own.
      {"Alex Kidd in Miracle World (UE) (Sega Ages)",
       "Alex Kidd in Miracle World (Sega Ages)",
       {"USA", "Europe"},
       {},
       0,
       true},
      {"Alex Kidd in Miracle World (UE) (v1) [T-Port][a1]",
       "Alex Kidd in Miracle World",
       {"USA", "Europe"},
       {1},
       kTranslation | kAlternate,
       true},
      // The system tags are part of the title: two systems, two games.
      {"Choplifter (SG-1000) [!]", "Choplifter (SG-1000)", {}, {}, kVerified, true},
      {"11 Hap Gam-Boy (Korean)", "11 Hap Gam-Boy", {"Korea"}, {}, 0, true},
      {"3D City (PD)", "3D City", {}, {}, kPublicDomain, true},
      {"Wonder Boy (UE) (v1) (2nd Hack)", "Wonder Boy", {"USA", "Europe"}, {1}, kHack, true},
      {"Zillion II - Tri Formation (UE) [o1]",
       "Zillion II - Tri Formation",
       {"USA", "Europe"},
       {},
       kOverdump,
       true},
      {"Alex Kidd 3 - Curse in Miracle World (PD) (v1.1)",
       "Alex Kidd 3 - Curse in Miracle World",
       {},
       {1, 1},
       kPublicDomain,
       true},
      {"Sonic the Hedgehog (UE) [t1]", "Sonic the Hedgehog", {"USA", "Europe"}, {}, kTrainer, true},
      {"Zillion II - Tri Formation (JUE) [!]",
       "Zillion II - Tri Formation",
       {"Japan", "USA", "Europe"},
       {},
       kVerified,
       true},
      // A spelled-out name before letter codes: "USA" is no run of U, S and A.
      {"Columns (USA)", "Columns", {"USA"}, {}, 0, true},
      {"Columns (UK)", "Columns", {"UK"}, {}, 0, true},
      {"Bomb Jack (Japan, Australia)", "Bomb Jack", {"Japan", "Australia"}, {}, 0, true},
      {"Bomb Jack (Korea) (English Logo) (Unl)",
       "Bomb Jack (English Logo)",
       {"Korea"},
       {},
       kUnlicensed,
       true},
      {"Hustle Chumy (Japan) (Rev 1)", "Hustle Chumy", {"Japan"}, {1}, 0, true},
      {"Sonic Drift (Japan) (Rev A) (En,Ja)", "Sonic Drift", {"Japan"}, {1}, 0, true},
      {"Tails Adventure (World) (Beta)", "Tails Adventure", {"World"}, {}, kBeta, true},
      {"Castle, The (Japan) (Proto)", "Castle, The", {"Japan"}, {}, kProto, true},
      // No-Intro's aftermarket versions with letters, a putative prototype, a tech demo.
      {"Gotris (World) (v1.3p) (Aftermarket) (Unl)",
       "Gotris (Aftermarket)",
       {"World"},
       {1, 3, 16},
       kUnlicensed,
       true},
      {"Heroes Against Demons (World) (v1.04b) (Aftermarket) (Unl)",
       "Heroes Against Demons (Aftermarket)",
       {"World"},
       {1, 4, 2},
       kUnlicensed,
       true},
      {"Lander2 (World) (v0.C) (Aftermarket) (Unl)",
       "Lander2 (Aftermarket)",
       {"World"},
       {0, 3},
       kUnlicensed,
       true},
      {"NBA Jam (USA) (Rev 1) (Putative Proto)", "NBA Jam", {"USA"}, {1}, kProto, true},
      {"Bruce Lee (World) (v1.04) (Tech Demo) (Aftermarket) (Unl)",
       "Bruce Lee (Aftermarket)",
       {"World"},
       {1, 4},
       kDemo | kUnlicensed,
       true},
      // Not versions: a word, a version with a long tail.
      {"Vampire (v1.x)", "Vampire (v1.x)", {}, {}, 0, false},
      {"Tool (v2.beta)", "Tool (v2.beta)", {}, {}, 0, false},
      // No qualifier the rules know: the whole name is the title.
      {"Bank Panic", "Bank Panic", {}, {}, 0, false},
      {"Mystery (L-0262144)", "Mystery (L-0262144)", {}, {}, 0, false},
      {"Odd (spacing", "Odd (spacing", {}, {}, 0, false},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    Qualifiers q = read_qualifiers(c.name);
    EXPECT_EQ(q.title, c.title);
    EXPECT_EQ(q.regions, c.regions);
    EXPECT_EQ(q.revision, c.revision);
    EXPECT_EQ(q.kinds, c.kinds);
    EXPECT_EQ(q.readable, c.readable);
  }
}

TEST(Qualifiers, OptionLists) {
  std::vector<std::string> regions;
  std::string bad;
  ASSERT_TRUE(parse_regions("usa, Japan,E", regions, bad));
  EXPECT_EQ(regions, (std::vector<std::string>{"USA", "Japan", "Europe"}));
  EXPECT_FALSE(parse_regions("USA,Atlantis", regions, bad));
  EXPECT_EQ(bad, "Atlantis");
  EXPECT_EQ(regions, (std::vector<std::string>{"USA", "Japan", "Europe"}));  // unchanged
  EXPECT_FALSE(parse_regions("USA,,Japan", regions, bad));

  uint32_t kinds = 0;
  ASSERT_TRUE(parse_kinds("Beta,proto", kinds, bad));
  EXPECT_EQ(kinds, kBeta | kProto);
  ASSERT_TRUE(parse_kinds("none", kinds, bad));
  EXPECT_EQ(kinds, 0u);
  EXPECT_FALSE(parse_kinds("beta,good", kinds, bad));
  EXPECT_EQ(bad, "good");
}

// The names of `entries`' preferred entries, one per game, in game order ("-" for none).
std::vector<std::string> preferred_names(const std::vector<EntryName>& entries,
                                         const Preference& preference) {
  Games games = group_games(entries, preference);
  std::vector<std::string> out;
  for (int32_t p : games.preferred) {
    out.push_back(p < 0 ? "-" : std::string(entries[static_cast<size_t>(p)].name));
  }
  return out;
}

// Real names of the built-in table, in its order.
const std::vector<EntryName> kBuiltin = {
    {"Action Fighter (JE) (v1) [!]", {}, {}, 0},
    {"Action Fighter (UE) [!]", {}, {}, 0},
    {"After Burner (UE) [!]", {}, {}, 0},
    {"After Burner (UE) [b1]", {}, {}, 0},
    {"Alex Kidd in Miracle World (Brazil) (v1) [h1][!]", {}, {}, 0},
    {"Alex Kidd in Miracle World (UE) (Sega Ages)", {}, {}, 0},
    {"Alex Kidd in Miracle World (UE) (v1) [!]", {}, {}, 0},
    {"Alex Kidd in Miracle World (UE) (v1) [b2]", {}, {}, 0},
    {"Alex Kidd in Miracle World (UE) (v1) [T-French]", {}, {}, 0},
    {"Choplifter (SG-1000) [!]", {}, {}, 0},
    {"Choplifter (UE) [!]", {}, {}, 0},
    {"Wonder Boy (JE) (v0) [!]", {}, {}, 0},
    {"Wonder Boy (UE) (v1) (2nd Hack)", {}, {}, 0},
    {"Wonder Boy (UE) (v1) [!]", {}, {}, 0},
    {"Zillion (U) (v1) [b2]", {}, {}, 0},
    {"Zillion (UE) (v2) [!]", {}, {}, 0},
    {"Zillion II - Tri Formation (UE) [o1]", {}, {}, 0},
    {"Bank Panic", {}, {}, 0},
    {"Bank Panic", {}, {}, 0},
};

TEST(Games, BuiltinNamesGroupedByTitle) {
  Games games = group_games(kBuiltin, Preference{});
  // Each entry's game, numbered in order of first appearance.
  EXPECT_EQ(games.game_of,
            (std::vector<uint32_t>{0, 0, 1, 1, 2, 3, 2, 2, 2, 4, 5, 6, 6, 6, 7, 7, 8, 9, 10}));
  EXPECT_EQ(preferred_names(kBuiltin, Preference{}),
            (std::vector<std::string>{
                "Action Fighter (UE) [!]", "After Burner (UE) [!]",
                "Alex Kidd in Miracle World (UE) (v1) [!]",
                "Alex Kidd in Miracle World (UE) (Sega Ages)", "Choplifter (SG-1000) [!]",
                "Choplifter (UE) [!]", "Wonder Boy (UE) (v1) [!]", "Zillion (UE) (v2) [!]",
                // the only image of this game is an overdump: no preferred entry
                "-",
                // unreadable names: each its own game, never excluded
                "Bank Panic", "Bank Panic"}));
  // The ranking puts the excluded entries last.
  auto alex = games.entries(2);
  ASSERT_EQ(alex.size(), 4u);
  EXPECT_EQ(alex[0], 6u);
  EXPECT_EQ(alex[1], 8u);  // the translation: not excluded, not verified
  EXPECT_EQ(alex[3],
            4u);  // excluded ones last, by region too: the bad US dump, then the Brazilian hack
}

TEST(Games, PreferenceOrderDecides) {
  Preference japan;
  japan.regions = {"Japan", "USA"};
  EXPECT_EQ(preferred_names(kBuiltin, japan)[0], "Action Fighter (JE) (v1) [!]");
  EXPECT_EQ(preferred_names(kBuiltin, japan)[6], "Wonder Boy (JE) (v0) [!]");
  Preference everything;
  everything.excluded = 0;
  // Nothing excluded: the overdump is the game's choice; with USA before Brazil the verified
  // US dump still wins over the Brazilian hack.
  EXPECT_EQ(preferred_names(kBuiltin, everything)[8], "Zillion II - Tri Formation (UE) [o1]");
  EXPECT_EQ(preferred_names(kBuiltin, everything)[2], "Alex Kidd in Miracle World (UE) (v1) [!]");
}

// Games of No-Intro's SG-1000 parent/clone DAT, in its order (names and cloneof as it has them).
TEST(Games, ParentCloneRelationsWinOverTitles) {
  const std::vector<EntryName> dat = {
      {"007 James Bond (Japan) (Othello Multivision)",
       "007 James Bond (Japan) (Othello Multivision)",
       {},
       1},
      {"007 James Bond (Taiwan) (Othello Multivision)",
       "007 James Bond (Taiwan) (Othello Multivision)",
       "007 James Bond (Japan) (Othello Multivision)", 1},
      {"007 James Bond (Japan) (Alt 1) (Othello Multivision)",
       "007 James Bond (Japan) (Alt 1) (Othello Multivision)",
       "007 James Bond (Japan) (Othello Multivision)", 1},
      {"Bank Panic (Japan)", "Bank Panic (Japan)", {}, 1},
      {"Bank Panic (Taiwan)", "Bank Panic (Taiwan)", "Bank Panic (Japan)", 1},
      {"Bomb Jack (Japan, Australia)", "Bomb Jack (Japan, Australia)", {}, 1},
      {"Bomb Jack (Taiwan) (English Logo)", "Bomb Jack (Taiwan) (English Logo)",
       "Bomb Jack (Japan, Australia)", 1},
      {"Bomb Jack (Korea) (English Logo) (Unl)", "Bomb Jack (Korea) (English Logo) (Unl)",
       "Bomb Jack (Japan, Australia)", 1},
      // A chain (clone of a clone) ends at the topmost parent; a loop leaves each game alone.
      {"Chain (Taiwan)", "Chain (Taiwan)", "Chain (Korea)", 1},
      {"Chain (Korea)", "Chain (Korea)", "Chain (Japan)", 1},
      {"Chain (Japan)", "Chain (Japan)", {}, 1},
      {"Loop A (Japan)", "Loop A (Japan)", "Loop B (Japan)", 1},
      {"Loop B (Japan)", "Loop B (Japan)", "Loop A (Japan)", 1},
  };
  Games games = group_games(dat, Preference{});
  EXPECT_EQ(games.game_of, (std::vector<uint32_t>{0, 0, 0, 1, 1, 2, 2, 2, 3, 3, 3, 4, 5}));
  Preference korea;
  korea.regions = {"Korea", "Japan"};
  std::vector<std::string> names = preferred_names(dat, korea);
  EXPECT_EQ(names[0], "007 James Bond (Japan) (Othello Multivision)");
  EXPECT_EQ(names[2], "Bomb Jack (Korea) (English Logo) (Unl)");  // unlicensed is not excluded
  EXPECT_EQ(names[3], "Chain (Korea)");
  // The alternate is not excluded, so the plain Japanese dump wins only by table order.
  Preference taiwan;
  taiwan.regions = {"Taiwan"};
  EXPECT_EQ(preferred_names(dat, taiwan)[1], "Bank Panic (Taiwan)");
}

// Versions with letters (No-Intro's Game Gear DAT) are one game with the plain ones, the
// highest chosen; the entries of one DAT game whose name no rule reads (a software's parts)
// stay one game.
TEST(Games, VersionsWithLettersAndUnreadableDatGames) {
  const std::vector<EntryName> gg = {
      {"Gotris (World) (v1.3p) (Aftermarket) (Unl)", "g1", {}, 0},
      {"Gotris (World) (v1.3) (Aftermarket) (Unl)", "g2", {}, 0},
      {"Gotris (World) (v1.2p) (Aftermarket) (Unl)", "g3", {}, 0},
      {"Kamikaze", "kamikaze", {}, 0},
      {"Kamikaze", "kamikaze", {}, 0},
      {"Kamikaze", "kamikazea", {}, 0},
  };
  Games games = group_games(gg, Preference{});
  EXPECT_EQ(games.game_of, (std::vector<uint32_t>{0, 0, 0, 1, 1, 2}));
  EXPECT_EQ(preferred_names(gg, Preference{})[0], "Gotris (World) (v1.3p) (Aftermarket) (Unl)");
}

// A table large enough to be scanned in runs on several threads groups as each of its parts
// does alone: 4000 sources, each the built-in names above, the games of each numbered after
// those before it.
TEST(Games, ALargeTableGroupsAsItsPartsAlone) {
  const Games one = group_games(kBuiltin, Preference{});
  std::vector<EntryName> many;
  const uint32_t copies = 4000;
  for (uint32_t c = 0; c < copies; ++c) {
    for (EntryName e : kBuiltin) {
      e.source = c;
      many.push_back(e);
    }
  }
  const Games all = group_games(many, Preference{});
  ASSERT_EQ(all.count(), one.count() * copies);
  for (uint32_t c = 0; c < copies; ++c) {
    for (size_t i = 0; i < kBuiltin.size(); ++i) {
      const size_t at = c * kBuiltin.size() + i;
      ASSERT_EQ(all.game_of[at], one.game_of[i] + c * one.count()) << at;
      ASSERT_EQ(all.kinds[at], one.kinds[i]) << at;
    }
    for (size_t g = 0; g < one.count(); ++g) {
      const int32_t p = one.preferred[g];
      ASSERT_EQ(all.preferred[c * one.count() + g],
                p < 0 ? -1 : static_cast<int32_t>(p + c * kBuiltin.size()));
    }
  }
}

TEST(Games, SourcesGroupApart) {
  // The same title in two DATs (two systems) is two games.
  const std::vector<EntryName> two = {
      {"Columns (USA)", "Columns (USA)", {}, 0},
      {"Columns (Japan)", "Columns (Japan)", {}, 1},
      {"Columns (Europe)", "Columns (Europe)", {}, 1},
  };
  Games games = group_games(two, Preference{});
  EXPECT_EQ(games.game_of, (std::vector<uint32_t>{0, 1, 1}));
  EXPECT_EQ(preferred_names(two, Preference{})[1], "Columns (Europe)");
}

}  // namespace
}  // namespace pelmora::sets
