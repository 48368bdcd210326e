// The Logiqx writer: its exact output, well-formed for xmllint and valid against a DTD made
// here from the rules of the format's DTD (revision 1.4), the values in their forms, a round
// trip through the reader, escapes, a stream that cannot be written, and the version text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dat/dat.h"
#include "tests/fixtures/expat_dat.h"
#include "tests/fixtures/harness.h"

namespace pelmora {
namespace {

// Used twice in no_intro(): to find the real file through test::real_dat, and as the source name
// handed to the loader.
const std::string kNoIntro =
    "libretro-database/metadat/no-intro/Sega - Master System - Mark III.dat";

// The element rules of the Logiqx DTD, revision 1.4, as the format describes them.
constexpr const char* kDtd = R"(<!ELEMENT datafile (header?, game+)>
<!ELEMENT header (name, description, category?, version, date?, author, email?, homepage?, url?, comment?)>
<!ELEMENT name (#PCDATA)>
<!ELEMENT description (#PCDATA)>
<!ELEMENT category (#PCDATA)>
<!ELEMENT version (#PCDATA)>
<!ELEMENT date (#PCDATA)>
<!ELEMENT author (#PCDATA)>
<!ELEMENT email (#PCDATA)>
<!ELEMENT homepage (#PCDATA)>
<!ELEMENT url (#PCDATA)>
<!ELEMENT comment (#PCDATA)>
<!ELEMENT game (comment*, description, year?, manufacturer?, release*, rom*)>
<!ATTLIST game name CDATA #REQUIRED cloneof CDATA #IMPLIED romof CDATA #IMPLIED>
<!ELEMENT year (#PCDATA)>
<!ELEMENT manufacturer (#PCDATA)>
<!ELEMENT release EMPTY>
<!ATTLIST release name CDATA #REQUIRED region CDATA #REQUIRED>
<!ELEMENT rom EMPTY>
<!ATTLIST rom name CDATA #REQUIRED size CDATA #REQUIRED crc CDATA #IMPLIED sha1 CDATA #IMPLIED
              md5 CDATA #IMPLIED merge CDATA #IMPLIED
              status (baddump|nodump|good|verified) "good">
)";

// Writes games with `write` into a string through a memory stream.
template <class Fn>
std::string written(Fn write, bool* ok = nullptr) {
  // open_memstream allocates and grows this buffer itself. The caller owns it in the end and must
  // release it with free().
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* f = open_memstream(&buf, &len);
  DatWriter w(f);
  write(w);
  // The writer must finish while the stream is still open, since finish() may still have closing
  // text to put out.
  const bool done = w.finish();
  // The close comes before the string is built: buf and len are only brought up to date by a flush
  // or a close of the memory stream.
  std::fclose(f);
  if (ok != nullptr) *ok = done;
  // The length is passed on, so the copy does not stop at a zero byte. The text is copied before
  // the buffer is freed.
  std::string s(buf, len);
  std::free(buf);
  return s;
}

// A failed load is reported with EXPECT, because gtest's ASSERT macros cannot be used in a
// function that returns a value. The caller then goes on with whatever entries there are.
std::vector<DatEntry> no_intro() {
  const std::vector<uint8_t> d = test::file_bytes(test::real_dat(kNoIntro));
  DatLoader l;
  DatError err;
  EXPECT_TRUE(l.add_bytes(d.data(), d.size(), kNoIntro, err)) << err.what;
  return l.take_entries();
}

// The whole No-Intro table as a Logiqx DAT.
std::string no_intro_as_logiqx(const std::vector<DatEntry>& es) {
  return written([&](DatWriter& w) {
    // 1735689600 is midnight UTC on 1 January 2025, so the version becomes "20250101-000000",
    // which the round trip looks for. A fixed time keeps the output the same from run to run. The
    // empty third field leaves out the category.
    w.begin(DatHeaderOut{"Sega - Master System - Mark III", "From No-Intro", "",
                         dat_timestamp(1735689600), dat_date(1735689600), "pelmora 0.999.4 BETA",
                         "written from the No-Intro DAT"});
    for (const DatEntry& e : es) {
      // The hashes are passed as pointers into the entry, so the entry must outlive the call. A
      // null pointer leaves the attribute out, which keeps a missing hash from being written as
      // zeros.
      const DatRomOut r{e.rom, e.size, e.crc, e.has_md5 ? &e.md5 : nullptr,
                        e.has_sha1 ? &e.sha1 : nullptr};
      // One game element per entry, even where entries share a game name. Number and order thus
      // stay those of the table, and the round trip can compare by index.
      w.game(e.game, e.description, std::span<const DatRomOut>(&r, 1));
    }
  });
}

// The whole text is compared, so a change of tabs, line ends, attribute order or header order
// fails here. The ROMs cover both hashes, no hash, and a SHA-1 without an MD5.
TEST(DatWriter, ExactOutput) {
  const std::array<uint8_t, 16> md5 = {0x67, 0x1b, 0xd0, 0x14, 0x71, 0x56, 0x93, 0x45,
                                       0x14, 0x7e, 0x37, 0xb8, 0xc6, 0xc6, 0xe6, 0xf8};
  const std::array<uint8_t, 20> sha1 = {0xed, 0xcb, 0x5e, 0xc0, 0xc3, 0x54, 0xd0, 0x5d, 0x4b, 0x6d,
                                        0xda, 0x88, 0x83, 0xf8, 0xda, 0xc1, 0xd7, 0x60, 0xd9, 0x7e};
  const std::string out = written([&](DatWriter& w) {
    w.begin(DatHeaderOut{"fix_Sega", "Missing images", "FIXDATFILE", "20260101-120000",
                         "2026-01-01", "pelmora", "from the built-in table"});
    const DatRomOut a[] = {{"Hap.sms", 524288, 0x4342DB9D, &md5, &sha1}};
    w.game("Hap", "Hap (Korea)", a);
    // 0x0000000A must come out as "0000000a", padded to eight digits, and 0xFFFFFFFF is the
    // largest CRC. The null pointers show that the two hashes are optional independently.
    const DatRomOut b[] = {{"b1.sms", 16, 0x0000000A, nullptr, nullptr},
                           {"b2.sms", 32, 0xFFFFFFFF, nullptr, &sha1}};
    w.game("B", "B", b);
  });
  EXPECT_EQ(out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" "
            "\"http://www.logiqx.com/Dats/datafile.dtd\">\n"
            "<datafile>\n"
            "\t<header>\n"
            "\t\t<name>fix_Sega</name>\n"
            "\t\t<description>Missing images</description>\n"
            "\t\t<category>FIXDATFILE</category>\n"
            "\t\t<version>20260101-120000</version>\n"
            "\t\t<date>2026-01-01</date>\n"
            "\t\t<author>pelmora</author>\n"
            "\t\t<comment>from the built-in table</comment>\n"
            "\t</header>\n"
            "\t<game name=\"Hap\">\n"
            "\t\t<description>Hap (Korea)</description>\n"
            "\t\t<rom name=\"Hap.sms\" size=\"524288\" crc=\"4342db9d\" "
            "md5=\"671bd01471569345147e37b8c6c6e6f8\" "
            "sha1=\"edcb5ec0c354d05d4b6dda8883f8dac1d760d97e\"/>\n"
            "\t</game>\n"
            "\t<game name=\"B\">\n"
            "\t\t<description>B</description>\n"
            "\t\t<rom name=\"b1.sms\" size=\"16\" crc=\"0000000a\"/>\n"
            "\t\t<rom name=\"b2.sms\" size=\"32\" crc=\"ffffffff\" "
            "sha1=\"edcb5ec0c354d05d4b6dda8883f8dac1d760d97e\"/>\n"
            "\t</game>\n"
            "</datafile>\n");
  // The optional header fields left out when empty.
  const std::string bare = written([&](DatWriter& w) {
    // Category, date and comment are empty here. The text searched for runs from the opening
    // header tag to the closing one, so an empty element left between them would break the match.
    w.begin(DatHeaderOut{"n", "d", "", "v", "", "a", ""});
    w.game("g", "g", {});
  });
  EXPECT_NE(bare.find("\t<header>\n\t\t<name>n</name>\n\t\t<description>d</description>\n"
                      "\t\t<version>v</version>\n\t\t<author>a</author>\n\t</header>\n"),
            std::string::npos);
}

// Needs xmllint on the path: the shell returns a non-zero status when the program is missing, and
// the test then fails as it does for bad XML.
TEST(DatWriter, WellFormedAndValidForXmllint) {
  const std::vector<DatEntry> es = no_intro();
  const std::string xml = no_intro_as_logiqx(es);
  test::ScratchDir dir("pelmora-dat-writer");
  const std::string file = (dir.path() / "out.dat").string();
  const std::string dtd = (dir.path() / "logiqx.dtd").string();
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before
  // xmllint opens the file.
  std::ofstream(file, std::ios::binary) << xml;
  std::ofstream(dtd, std::ios::binary) << kDtd;
  const std::string log = (dir.path() / "xmllint.txt").string();
  // Well-formedness alone comes first. The --nonet option keeps xmllint from fetching the DTD
  // named in the DOCTYPE, and this run starts the log that the next one appends to.
  EXPECT_EQ(std::system(("xmllint --noout --nonet '" + file + "' 2>'" + log + "'").c_str()), 0);
  // With --dtdvalid the local DTD is the one checked against, whatever the DOCTYPE names.
  EXPECT_EQ(std::system(
                ("xmllint --noout --nonet --dtdvalid '" + dtd + "' '" + file + "' 2>>'" + log + "'")
                    .c_str()),
            0)
      << test::file_bytes(log).size() << " bytes of complaints in " << log;

  // Every value in its form: hexadecimal in lower case and of full length, sizes in decimal.
  const std::regex rom(
      "\t\t<rom name=\"[^\"]*\" size=\"[1-9][0-9]*\" crc=\"[0-9a-f]{8}\" md5=\"[0-9a-f]{32}\" "
      "sha1=\"[0-9a-f]{40}\"/>");
  std::istringstream lines(xml);
  size_t roms = 0;
  for (std::string line; std::getline(lines, line);) {
    // Searching backwards from position 0 can only match at the start of the line, so this is a
    // prefix test.
    if (line.rfind("\t\t<rom ", 0) != 0) continue;
    // regex_match must cover the whole line, so an extra attribute fails. The pattern asks for
    // both hashes and a size without a leading zero, which the entries of this table must
    // therefore have.
    EXPECT_TRUE(std::regex_match(line, rom)) << line;
    ++roms;
  }
  // Without this count, a change in the indentation would skip the lines and the test would pass
  // with nothing checked.
  EXPECT_EQ(roms, es.size());
}

TEST(DatWriter, RoundTripThroughTheReader) {
  const std::vector<DatEntry> es = no_intro();
  const std::string xml = no_intro_as_logiqx(es);
  DatLoader l;
  DatError err;
  // Stops the test on failure, because infos()[0] is read next. The source name "x" has no
  // extension that could hint at the format.
  ASSERT_TRUE(l.add_bytes(reinterpret_cast<const uint8_t*>(xml.data()), xml.size(), "x", err))
      << err.what << " at " << err.offset;
  EXPECT_EQ(l.infos()[0].format, DatFormat::kLogiqx);
  EXPECT_EQ(l.infos()[0].name, "Sega - Master System - Mark III");
  EXPECT_EQ(l.infos()[0].version, "20250101-000000");
  const std::vector<DatEntry> back = l.take_entries();
  // The sizes must agree before the loop, which indexes both vectors with the same i.
  ASSERT_EQ(back.size(), es.size());
  for (size_t i = 0; i < es.size(); ++i) {
    EXPECT_EQ(back[i].name, es[i].name);
    EXPECT_EQ(back[i].game, es[i].game);
    EXPECT_EQ(back[i].description, es[i].description);
    EXPECT_EQ(back[i].rom, es[i].rom);
    EXPECT_EQ(back[i].crc, es[i].crc);
    EXPECT_EQ(back[i].size, es[i].size);
    EXPECT_EQ(back[i].md5, es[i].md5);
    EXPECT_EQ(back[i].sha1, es[i].sha1);
  }
}

TEST(DatWriter, EscapesAndWhatXmlCannotHold) {
  // Holds the five characters XML has entities for, a two-byte and a three-byte UTF-8 character,
  // and a tab.
  const std::string name = "Tom & Jerry <\"Mouse\"> 'Trap' \xC3\xA9\xE6\x97\xA5 tab\there";
  const std::string rom = name + ".sms";
  const std::string out = written([&](DatWriter& w) {
    w.begin(DatHeaderOut{"a&b", "<d>", "", "v", "", "'q'", ""});
    const DatRomOut r[] = {{rom, 1, 1, nullptr, nullptr}};
    // XML 1.0 allows neither U+0001 nor U+FFFF, and 0xFF never occurs in UTF-8. Each is replaced
    // by one underscore, also the three bytes EF BF BF, which are a single character.
    w.game(name, "line\r\nend \x01 bad\xFF end\xEF\xBF\xBF", r);
  });
  // The tab must be written as a reference: a parser turns a literal tab in an attribute value
  // into a space.
  EXPECT_NE(out.find("<game name=\"Tom &amp; Jerry &lt;&quot;Mouse&quot;&gt; &apos;Trap&apos; "
                     "\xC3\xA9\xE6\x97\xA5 tab&#9;here\">"),
            std::string::npos)
      << out;
  // A literal CR LF would reach the reader as a lone LF, so the carriage return is written as a
  // reference.
  EXPECT_NE(out.find("<description>line&#13;&#10;end _ bad_ end_</description>"), std::string::npos)
      << out;
  EXPECT_NE(out.find("<name>a&amp;b</name>"), std::string::npos);
  // Read back (by the reader and by expat): the names as given.
  const auto* data = reinterpret_cast<const uint8_t*>(out.data());
  const test::DatRead ours = test::pelmora_read_dat(data, out.size());
  ASSERT_TRUE(ours.ok) << ours.error.what;
  ASSERT_EQ(ours.records.size(), 1u);
  EXPECT_EQ(ours.records[0].game, name);
  EXPECT_EQ(ours.records[0].rom, name + ".sms");
  // The line end survives, but the replacement is one-way: the underscores come back, not the
  // characters they stand for.
  EXPECT_EQ(ours.records[0].description, "line\r\nend _ bad_ end_");
  EXPECT_EQ(ours.name, "a&b");
  // Expat is an independent judge: a mistake shared by this writer and its own reader would show
  // as a difference. An empty text means that both reads agree.
  EXPECT_EQ(test::compare_reads(test::expat_read_dat(data, out.size()), ours), "");
}

TEST(DatWriter, FailedWriteIsSaid) {
  // On Linux this device can be opened, but writes to it fail as on a full disk.
  std::FILE* f = std::fopen("/dev/full", "wb");
  ASSERT_NE(f, nullptr);
  DatWriter w(f);
  w.begin(DatHeaderOut{"n", "d", "", "v", "", "a", ""});
  const DatRomOut r[] = {{"x", 1, 1, nullptr, nullptr}};
  // More than the write buffer: the failure shows before finish() too.
  bool all = true;
  // The call stands left of && so that it still runs after a failure; the other way round, the
  // first false would skip the rest. 2000 games with names of 100 characters make over 200000
  // bytes.
  for (int i = 0; i < 2000; ++i) all = w.game(std::string(100, 'g'), "d", r) && all;
  EXPECT_FALSE(all);
  // The earlier failure must still be reported at the end, for callers that only look at finish().
  EXPECT_FALSE(w.finish());
  std::fclose(f);
}

TEST(DatWriter, VersionAndDateTexts) {
  // The cases cover a leap day in a century year, the last second of a year, a time beyond 32-bit
  // signed range, and one before 1970. For -1 the day must be rounded down: truncating -1 / 86400
  // gives day 0, where day -1 with 86399 seconds left gives 23:59:59.
  const std::vector<std::tuple<int64_t, const char*, const char*>> cases = {
      {0, "19700101-000000", "1970-01-01"},          {951782400, "20000229-000000", "2000-02-29"},
      {1735689599, "20241231-235959", "2024-12-31"}, {4102444800, "21000101-000000", "2100-01-01"},
      {-1, "19691231-235959", "1969-12-31"},
  };
  for (const auto& [t, version, date] : cases) {
    EXPECT_EQ(dat_timestamp(t), version) << t;
    EXPECT_EQ(dat_date(t), date) << t;
  }
}

}  // namespace
}  // namespace pelmora
