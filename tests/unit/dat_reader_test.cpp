// The DAT loader on the real DATs kept in tests/data (counts checked apart with a
// script, known entries, the multi-ROM software of sms.xml), the entry rules on small DATs
// made here, line ends, reads of every size, and a failed add that leaves the table alone.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "dat/dat.h"
#include "dat/reader.h"
#include "tests/fixtures/expat_dat.h"

namespace pelmora {
namespace {

using test::file_bytes;
using test::real_dat;

const std::string kNoIntro =
    "libretro-database/metadat/no-intro/Sega - Master System - Mark III.dat";
const std::string kTosecSms = "libretro-database/metadat/tosec/Sega - Master System - Mark III.dat";
const std::string kTosecSg = "libretro-database/metadat/tosec/Sega - SG-1000.dat";

std::vector<uint8_t> bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Loads `data` alone; fails the test on an error.
std::vector<DatEntry> load(const std::vector<uint8_t>& data, DatInfo* info = nullptr,
                           size_t read_size = 0) {
  DatLoader l;
  DatError err;
  bool ok;
  if (read_size == 0) {
    ok = l.add_bytes(data.data(), data.size(), "test", err);
  } else {
    l.set_read_size(read_size);
    std::FILE* f = fmemopen(const_cast<uint8_t*>(data.data()), data.size(), "rb");
    ok = l.add(f, "test", err);
    std::fclose(f);
  }
  EXPECT_TRUE(ok) << err.what << " at " << err.offset << ", line " << err.line;
  if (ok && info != nullptr) *info = l.infos().back();
  return l.take_entries();
}

bool same(const DatEntry& a, const DatEntry& b) {
  return a.name == b.name && a.game == b.game && a.description == b.description && a.rom == b.rom &&
         a.crc == b.crc && a.size == b.size && a.has_md5 == b.has_md5 && a.has_sha1 == b.has_sha1 &&
         a.md5 == b.md5 && a.sha1 == b.sha1;
}

void expect_same_entries(const std::vector<DatEntry>& a, const std::vector<DatEntry>& b,
                         const std::string& label) {
  ASSERT_EQ(a.size(), b.size()) << label;
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_TRUE(same(a[i], b[i])) << label << ": entry " << i << " " << a[i].name << " / "
                                  << b[i].name;
  }
}

const DatEntry* find(const std::vector<DatEntry>& es, const std::string& name) {
  for (const DatEntry& e : es) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// ---------------------------------------------------------------------------------------------
// The real DATs. The counts were taken apart from this code (a Python count of the ROM lines
// and of ElementTree's parts with the same rules).

struct RealCase {
  std::string file;
  DatFormat format;
  const char* name;
  const char* version;
  uint64_t entries;   // loaded alone
  uint64_t left_out;  // loaded alone: same CRC and size twice in the file
};

TEST(DatRealFiles, CountsAndHeadersOfEachFileAlone) {
  const std::vector<RealCase> cases = {
      {kNoIntro, DatFormat::kClrMamePro, "Sega - Master System - Mark III", "2025.04.18", 1013, 0},
      {kTosecSms, DatFormat::kClrMamePro, "Sega - Master System - Mark III", "2026.10.07", 835, 0},
      {kTosecSg, DatFormat::kClrMamePro, "Sega - SG-1000", "2026.10.07", 195, 0},
      {"mame/sms.xml", DatFormat::kSoftwareList, "sms", "", 620, 12},
      {"mame/sg1000.xml", DatFormat::kSoftwareList, "sg1000", "", 211, 0},
      {"mame/sc3000_cart.xml", DatFormat::kSoftwareList, "sc3000_cart", "", 27, 0},
      {"mame/sc3000_cass.xml", DatFormat::kSoftwareList, "sc3000_cass", "", 22, 0},
      {"mame/sf7000.xml", DatFormat::kSoftwareList, "sf7000", "", 27, 0},
  };
  for (const RealCase& c : cases) {
    const std::vector<uint8_t> data = file_bytes(real_dat(c.file));
    ASSERT_FALSE(data.empty()) << "missing " << real_dat(c.file);
    DatInfo info;
    const std::vector<DatEntry> es = load(data, &info);
    EXPECT_EQ(info.format, c.format) << c.file;
    EXPECT_EQ(info.name, c.name) << c.file;
    EXPECT_EQ(info.version, c.version) << c.file;
    EXPECT_EQ(info.entries, c.entries) << c.file;
    EXPECT_EQ(es.size(), c.entries) << c.file;
    EXPECT_EQ(info.left_out, c.left_out) << c.file;
    EXPECT_EQ(info.skipped, 0u) << c.file;
    // Through a stream read 1 MiB, 4093 and 7 bytes at a time: the same entries.
    for (const size_t read_size : {size_t{1} << 20, size_t{4093}, size_t{7}}) {
      expect_same_entries(es, load(data, nullptr, read_size),
                          c.file + " read " + std::to_string(read_size));
    }
  }
}

TEST(DatRealFiles, LoadedInOrderLaterCopiesAreLeftOutPerDat) {
  const std::vector<std::pair<std::string, std::pair<uint64_t, uint64_t>>> order = {
      {kNoIntro, {1013, 0}},
      {kTosecSms, {249, 586}},
      {kTosecSg, {195, 0}},
      {"mame/sc3000_cart.xml", {27, 0}},
      {"mame/sc3000_cass.xml", {22, 0}},
      {"mame/sf7000.xml", {27, 0}},
      {"mame/sg1000.xml", {19, 192}},
      {"mame/sms.xml", {12, 620}},
  };
  DatLoader l;
  for (const auto& [file, counts] : order) {
    std::FILE* f = std::fopen(real_dat(file).c_str(), "rb");
    ASSERT_NE(f, nullptr) << file;
    DatError err;
    ASSERT_TRUE(l.add(f, file, err)) << file << ": " << err.what;
    std::fclose(f);
    EXPECT_EQ(l.infos().back().entries, counts.first) << file;
    EXPECT_EQ(l.infos().back().left_out, counts.second) << file;
  }
  EXPECT_EQ(l.size(), 1564u);
  // Read in place, then handed over: the same entries.
  std::vector<DatEntry> in_place;
  for (uint64_t i = 0; i < l.size(); ++i) in_place.push_back(l.entry(i));
  const std::vector<DatEntry> es = l.take_entries();
  expect_same_entries(in_place, es, "in place and handed over");
  // Names unique across the table, letter case aside.
  std::set<std::string> names;
  for (const DatEntry& e : es) {
    std::string folded = e.name;
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(names.insert(folded).second) << e.name;
  }
}

TEST(DatRealFiles, KnownEntries) {
  const std::vector<DatEntry> ni = load(file_bytes(real_dat(kNoIntro)));
  const DatEntry* e = find(ni, "11 Hap Gam-Boy (Korea) (Unl)");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->crc, 0x4342DB9Du);
  EXPECT_EQ(e->size, 524288u);
  EXPECT_EQ(e->rom, "11 Hap Gam-Boy (Korea) (Unl).sms");
  EXPECT_EQ(e->game, "11 Hap Gam-Boy (Korea) (Unl)");
  ASSERT_TRUE(e->has_sha1 && e->has_md5);
  EXPECT_EQ(hex(e->sha1.data(), 20), "edcb5ec0c354d05d4b6dda8883f8dac1d760d97e");
  EXPECT_EQ(hex(e->md5.data(), 16), "671bd01471569345147e37b8c6c6e6f8");

  // TOSEC names its ROMs apart from its games: the entry is the ROM's name.
  const std::vector<DatEntry> sg = load(file_bytes(real_dat(kTosecSg)));
  e = find(sg, "007 James Bond (1984)(Aaronix)(TW)");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->game, "007 James Bond (Taiwan)");
  EXPECT_EQ(e->description, "");
  EXPECT_EQ(e->crc, 0x76D6C64Du);
  EXPECT_EQ(e->size, 16384u);

  // Software lists: the description is the name; "&amp;" decoded; one ROM keeps its SHA-1.
  const std::vector<DatEntry> sms = load(file_bytes(real_dat("mame/sms.xml")));
  e = find(sms, "4 PAK All Action (Australia)");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->game, "4pak");
  EXPECT_EQ(e->rom, "4 pak all action (aus).bin");
  EXPECT_EQ(e->crc, 0xA67F2A5Cu);
  EXPECT_EQ(e->size, 1048576u);
  ASSERT_TRUE(e->has_sha1);
  EXPECT_FALSE(e->has_md5);
  EXPECT_EQ(hex(e->sha1.data(), 20), "2f8b5a66381dbbe7524af7af6372fbb6a6575ac5");
  EXPECT_NE(find(sms, "Astro Warrior & Pit Pot (Europe)"), nullptr);
  // A '"' in a description becomes '_' in the name and stays in the description.
  e = find(sms, "Sonic the Hedgehog Chaos (Europe, _Ver 0.20_, prototype 19930630)");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->description, "Sonic the Hedgehog Chaos (Europe, \"Ver 0.20\", prototype 19930630)");
  // Four chips of 128 KiB back to back: one image of 512 KiB whose CRC is the one No-Intro
  // gives for the whole dump of this prototype ("Sonic Chaos (Europe, Brazil) (En) (Beta)
  // (1993-06-30)": D3AD67FA), and no SHA-1 (that of the parts says nothing of the whole).
  EXPECT_EQ(e->crc, 0xD3AD67FAu);
  EXPECT_EQ(e->size, 524288u);
  EXPECT_EQ(e->rom, "ms sonic 3 0.bin");
  EXPECT_FALSE(e->has_sha1);

  // Two floppies, two parts: two images named after their parts.
  const std::vector<DatEntry> sf = load(file_bytes(real_dat("mame/sf7000.xml")));
  e = find(sf, "Gold Pack (flop1)");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->crc, 0x67D2F298u);
  ASSERT_NE(find(sf, "Gold Pack (flop2)"), nullptr);
  EXPECT_EQ(find(sf, "Gold Pack (flop2)")->crc, 0xCBA16C6Eu);
}

TEST(DatRealFiles, EveryMultiRomSoftwareOfSmsXmlIsAWholeDumpNoIntroKnows) {
  // The eight software of sms.xml made of several ROMs, combined with crc32_combine, give
  // CRC and size of whole dumps in the No-Intro DAT: loaded after it, all eight are left out.
  const char* multi[] = {"astropita", "basketnp1", "dduxp",     "psychofp",
                         "rampagep",  "smgpup",    "sonicc630", "sonicc713"};
  const std::vector<DatEntry> alone = load(file_bytes(real_dat("mame/sms.xml")));
  int seen = 0;
  for (const DatEntry& e : alone) {
    for (const char* g : multi) seen += e.game == g;
  }
  EXPECT_EQ(seen, 8);
  DatLoader l;
  DatError err;
  for (const std::string& f : {kNoIntro, std::string("mame/sms.xml")}) {
    const std::vector<uint8_t> d = file_bytes(real_dat(f));
    ASSERT_TRUE(l.add_bytes(d.data(), d.size(), f, err)) << err.what;
  }
  EXPECT_EQ(l.infos()[1].left_out, 603u);
  for (const DatEntry& e : l.take_entries()) {
    for (const char* g : multi) EXPECT_NE(e.game, g) << "not matched to No-Intro: " << e.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Software-list images from ROM bytes made here, so that the combined CRC can be checked
// against zlib's CRC of the concatenated bytes.

std::vector<uint8_t> rom_bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& c : b) c = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
  return b;
}
uint32_t crc_of(const std::vector<uint8_t>& b) {
  return static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size())));
}
std::string hex8(uint32_t v) {
  char b[9];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}

TEST(DatSoftwareList, ImagesOfSeveralRomsAndTheirLoadFlags) {
  const std::vector<uint8_t> a = rom_bytes(16384, 1), b = rom_bytes(8192, 2),
                             c = rom_bytes(24576, 3);
  std::vector<uint8_t> abc = a;
  abc.insert(abc.end(), b.begin(), b.end());
  abc.insert(abc.end(), c.begin(), c.end());
  const std::vector<uint8_t> d = rom_bytes(24576, 4);
  std::vector<uint8_t> bc = b;  // b's file continued by more bytes
  bc.insert(bc.end(), d.begin(), d.end());
  const std::string ra = "crc=\"" + hex8(crc_of(a)) + "\"";
  const std::string rb = "crc=\"" + hex8(crc_of(b)) + "\"";
  const std::string rc = "crc=\"" + hex8(crc_of(c)) + "\"";
  const std::string rbc = "crc=\"" + hex8(crc_of(bc)) + "\"";
  const std::string xml =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE softwarelist SYSTEM \"softwarelist.dtd\">\n"
      "<softwarelist name=\"t\" description=\"made up\">\n"
      // three chips in two data areas: one image, a+b+c
      "<software name=\"three\"><description>Three</description><part name=\"cart\">"
      "<dataarea name=\"rom\" size=\"49152\"><rom name=\"a.ic1\" size=\"16384\" " +
      ra + " offset=\"0\"/><rom name=\"b.ic2\" size=\"0x2000\" " + rb +
      " offset=\"0x4000\"/>"
      "</dataarea><dataarea name=\"rom2\"><rom name=\"c.ic3\" size=\"24576\" " +
      rc +
      "/></dataarea><dataarea name=\"ram\" size=\"8192\"/></part></software>\n"
      // a then b's file loaded in two pieces (continue), a reload and a fill with no bytes
      "<software name=\"cont\"><description>Continued</description><part name=\"cart\">"
      "<dataarea name=\"rom\"><rom name=\"a\" size=\"16384\" " +
      ra +
      "/>"
      "<rom name=\"bc\" size=\"8192\" " +
      rbc +
      "/><rom size=\"24576\" offset=\"0\" "
      "loadflag=\"continue\"/><rom size=\"16384\" offset=\"0\" loadflag=\"reload\"/>"
      "<rom size=\"4096\" value=\"0xff\" loadflag=\"fill\"/></dataarea></part></software>\n"
      // interleaved halves: no concatenation, no image
      "<software name=\"inter\"><description>Interleaved</description><part name=\"cart\">"
      "<dataarea name=\"rom\"><rom name=\"a\" size=\"16384\" " +
      ra + " loadflag=\"load16_byte\"/><rom name=\"b\" size=\"8192\" " + rb +
      " loadflag=\"load16_byte\"/></dataarea></part></software>\n"
      // one chip not dumped: no image
      "<software name=\"half\"><description>Half</description><part name=\"cart\">"
      "<dataarea name=\"rom\"><rom name=\"a\" size=\"16384\" " +
      ra +
      "/>"
      "<rom name=\"b\" size=\"8192\" status=\"nodump\"/></dataarea></part></software>\n"
      // two parts, one with ROMs: named without its part
      "<software name=\"one\"><description>One</description><part name=\"cart\">"
      "<dataarea name=\"rom\"><rom name=\"c\" size=\"24576\" " +
      rc +
      "/></dataarea></part>"
      "<part name=\"manual\"><feature name=\"x\" value=\"y\"/></part></software>\n"
      "</softwarelist>\n";
  DatInfo info;
  const std::vector<DatEntry> es = load(bytes(xml), &info);
  ASSERT_EQ(es.size(), 3u);
  EXPECT_EQ(info.skipped, 2u);
  EXPECT_EQ(info.description, "made up");
  EXPECT_EQ(es[0].name, "Three");
  EXPECT_EQ(es[0].crc, crc_of(abc));
  EXPECT_EQ(es[0].size, abc.size());
  EXPECT_EQ(es[0].rom, "a.ic1");
  std::vector<uint8_t> a_bc = a;
  a_bc.insert(a_bc.end(), bc.begin(), bc.end());
  EXPECT_EQ(es[1].name, "Continued");
  EXPECT_EQ(es[1].crc, crc_of(a_bc));
  EXPECT_EQ(es[1].size, a_bc.size());
  EXPECT_EQ(es[2].name, "One");
  EXPECT_EQ(es[2].crc, crc_of(c));
}

// ---------------------------------------------------------------------------------------------
// Logiqx and ClrMamePro entry rules.

TEST(DatEntryRules, RomsThatAreNoImagesAndWhereTheDescriptionStands) {
  const std::string logiqx =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
      "\"http://www.logiqx.com/Dats/datafile.dtd\">\n"
      "<datafile>\n<header><name>N</name><description>D</description><version>V</version>"
      "<author>A</author><clrmamepro forcenodump=\"ignore\"/></header>\n"
      "<game name=\"g1\" id=\"0001\"><description>Game One</description>"
      "<rom name=\"One.sms\" size=\"32768\" crc=\"0000ABCD\" md5=\"\" sha1=\"\"/>"
      "<rom name=\"nodump.sms\" size=\"32768\" crc=\"11111111\" status=\"nodump\"/>"
      "<rom name=\"nocrc.sms\" size=\"32768\"/>"
      "<rom name=\"zero.sms\" size=\"0\" crc=\"22222222\"/>"
      "<release name=\"g1\" region=\"EUR\"/></game>\n"
      "<machine name=\"m\"><rom name=\"Two v1.1\" size=\"16\" crc=\"3\" status=\"baddump\"/>"
      "<description>Late description</description></machine>\n"
      "<resource name=\"r\"><rom name=\"Three.sf7\" size=\"0x10\" crc=\"abcdef01\"/></resource>\n"
      "<other><rom name=\"not a game.sms\" size=\"1\" crc=\"1\"/></other>\n"
      "</datafile>\n";
  DatInfo info;
  const std::vector<DatEntry> es = load(bytes(logiqx), &info);
  EXPECT_EQ(info.name, "N");
  EXPECT_EQ(info.description, "D");
  EXPECT_EQ(info.version, "V");
  EXPECT_EQ(info.skipped, 3u);
  ASSERT_EQ(es.size(), 3u);
  EXPECT_EQ(es[0].name, "One");
  EXPECT_EQ(es[0].description, "Game One");
  EXPECT_EQ(es[0].crc, 0xABCDu);
  EXPECT_FALSE(es[0].has_md5 || es[0].has_sha1);
  EXPECT_EQ(es[1].name, "Two v1.1");  // ".1" is no extension
  EXPECT_EQ(es[1].description, "Late description");
  EXPECT_EQ(es[2].name, "Three");
  EXPECT_EQ(es[2].size, 16u);

  const std::string cmp =
      "clrmamepro (\n\tname \"N\"\n\tversion 20240101\n\tauthor \"x ( y )\"\n)\n"
      "emulator ( name \"skipped\" rom ( name x size 1 crc 1 ) )\n"
      "game (\n\tname \"g\"\n\trom ( name \"A.sms\" size 8192 crc deadbeef flags nodump )\n"
      "\trom ( name B.gg size 8192 crc 0BADF00D serial \"x\" )\n"
      "\trom ( name \"C.sms\" size 0 crc 1 )\n\tdescription \"after\"\n)\n"
      "resource ( name \"r\" rom ( name \"D.bin\" size 1 crc 2 status nodump ) )\n"
      "machine ( name \"m\" rom ( name \"E.sc\" size 1 crc 3 ) )\n";
  const std::vector<DatEntry> c = load(bytes(cmp), &info);
  EXPECT_EQ(info.name, "N");
  EXPECT_EQ(info.version, "20240101");
  EXPECT_EQ(info.skipped, 3u);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].name, "B");
  EXPECT_EQ(c[0].description, "after");
  EXPECT_EQ(c[0].crc, 0x0BADF00Du);
  EXPECT_EQ(c[1].name, "E");
}

// An old ClrMamePro DAT opens with `emulator (` where newer ones have `clrmamepro (`: that first
// block is its header, and the DAT is read like any other, whatever the read size.
TEST(DatEntryRules, AnOldDatThatOpensWithEmulatorIsReadLikeAClrMameProDat) {
  const std::string old =
      "emulator (\r\n\tname \"Sega Master System\"\r\n\tdescription \"GoodSMS\"\r\n"
      "\tversion \"0.999.7\"\r\n\tcategory \"Sega\"\r\n)\r\n\r\n"
      "game (\r\n\tname \"Alex Kidd in Miracle World (UE) [!]\"\r\n"
      "\tdescription \"Alex Kidd in Miracle World (UE) [!]\"\r\n"
      "\trom ( name \"Alex Kidd in Miracle World (UE) [!].sms\" size 131072 crc 17a40e29 )\r\n"
      ")\r\n\r\n"
      "game (\r\n\tname \"Wonder Boy (JE) [!]\"\r\n\tdescription \"Wonder Boy (JE) [!]\"\r\n"
      "\tcloneof \"Wonder Boy (UE) [!]\"\r\n"
      "\trom ( name \"Wonder Boy (JE) [!].sms\" size 131072 crc e2fcb6f3 )\r\n)\r\n";
  for (const size_t read_size : {size_t{0}, size_t{1}, size_t{7}, size_t{4096}}) {
    SCOPED_TRACE(read_size);
    DatInfo info;
    const std::vector<DatEntry> es = load(bytes(old), &info, read_size);
    EXPECT_EQ(info.format, DatFormat::kClrMamePro);
    EXPECT_EQ(info.name, "Sega Master System");
    EXPECT_EQ(info.description, "GoodSMS");
    EXPECT_EQ(info.version, "0.999.7");
    ASSERT_EQ(es.size(), 2u);
    EXPECT_EQ(es[0].name, "Alex Kidd in Miracle World (UE) [!]");
    EXPECT_EQ(es[0].crc, 0x17A40E29u);
    EXPECT_EQ(es[0].size, 131072u);
    EXPECT_EQ(es[1].name, "Wonder Boy (JE) [!]");
    EXPECT_EQ(es[1].cloneof, "Wonder Boy (UE) [!]");
  }
  // Only the first block is a header: an `emulator` block behind games is passed over.
  DatInfo info;
  const std::vector<DatEntry> later =
      load(bytes("game ( name g rom ( name a.sms size 1 crc 1 ) )\n"
                 "emulator ( name \"late\" rom ( name b.sms size 1 crc 2 ) )\n"),
           &info);
  EXPECT_EQ(info.name, "");
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].name, "a");
}

// Each entry keeps its game's parent in all three kinds of DAT, wherever the key stands in the
// game and with the DAT's own escapes decoded; the next game starts without one.
TEST(DatEntryRules, EveryEntryKeepsItsGamesParent) {
  const std::string logiqx =
      "<?xml version=\"1.0\"?>\n<datafile>\n"
      "<game name=\"P &amp; Q (Japan)\"><description>d</description>"
      "<rom name=\"a.sg\" size=\"8\" crc=\"1\"/></game>\n"
      "<game name=\"P &amp; Q (Taiwan)\" cloneof=\"P &amp; Q (Japan)\" romof=\"P &amp; Q "
      "(Japan)\"><description>d</description><rom name=\"b.sg\" size=\"8\" crc=\"2\"/>"
      "<rom name=\"c.sg\" size=\"8\" crc=\"3\"/></game>\n"
      "<machine name=\"m\" cloneof=\"x\"><rom name=\"d.sg\" size=\"8\" crc=\"4\"/></machine>\n"
      "<game name=\"n\"><rom name=\"e.sg\" size=\"8\" crc=\"5\"/></game>\n</datafile>\n";
  const std::string cmp =
      "clrmamepro ( name \"N\" )\n"
      "game ( name \"Q (Japan)\" rom ( name a.sg size 8 crc 1 ) )\n"
      "game ( name \"Q (Korea)\" rom ( name b.sg size 8 crc 2 ) cloneof \"Q (Japan)\" )\n"
      "game ( name \"R\" rom ( name c.sg size 8 crc 3 ) )\n";
  const std::string softlist =
      "<?xml version=\"1.0\"?>\n<softwarelist name=\"sg1000\">\n"
      "<software name=\"bankp\"><description>Bank Panic</description><part name=\"cart\">"
      "<dataarea name=\"rom\"><rom name=\"a.bin\" size=\"8\" crc=\"1\"/></dataarea></part>"
      "</software>\n<software name=\"bankpt\" cloneof=\"bankp\"><description>Bank Panic "
      "(Taiwan)</description><part name=\"cart\"><dataarea name=\"rom\"><rom name=\"b.bin\" "
      "size=\"8\" crc=\"2\"/></dataarea></part></software>\n</softwarelist>\n";
  struct Case {
    std::string dat;
    std::vector<std::string> parents;
  };
  for (const Case& c : {Case{logiqx, {"", "P & Q (Japan)", "P & Q (Japan)", "x", ""}},
                        Case{cmp, {"", "Q (Japan)", ""}}, Case{softlist, {"", "bankp"}}}) {
    std::vector<std::string> parents;
    for (const DatEntry& e : load(bytes(c.dat))) parents.push_back(e.cloneof);
    EXPECT_EQ(parents, c.parents) << c.dat;
  }
}

TEST(DatEntryRules, ExtensionsTakenOffNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Game (E).sms", "Game (E)"},
      {"game.bin", "game"},
      {"disk.sf7", "disk"},
      {"Game v1.1", "Game v1.1"},
      {"Game.12345", "Game.12345"},
      {"Game.tape", "Game"},
      {".sms", ".sms"},
      {"noext", "noext"},
      {"a.b.c", "a.b"},
      {"dir.v2/file", "dir.v2/file"},
      {"x.", "x."},
      {"x.s-s", "x.s-s"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(dat::strip_rom_extension(in), out) << in;
}

// ---------------------------------------------------------------------------------------------
// Names unique across the table.

TEST(DatNames, MadeUniqueWithoutLetterCaseFirstComerKeepsTheName) {
  const std::string cmp =
      "clrmamepro ( name \"n\" )\n"
      "game ( name g rom ( name \"Game.sms\" size 1 crc 1 ) )\n"
      "game ( name g rom ( name \"GAME.gg\" size 1 crc 2 ) )\n"
      "game ( name g rom ( name \"Game (2).sms\" size 1 crc 3 ) )\n"
      "game ( name g rom ( name \"game.sg\" size 1 crc 4 ) )\n"
      "game ( name g rom ( name \"Game.sc\" size 1 crc 1 ) )\n"   // same CRC and size: left out
      "game ( name g rom ( name \"Game.bin\" size 2 crc 1 ) )\n"  // same CRC, other size: kept
      "game ( name g rom ( name \"con.sms\" size 1 crc 5 ) )\n"
      "game ( name g rom ( name \"_con.sms\" size 1 crc 6 ) )\n";
  DatInfo info;
  const std::vector<DatEntry> es = load(bytes(cmp), &info);
  std::vector<std::string> names;
  for (const DatEntry& e : es) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Game", "GAME (2)", "Game (2) (2)", "game (3)",
                                             "Game (4)", "_con", "_con (2)"}));
  EXPECT_EQ(info.left_out, 1u);
}

TEST(DatNames, ManyEqualNamesAreNumberedInOrder) {
  // 20,000 ROMs all named "x" (the next number is remembered per name, not searched for).
  std::string cmp = "clrmamepro ( name \"n\" )\n";
  for (int i = 1; i <= 20000; ++i) {
    cmp += "game ( rom ( name x size 1 crc " + std::to_string(i) + " ) )\n";
  }
  const std::vector<DatEntry> es = load(bytes(cmp));
  ASSERT_EQ(es.size(), 20000u);
  EXPECT_EQ(es[19999].name, "x (20000)");
}

// ---------------------------------------------------------------------------------------------
// Line ends and reads of any size.

std::string with_line_ends(const std::vector<uint8_t>& data, const std::string& end) {
  std::string out;
  for (const uint8_t c : data) {
    if (c == '\n') {
      out += end;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

TEST(DatLineEnds, CrLfAndCrReadAsLf) {
  for (const std::string& f : {kNoIntro, std::string("mame/sms.xml")}) {
    const std::vector<uint8_t> lf = file_bytes(real_dat(f));
    const std::vector<DatEntry> want = load(lf);
    expect_same_entries(want, load(bytes(with_line_ends(lf, "\r\n"))), f + " CRLF");
    expect_same_entries(want, load(bytes(with_line_ends(lf, "\r\n")), nullptr, 4096),
                        f + " CRLF read 4096");
    expect_same_entries(want, load(bytes(with_line_ends(lf, "\r"))), f + " CR");
  }
  // A Logiqx DAT with CRLF (written here from No-Intro's entries, the writer's LFs made CRLF).
  const std::vector<DatEntry> ni = load(file_bytes(real_dat(kNoIntro)));
  std::string xml;
  {
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* f = open_memstream(&buf, &len);
    DatWriter w(f);
    w.begin(DatHeaderOut{"n", "d", "", "v", "", "a", ""});
    for (const DatEntry& e : ni) {
      DatRomOut r{e.rom, e.size, e.crc, &e.md5, &e.sha1};
      w.game(e.game, e.description, std::span<const DatRomOut>(&r, 1));
    }
    ASSERT_TRUE(w.finish());
    std::fclose(f);
    xml.assign(buf, len);
    std::free(buf);
  }
  const std::vector<uint8_t> lf = bytes(xml);
  expect_same_entries(ni, load(lf), "Logiqx LF");
  expect_same_entries(ni, load(bytes(with_line_ends(lf, "\r\n")), nullptr, 1000), "Logiqx CRLF");
}

TEST(DatLineEnds, TextAndValuesAreNormalizedAsXmlSays) {
  // In text, CR LF and a lone CR are each one LF; in an attribute value every line end, tab
  // and LF is one blank; character references keep what they stand for.
  const std::string xml =
      "<softwarelist name=\"a\r\nb\" description=\"c\td\re&#13;&#10;f\">"
      "<software name=\"s\"><description>x\r\ny\rz&#13;<![CDATA[1\r\n2]]></description>"
      "<part name=\"p\"><dataarea name=\"rom\"><rom name=\"r\" size=\"1\" crc=\"1\"/>"
      "</dataarea></part></software></softwarelist>";
  DatInfo info;
  const std::vector<DatEntry> es = load(bytes(xml), &info);
  EXPECT_EQ(info.name, "a b");
  EXPECT_EQ(info.description, "c d e\r\nf");
  ASSERT_EQ(es.size(), 1u);
  EXPECT_EQ(es[0].description, "x\ny\nz\r1\n2");
}

TEST(DatStreaming, EveryReadSizeGivesTheSameRecords) {
  // A DAT with every construct of the subset; read a few bytes at a time, every token spans
  // reads somewhere.
  const std::string xml =
      "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8' standalone=\"yes\"?>\r\n"
      "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
      "\"http://www.logiqx.com/Dats/datafile.dtd\" [\n<!ELEMENT datafile ANY>\n"
      "<!-- a ]> comment --><?pi ]>?><!ATTLIST x y CDATA #IMPLIED>]>\n"
      "<?stylesheet href='x'?><!-- before -->\n<datafile>\n"
      "<header><name>Caf\xC3\xA9 &amp; &#x1F600;</name><version><![CDATA[<1>]]></version>"
      "</header>\n"
      "<game name=\"&lt;&quot;&apos;&gt;\"><description>d&#233;j\xC3\xA0 ]] > vu</description>"
      "<rom name='A &amp; B.sms' size = \"32768\" crc=\"DEADBEEF\" "
      "sha1=\"0123456789abcdef0123456789ABCDEF01234567\"/></game>\r\n"
      "<game name=\"\xE6\x97\xA5\xE6\x9C\xAC\"><!-- in a game --><rom name=\"\xE6\x97\xA5.sms\" "
      "size=\"1\" crc=\"1\"></rom></game>\n"
      "</datafile>\n<!-- after --><?after?>\n";
  const std::vector<uint8_t> data = bytes(xml);
  const test::DatRead whole = test::pelmora_read_dat(data.data(), data.size());
  ASSERT_TRUE(whole.ok) << whole.error.what << " at " << whole.error.offset;
  ASSERT_EQ(whole.records.size(), 2u);
  EXPECT_EQ(whole.name, "Caf\xC3\xA9 & \xF0\x9F\x98\x80");
  EXPECT_EQ(whole.version, "<1>");
  EXPECT_EQ(whole.records[0].game, "<\"'>");
  EXPECT_EQ(whole.records[0].description, "d\xC3\xA9j\xC3\xA0 ]] > vu");
  EXPECT_EQ(whole.records[0].name, "A & B");
  EXPECT_EQ(test::compare_reads(test::expat_read_dat(data.data(), data.size()), whole), "");
  for (size_t read_size = 1; read_size <= 40; ++read_size) {
    const test::DatRead part = test::pelmora_read_dat(data.data(), data.size(), read_size);
    EXPECT_EQ(test::compare_reads(whole, part), "") << "read size " << read_size;
  }
}

TEST(DatStreaming, TokensLongerThanManyReadsComeWhole) {
  // Pieces of 8 MiB (a value, a comment, a string, a word) read 4 KiB at a time: each comes
  // whole, the window growing as far as the piece goes. (The reads grow with the kept part,
  // so the parses again from a piece's start cost linear time: bench/README.md.)
  const std::string big(8 << 20, 'x');
  const std::string xml = "<datafile><game name=\"" + big + "\"><!--" + big +
                          "--><rom name=\"r\" size=\"1\" crc=\"1\"/></game></datafile>";
  const std::vector<DatEntry> es = load(bytes(xml), nullptr, 4096);
  ASSERT_EQ(es.size(), 1u);
  EXPECT_EQ(es[0].game.size(), big.size());
  const std::string cmp = "game ( name \"" + big + "\" rom ( name " + big + " size 1 crc 1 ) )";
  const std::vector<DatEntry> c = load(bytes(cmp), nullptr, 4096);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].rom.size(), big.size());
  EXPECT_EQ(c[0].name, std::string(200, 'x'));
}

// ---------------------------------------------------------------------------------------------
// Failures.

TEST(DatLoaderFailure, FailedAddLeavesTheTableAsItWas) {
  const std::string first =
      "clrmamepro ( name one )\ngame ( rom ( name \"A.sms\" size 1 crc 1 ) )\n";
  // Adds "A (2)" and "B" before its fault on the last line.
  const std::string broken =
      "clrmamepro ( name two )\ngame ( rom ( name \"a.gg\" size 1 crc 2 ) )\n"
      "game ( rom ( name \"B.sms\" size 1 crc 3 ) )\ngame ( rom ( name x size 1 crc XYZ ) )\n";
  const std::string third =
      "clrmamepro ( name three )\ngame ( rom ( name \"a.sg\" size 1 crc 4 ) )\n"
      "game ( rom ( name \"B.sms\" size 1 crc 3 ) )\n";
  DatLoader plain, tried;
  DatError err;
  ASSERT_TRUE(plain.add_bytes(bytes(first).data(), first.size(), "1", err));
  ASSERT_TRUE(tried.add_bytes(bytes(first).data(), first.size(), "1", err));
  EXPECT_FALSE(tried.add_bytes(bytes(broken).data(), broken.size(), "2", err));
  EXPECT_EQ(err.what, "bad CRC");
  EXPECT_EQ(err.line, 4u);
  EXPECT_EQ(tried.infos().size(), 1u);
  EXPECT_EQ(tried.size(), 1u);
  ASSERT_TRUE(plain.add_bytes(bytes(third).data(), third.size(), "3", err));
  ASSERT_TRUE(tried.add_bytes(bytes(third).data(), third.size(), "3", err));
  EXPECT_EQ(tried.infos().back().left_out, 0u);
  expect_same_entries(plain.take_entries(), tried.take_entries(), "after a failed add");
}

TEST(DatLoaderFailure, UnreadableStreamIsAnError) {
  // A directory opens for reading on Linux, and every read of it fails.
  std::FILE* f = std::fopen("/", "rb");
  ASSERT_NE(f, nullptr);
  DatLoader l;
  DatError err;
  EXPECT_FALSE(l.add(f, "/", err));
  std::fclose(f);
  EXPECT_EQ(err.what, "the file cannot be read");
  EXPECT_EQ(err.offset, 0u);
  EXPECT_EQ(l.size(), 0u);
}

}  // namespace
}  // namespace pelmora
