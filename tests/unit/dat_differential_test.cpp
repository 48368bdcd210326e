// The XML readers against expat: the same bytes, the same entry rules (tests/fixtures/
// expat_dat.cpp applies them to expat's element tree), the same records, on the real software
// lists, on Logiqx DATs written here from the ClrMamePro DATs, and on small inputs at the
// edges of the subset.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "dat/dat.h"
#include "tests/fixtures/expat_dat.h"

namespace pelmora {
namespace {

using test::compare_reads;
using test::DatRead;
using test::expat_read_dat;
using test::pelmora_read_dat;

void expect_agree(const std::vector<uint8_t>& d, const std::string& label, bool want_ok = true) {
  const DatRead expat = expat_read_dat(d.data(), d.size());
  EXPECT_FALSE(expat.excluded) << label;
  EXPECT_EQ(expat.ok, want_ok) << label;
  for (const size_t read_size : {size_t{0}, size_t{65536}, size_t{333}}) {
    EXPECT_EQ(compare_reads(expat, pelmora_read_dat(d.data(), d.size(), read_size)), "")
        << label << " read " << read_size;
  }
}

TEST(DatDifferential, RealSoftwareLists) {
  for (const char* f :
       {"sms.xml", "sg1000.xml", "sc3000_cart.xml", "sc3000_cass.xml", "sf7000.xml"}) {
    const std::vector<uint8_t> d = test::file_bytes(test::real_dat(std::string("mame/") + f));
    ASSERT_FALSE(d.empty()) << f;
    const DatRead expat = expat_read_dat(d.data(), d.size());
    EXPECT_GT(expat.records.size(), 20u) << f;
    expect_agree(d, f);
  }
}

// No-Intro's parent/clone DAT: every record keeps its game's cloneof as expat reads it.
TEST(DatDifferential, RealParentCloneDat) {
  const std::vector<uint8_t> d =
      test::file_bytes(test::real_dat("no-intro-parent-clone/Sega - SG-1000 (Parent-Clone).dat"));
  ASSERT_FALSE(d.empty());
  const DatRead expat = expat_read_dat(d.data(), d.size());
  ASSERT_EQ(expat.records.size(), 206u);
  size_t clones = 0;
  for (const test::DatRecord& r : expat.records) clones += !r.cloneof.empty();
  EXPECT_EQ(clones, 112u);
  expect_agree(d, "parent/clone");
  // The software lists name parents too.
  const std::vector<uint8_t> sms = test::file_bytes(test::real_dat("mame/sms.xml"));
  const DatRead ours = pelmora_read_dat(sms.data(), sms.size());
  size_t sms_clones = 0;
  for (const test::DatRecord& r : ours.records) sms_clones += !r.cloneof.empty();
  EXPECT_GT(sms_clones, 100u);
}

TEST(DatDifferential, LogiqxWrittenFromTheClrMameProDats) {
  for (const char* f : {"libretro-database/metadat/no-intro/Sega - Master System - Mark III.dat",
                        "libretro-database/metadat/tosec/Sega - Master System - Mark III.dat",
                        "libretro-database/metadat/tosec/Sega - SG-1000.dat"}) {
    const std::vector<uint8_t> src = test::file_bytes(test::real_dat(f));
    DatLoader l;
    DatError err;
    ASSERT_TRUE(l.add_bytes(src.data(), src.size(), f, err)) << err.what;
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* out = open_memstream(&buf, &len);
    DatWriter w(out);
    w.begin(DatHeaderOut{l.infos()[0].name, l.infos()[0].description, "", l.infos()[0].version, "",
                         "pelmora", ""});
    const std::vector<DatEntry> es = l.take_entries();
    for (const DatEntry& e : es) {
      const DatRomOut r{e.rom, e.size, e.crc, &e.md5, &e.sha1};
      w.game(e.game, e.description, std::span<const DatRomOut>(&r, 1));
    }
    ASSERT_TRUE(w.finish());
    std::fclose(out);
    const std::vector<uint8_t> d(buf, buf + len);
    std::free(buf);
    const DatRead expat = expat_read_dat(d.data(), d.size());
    EXPECT_EQ(expat.records.size(), es.size()) << f;
    expect_agree(d, f);
  }
}

TEST(DatDifferential, EdgesOfTheSubset) {
  struct Case {
    const char* label;
    std::string xml;
    bool ok;
  };
  const std::string g = "<game name=\"g\"><rom name=\"r.sms\" size=\"1\" crc=\"1\"/></game>";
  const std::vector<Case> cases = {
      {"latin-1",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><datafile><header><name>Caf\xE9"
       "</name></header><game name=\"\xC9t\xE9\"><rom name=\"\xE9.sms\" size=\"1\" "
       "crc=\"1\"/></game></datafile>",
       true},
      {"us-ascii", "<?xml version=\"1.0\" encoding=\"us-ascii\"?><datafile>" + g + "</datafile>",
       true},
      {"doctype with subset",
       "<!DOCTYPE datafile [<!ELEMENT datafile ANY><!-- ]> -->"
       "<?x ]>?><!NOTATION n SYSTEM \"]>\">]><datafile>" +
           g + "</datafile>",
       true},
      {"blanks everywhere",
       "<datafile >\n<game\tname = 'g' ><rom name='r' size='1' crc='1' />"
       "</game ></datafile\n>",
       true},
      {"nested description",
       "<datafile><game name=\"g\"><description>a<b>x</b>c</description>"
       "<description>second</description>" +
           g.substr(15) + "</datafile>",
       true},
      {"machine of mame",
       "<datafile><machine name=\"m\"><rom name=\"r\" size=\"1\" crc=\"1\" "
       "merge=\"x\" region=\"maincpu\"/><disk name=\"d\" sha1=\"00\"/></machine>"
       "</datafile>",
       true},
      {"bad size refused by both", "<datafile><game><rom size=\"1x\" crc=\"1\"/></game></datafile>",
       false},
      {"not a dat", "<mame><machine/></mame>", false},
      {"empty root", "<softwarelist/>", true},
  };
  for (const Case& c : cases) {
    expect_agree(std::vector<uint8_t>(c.xml.begin(), c.xml.end()), c.label, c.ok);
  }
}

TEST(DatDifferential, AnEmptyVersionIsRefusedAndTheOracleAgrees) {
  // expat takes <?xml version=""?>, which is no XML (a version is a number: xmllint refuses it
  // too); the reader refuses it, and the comparison takes that refusal as right. Found by the
  // fuzzer.
  const std::string x =
      "<?xml version=\"\"?>\n<softwarelist name=\"t\"><software name=\"s\"><part name=\"c\">"
      "<dataarea name=\"rom\"><rom name=\"a\" size=\"1\" crc=\"1\"/></dataarea></part>"
      "</software></softwarelist>\n";
  const auto* b = reinterpret_cast<const uint8_t*>(x.data());
  const DatRead ours = pelmora_read_dat(b, x.size());
  EXPECT_FALSE(ours.ok);
  EXPECT_FALSE(expat_read_dat(b, x.size()).well_formed);
  EXPECT_EQ(compare_reads(expat_read_dat(b, x.size()), ours), "");
  // The same list with a version is read alike by both.
  const std::string with_version = "<?xml version=\"1.0\"?>" + x.substr(x.find('\n'));
  expect_agree(std::vector<uint8_t>(with_version.begin(), with_version.end()), "version 1.0");
}

TEST(DatDifferential, WhatTheSubsetRefusesByDesignIsExcluded) {
  // expat expands entities declared in the DOCTYPE and applies attribute defaults; the
  // readers of dat/ never do. Such inputs are left out of the comparison, nothing else.
  for (const std::string& xml :
       {std::string("<!DOCTYPE datafile [<!ENTITY e \"x\">]><datafile>&e;</datafile>"),
        std::string("<!DOCTYPE datafile SYSTEM \"x.dtd\"><datafile>&e;</datafile>"),
        std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?><datafile/>")}) {
    const auto* d = reinterpret_cast<const uint8_t*>(xml.data());
    EXPECT_TRUE(expat_read_dat(d, xml.size()).excluded) << xml;
    EXPECT_FALSE(pelmora_read_dat(d, xml.size()).ok) << xml;
  }
  // An undeclared entity in an attribute value, with an external DTD that might declare it:
  // expat lets it pass (no handler says so), the reader refuses it; found by the fuzzer.
  {
    const std::string x =
        "<!DOCTYPE softwarelist SYSTEM \"softwarelist.dtd\"><softwarelist name=\"&m;\"/>";
    const auto* b = reinterpret_cast<const uint8_t*>(x.data());
    const DatRead ours = pelmora_read_dat(b, x.size());
    EXPECT_FALSE(ours.ok);
    EXPECT_EQ(ours.error.what, "unknown entity reference");
    EXPECT_TRUE(expat_read_dat(b, x.size()).not_standalone);
    EXPECT_EQ(compare_reads(expat_read_dat(b, x.size()), ours), "");
  }
  // A default from the DOCTYPE: expat makes the ROM nodump, the reader does not.
  const std::string xml =
      "<!DOCTYPE datafile [<!ATTLIST rom status CDATA \"nodump\">]><datafile><game>"
      "<rom name=\"r\" size=\"1\" crc=\"1\"/></game></datafile>";
  const auto* d = reinterpret_cast<const uint8_t*>(xml.data());
  const DatRead expat = expat_read_dat(d, xml.size());
  EXPECT_TRUE(expat.excluded);
  EXPECT_TRUE(expat.records.empty());
  EXPECT_EQ(pelmora_read_dat(d, xml.size()).records.size(), 1u);
}

}  // namespace
}  // namespace pelmora
