// The reports of list runs end to end: the missing list with its exclusions, the have list,
// both duplicate lists, their console lines in their fixed order, and what quiet leaves alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/harness.h"

namespace pelmora::test {
namespace {

constexpr const char* kFamily =
    "known Sega Master System/SG-1000/SC-3000/SF-7000/Microvision (0.999.4 BETA) ROMS";

std::string missing_line(int missing, int known, const std::string& suffix = "") {
  return "You are missing " + std::to_string(missing) + " of " + std::to_string(known) + " " +
         kFamily + suffix + "\n\n";
}

std::string have_line(int present) {
  return "You have " + std::to_string(present) + " of 672 " + kFamily + "\n\n";
}

std::string have_list(const std::vector<std::string>& names) {
  std::string text = " " + have_line(static_cast<int>(names.size()));
  for (const std::string& n : names) text += n + "\n";
  return text;
}

// What a run printed after its "Scanning" line: the reports' console lines.
std::string report_output(const RunResult& r) {
  const size_t at = r.out.find("Scanning ");
  if (at == std::string::npos) return "<no Scanning line>\n" + r.out;
  return r.out.substr(r.out.find('\n', at) + 1);
}

// The names of the table, in table order, that `keep` accepts.
template <typename Keep>
std::string names_where(Keep keep) {
  std::string text;
  for (const char* entry : table_texts()) {
    if (keep(std::string(entry + 9))) text += std::string(entry + 9) + "\n";
  }
  return text;
}

bool holds(const std::string& name, const char* part) {
  return name.find(part) != std::string::npos;
}

class ReportsTest : public ::testing::Test {
 protected:
  void SetUp() override { box.write_config(""); }
  void add_image(const std::string& file, const char* name, uint32_t seed = 1) const {
    box.write(file, make_image(32768, table_crc(name), 0x4C, seed));
  }
  Sandbox box;
};

TEST(MissingReport, NothingPresentListsAll672NamesInTableOrder) {
  Sandbox box;  // no configuration, no database
  const RunResult r = box.run({"list"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(report_output(r), missing_line(672, 672));
  EXPECT_EQ(box.read("SMSMiss.txt"),
            " " + missing_line(672, 672) + names_where([](const std::string&) { return true; }));
  EXPECT_EQ(box.tree(), "SMSMiss.txt\n") << "no have list, no duplicate lists";
  EXPECT_FALSE(fs::exists(box.program_dir() / "Pelmora.db"));
}

TEST_F(ReportsTest, GroupFlaggedUnwantedIsLeftOutOfTheMissingList) {
  // Four SF-7000 entries; one of them is present, so only three are excluded.
  box.write_config("[SMS]\n(SF-7000):SF;;N\nSonic:Sonic\n");
  box.write("SMSHave.txt", " x\n\nKamikaze (SF-7000)\n");
  const RunResult r = box.run({"list"});
  const std::string summary = missing_line(668, 669, " (3 excluded)");
  EXPECT_EQ(report_output(r), summary + have_line(1));
  EXPECT_EQ(box.read("SMSMiss.txt"), " " + summary + names_where([](const std::string& n) {
                                       return !holds(n, "(SF-7000)") && n != "Kamikaze (SF-7000)";
                                     }));
}

TEST_F(ReportsTest, FirstMatchingGroupDecidesAnExclusion) {
  // "Kamikaze" matches the wanted group first, so it stays listed; a group without the flag
  // excludes nothing, and a name of no group is never excluded.
  box.write_config("[SMS]\nKamikaze:Games\n(SF-7000):SF;sf7;N\n(SC-3000):SC;;Y\n");
  const RunResult r = box.run({"list"});
  const std::string summary = missing_line(669, 669, " (3 excluded)");
  EXPECT_EQ(report_output(r), summary);
  EXPECT_EQ(box.read("SMSMiss.txt"), " " + summary + names_where([](const std::string& n) {
                                       return !holds(n, "(SF-7000)") || holds(n, "Kamikaze");
                                     }));
}

TEST_F(ReportsTest, HaveListAndSummariesComeInTheirFixedOrder) {
  box.write("SMSHave.txt", have_list({kAce, kFighter}));
  const RunResult r = box.run({"list"});
  EXPECT_EQ(report_output(r), missing_line(670, 672) + have_line(2));
  EXPECT_EQ(box.read("SMSHave.txt"), have_list({kAce, kFighter}));
  EXPECT_EQ(box.read("SMSMiss.txt"),
            " " + missing_line(670, 672) +
                names_where([](const std::string& n) { return n != kAce && n != kFighter; }));
  EXPECT_FALSE(box.exists("SMSDupesG.txt"));
  EXPECT_FALSE(box.exists("SMSDupesL.txt"));
}

TEST_F(ReportsTest, SecondListRunListsEveryImageInTheAllTimeListOnly) {
  add_image("one.sms", kAce);
  add_image("two.sms", kFighter);
  const auto before = box.files();
  const RunResult first = box.run({"list"});
  EXPECT_EQ(report_output(first), missing_line(670, 672) + have_line(2));
  EXPECT_FALSE(box.exists("SMSDupesG.txt"));

  // The database now knows both; meeting them again makes each a duplicate of earlier runs,
  // but no image was met twice in this session.
  const RunResult second = box.run({"list"});
  EXPECT_EQ(report_output(second),
            missing_line(670, 672) + have_line(2) +
                "2 duplicates in total were found (previous + this session)\n");
  EXPECT_EQ(box.read("SMSDupesG.txt"),
            std::string(kAce) + " [2 copies]\n" + kFighter + " [2 copies]\n");
  EXPECT_FALSE(box.exists("SMSDupesL.txt"));
  EXPECT_EQ(box.read("SMSHave.txt"), have_list({kAce, kFighter}));
  // A list run moves nothing.
  EXPECT_EQ(box.read("one.sms"), before.at("one.sms"));
  EXPECT_EQ(box.read("two.sms"), before.at("two.sms"));
}

TEST_F(ReportsTest, TwoCopiesInOneRunAppearInBothListsAndOnTheConsole) {
  add_image("one.sms", kAce);
  add_image("copy.sms", kAce, 2);  // same CRC, other bytes
  add_image("fighter.sms", kFighter);
  const std::string session_line = std::string(kAce) + " [2 copies]\n";
  const RunResult r = box.run({"list"});
  EXPECT_EQ(report_output(r), missing_line(670, 672) + have_line(2) +
                                  "Multiple copies of the following were found (this session):\n" +
                                  session_line +
                                  "1 duplicates in total were found (previous + this session)\n");
  EXPECT_EQ(box.read("SMSDupesG.txt"), session_line);
  EXPECT_EQ(box.read("SMSDupesL.txt"), session_line);

  // The session list is appended to, the all-time list rewritten: in the next run the known
  // image counts 3 times in all, 2 in the session.
  const RunResult again = box.run({"list"});
  EXPECT_EQ(box.read("SMSDupesG.txt"),
            std::string(kAce) + " [3 copies]\n" + kFighter + " [2 copies]\n");
  EXPECT_EQ(box.read("SMSDupesL.txt"), session_line + session_line);
  EXPECT_NE(report_output(again).find("2 duplicates in total"), std::string::npos);
}

TEST_F(ReportsTest, QuietSilencesNoneOfTheSummaries) {
  add_image("one.sms", kAce);
  add_image("copy.sms", kAce, 2);
  const RunResult loud = box.run({"list"});
  fs::remove(box.program_dir() / "Pelmora.db");
  fs::remove(box.collection() / "SMSHave.txt");
  fs::remove(box.collection() / "SMSDupesL.txt");
  const RunResult quiet = box.run({"list", "quiet"});
  const std::string expected = missing_line(671, 672) + have_line(1) +
                               "Multiple copies of the following were found (this session):\n" +
                               kAce + " [2 copies]\n" +
                               "1 duplicates in total were found (previous + this session)\n";
  EXPECT_EQ(report_output(loud), expected);
  EXPECT_EQ(report_output(quiet), expected);
}

TEST_F(ReportsTest, RunWithoutDuplicatesLeavesEarlierDuplicateListsAlone) {
  box.write("SMSDupesG.txt", "earlier all-time list\n");
  box.write("SMSDupesL.txt", "earlier session list\n");
  box.write("SMSHave.txt", have_list({kAce}));
  const RunResult r = box.run({"list"});
  EXPECT_EQ(report_output(r), missing_line(671, 672) + have_line(1));
  EXPECT_EQ(box.read("SMSDupesG.txt"), "earlier all-time list\n");
  EXPECT_EQ(box.read("SMSDupesL.txt"), "earlier session list\n");
}

TEST_F(ReportsTest, CopyCountsHoldAt255) {
  // 256 copies on top of a database record: without the hold at 255 the present mark would
  // wrap to 1 and the image would not even count as a duplicate.
  box.write("SMSHave.txt", have_list({kAce}));
  box.run({"list"});
  const Bytes image = make_image(32768, table_crc(kAce));
  for (int i = 0; i < 256; ++i) box.write("copy" + std::to_string(i) + ".sms", image);
  const RunResult r = box.run({"list"});
  const std::string line = std::string(kAce) + " [255 copies]\n";
  EXPECT_EQ(report_output(r), missing_line(671, 672) + have_line(1) +
                                  "Multiple copies of the following were found (this session):\n" +
                                  line +
                                  "1 duplicates in total were found (previous + this session)\n");
  EXPECT_EQ(box.read("SMSDupesG.txt"), line);
  EXPECT_EQ(box.read("SMSDupesL.txt"), line);
  EXPECT_EQ(fs::file_size(box.program_dir() / "Pelmora.db"), 12u);
}

TEST_F(ReportsTest, ReportThatCannotBeOpenedDropsOnlyItselfAndItsSummary) {
  PELMORA_SKIP_POSIX_ONLY(kRunsAsNobody);
  // SMSMiss.txt is a directory and the user (65534) has no home directory to fall back on.
  box.mkdir("SMSMiss.txt");
  box.write("SMSHave.txt", have_list({kAce}));
  box.give_to_nobody();
  const RunResult r = box.run({"list"}, "\n", {}, RunAs::kNobody);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(report_output(r), have_line(1));
  EXPECT_EQ(box.read("SMSHave.txt"), have_list({kAce}));
}

}  // namespace
}  // namespace pelmora::test
