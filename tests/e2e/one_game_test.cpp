// One game, one image (--1g1r): over No-Intro's SG-1000 parent/clone DAT and the built-in
// table, the entry each game is listed under for a table of preferences, the missing games in
// the missing list, the fixdat and the CSV file, and a rename that keeps one image per game and
// moves the others into SMSOther/ (previewed exactly, undone byte for byte). The expectations
// come from the DAT's own names and cloneof relations (read with expat), never from the
// program's grouping.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "tests/fixtures/expat_dat.h"
#include "tests/fixtures/harness.h"
#include "tests/fixtures/report_fixture.h"

#ifndef PELMORA_DAT_SOURCES
#error "PELMORA_DAT_SOURCES must name the folder of the real DATs"
#endif

namespace pelmora::test {
namespace {

const std::string kDat =
    std::string(PELMORA_DAT_SOURCES) + "/no-intro-parent-clone/Sega - SG-1000 (Parent-Clone).dat";
constexpr const char* kFamily =
    "Sega Master System/SG-1000/SC-3000/SF-7000/Microvision (0.999.4 BETA)";

// The DAT as expat reads it: each game's ROM (CRC, size) and its family, the topmost parent
// its cloneof relations lead to.
struct DatGames {
  std::map<std::string, std::pair<uint32_t, uint64_t>> rom;
  std::map<std::string, std::string> family;
};

const DatGames& dat_games() {
  static const DatGames games = [] {
    const std::vector<uint8_t> bytes = file_bytes(kDat);
    const DatRead read = expat_read_dat(bytes.data(), bytes.size());
    EXPECT_TRUE(read.ok);
    DatGames g;
    std::map<std::string, std::string> parent;
    for (const DatRecord& r : read.records) {
      g.rom[r.game] = {r.crc, r.size};
      parent[r.game] = r.cloneof;
    }
    for (const auto& [game, up] : parent) {
      std::string at = game;
      while (!parent[at].empty()) at = parent[at];
      g.family[game] = at;
    }
    return g;
  }();
  return games;
}

// The kinds of this DAT's names that the default --exclude names.
const std::vector<std::string> kDefaultTags = {"(Beta)", "(Proto)", "(Demo)", "(Sample)",
                                               "(Pirate)"};

// Whether every game of `family` carries one of `tags`.
bool all_excluded(const std::string& family, const std::vector<std::string>& tags) {
  for (const auto& [game, f] : dat_games().family) {
    if (f != family) continue;
    bool excluded = false;
    for (const std::string& tag : tags) excluded = excluded || game.find(tag) != std::string::npos;
    if (!excluded) return false;
  }
  return true;
}

std::set<std::string> families() {
  std::set<std::string> all;
  for (const auto& [game, family] : dat_games().family) all.insert(family);
  return all;
}

// Writes the image of the DAT game `game` as `file` (a second copy has the same bytes).
void write_game(Sandbox& box, const std::string& file, const std::string& game) {
  const auto it = dat_games().rom.find(game);
  ASSERT_NE(it, dat_games().rom.end()) << game;
  box.write(file, make_image(static_cast<uint32_t>(it->second.second), it->second.first));
}

// The names the missing list lists, in order.
std::vector<std::string> missing_names(const Sandbox& box) {
  std::vector<std::string> lines = lines_of(box.read("SMSMiss.txt"));
  if (!lines.empty()) lines.erase(lines.begin(), lines.begin() + 2);  // the summary and a blank
  return lines;
}

// Each listed name a game of the DAT, each family once: the family -> the name listed.
std::map<std::string, std::string> listed_by_family(const std::vector<std::string>& names) {
  std::map<std::string, std::string> by_family;
  for (const std::string& name : names) {
    const auto it = dat_games().family.find(name);
    EXPECT_NE(it, dat_games().family.end()) << name << " is no game of the DAT";
    if (it == dat_games().family.end()) continue;
    EXPECT_TRUE(by_family.emplace(it->second, name).second) << "a second entry of " << it->second;
  }
  return by_family;
}

TEST(OneGame, EachGameIsListedUnderItsPreferredEntryForEachPreference) {
  struct Case {
    std::vector<std::string> options;
    std::map<std::string, std::string> chosen;     // family -> the entry it is listed under
    std::vector<std::string> tags = kDefaultTags;  // the names' kinds that are excluded
  };
  const std::string golf = "Champion Golf (Japan, Europe, Australia, New Zealand)";
  const std::string jacker = "Star Jacker (Japan, Europe) (Rev 2)";
  const std::string chop = "Choplifter (Japan, Australia)";
  const std::string soukoban = "Soukoban (Japan, Australia)";
  const std::string monaco = "Monaco GP (Japan, Europe) (Rev 2)";
  const std::vector<Case> cases = {
      // Europe before Japan; of two in Europe the higher revision; the beta never.
      {{}, {{golf, golf}, {jacker, jacker}, {chop, chop}, {soukoban, soukoban}, {monaco, monaco}}},
      // Japan first: the Japanese revision beats the first release of several regions.
      {{"--prefer", "Japan"}, {{golf, "Champion Golf (Japan) (Rev 1)"}, {monaco, monaco}}},
      // A clone of another title (I.Q. is Soukoban's Korean release) is its game's choice.
      {{"--prefer=korea,TAIWAN"},
       {{golf, "Champion Golf (Korea) (Unl)"},
        {jacker, "Star Jacker (Taiwan) (Rev 1)"},
        {chop, "Choplifter (Korea) (Unl)"},
        {soukoban, "I.Q. (Korea) (Unl)"}}},
      // Unlicensed excluded: Taiwan's first in table order, else the highest revision.
      {{"--prefer", "Korea,Taiwan", "--exclude", "unl"},
       {{golf, "Champion Golf (Japan) (Rev 1)"},
        {chop, "Choplifter (Taiwan) (No Logo)"},
        {soukoban, "Soukoban (Taiwan)"}},
       {"(Unl)"}},
      // Nothing excluded: the beta is still no better than the release it copies.
      {{"--exclude", "none"}, {{chop, chop}}, {}},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& o : c.options) label += o + " ";
    SCOPED_TRACE(label);
    Sandbox box;
    box.write_config("");
    std::vector<std::string> args = {"list", "--1g1r", "--dat", kDat};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = box.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    size_t counted = 0;
    for (const std::string& family : families()) counted += !all_excluded(family, c.tags);
    const std::map<std::string, std::string> listed = listed_by_family(missing_names(box));
    EXPECT_EQ(listed.size(), counted);
    for (const auto& [family, entry] : c.chosen) {
      EXPECT_EQ(listed.count(family) ? listed.at(family) : "(not listed)", entry) << family;
    }
    // A game of nothing but a pirate dump is no game of the set, unless nothing is excluded.
    EXPECT_EQ(listed.count("Castle, The (Taiwan) (Unl) (Pirate)"), c.tags.empty() ? 1u : 0u);
    const std::string n = std::to_string(counted);
    EXPECT_NE(r.out.find("You are missing " + n + " of " + n + " known " + kFamily + " games\n"),
              std::string::npos)
        << r.out;
  }
  // 206 ROMs, 112 of them clones, in 94 families; one is a lone pirate dump.
  EXPECT_EQ(dat_games().rom.size(), 206u);
  EXPECT_EQ(families().size(), 94u);
}

TEST(OneGame, AGameIsMissingOnlyWhenNoneOfItsEntriesIsPresent) {
  Sandbox box;
  box.write_config("");
  // Three games held by clones only, one by its preferred entry.
  write_game(box, "jacker.sg", "Star Jacker (Taiwan) (Rev 1)");
  write_game(box, "bank.sg", "Bank Panic (Taiwan)");
  write_game(box, "iq.sg", "I.Q. (Korea) (Unl)");
  write_game(box, "golf.sg", "Champion Golf (Japan, Europe, Australia, New Zealand)");
  const RunResult r =
      box.run({"list", "--1g1r", "--dat", kDat, "--fixdat", "fix.dat", "--csv", "games.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::set<std::string> held = {"Star Jacker (Japan, Europe) (Rev 2)", "Bank Panic (Japan)",
                                      "Soukoban (Japan, Australia)",
                                      "Champion Golf (Japan, Europe, Australia, New Zealand)"};
  const std::map<std::string, std::string> listed = listed_by_family(missing_names(box));
  EXPECT_EQ(listed.size(), 93u - held.size());
  for (const std::string& family : held) EXPECT_EQ(listed.count(family), 0u) << family;
  EXPECT_NE(r.out.find("You are missing 89 of 93 known " + std::string(kFamily) + " games\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("You have 4 of 93 known " + std::string(kFamily) + " games\n"),
            std::string::npos)
      << r.out;
  // The have list still names every image present: a later run reads it as the record.
  EXPECT_EQ(sorted_lines(box.read("SMSHave.txt")).size(), 4u + 2u);

  // The fixdat holds exactly the games the missing list lists, each as its entry.
  const std::string fix = box.read("fix.dat");
  const DatRead fixdat = expat_read_dat(reinterpret_cast<const uint8_t*>(fix.data()), fix.size());
  ASSERT_TRUE(fixdat.ok);
  std::set<std::string> fix_games, miss_games;
  for (const DatRecord& rec : fixdat.records) fix_games.insert(rec.game);
  for (const auto& [family, name] : listed) miss_games.insert(name);
  EXPECT_EQ(fix_games, miss_games);

  // The CSV file: one have row per game held, one missing row per game missing.
  size_t have = 0, missing = 0;
  for (const std::string& line : lines_of(box.read("games.csv"))) {
    have += line.rfind("have,", 0) == 0;
    missing += line.rfind("missing,", 0) == 0;
  }
  EXPECT_EQ(have, 4u);
  EXPECT_EQ(missing, 89u);
}

// A missing game whose preferred entry's DAT game holds two ROMs is written to the fixdat as
// that game with both; its clone is not written.
TEST(OneGame, AFixdatWritesTheMissingGameWithEveryRomOfItsPreferredDatGame) {
  Sandbox box;
  box.write_config("");
  box.write("two.dat",
            "<?xml version=\"1.0\"?>\n<datafile><header><name>Two</name></header>\n"
            "<game name=\"Two (Taiwan)\" cloneof=\"Two (Japan)\"><description>Two (Taiwan)"
            "</description><rom name=\"two-tw.sg\" size=\"16384\" crc=\"0dd0d0c1\"/></game>\n"
            "<game name=\"Two (Japan)\"><description>Two (Japan)</description>"
            "<rom name=\"two-a.sg\" size=\"16384\" crc=\"0dd0d0c2\"/>"
            "<rom name=\"two-b.sg\" size=\"16384\" crc=\"0dd0d0c3\"/></game>\n</datafile>\n");
  const RunResult r = box.run({"list", "--1g1r", "--dat", "two.dat", "--fixdat", "fix.dat"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("You are missing 1 of 1 known"), std::string::npos) << r.out;
  const std::string fix = box.read("fix.dat");
  const DatRead fixdat = expat_read_dat(reinterpret_cast<const uint8_t*>(fix.data()), fix.size());
  ASSERT_TRUE(fixdat.ok);
  std::vector<std::string> roms;
  for (const DatRecord& rec : fixdat.records) roms.push_back(rec.game + " | " + rec.rom);
  EXPECT_EQ(roms, (std::vector<std::string>{"Two (Japan) | two-a.sg", "Two (Japan) | two-b.sg"}));
}

// A collection of several images of some games: the preferred one and clones, a game whose
// preferred image is missing (its best image kept), a clone met twice, a game held only by an
// excluded beta and an unlicensed clone, a game of a lone pirate dump.
void several_per_game(Sandbox& box) {
  write_game(box, "a-jacker-japan.sg", "Star Jacker (Japan)");
  write_game(box, "b-jacker-rev2.sg", "Star Jacker (Japan, Europe) (Rev 2)");
  write_game(box, "c-jacker-taiwan.SG", "Star Jacker (Taiwan) (Rev 1)");
  write_game(box, "d-bank-taiwan.sg", "Bank Panic (Taiwan)");
  write_game(box, "e-bank-taiwan-again.sg", "Bank Panic (Taiwan)");
  write_game(box, "f-chop-beta.sg", "Choplifter (Japan, Australia) (Beta)");
  write_game(box, "g-chop-korea.sg", "Choplifter (Korea) (Unl)");
  write_game(box, "h-castle-pirate.sg", "Castle, The (Taiwan) (Unl) (Pirate)");
  write_game(box, "i-wonder.sg", "Wonder Boy (Japan)");
}

// The journal's last run's moves, "from -> to", in order.
std::vector<std::string> journalled_moves(const Sandbox& box) {
  Journal j;
  EXPECT_EQ(read_journal(box.read("SMSMoves.txt"), JournalDetail::kRecords, j), JournalRead::kOk);
  std::vector<std::string> moves;
  if (j.runs.empty()) return moves;
  for (const JournalRecord& rec : j.runs.back().records) {
    if (rec.kind == RecordKind::kMove) {
      moves.push_back(std::string(rec.path) + " -> " + std::string(rec.to));
    }
  }
  return moves;
}

TEST(OneGame, ARenameKeepsOneImagePerGameAndMovesTheOthersIntoSmsOther) {
  Sandbox box;
  box.write_config("");
  several_per_game(box);
  const auto crc_of_game = [](const std::string& game) {
    return crc_text(dat_games().rom.at(game).first);
  };
  const RunResult r =
      box.run({"rename", "--1g1r", "--dat", kDat, "--html", "page.html", "--csv", "games.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Each file by its place, with the CRC of its bytes.
  std::map<std::string, std::string> got;
  for (const auto& [path, bytes] : box.images()) {
    if (path == "page.html" || path == "games.csv") continue;
    got[path] = crc_text(crc_of(Bytes(bytes.begin(), bytes.end())));
  }
  std::map<std::string, std::string> want;
  auto at = [&](const std::string& path, const std::string& game) {
    want[path] = crc_of_game(game);
  };
  // The game's preferred image under its name; the clones beside it into SMSOther/.
  at("SMSRen/Star Jacker (Japan, Europe) (Rev 2).sg", "Star Jacker (Japan, Europe) (Rev 2)");
  at("SMSOther/Star Jacker (Japan).sg", "Star Jacker (Japan)");
  at("SMSOther/Star Jacker (Taiwan) (Rev 1).sg", "Star Jacker (Taiwan) (Rev 1)");
  // The preferred (Japan) missing: the one clone is the game's image, and its second copy a
  // duplicate as without --1g1r.
  at("SMSRen/Bank Panic (Taiwan).sg", "Bank Panic (Taiwan)");
  at("SMSDupes/Bank Panic (Taiwan).sg", "Bank Panic (Taiwan)");
  // Of a beta (excluded) and an unlicensed clone the clone is kept.
  at("SMSRen/Choplifter (Korea) (Unl).sg", "Choplifter (Korea) (Unl)");
  at("SMSOther/Choplifter (Japan, Australia) (Beta).sg", "Choplifter (Japan, Australia) (Beta)");
  // A game of nothing but excluded dumps keeps none.
  at("SMSOther/Castle, The (Taiwan) (Unl) (Pirate).sg", "Castle, The (Taiwan) (Unl) (Pirate)");
  at("SMSRen/Wonder Boy (Japan).sg", "Wonder Boy (Japan)");
  EXPECT_EQ(got, want) << box.tree();
  EXPECT_NE(r.out.find("You are missing 89 of 93 known " + std::string(kFamily) + " games"),
            std::string::npos)
      << r.out;
  // The page and the CSV file count the four games held, once each, and show the other images
  // apart.
  const PageFacts page = read_page(box.read("page.html"));
  EXPECT_EQ(page.totals.at("images"), 93u);
  EXPECT_EQ(page.totals.at("have"), 4u);
  EXPECT_EQ(page.totals.at("missing"), 89u);
  EXPECT_EQ(page.totals.at("duplicates"), 1u);
  EXPECT_EQ(page.totals.at("other"), 4u);
  std::map<std::string, size_t> rows;
  for (const std::string& line : lines_of(box.read("games.csv"))) {
    ++rows[line.substr(0, line.find(','))];
  }
  EXPECT_EQ(rows["have"], 4u);
  EXPECT_EQ(rows["duplicate"], 1u);
  EXPECT_EQ(rows["other"], 4u);
  EXPECT_EQ(rows["missing"], 89u);
}

// The image a rename keeps is the one the reports count its game by: a preferred image
// recorded from another folder makes this folder's clone an other image; with --fresh only
// this run's images count, and the clone is the game's.
TEST(OneGame, AGameWhosePreferredImageIsRecordedElsewhereKeepsNoCloneHere) {
  for (const bool fresh : {false, true}) {
    SCOPED_TRACE(fresh ? "--fresh" : "the database");
    Sandbox box;
    box.write_config("");
    write_game(box, "disk1/pref.sg", "Bank Panic (Japan)");
    ASSERT_EQ(box.run({"list", "--dat", kDat}, "\n", box.collection() / "disk1").status, 0);
    write_game(box, "disk2/clone.sg", "Bank Panic (Taiwan)");
    std::vector<std::string> args = {"rename", "--1g1r", "--dat", kDat};
    if (fresh) args.push_back("--fresh");
    const RunResult r = box.run(args, "\n", box.collection() / "disk2");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(box.exists(fresh ? "disk2/SMSRen/Bank Panic (Taiwan).sg"
                                 : "disk2/SMSOther/Bank Panic (Taiwan).sg"))
        << box.tree();
  }
}

TEST(OneGame, ADryRunPrintsTheRealRunsMovesAndUndoRestoresTheTree) {
  for (const char* mode : {"rename", "move", "inplace"}) {
    SCOPED_TRACE(mode);
    Sandbox box;
    box.write_config("");
    several_per_game(box);
    // A file that already bears an other image's name in SMSOther/: that image takes a
    // temporary name, as in SMSDupes/.
    write_game(box, "SMSOther/Star Jacker (Japan).sg", "Wonder Boy (Japan)");
    const auto before = box.files();
    const auto images = box.images();
    const RunResult preview = box.run({mode, "--1g1r", "--dry-run", "--dat", kDat});
    ASSERT_EQ(preview.status, 0) << preview.err;
    EXPECT_EQ(box.files(), before) << "a preview changes nothing";
    const RunResult real = box.run({mode, "--1g1r", "--dat", kDat});
    ASSERT_EQ(real.status, 0) << real.err;
    const std::vector<std::string> moves = journalled_moves(box);
    EXPECT_GE(moves.size(), 9u);
    EXPECT_EQ(previewed_moves(preview), moves);
    const RunResult undo = box.run({"--undo"});
    ASSERT_EQ(undo.status, 0) << undo.err;
    EXPECT_EQ(box.images(), images);
    EXPECT_FALSE(box.exists("SMSRen")) << "the folders the run made are gone";
  }
}

// The built-in table's names grouped by their titles: each name's game is listed under the
// entry in the second column (World, USA, Europe, Japan; verified; highest version).
TEST(OneGame, TheBuiltInTableGroupsByTitle) {
  struct Case {
    const char* name;
    const char* listed;
  };
  const std::vector<Case> cases = {
      {"Action Fighter (JE) (v1) [!]", "Action Fighter (UE) [!]"},
      {"After Burner (UE) [b1]", "After Burner (UE) [!]"},
      {"Alex Kidd in Miracle World (UE) (v1) [T-Port][a1]",
       "Alex Kidd in Miracle World (UE) (v1) [!]"},
      {"Alex Kidd in Miracle World (Brazil) (v1) [h1][!]",
       "Alex Kidd in Miracle World (UE) (v1) [!]"},
      // A re-release is a game of its own, as is the SG-1000 original of a title.
      {"Alex Kidd in Miracle World (UE) (Sega Ages)",
       "Alex Kidd in Miracle World (UE) (Sega Ages)"},
      {"Choplifter (UE) [b2]", "Choplifter (UE) [!]"},
      {"Choplifter (SG-1000) [!]", "Choplifter (SG-1000) [!]"},
      {"Wonder Boy (JE) (v0) [!]", "Wonder Boy (UE) (v1) [!]"},
      {"Wonder Boy (UE) (v1) (2nd Hack)", "Wonder Boy (UE) (v1) [!]"},
      {"Zillion (U) (v1) [T-French]", "Zillion (UE) (v2) [!]"},
      {"Zillion II - Tri Formation (UE) [o1]", "Zillion II - Tri Formation (JUE) [!]"},
      // No qualifier the rules read: a game of its own, never excluded.
      {"Kamikaze (SF-7000)", "Kamikaze (SF-7000)"},
  };
  Sandbox box;
  box.write_config("");
  const RunResult r = box.run({"list", "--1g1r"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> listed = missing_names(box);
  const std::set<std::string> listed_set(listed.begin(), listed.end());
  for (const Case& c : cases) {
    EXPECT_EQ(listed_set.count(c.listed), 1u) << c.name << " -> " << c.listed;
    if (std::string(c.name) != c.listed) {
      EXPECT_EQ(listed_set.count(c.name), 0u) << c.name;
    }
  }
  // A present clone holds its game: Zillion is missing no more, nor listed under any entry.
  box.write("zillion.sms", known_image("Zillion (U) (v1) [T-French]"));
  const RunResult again = box.run({"list", "--1g1r"});
  ASSERT_EQ(again.status, 0) << again.err;
  const std::vector<std::string> now = missing_names(box);
  EXPECT_EQ(now.size() + 1, listed.size());
  EXPECT_EQ(std::set<std::string>(now.begin(), now.end()).count("Zillion (UE) (v2) [!]"), 0u);
}

TEST(OneGame, OptionsThatDoNotFitAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const std::vector<Case> cases = {
      {{"list", "--prefer", "USA"}, "pelmora: --prefer goes with --1g1r\n"},
      {{"list", "--exclude=beta"}, "pelmora: --exclude goes with --1g1r\n"},
      {{"scan", "--1g1r"}, "pelmora: --1g1r goes with list, listd, rename, move and inplace\n"},
      {{"list", "--1g1r", "--prefer", "USA,Atlantis"},
       "pelmora: --prefer takes regions as No-Intro names them, such as World,USA,Europe,Japan, "
       "not \"USA,Atlantis\"\n"},
      {{"list", "--1g1r", "--exclude", "beta,good"},
       "pelmora: --exclude takes kinds of dump among bad,overdump,hack,trainer,beta,proto,demo,"
       "sample,unl,pirate,pd,translation,alternate,fixed (or none), not \"beta,good\"\n"},
  };
  for (const Case& c : cases) {
    Sandbox box;
    box.write_config("");
    box.write("ace.sms", known_image("Ace of Aces (UE) [!]"));
    const auto before = box.files();
    const RunResult r = box.run(c.args);
    EXPECT_EQ(r.status, 2) << c.error;
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(box.files(), before) << c.error;
  }
}

}  // namespace
}  // namespace pelmora::test
