// The image pipeline end to end: the size window, copier headers, the rejection message, the
// CRC over exactly the image bytes, files that cannot be opened, and archive members.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "forge/zip_writer.h"
#include "tests/fixtures/harness.h"

namespace pelmora::test {
namespace {

const std::string kNotImage =
    "NOT in Sega Master System/SG-1000/SC-3000/SF-7000/Microvision Format --> ";

std::string long_line(uint32_t crc, const std::string& name, const char* tag) {
  return "\"" + crc_text(crc) + " " + name + " " + tag + "\",";
}

// Seeded noise with two Z80 jumps at its start (so the code heuristic accepts it).
Bytes code_block(size_t length, uint32_t seed) {
  Bytes data(length);
  uint32_t state = seed * 2654435761u + 1;
  for (auto& b : data) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<uint8_t>(state >> 24);
  }
  data[0] = data[1] = 0xC3;
  return data;
}

const std::string kTopScan = native("Scanning ./*.sms.sg.sc.mv.sf7.gg") + "\n";

TEST(Pipeline, SizeWindowExaminesBothBoundsAndRejectsBeyondThem) {
  Sandbox box;
  box.write_config("");
  box.write("small.sms", make_image(8191, 0x51000001));
  box.write("least.sms", make_image(8192, 0x51000002));
  box.write("most.sms", make_image(1050624, 0x51000003, 0x3C));
  box.write("big.sms", make_image(1050625, 0x51000004));
  box.write("empty.sms", Bytes{});
  // Files of 4 GiB and more (sparse): lengths are 32-bit, so these must not pass for the
  // 32 KiB image their low 32 bits would give.
  fs::resize_file(box.write("huge.sms", make_image(32768, 0x51000005)), (1ull << 32) + 32768);
  fs::resize_file(box.write("under4g.sms", make_image(32768, 0x51000006)), (1ull << 32) - 1);
  const RunResult r = box.run({"scan"});
  EXPECT_EQ(sorted_lines(after_stats(r)),
            sorted_lines(kTopScan + "Unrecognized image size in small.sms\n" +
                         "Unrecognized image size in big.sms\n" +
                         "Unrecognized image size in empty.sms\n" +
                         "Unrecognized image size in huge.sms\n" +
                         "Unrecognized image size in under4g.sms\n"));
  EXPECT_EQ(sorted_lines(box.read("SMSScan.txt")),
            (std::vector<std::string>{long_line(0x51000002, "least", "(L-0008192)()"),
                                      long_line(0x51000003, "most", "(L-1050624)(J)")}));
}

TEST(Pipeline, CopierHeaderIsDroppedBeforeTheCrc) {
  // 33,280 bytes: 512 zeros, then a 32 KiB image with "TMR SEGA" at its own 0x7FF0.
  Sandbox box;
  box.write_config("");
  box.write("hdr.sms", with_copier_header(make_image(32768, 0x52000001)));
  box.write("Known with header.sms", with_copier_header(make_image(32768, table_crc(kAce))));
  const RunResult r = box.run({"scan"});
  EXPECT_EQ(after_stats(r), kTopScan);
  EXPECT_EQ(sorted_lines(box.read("SMSScan.txt")),
            (std::vector<std::string>{"\"52000001 hdr (L-0032768)(UE)\",",
                                      "\"887d9f6b Known with header\","}));
}

TEST(Pipeline, ImageAcceptedFromItsFirstByteKeepsAHeaderLikeBlock) {
  // 512 zero bytes ahead, but the signature sits at 0x7FF0 of the whole file: nothing is cut.
  Bytes data = code_block(33280, 7);
  std::memset(data.data(), 0, 512);
  std::memcpy(&data[0x7FF0], "TMR SEGA", 8);
  data[0x7FFF] = 0x7A;
  force_crc(data, 1000, 0x52000002);
  Sandbox box;
  box.write_config("");
  box.write("whole.sms", data);
  box.run({"scan"});
  EXPECT_EQ(box.read("SMSScan.txt"), long_line(0x52000002, "whole", "(L-0033280)(UE)") + "\n");
}

TEST(Pipeline, ShortestImageRejectedAtItsStartIsCheckedAgainBehindTheHeader) {
  // 8,192 bytes: 512 zeros, then 7,680 bytes of code, identified by the CRC of the 7,680.
  Bytes tail = code_block(7680, 9);
  force_crc(tail, 100, 0x52000003);
  const Bytes data = with_copier_header(tail);
  Sandbox box;
  box.write_config("");
  box.write("tiny.sms", data);
  box.run({"scan"});
  EXPECT_EQ(box.read("SMSScan.txt"), long_line(0x52000003, "tiny", "(L-0007680)()") + "\n");
}

TEST(Pipeline, ImageIsHashedOverExactlyItsOwnLength) {
  Sandbox box;
  box.write_config("");
  const Bytes odd = make_image(40000, 0x52000004);
  ASSERT_EQ(crc_of(odd), 0x52000004u);
  box.write("odd.sms", odd);
  box.run({"scan"});
  EXPECT_EQ(box.read("SMSScan.txt"), long_line(0x52000004, "odd", "(L-0040000)(UE)") + "\n");
}

TEST(Pipeline, DataThatIsNoImageIsRejectedByName) {
  Sandbox box;
  box.write_config("");
  box.write("blank.sms", make_non_image(32768));
  const RunResult r = box.run({"scan"});
  EXPECT_EQ(after_stats(r), kTopScan + kNotImage + "blank.sms\n");
  EXPECT_FALSE(box.exists("SMSScan.txt"));
}

TEST(Pipeline, FileThatCannotBeOpenedIsReportedOnTheErrorStream) {
  PELMORA_SKIP_POSIX_ONLY(kRunsAsNobody);
  Sandbox box;
  box.write_config("");
  box.write("locked.sms", make_image(32768, 0x52000005));
  box.write("open.sms", make_image(32768, 0x52000006));
  box.give_to_nobody();
  ASSERT_EQ(chmod((box.collection() / "locked.sms").c_str(), 0), 0);
  const RunResult r = box.run({"scan"}, "\n", {}, RunAs::kNobody);
  EXPECT_NE(r.err.find("Cannot open locked.sms\n"), std::string::npos) << r.err;
  EXPECT_EQ(after_stats(r), kTopScan);
  EXPECT_EQ(box.read("SMSScan.txt"), long_line(0x52000006, "open", "(L-0032768)(UE)") + "\n");
}

TEST(Pipeline, WalkWithoutAModeExaminesEveryImageAndListsNothing) {
  // The standard-output option alone: a valid run, every image read and checked.
  Sandbox box;
  box.write_config("");
  box.write("small.sms", make_image(8191, 0x52000007));
  box.write("blank.sms", make_non_image(32768));
  box.write(std::string(kAce) + ".sms", make_image(32768, table_crc(kAce)));
  const auto before = box.files();
  const RunResult r = box.run({"vstdoun"});
  EXPECT_EQ(sorted_lines(after_stats(r)),
            sorted_lines(kTopScan + "Unrecognized image size in small.sms\n" + kNotImage +
                         "blank.sms\n"));
  EXPECT_EQ(box.files(), before);
}

// Archive members (zip_of): the pipeline takes them from the image buffer, named by the
// archive.

// All zeros but four bytes that force the CRC of a table entry: the check rejects it.
Bytes zeros_with_crc(uint32_t crc) {
  Bytes data = make_non_image(32768);
  force_crc(data, 512, crc);
  return data;
}

TEST(PipelineMembers, MemberIsListedUnderTheArchiveName) {
  Sandbox box;
  box.write_config("");
  box.write("Game.zip", zip_of("game.sms", make_image(32768, table_crc(kAce))));
  box.write("Other.zip", zip_of("other.gg", make_image(65536, 0x53000001, 0x5C), 0));
  const RunResult r = box.run({"scan"});
  EXPECT_EQ(after_stats(r), kTopScan);
  EXPECT_EQ(sorted_lines(box.read("SMSScan.txt")),
            (std::vector<std::string>{"\"53000001 Other (L-0065536)(J)\",", "\"887d9f6b Game\","}));
}

TEST(PipelineMembers, RecordedKnownCrcWinsOverARejectingCheck) {
  Sandbox box;
  box.write_config("");
  box.write("Zeros.zip", zip_of("zeros.sms", zeros_with_crc(table_crc(kAce))));
  box.write("Blank.zip", zip_of("blank.sms", make_non_image(32768)));
  const RunResult r = box.run({"scan"});
  // Known by its recorded CRC: accepted. Unknown and rejected: named by the archive.
  EXPECT_EQ(after_stats(r), kTopScan + kNotImage + "Blank.zip\n");
  EXPECT_EQ(box.read("SMSScan.txt"), "\"887d9f6b Zeros\",\n");
}

TEST(PipelineMembers, OutsideScanRunsAMemberKnownByItsRecordedCrcIsNotChecked) {
  Sandbox box;
  box.write_config("");
  box.write("Zeros.zip", zip_of("zeros.sms", zeros_with_crc(table_crc(kAce))));
  box.write("zeros.sms", zeros_with_crc(table_crc(kAce)));
  const RunResult r = box.run({"vstdoun"});
  // The plain file with the same bytes is checked and rejected; the member is not looked at.
  EXPECT_EQ(after_stats(r), kTopScan + kNotImage + "zeros.sms\n");
}

TEST(PipelineMembers, DeepListingOfAKnownMemberShowsItsOwnLengthAndRegion) {
  // Its name has none of the listed extensions: taken by its recorded CRC, and extracted in
  // a scan run so the long line describes this member's bytes.
  Sandbox box;
  box.write_config("");
  box.write("Game.zip", zip_of("game.bin", make_image(131072, table_crc(kAce), 0x5C)));
  box.write("early.sms", make_image(16384, 0x53000002));
  box.run({"scan", "deep"});
  EXPECT_EQ(sorted_lines(box.read("SMSScan.txt")),
            (std::vector<std::string>{"\"53000002 early (L-0016384)()\",",
                                      "\"887d9f6b Game (L-0131072)(J)\","}));
}

}  // namespace
}  // namespace pelmora::test
