// 7z and RAR files through the binary: archives made here by 7-Zip (and the RAR archives of
// tests/data/rar) renamed with their own extension, refused as a ZIP is when they hold several
// images or a program, counted in list runs, identified by their members' bytes in scan runs,
// and their errors said as a ZIP's with "zipfile" spelled "7z file" or "RAR file".
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fixtures/harness.h"

namespace pelmora::test {
namespace {

const std::string kTopScan = native("Scanning ./*.sms.sg.sc.mv.sf7.gg") + "\n";
const fs::path kRarData = fs::path(PELMORA_SOURCE_DIR) / "tests" / "data" / "rar";

std::string long_line(uint32_t crc, const std::string& name, uint32_t length,
                      const std::string& suffix) {
  char tag[32];
  std::snprintf(tag, sizeof tag, " (L-%07u)", length);
  return "\"" + crc_text(crc) + " " + name + tag + suffix + "\",\n";
}

// A known image in a 7z file (plain, solid LZMA2, PPMd) is renamed with the archive's own
// extension, its bytes untouched; the same image as a member of a RAR-named 7z file is no RAR.
TEST(ArcIntake, KnownImageIn7zIsRenamedWithItsOwnExtension) {
  const Bytes ace = make_image(32768, table_crc(kAce));
  for (const char* switches : {"-ms=off", "-ms=on -m0=LZMA2 -mx=9", "-m0=PPMd"}) {
    SCOPED_TRACE(switches);
    Sandbox box;
    box.write_config("");
    const Bytes archive =
        seven_zip(box, {{"roms/ace.sms", ace}, {"readme.txt", Bytes(50, 'x')}}, switches);
    box.write("Mine.7Z", archive);
    const RunResult r = box.run({"rename", "NODB"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string target = std::string("SMSRen/") + kAce + ".7z";
    ASSERT_TRUE(box.exists(target)) << r.out << "\n" << box.tree();
    EXPECT_EQ(box.read(target), std::string(archive.begin(), archive.end()));
    EXPECT_FALSE(box.exists("Mine.7Z"));
    EXPECT_FALSE(box.exists("Vexa_ZIP.txt"));
  }
}

// Several images, or an image beside a program: refused with a ZIP's messages, nothing moved;
// a list run counts both images of the refused archive without a message.
TEST(ArcIntake, SeveralImagesOrAProgramAreRefusedAndCountedInListRuns) {
  const Bytes ace = make_image(32768, table_crc(kAce));
  const Bytes bond = make_image(32768, table_crc(kBond));
  for (const char* mode : {"scan", "rename"}) {
    Sandbox box;
    box.write_config("");
    box.write("two.7z", seven_zip(box, {{"ace.sms", ace}, {"bond.sms", bond}}, "-ms=on"));
    box.write("emu.7z", seven_zip(box, {{"ace.sms", ace}, {"emu.exe", Bytes(900, 2)}}));
    const auto before = box.files();
    const RunResult r = box.run({mode, "NODB"});
    const std::string walk = after_stats(r);
    EXPECT_EQ(sorted_lines(walk.substr(0, walk.find("You are missing"))),
              sorted_lines(kTopScan + "Multiple ROMS found in two.7z ... skipping\n" +
                           "I don't rename ROMS inside EMU distros ... skipping emu.7z\n"))
        << mode;
    for (const auto& [path, contents] : before) EXPECT_EQ(box.read(path), contents) << path;
  }
  Sandbox box;
  box.write_config("");
  box.write("two.7z", seven_zip(box, {{"ace.sms", ace}, {"bond.sms", bond}}, "-ms=on"));
  const RunResult r = box.run({"list", "NODB"});
  const std::string walk = after_stats(r);
  EXPECT_EQ(walk.substr(0, walk.find("You are missing")), kTopScan);
  EXPECT_NE(walk.find("You have 2 of 672 known"), std::string::npos) << walk;
  const std::string have = box.read("SMSHave.txt");
  EXPECT_NE(have.find(std::string("\n") + kAce + "\n"), std::string::npos) << have;
  EXPECT_NE(have.find(std::string("\n") + kBond + "\n"), std::string::npos) << have;
}

// A verify pass names each damaged image of a 7z file once, as a ZIP's: the one image the
// list run takes (it was named by the counting pass and again by the pipeline), and each of a
// refused archive's images.
TEST(ArcIntake, AVerifyPassNamesEachDamagedImageOnce) {
  // Forged to the table's CRCs: the real images' SHA-1s are others.
  const Bytes ace = make_image(32768, table_crc(kAce));
  const Bytes bond = make_image(32768, table_crc(kBond));
  Sandbox box;
  box.write_config("");
  box.write("one.7z", seven_zip(box, {{"ace.sms", ace}}));
  box.write("two.7z", seven_zip(box, {{"ace.sms", ace}, {"bond.sms", bond}}, "-ms=on"));
  const RunResult r = box.run({"list", "NODB", "--verify"});
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string bad = box.read("SMSBad.txt");
  for (const std::string& line : {std::string("one.7z: SHA-1 differs from ") + kAce,
                                  std::string("two.7z: SHA-1 differs from ") + kAce,
                                  std::string("two.7z: SHA-1 differs from ") + kBond}) {
    SCOPED_TRACE(line);
    const auto count = [&line](const std::string& text) {
      size_t n = 0;
      for (const std::string& l : lines_of(text)) n += l == line;
      return n;
    };
    EXPECT_EQ(count(r.err), 1u) << r.err;
    EXPECT_EQ(count(bad), 1u) << bad;
  }
  EXPECT_NE(r.out.find("You are missing 672 of 672"), std::string::npos) << r.out;
}

// A scan run identifies an unknown image in a 7z file by its bytes, as the plain file: the
// same listing line.
TEST(ArcIntake, UnknownMemberIsListedAsThePlainFileIs) {
  const uint32_t crc = 0x0BADC0DE;
  const Bytes image = make_image(49152, crc);
  Sandbox box;
  box.write_config("");
  box.write("Mystery.7z", seven_zip(box, {{"x/game.sms", image}}, "-m0=LZMA2"));
  box.write("Plain.sms", image);
  const RunResult r = box.run({"scan"});
  EXPECT_EQ(after_stats(r), kTopScan);
  EXPECT_EQ(sorted_lines(box.read("SMSScan.txt")),
            sorted_lines(long_line(crc, "Mystery", 49152, "(UE)") +
                         long_line(crc, "Plain", 49152, "(UE)")));
  EXPECT_FALSE(box.exists("Vexa_ZIP.txt"));
}

// Damaged, encrypted and foreign archives: the ZIP's two console lines and log line with
// "zipfile" spelled "7z file" or "RAR file"; nothing moved; a RAR without images holds none.
TEST(ArcIntake, ErrorsAreSaidAsAZipsAre) {
  const Bytes ace = make_image(32768, table_crc(kAce));
  Sandbox box;
  box.write_config("");
  Bytes damaged = seven_zip(box, {{"ace.sms", ace}}, "-mx=0");
  for (size_t i = 1000; i < 1010; ++i) damaged[i] ^= 0x33;
  box.write("damaged.7z", damaged);
  box.write("names.7z", seven_zip(box, {{"ace.sms", ace}}, "-pSecret -mhe=on"));
  box.write("notseven.7z", std::string("this is no archive at all"));
  box.write("locked.rar", read_path(kRarData / "rar4-encrypted-names.rar"));
  box.write("texts.rar", read_path(kRarData / "rar4-basic.rar"));
  const auto before = box.files();
  const RunResult r = box.run({"rename", "NODB"});
  const std::string walk = after_stats(r);
  const std::string corrupt7z = "The 7z file seems to be corrupt, please check it\n";
  const std::string unsupported7z =
      "The format of this 7z file is not supported, please recompress it\n";
  const std::string unsupported_rar =
      "The format of this RAR file is not supported, please recompress it\n";
  EXPECT_EQ(sorted_lines(walk.substr(0, walk.find("You are missing"))),
            sorted_lines(kTopScan + "Error in 7z file damaged.7z\n" + corrupt7z +
                         "Error reading damaged.7z ... skipping\n" + "Error in 7z file names.7z\n" +
                         unsupported7z + "Error in 7z file notseven.7z\n" + unsupported7z +
                         "Error in RAR file locked.rar\n" + unsupported_rar +
                         "NO Sega Master System/SG-1000/SC-3000/SF-7000/Microvision ROMS found "
                         "in texts.rar\n"))
      << walk;
  const std::string log = box.read("Vexa_ZIP.txt");
  for (const char* line :
       {"Error in 7z file damaged.7z: Reading member data", "Error in 7z file names.7z: ",
        "Error in 7z file notseven.7z: ", "Error in RAR file locked.rar: "}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  for (const auto& [path, contents] : before) EXPECT_EQ(box.read(path), contents) << path;
}

}  // namespace
}  // namespace pelmora::test
