// The verify pass: every archive member a run takes is inflated and its CRC compared with the
// one the archive records, and every image whose table entry carries a SHA-1 (or an MD5) is
// hashed; a file that fails is named with its reason on standard error and in SMSBad.txt, is
// not counted as that image, and makes the run end with status 1.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "forge/zip_writer.h"
#include "tests/fixtures/harness.h"
#include "tests/fixtures/report_fixture.h"

namespace pelmora::test {
namespace {

// Two entries of the built-in table that no public list gives a size and SHA-1 for: an image
// of their CRC is sound for the verify pass (there is no digest to differ from).
constexpr const char* kPalette = "64 Color Palette Test (PD)";
constexpr const char* kBurnerBad = "After Burner (UE) [b1]";

// An archive of one member whose bytes are `data` and whose recorded CRC is `recorded`.
Bytes archive_recording(const Bytes& data, uint32_t recorded, uint16_t method = 8) {
  ZipSpec spec;
  ZipEntry e = zip_member("game.sms", data, method);
  e.crc = recorded;
  spec.entries.push_back(e);
  return build_zip(spec);
}

TEST(Verify, AMemberWhoseRecordedCrcLiesIsDamagedAndNotCounted) {
  // Members of sizes across the whole window, each recording the CRC of a table entry its
  // bytes do not have, deflated and stored.
  for (const uint32_t size : {8192u, 32768u, 32768u + 512u, 262144u, 1048576u, 1050624u}) {
    SCOPED_TRACE(size);
    Sandbox box;
    box.write_config("");
    const Bytes data = make_image(size, 0x12345678u);
    box.write("liar.zip", archive_recording(data, table_crc(kPalette), size % 2 == 0 ? 8 : 0));
    // Without --verify the recorded CRC decides.
    RunResult r = box.run({"list", "NODB"});
    EXPECT_NE(r.out.find("You have 1 of 672"), std::string::npos) << r.out;
    fs::remove(box.collection() / "SMSHave.txt");  // the record of the run before
    r = box.run({"list", "NODB", "--verify"});
    EXPECT_EQ(r.status, 1);
    const std::string line = "liar.zip: member CRC 12345678, recorded a581402e\n";
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("You are missing 672 of 672"), std::string::npos) << r.out;
    const std::string bad = box.read("SMSBad.txt");
    EXPECT_EQ(bad.rfind("# pelmora 0.999.4 BETA, verify run of ", 0), 0u) << bad;
    EXPECT_NE(bad.find("\n" + line), std::string::npos) << bad;
  }
}

TEST(Verify, AnImageWithTheCrcButNotTheDigestOfItsEntryIsDamaged) {
  Sandbox box;
  box.write_config("");
  // The test images are forged to a table entry's CRC: the real image's SHA-1 is another.
  box.write("ace.sms", known_image(kAce));
  box.write("Sub/ace.zip", zip_of("ace.sms", known_image(kAce, 2)));
  box.write("palette.sms", known_image(kPalette));
  box.write("burner.zip", zip_of("burner.sms", known_image(kBurnerBad)));
  const RunResult r = box.run({"listd", "NODB", "--verify"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ace.sms: SHA-1 differs from Ace of Aces (UE) [!]\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(native("Sub/ace.zip: SHA-1 differs from Ace of Aces (UE) [!]\n")),
            std::string::npos)
      << r.err;
  // The two without a digest count; the damaged copies of the ace do not.
  EXPECT_NE(r.out.find("You have 2 of 672"), std::string::npos) << r.out;
  EXPECT_EQ(box.read("SMSHave.txt").find(kAce), std::string::npos);
}

// The CRCs a database file records, in file order.
std::vector<uint32_t> records_of(const std::string& db) {
  std::vector<uint32_t> crcs;
  for (size_t at = 8; at + 4 <= db.size(); at += 4) {
    const auto byte = [&](size_t i) { return uint32_t{static_cast<uint8_t>(db[at + i])}; };
    crcs.push_back(byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3));
  }
  return crcs;
}

// The names of the CSV rows of `status` ("have", "damaged", ...), with their paths.
std::multiset<std::string> csv_rows(const std::string& csv, const std::string& status) {
  std::multiset<std::string> rows;
  for (const std::string& line : lines_of(csv)) {
    if (line.rfind(status + ",", 0) == 0) rows.insert(line.substr(status.size() + 1));
  }
  return rows;
}

TEST(Verify, AnImageWhoseEveryFileMetFailedIsNotPresentWhateverWasRecorded) {
  // A first run without --verify counts every file by its recorded CRC or its CRC, and the
  // database records them all.
  Sandbox box;
  box.write_config("");
  const std::string hang = "Hang-On (UE) [!]";
  box.write("liar.zip", archive_recording(make_image(32768, 0x4614b658u), table_crc(kPalette)));
  box.write("ace.sms", known_image(kAce));  // forged: not the SHA-1 of the real image
  box.write("burner.sms", known_image(kBurnerBad));
  box.write("burner2.zip",
            archive_recording(make_image(32768, 0x0badf00du), table_crc(kBurnerBad)));
  box.write("hang.sms", known_image(hang));
  // A member that does not inflate: without --verify its recorded CRC decides.
  const std::string fighter = "Action Fighter (UE) [!]";
  ZipSpec torn;
  torn.entries.push_back(zip_member("fighter.sms", known_image(fighter)));
  torn.entries.back().compressed = Bytes(2000, 0xff);
  box.write("fighter.zip", build_zip(torn));
  ASSERT_EQ(box.run({"list"}).status, 0);
  EXPECT_EQ(records_of(box.read((box.program_dir() / "Pelmora.db").string())).size(), 5u);
  // Hang-On is on another disk now: the database still remembers it.
  fs::remove(box.collection() / "hang.sms");

  const RunResult r = box.run({"list", "--verify", "--csv", "c.csv", "--html", "p.html"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("liar.zip: member CRC 4614b658, recorded a581402e\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("ace.sms: SHA-1 differs from Ace of Aces (UE) [!]\n"), std::string::npos);
  EXPECT_NE(r.err.find("burner2.zip: member CRC 0badf00d, recorded "), std::string::npos);
  // Every file of the palette, the ace and the fighter failed (the last one's member does not
  // even inflate): none is present. The burner has a sound copy beside its damaged one;
  // Hang-On was not met.
  EXPECT_NE(r.out.find("You have 2 of 672"), std::string::npos) << r.out;
  const std::set<std::string> have = {hang, kBurnerBad};
  std::set<std::string> listed;
  for (const std::string& line : lines_of(box.read("SMSHave.txt"))) {
    if (!line.empty() && line[0] != ' ') listed.insert(line);
  }
  EXPECT_EQ(listed, have);
  const std::vector<uint32_t> records =
      records_of(box.read((box.program_dir() / "Pelmora.db").string()));
  EXPECT_EQ(std::set<uint32_t>(records.begin(), records.end()),
            (std::set<uint32_t>{table_crc(hang), table_crc(kBurnerBad)}));
  const std::string csv = box.read("c.csv");
  const std::multiset<std::string> have_rows = csv_rows(csv, "have");
  ASSERT_EQ(have_rows.size(), 2u) << csv;
  EXPECT_NE(csv.find("have,After Burner (UE) [b1],burner.sms,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("have,Hang-On (UE) [!],,,"), std::string::npos) << csv;
  EXPECT_NE(csv.find("recorded by the database"), std::string::npos) << csv;
  EXPECT_EQ(csv_rows(csv, "damaged").size(), 4u) << csv;
  for (const std::string& name : {std::string(kPalette), std::string(kAce), fighter}) {
    EXPECT_NE(csv.find("missing," + name + ","), std::string::npos) << name;
  }
  EXPECT_EQ(read_page(box.read("p.html")).totals.at("have"), 2u);
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Verify, AfterAKilledRunEachDamagedFileIsSaidOnce) {
  // An in-place run renamed a damaged plain file and an archive with a damaged member, and was
  // killed before its closing line. The next run takes the records of what the killed run
  // moved: it identifies those files, silently, and the walk says each damaged one once.
  Sandbox box;
  box.write_config("");
  box.write("ace.sms", known_image(kAce));
  box.write("liar.zip", archive_recording(make_image(32768, 0x4614b658u), table_crc(kPalette)));
  ASSERT_EQ(box.run({"inplace"}).status, 0);
  std::string journal = box.read("SMSMoves.txt");
  ASSERT_EQ(occurrences(journal, "\nmove "), 2u) << journal;
  const size_t end = journal.rfind("end ");
  ASSERT_NE(end, std::string::npos) << journal;
  journal.erase(end);
  box.write("SMSMoves.txt", journal);

  const RunResult r = box.run({"list", "--verify", "--csv", "c.csv"});
  EXPECT_EQ(r.status, 1);
  const std::string ace_line = std::string(kAce) + ".sms: SHA-1 differs from " + kAce + "\n";
  const std::string zip_line =
      std::string(kPalette) + ".zip: member CRC 4614b658, recorded a581402e\n";
  const std::string bad = box.read("SMSBad.txt");
  for (const std::string& line : {ace_line, zip_line}) {
    EXPECT_EQ(occurrences(r.err, line), 1u) << r.err;
    EXPECT_EQ(occurrences(bad, line), 1u) << bad;
  }
  EXPECT_EQ(occurrences(bad, "\n"), 3u) << bad;  // the header line and the two
  const std::string csv = box.read("c.csv");
  EXPECT_EQ(csv_rows(csv, "damaged").size(), 2u) << csv;
  EXPECT_EQ(csv_rows(csv, "unknown").size(), 0u) << csv;
  EXPECT_EQ(r.out.find("Error in zipfile"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("You are missing 672 of 672"), std::string::npos) << r.out;
}

TEST(Verify, AScanListsNoDamagedImageAndASoundRunEndsWell) {
  Sandbox box;
  box.write_config("");
  box.write("liar.zip", archive_recording(make_image(32768, 0x0badf00d), table_crc(kPalette)));
  box.write("palette.sms", known_image(kPalette));
  RunResult r = box.run({"scan", "--verify"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(box.read("SMSScan.txt"), "\"a581402e palette\",\n");
  fs::remove(box.collection() / "liar.zip");
  r = box.run({"scan", "--verify"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Verify, OnlyWithListAndScanRuns) {
  Sandbox box;
  for (const char* mode : {"rename", "move", "inplace", "audit"}) {
    const RunResult r = box.run({mode, "--verify"});
    EXPECT_EQ(r.status, 2) << mode;
    EXPECT_EQ(r.err, "pelmora: --verify goes with list, listd, scan and its forms\n");
  }
  EXPECT_EQ(box.tree(), "");
}

}  // namespace
}  // namespace pelmora::test
