// Archives of several images (ZIP, 7z made by 7-Zip, RAR from libarchive's tests) and 7z and
// RAR files under --verify: a scan's --dir2dat writes such an archive as one game with every
// image member as a ROM (its own name, size, CRC-32, MD5 and SHA-1, compared with the bytes put
// in), while the scan listing and a rename refuse it with the usual line; a verify pass names a
// 7z member that fails the archive's own stored CRC in SMSBad.txt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "forge/zip_writer.h"
#include "hash/hash.h"
#include "tests/fixtures/harness.h"
#include "text/text.h"

namespace pelmora::test {
namespace {

const fs::path kRarData = fs::path(PELMORA_SOURCE_DIR) / "tests" / "data" / "rar";

// The <rom .../> line the DAT must hold for the image `name` of bytes `data`.
std::string rom_line(const std::string& name, const Bytes& data) {
  Sha1Digest sha1{};
  Md5Digest md5{};
  EXPECT_TRUE(sha1_of(data.data(), data.size(), sha1) && md5_of(data.data(), data.size(), md5));
  return "<rom name=\"" + name + "\" size=\"" + std::to_string(data.size()) + "\" crc=\"" +
         crc_text(crc_of(data)) + "\" md5=\"" + to_hex(md5) + "\" sha1=\"" + to_hex(sha1) + "\"/>";
}

// Each game of a DAT's text: its name -> its ROM lines, in order.
std::map<std::string, std::vector<std::string>> games_of(const std::string& dat) {
  std::map<std::string, std::vector<std::string>> out;
  const std::regex game("<game name=\"([^\"]*)\">([\\s\\S]*?)</game>");
  const std::regex rom("<rom [^>]*/>");
  for (std::sregex_iterator g(dat.begin(), dat.end(), game), end; g != end; ++g) {
    const std::string body = (*g)[2];
    std::vector<std::string>& roms = out[(*g)[1]];
    for (std::sregex_iterator r(body.begin(), body.end(), rom); r != end; ++r) {
      roms.push_back(r->str());
    }
  }
  return out;
}

// The RAR 5 file of four 4,096-byte members that libarchive's tests ship: their bytes, as its
// README in tests/data/rar says (little-endian words k*k - 3k + 1 + m, 0 when negative).
Bytes rar5_member(uint32_t m) {
  Bytes out;
  for (int64_t k = 1; out.size() < 4096; ++k) {
    const int64_t v = std::max<int64_t>(0, k * k - 3 * k + 1 + m);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  return out;
}

TEST(SeveralImages, ADir2datWritesEachArchiveAsOneGameWithEveryImageAsARom) {
  Sandbox box;
  // ".bin" images too: the RAR file's members.
  box.write_config("[SMS]\nEXT=.sms.gg.bin\n");
  const Bytes ace = known_image(kAce), fighter = known_image(kFighter), kidd = known_image(kKidd);
  ZipSpec pair;
  pair.entries = {zip_member("ace.sms", ace, 8), zip_member("fighter.gg", fighter, 0),
                  zip_member("readme.txt", Bytes(40, 'x'), 0)};
  box.write("pair.zip", build_zip(pair));
  box.write("trio.7z",
            seven_zip(box, {{"a/ace.sms", ace}, {"kidd.sms", kidd}, {"f.gg", fighter}}, "-ms=on"));
  box.write("four.rar", read_path(kRarData / "rar5-solid.rar"));
  box.write("single.7z", seven_zip(box, {{"kidd.sms", kidd}}));
  const RunResult r = box.run({"scan", "NODB", "--dir2dat", "found.dat"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The listing refuses them as always; only the archive of one image has its line.
  for (const char* name : {"pair.zip", "trio.7z", "four.rar"}) {
    EXPECT_NE(r.out.find(std::string("Multiple ROMS found in ") + name + " ... skipping"),
              std::string::npos)
        << r.out;
  }
  EXPECT_EQ(lines_of(box.read("SMSScan.txt")).size(), 1u) << box.read("SMSScan.txt");

  const auto games = games_of(box.read("found.dat"));
  using Roms = std::vector<std::string>;
  EXPECT_EQ(games.at("pair"), (Roms{rom_line("ace.sms", ace), rom_line("fighter.gg", fighter)}));
  // In the archive's own order, which 7-Zip chose.
  Roms trio = games.at("trio");
  std::sort(trio.begin(), trio.end());
  Roms want{rom_line("a/ace.sms", ace), rom_line("kidd.sms", kidd), rom_line("f.gg", fighter)};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(trio, want);
  Roms rar;
  for (uint32_t m = 1; m <= 4; ++m) {
    rar.push_back(rom_line("test" + std::to_string(m) + ".bin", rar5_member(m)));
  }
  EXPECT_EQ(games.at("four"), rar);
  EXPECT_EQ(games.at("single"), (Roms{rom_line("kidd.sms", kidd)}));
  EXPECT_EQ(games.size(), 4u);

  // A scannew's DAT holds the unknown images only: of these, the RAR file's.
  const RunResult fresh = box.run({"scannew", "NODB", "--dir2dat", "unknown.dat"});
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  const auto unknown = games_of(box.read("unknown.dat"));
  EXPECT_EQ(unknown.count("pair") + unknown.count("trio") + unknown.count("single"), 0u);
  EXPECT_EQ(unknown.at("four"), rar);

  // A rename still refuses them, and moves them nowhere.
  const RunResult rename = box.run({"rename", "NODB"});
  EXPECT_NE(rename.out.find("Multiple ROMS found in trio.7z ... skipping"), std::string::npos)
      << rename.out;
  for (const char* name : {"pair.zip", "trio.7z", "four.rar"}) EXPECT_TRUE(box.exists(name));
}

// A list run counts the images of an archive of several (as it always has), and its CSV file and
// page list the archive, with the member, under each image it holds.
TEST(SeveralImages, TheCsvAndThePageOfAListListTheArchiveUnderEachImage) {
  Sandbox box;
  box.write_config("");
  const Bytes ace = known_image(kAce), fighter = known_image(kFighter), kidd = known_image(kKidd);
  ZipSpec pair;
  pair.entries = {zip_member("ace.sms", ace, 8), zip_member("fighter.gg", fighter, 8)};
  box.write("pair.zip", build_zip(pair));
  box.write("trio.7z", seven_zip(box, {{"a.sms", ace}, {"k.sms", kidd}, {"f.gg", fighter}}));
  const RunResult r = box.run({"list", "NODB", "--csv", "c.csv", "--html", "p.html"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string csv = box.read("c.csv"), page = box.read("p.html");
  for (const auto& [name, archive, member] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {kAce, "pair.zip", "ace.sms"},
           {kFighter, "pair.zip", "fighter.gg"},
           {kAce, "trio.7z", "a.sms"},
           {kKidd, "trio.7z", "k.sms"},
           {kFighter, "trio.7z", "f.gg"}}) {
    SCOPED_TRACE(archive + " " + member);
    EXPECT_NE(csv.find("," + name + "," + archive + "," + member + ","), std::string::npos) << csv;
    EXPECT_NE(page.find(archive), std::string::npos);
    EXPECT_NE(page.find(member), std::string::npos);
  }
}

TEST(SeveralImages, AVerifyPassNamesA7zMemberThatFailsItsStoredCrc) {
  Sandbox box;
  box.write_config("");
  const Bytes ace = known_image(kAce);
  Bytes damaged = seven_zip(box, {{"ace.sms", ace}}, "-mx=0");
  for (size_t i = 1000; i < 1010; ++i) damaged[i] ^= 0x33;
  box.write("damaged.7z", damaged);
  box.write("sound.7z", seven_zip(box, {{"kidd.sms", known_image(kKidd)}}));
  for (const char* mode : {"scan", "list"}) {
    SCOPED_TRACE(mode);
    const RunResult r = box.run({mode, "NODB", "--verify"});
    EXPECT_EQ(r.status, 1) << r.err;
    // The member's CRC of the damaged bytes, and the one the archive stores (the image's).
    const std::string line = "damaged.7z: member CRC ";
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(", recorded " + crc_text(crc_of(ace)) + "\n"), std::string::npos) << r.err;
    EXPECT_NE(box.read("SMSBad.txt").find(line), std::string::npos) << box.read("SMSBad.txt");
    // (The forged images have no real image's SHA-1: that a sound member may say, never its CRC.)
    EXPECT_EQ(box.read("SMSBad.txt").find("sound.7z: member"), std::string::npos);
  }
}

}  // namespace
}  // namespace pelmora::test
