// The MESS CRC export end to end: the header, "[sms]", one line per table entry in table order,
// the whole-names form, and a run that reads the tables but writes nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/harness.h"

namespace pelmora::test {
namespace {

const std::string kHeader =
    "# This MESS CRC file was generated from Halbrend's Vexa databases (0.999.4 BETA)\n"
    "# Please keep this notice intact if editing this file\n"
    "# crc= Game Name | Year | Manufacturer | Emulation Status\n"
    "\n"
    "[sms]\n";

class MessExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A configuration and a database keep the start-up messages off standard output.
    box.write_config("");
    std::ofstream db(box.program_dir() / "Pelmora.db", std::ios::binary);
    db.write("VEXA\0\0\0\2\x88\x7D\x9F\x6B", 12);
  }
  Sandbox box;
};

TEST_F(MessExportTest, PrintsHeaderAndOneLinePerEntryExactly677Lines) {
  const RunResult r = box.run({"mess_crcs"});
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.out.compare(0, kHeader.size(), kHeader), 0) << r.out.substr(0, 400);
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 677u) << "no statistics line, no database message";
  EXPECT_EQ(r.out.back(), '\n');

  int bad = 0;
  for (int i = 0; i < 672; ++i) {
    const std::string& line = lines[5 + i];
    EXPECT_EQ(line.substr(0, 10), std::string(table_texts()[i], 8) + "= ") << line;
    bad += line.size() >= 15 && line.compare(line.size() - 15, 15, " Known Bad Dump") == 0;
  }
  EXPECT_EQ(bad, 50) << "the bad dumps of this table";

  EXPECT_EQ(lines[5], "90160849= 007 James Bond (MV) (v2.7) [!] |  | | ");
  EXPECT_NE(r.out.find("\nfc79b585= After Burner (UE) |  | | Known Bad Dump\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nf0f35c22= 20-em-1 (Brazil) [!] |  | | \n"), std::string::npos);
  // Overdumps are no bad dumps: name whole, no status.
  EXPECT_NE(r.out.find("\n3328b900= Zillion II - Tri Formation (UE) [o1] |  | | \n"),
            std::string::npos);
}

TEST_F(MessExportTest, WholeNamesKeepTheBadDumpTag) {
  const RunResult r = box.run({"messcrc"});
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 677u);
  EXPECT_EQ(r.out.compare(0, kHeader.size(), kHeader), 0);
  EXPECT_NE(r.out.find("\nfc79b585= After Burner (UE) [b1] |  | | Known Bad Dump\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("\nf0f35c22= 20-em-1 (Brazil) [!] |  | | \n"), std::string::npos);
  for (int i = 0; i < 672; ++i) {
    EXPECT_EQ(lines[5 + i].rfind(std::string(table_texts()[i]).replace(8, 1, "= ") + " | ", 0), 0u)
        << lines[5 + i];
  }
}

TEST_F(MessExportTest, ReadsTheTablesAndWritesNothing) {
  box.write("Game.sms", make_image(32768, table_crc("Ace of Aces (UE) [!]")));
  const std::string tree = box.tree();
  const RunResult r = box.run({"mess_crcs"});
  EXPECT_EQ(lines_of(r.out).size(), 677u);
  EXPECT_EQ(box.tree(), tree) << "no walk, no reports";
  EXPECT_EQ(r.out.find("Scanning"), std::string::npos);

  // Start-up messages still come first when there is no database or configuration.
  fs::remove(box.program_dir() / "Pelmora.db");
  const RunResult bare = box.run({"mess_crcs"});
  EXPECT_EQ(bare.out.compare(0, 26, "Unable to open Pelmora.db\n"), 0) << bare.out.substr(0, 200);
  EXPECT_EQ(lines_of(bare.out).size(), 678u);
  EXPECT_FALSE(fs::exists(box.program_dir() / "Pelmora.db"));
}

}  // namespace
}  // namespace pelmora::test
