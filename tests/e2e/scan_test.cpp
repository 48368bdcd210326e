// Scan listings end to end: which images each scan form lists, the short and long lines, the
// region suffix, the listing name, and SMSScan.txt being appended to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/harness.h"

namespace pelmora::test {
namespace {

// A CRC that no table entry carries (the test stops when the table knows it after all).
uint32_t unknown_crc(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  for (const char* entry : table_texts()) {
    // Table entries start with the CRC as eight lowercase hex digits, so 0x0badf00d is compared as
    // "0badf00d", leading zero included. ADD_FAILURE is not fatal: the test is marked failed and
    // the value is still returned.
    if (std::string(entry, 8) == text) ADD_FAILURE() << text << " is a known CRC";
  }
  return value;
}

const std::string kTopScan = native("Scanning ./*.sms.sg.sc.mv.sf7.gg") + "\n";

TEST(ScanListing, KnownImageIsListedAsItsTableEntry) {
  Sandbox box;
  box.write_config("");
  box.write(std::string(kAce) + ".sms", make_image(32768, table_crc(kAce)));
  const RunResult r = box.run({"scan"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(after_stats(r), kTopScan);
  EXPECT_EQ(box.read("SMSScan.txt"), "\"887d9f6b Ace of Aces (UE) [!]\",\n");
  EXPECT_EQ(box.read("SMSScan.txt"), "\"" + table_line(kAce) + "\",\n");
}

TEST(ScanListing, UnknownImageGetsLengthTagAndRegionSuffix) {
  Sandbox box;
  box.write_config("");
  const uint32_t crc = unknown_crc(0x0badf00d);
  box.write("Mystery.sms", make_image(262144, crc, 0x4C));
  box.write("Mystery (UE).sms", make_image(262144, crc, 0x4C, 2));
  box.run({"scan"});
  // Both images share one CRC, so only the names set the lines apart. The expected lines must
  // stand in sorted order: after "Mystery (" the L of the length tag comes before the U of (UE).
  EXPECT_EQ(sorted_lines(box.read("SMSScan.txt")),
            (std::vector<std::string>{"\"0badf00d Mystery (L-0262144)(UE)\",",
                                      // the name already tells the region: no suffix
                                      "\"0badf00d Mystery (UE) (L-0262144)\","}));
}

TEST(ScanListing, RegionSuffixFollowsTheHighNibbleOfByte7FFF) {
  const char* const suffixes[16] = {"(Unk)", "(Unk)", "(Unk)", "(J)",   "(UE)",  "(J)",
                                    "(JUE)", "(UE)",  "(Unk)", "(Unk)", "(Unk)", "(Unk)",
                                    "(Unk)", "(Unk)", "(Unk)", "(Unk)"};
  Sandbox box;
  box.write_config("");
  std::vector<std::string> expected;
  // Nibble 4, for example, makes r14.sms with CRC 5ca10004 and header byte 0x4F, and expects
  // "5ca10004 r14 (L-0032768)(UE)".
  for (int nibble = 0; nibble < 16; ++nibble) {
    const uint32_t crc = unknown_crc(0x5ca10000u + nibble);
    const std::string name = "r" + std::to_string(nibble + 10);
    // The low nibble must not matter.
    box.write(name + ".sms", make_image(32768, crc, static_cast<uint8_t>(nibble << 4 | 0x0F)));
    expected.push_back("\"" + crc_text(crc) + " " + name + " (L-0032768)" + suffixes[nibble] +
                       "\",");
  }
  // Too short for a header: "()". 32,767 bytes is the longest such image.
  const uint32_t short_crc = unknown_crc(0x5ca1f000u);
  box.write("short.sms", make_image(16384, short_crc));
  expected.push_back("\"" + crc_text(short_crc) + " short (L-0016384)()\",");
  // Offset 0x7FFF is 32767, so a file of 32767 bytes ends one byte before it and has no region
  // byte to read.
  const uint32_t edge_crc = unknown_crc(0x5ca1f001u);
  box.write("edge.sg", make_image(32767, edge_crc));
  expected.push_back("\"" + crc_text(edge_crc) + " edge (L-0032767)()\",");
  std::sort(expected.begin(), expected.end());

  const RunResult r = box.run({"scan"});
  EXPECT_EQ(after_stats(r), kTopScan);
  EXPECT_EQ(sorted_lines(box.read("SMSScan.txt")), expected);
}

struct ModeCase {
  std::vector<std::string> args;
  std::vector<std::string> lines;

  // googletest finds this through argument-dependent lookup and prints the arguments of a failing
  // case instead of its raw bytes.
  friend void PrintTo(const ModeCase& c, std::ostream* os) {
    for (const std::string& a : c.args) *os << a << " ";
  }
};

class ScanModes : public testing::TestWithParam<ModeCase> {};

// One known image (whose name already holds its region "(UE)") and one unknown one.
TEST_P(ScanModes, ListTheImagesInTheFormTheOptionsSay) {
  Sandbox box;
  box.write_config("");
  box.write(std::string(kAce) + ".sms", make_image(32768, table_crc(kAce), 0x4C));
  // High nibble 6 of 0x6C gives (JUE), the suffix in kUnknownLong.
  box.write("Mystery.gg", make_image(262144, unknown_crc(0x0badf00d), 0x6C));
  const RunResult r = box.run(GetParam().args);
  EXPECT_EQ(after_stats(r), kTopScan);
  std::vector<std::string> expected = GetParam().lines;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted_lines(box.read("SMSScan.txt")), expected);
}

// Joins the arguments, so {"scannew", "deep"} becomes scannew_deep. googletest accepts only
// letters, digits and underscores here and needs unique names, so an argument with a hyphen, or
// the same arguments in two cases, would not do.
std::string mode_name(const testing::TestParamInfo<ModeCase>& info) {
  std::string name;
  for (const std::string& a : info.param.args) name += (name.empty() ? "" : "_") + a;
  return name;
}

const std::string kKnownShort = "\"887d9f6b Ace of Aces (UE) [!]\",";
const std::string kKnownLong = "\"887d9f6b Ace of Aces (UE) [!] (L-0032768)\",";
const std::string kUnknownShort = "\"0badf00d Mystery\",";
const std::string kUnknownLong = "\"0badf00d Mystery (L-0262144)(JUE)\",";

// scannew leaves out the known image unless deep is given; deep also gives the known image its
// length tag. quiet puts every line in the short form, even with deep, but does not change which
// images are listed. The d forms list the same here, where no image lies in a sub-folder.
INSTANTIATE_TEST_SUITE_P(
    Forms, ScanModes,
    testing::Values(ModeCase{{"scan"}, {kKnownShort, kUnknownLong}},
                    ModeCase{{"scand"}, {kKnownShort, kUnknownLong}},
                    ModeCase{{"scannew"}, {kUnknownLong}}, ModeCase{{"scannewd"}, {kUnknownLong}},
                    ModeCase{{"scan", "deep"}, {kKnownLong, kUnknownLong}},
                    ModeCase{{"scannew", "deep"}, {kKnownLong, kUnknownLong}},
                    ModeCase{{"scan", "quiet"}, {kKnownShort, kUnknownShort}},
                    ModeCase{{"scannew", "quiet"}, {kUnknownShort}},
                    ModeCase{{"scannew", "deep", "quiet"}, {kKnownShort, kUnknownShort}},
                    // scan and scannew together make one scannew run
                    ModeCase{{"scan", "scannew"}, {kUnknownLong}}),
    mode_name);

TEST(ScanListing, ListingNameLosesOnlyItsLastExtension) {
  Sandbox box;
  box.write_config("[SMS]\nEXT=.\n");  // a lone "." lets every file through
  std::vector<std::string> expected;
  uint32_t next = 0x7e570000u;
  // A dot at the very start does not begin an extension, so .sms stays whole. The order of the
  // cases matters: the erase below picks the third one by position.
  std::vector<std::pair<std::string, std::string>> cases{{"plain", "plain"},
                                                         {".sms", ".sms"},
                                                         {"trailing.", "trailing"},
                                                         {"two.dots.sms", "two.dots"}};
  // A Windows file name never ends in ".": Wine shows such a Linux name under another name.
  if (windows_target()) cases.erase(cases.begin() + 2);
  for (const auto& [file, listed] : cases) {
    const uint32_t crc = unknown_crc(next++);
    box.write(file, make_image(16384, crc));
    expected.push_back("\"" + crc_text(crc) + " " + listed + " (L-0016384)()\",");
  }
  std::sort(expected.begin(), expected.end());
  const RunResult r = box.run({"scan"});
  // SMSScan.txt appears during the walk and is not met again in the same pass.
  EXPECT_EQ(after_stats(r), native("Scanning ./*.") + "\n");
  EXPECT_EQ(sorted_lines(box.read("SMSScan.txt")), expected);
}

TEST(ScanListing, EveryRunAppendsToTheListing) {
  Sandbox box;
  box.write_config("");
  box.write("SMSScan.txt", std::string("\"00000000 kept from before\",\n"));
  box.write(std::string(kAce) + ".sms", make_image(32768, table_crc(kAce)));
  box.run({"scan"});
  box.run({"scan"});
  // Compared whole and unsorted: the old line stays first, and the second run writes the same line
  // again.
  EXPECT_EQ(box.read("SMSScan.txt"),
            "\"00000000 kept from before\",\n"
            "\"887d9f6b Ace of Aces (UE) [!]\",\n"
            "\"887d9f6b Ace of Aces (UE) [!]\",\n");
}

TEST(ScanListing, RunThatListsNothingCreatesNoListing) {
  Sandbox box;
  box.write_config("");
  box.write(std::string(kAce) + ".sms", make_image(32768, table_crc(kAce)));
  box.write("blank.sms", make_non_image(32768));
  // scannew skips the known image, and blank.sms is only reported on standard output, so there is
  // no line to write and the listing is not created.
  const RunResult r = box.run({"scannew"});
  EXPECT_EQ(after_stats(r),
            kTopScan +
                "NOT in Sega Master System/SG-1000/SC-3000/SF-7000/Microvision Format --> "
                "blank.sms\n");
  EXPECT_FALSE(box.exists("SMSScan.txt"));
}

TEST(ScanListing, ImageKnownThroughTheLookupMaskIsWrittenWithItsOwnCrc) {
  Sandbox box;
  box.write_config("[SMS]\nKEY=ffffffff\n");
  // The table CRC 887d9f6b with all bits flipped is 77826094; the lookup applies KEY and so finds
  // the entry. Without the key the image would be unknown and get the long line with its length
  // tag.
  const uint32_t masked = table_crc(kAce) ^ 0xFFFFFFFFu;
  box.write("masked.sms", make_image(32768, masked));
  box.run({"scan"});
  // Known (a short line), but under the image's own CRC, not the entry's.
  EXPECT_EQ(box.read("SMSScan.txt"), "\"" + crc_text(masked) + " masked\",\n");
}

}  // namespace
}  // namespace pelmora::test
