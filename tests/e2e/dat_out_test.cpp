// DAT files out: the fixdat of the missing images (--fixdat), the dir2dat of a scan (--dir2dat)
// and the export of the table (--export-dat). Each DAT a run writes is well-formed for xmllint,
// keeps every Logiqx structure rule (checked on expat's parse, apart from the program's reader),
// and reads back through the program's own DAT reader as exactly what was meant to go in.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "dat/dat.h"
#include "forge/zip_writer.h"
#include "hash/hash.h"
#include "ident/table.h"
#include "tests/fixtures/expat_dat.h"
#include "tests/fixtures/harness.h"
#include "tests/fixtures/logiqx_check.h"
#include "text/text.h"

#ifndef PELMORA_DAT_SOURCES
#error "PELMORA_DAT_SOURCES must name the folder of the real DATs"
#endif

namespace pelmora::test {
namespace {

constexpr const char* kBankPanic = "Bank Panic (SG-1000) [!]";
constexpr const char* kAuthor = "Pelmora 0.999.4 BETA";

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The DAT `relative` of the collection, checked: xmllint calls it well-formed and it keeps the
// Logiqx rules. Returns what the structure check saw.
LogiqxCheck checked_dat(const Sandbox& box, const std::string& relative) {
  EXPECT_TRUE(box.exists(relative)) << relative;
  EXPECT_EQ(xmllint_complaints((box.collection() / relative).string()), "") << relative;
  LogiqxCheck check = check_logiqx(box.read(relative));
  EXPECT_EQ(joined(check.faults), "") << relative;
  return check;
}

// The DAT `relative` read back through the program's own reader.
std::vector<DatEntry> read_back(const Sandbox& box, const std::string& relative) {
  const std::string bytes = box.read(relative);
  DatLoader loader;
  DatError err;
  EXPECT_TRUE(
      loader.add_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), relative, err))
      << err.what << " at line " << err.line;
  EXPECT_EQ(loader.infos().empty() ? 1 : loader.infos()[0].left_out, 0u) << "no ROM twice";
  return loader.take_entries();
}

// The entries of the DAT bytes `bytes` as the program's reader makes them.
std::vector<DatEntry> entries_of(const std::string& bytes) {
  DatLoader loader;
  DatError err;
  EXPECT_TRUE(
      loader.add_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "dat", err))
      << err.what << " at line " << err.line;
  return loader.take_entries();
}

// What identifies an entry and names its file: equal when a DAT carried it over byte for byte.
std::string facts(const DatEntry& e, bool with_name = true) {
  std::string text = (with_name ? e.name + " | " : std::string()) + e.rom + " | " +
                     crc_text(e.crc) + " " + std::to_string(e.size);
  if (e.has_md5) text += " md5 " + to_hex(e.md5);
  if (e.has_sha1) text += " sha1 " + to_hex(e.sha1);
  return text;
}

std::vector<std::string> facts_of(const std::vector<DatEntry>& entries, bool with_name = true) {
  std::vector<std::string> all;
  for (const DatEntry& e : entries) all.push_back(facts(e, with_name));
  return all;
}

// What a written DAT carries of each entry: its game's name and description and the facts of
// its ROM, or of each of its ROMs (an entry made of several is written as a game of them).
std::vector<std::string> written_facts(const std::vector<DatEntry>& entries, bool with_name) {
  std::vector<std::string> all;
  for (const DatEntry& e : entries) {
    const std::string game = e.game + " | " + e.description + " | ";
    if (e.roms.empty()) all.push_back(game + facts(e, with_name));
    for (const DatRom& r : e.roms) {
      all.push_back(game + r.name + " | " + crc_text(r.crc) + " " + std::to_string(r.size));
    }
  }
  return all;
}

// The built-in table, prepared, as the program holds it.
const KnownTable& builtin_table() {
  static const KnownTable table = [] {
    KnownTable t;
    fill_builtin_table(t);
    return t;
  }();
  return table;
}

// The names a missing report lists (the lines after its summary and blank line).
std::vector<std::string> missing_report_names(const std::string& report) {
  std::vector<std::string> lines = lines_of(report);
  size_t first = 0;
  while (first < lines.size() && !lines[first].empty()) ++first;
  return std::vector<std::string>(
      lines.begin() + static_cast<long>(std::min(first + 1, lines.size())), lines.end());
}

TEST(DatOut, TheExportHoldsEveryEntryOfKnownSizeWithItsHashes) {
  Sandbox box;
  box.write_config("");
  const RunResult r = box.run({"--export-dat", "table.dat"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("table.dat: 2 entries left out, their size is not known\n"
                       "table.dat: 670 images written\n"),
            std::string::npos)
      << r.out;
  LogiqxCheck check = checked_dat(box, "table.dat");
  EXPECT_EQ(check.header["name"], "Pelmora built-in table");
  EXPECT_EQ(check.header["author"], kAuthor);
  EXPECT_EQ(check.header.count("category"), 0u) << "only a fixdat has one";
  EXPECT_NE(check.header["comment"].find("built-in table"), std::string::npos);

  // Every entry of known size, in table order, with the size and SHA-1 of data/known-hashes.txt
  // and its system's extension on the ROM's name.
  const std::vector<DatEntry> entries = read_back(box, "table.dat");
  const KnownTable& table = builtin_table();
  size_t next = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    if (table.image_size(i) == 0) continue;
    const std::string name(table.name(i));
    ASSERT_LT(next, entries.size());
    const DatEntry& got = entries[next++];
    EXPECT_EQ(got.game, name);
    EXPECT_EQ(got.crc, table.crc(i)) << name;
    EXPECT_EQ(got.size, table.image_size(i)) << name;
    ASSERT_NE(table.sha1(i), nullptr) << name;
    EXPECT_TRUE(got.has_sha1 && got.sha1 == *table.sha1(i)) << name;
    EXPECT_EQ(got.rom.rfind(name + ".", 0), 0u) << got.rom;
  }
  EXPECT_EQ(next, entries.size());
  std::map<std::string, std::string> rom_of;
  for (const DatEntry& e : entries) rom_of[e.game] = e.rom;
  EXPECT_EQ(rom_of[kAce], std::string(kAce) + ".sms");
  EXPECT_EQ(rom_of[kBankPanic], std::string(kBankPanic) + ".sg");
  EXPECT_EQ(rom_of["Astro Flash (SC-3000) [!]"], "Astro Flash (SC-3000) [!].sc");
  EXPECT_EQ(rom_of["Crocky (SF-7000) [b1]"], "Crocky (SF-7000) [b1].sf7");
  EXPECT_EQ(rom_of["007 James Bond (MV) (v2.7) [!]"], "007 James Bond (MV) (v2.7) [!].mv");
  EXPECT_EQ(box.tree(), "table.dat\n") << "the export walks nothing and writes no report";
}

TEST(DatOut, AFixdatHoldsTheImagesTheMissingReportLists) {
  for (const char* mode : {"list", "rename"}) {
    SCOPED_TRACE(mode);
    Sandbox box;
    // The SF-7000 group is unwanted: its missing images stay out of the report and the fixdat.
    box.write_config("[SMS]\n(SF-7000):SF;;N\n");
    box.write("ace.sms", known_image(kAce));
    box.write("bank.sg", known_image(kBankPanic));
    const RunResult r = box.run({mode, "NODB", "--fixdat", "missing.dat"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The two entries of unknown size are missing, and left out.
    EXPECT_NE(r.out.find("missing.dat: 2 entries left out, their size is not known\n"),
              std::string::npos)
        << r.out;
    const std::vector<std::string> listed = missing_report_names(box.read("SMSMiss.txt"));
    ASSERT_EQ(listed.size(), 666u) << "672 less 2 present less 4 SF-7000 images";
    LogiqxCheck check = checked_dat(box, "missing.dat");
    EXPECT_EQ(check.header["name"], "fix_Pelmora built-in table");
    EXPECT_EQ(check.header["category"], "FIXDATFILE");
    EXPECT_EQ(check.header["author"], kAuthor);

    std::vector<std::string> expected;
    const KnownTable& table = builtin_table();
    const std::set<std::string> in_report(listed.begin(), listed.end());
    for (size_t i = 0; i < table.size(); ++i) {
      const std::string name(table.name(i));
      if (in_report.count(name) != 0 && table.image_size(i) != 0) {
        expected.push_back(name);
      }
    }
    std::vector<std::string> games, names;
    for (const DatEntry& e : read_back(box, "missing.dat")) {
      games.push_back(e.game);
      names.push_back(e.name);
    }
    EXPECT_EQ(games, expected);
    EXPECT_EQ(names, expected) << "the ROM names give the table's names back";
    EXPECT_NE(r.out.find("missing.dat: 664 images written\n"), std::string::npos) << r.out;

    // Loaded as the table, the fixdat is the missing images, none of them here.
    const RunResult again = box.run({"list", "NODB", "--dat", "missing.dat"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("You are missing 664 of 664 "), std::string::npos) << again.out;
  }
}

TEST(DatOut, AFixdatOfADatTableLoadsWithDatAsExactlyTheMissingImages) {
  Sandbox box;
  box.write_config("");
  // A DAT whose names hold every character XML escapes and UTF-8, one ROM with both digests,
  // one with none, and the one the collection has.
  const Bytes odd = make_image(32768, 0x0dd0dd01);
  const Bytes plain = make_image(16384, 0x0dd0dd02);
  const Bytes have = make_image(65536, 0x0dd0dd03);
  Sha1Digest odd_sha1{}, have_sha1{};
  Md5Digest odd_md5{};
  ASSERT_TRUE(sha1_of(odd.data(), odd.size(), odd_sha1) && md5_of(odd.data(), odd.size(), odd_md5));
  ASSERT_TRUE(sha1_of(have.data(), have.size(), have_sha1));
  const std::string dat =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<datafile>\n"
      "<header><name>Odd &amp; Co</name><description>Odd</description><version>7</version>"
      "</header>\n"
      "<game name=\"Tom &amp; Jerry\"><description>Tom</description>"
      "<rom name=\"Tom &amp; Jerry &lt;&quot;it&apos;s&quot;&gt; \xc3\x9c\xc3\xa9.sms\" "
      "size=\"32768\" "
      "crc=\"0dd0dd01\" md5=\"" +
      to_hex(odd_md5) + "\" sha1=\"" + to_hex(odd_sha1) +
      "\"/></game>\n"
      "<game name=\"Plain\"><description>Plain</description>"
      "<rom name=\"plain.sms\" size=\"16384\" crc=\"0dd0dd02\"/></game>\n"
      "<game name=\"Have\"><description>Have</description>"
      "<rom name=\"have.sms\" size=\"65536\" crc=\"0dd0dd03\" sha1=\"" +
      to_hex(have_sha1) + "\"/></game>\n</datafile>\n";
  box.write("odd.dat", dat);
  box.write("have.sms", have);

  RunResult r = box.run({"list", "NODB", "--dat", "odd.dat", "--fixdat", "missing.dat"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("missing.dat: 2 images written\n"), std::string::npos) << r.out;
  LogiqxCheck check = checked_dat(box, "missing.dat");
  EXPECT_EQ(check.header["name"], "fix_Odd & Co");
  EXPECT_EQ(check.header["category"], "FIXDATFILE");
  EXPECT_NE(check.header["comment"].find("\"Odd & Co\" (7)"), std::string::npos)
      << check.header["comment"];
  // The ROM names and digests as the DAT has them, byte for byte.
  std::vector<DatEntry> wanted = entries_of(dat);
  ASSERT_EQ(wanted.size(), 3u);
  wanted.pop_back();  // the one the collection has
  EXPECT_EQ(facts_of(read_back(box, "missing.dat")), facts_of(wanted));

  // The fixdat as the table: exactly the two missing images, both still missing.
  fs::remove(box.collection() / "odd.dat");
  r = box.run({"list", "NODB", "--dat", "missing.dat"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Table: fix_Odd & Co ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("), 2 images\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("You are missing 2 of 2 "), std::string::npos) << r.out;
}

TEST(DatOut, ADatWrittenKeepsTheDatsOwnNamesByteForByte) {
  // Names that a file name cannot hold, as XML escapes them in the DAT: the export and the
  // fixdat carry the names as read, never the safe file names the table made of them.
  struct Name {
    std::string text;     // as read
    std::string escaped;  // as the DAT spells it
  };
  const std::vector<Name> games = {
      {"Less < More > Less", "Less &lt; More &gt; Less"},
      {"Say \"hi\" 'there'", "Say &quot;hi&quot; &apos;there&apos;"},
      {"A & B: C/D\\E*F?G", "A &amp; B: C/D\\E*F?G"},
      {"..", ".."},
  };
  std::string dat = "<?xml version=\"1.0\"?>\n<datafile><header><name>Odd</name></header>\n";
  std::vector<std::string> want_games, want_roms;
  for (size_t i = 0; i < games.size(); ++i) {
    dat += "<game name=\"" + games[i].escaped + "\"><description>" + games[i].escaped +
           " (d)</description><rom name=\"" + games[i].escaped + ".sms\" size=\"16384\" crc=\"" +
           crc_text(0x0dd0d000 + static_cast<uint32_t>(i)) + "\"/></game>\n";
    want_games.push_back(games[i].text + " | " + games[i].text + " (d)");
    want_roms.push_back(games[i].text + ".sms");
  }
  // A game of two ROMs stays one game with both.
  dat +=
      "<game name=\"Two &amp; &lt;more&gt;\"><description>Two</description>"
      "<rom name=\"a?.sms\" size=\"16384\" crc=\"0dd0d0a0\"/>"
      "<rom name=\"b*.sms\" size=\"16384\" crc=\"0dd0d0b0\"/></game>\n</datafile>\n";
  want_games.push_back("Two & <more> | Two");
  want_roms.push_back("a?.sms");
  want_roms.push_back("b*.sms");
  for (const char* option : {"--export-dat", "--fixdat"}) {
    SCOPED_TRACE(option);
    Sandbox box;
    box.write_config("");
    box.write("odd.dat", dat);
    std::vector<std::string> args = {"--dat", "odd.dat", option, "out.dat"};
    if (std::string(option) == "--fixdat") args.insert(args.begin(), {"list", "NODB"});
    const RunResult r = box.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const LogiqxCheck check = checked_dat(box, "out.dat");
    EXPECT_EQ(check.games, games.size() + 1);
    EXPECT_EQ(check.roms, games.size() + 2);
    std::vector<std::string> got_games, got_roms;
    for (const DatEntry& e : read_back(box, "out.dat")) {
      const std::string game = e.game + " | " + e.description;
      if (got_games.empty() || got_games.back() != game) got_games.push_back(game);
      got_roms.push_back(e.rom);
    }
    EXPECT_EQ(got_games, want_games);
    EXPECT_EQ(got_roms, want_roms);
    const std::string text = box.read("out.dat");
    EXPECT_NE(text.find("<game name=\"Less &lt; More &gt; Less\">"), std::string::npos) << text;
  }
}

TEST(DatOut, ASoftwareListPartOfSeveralRomsIsWrittenAsAGameOfThoseRoms) {
  Sandbox box;
  box.write_config("");
  box.write("list.xml",
            "<?xml version=\"1.0\"?>\n<softwarelist name=\"sms\" description=\"SMS\">\n"
            "<software name=\"twochips\"><description>Two &amp; Chips</description>"
            "<part name=\"cart\" interface=\"sms_cart\"><dataarea name=\"rom\" size=\"49152\">"
            "<rom name=\"lo &lt;1&gt;.ic1\" size=\"32768\" crc=\"0dd0d0c1\" offset=\"0\"/>"
            "<rom name=\"hi.ic2\" size=\"16384\" crc=\"0dd0d0c2\" offset=\"32768\"/>"
            "</dataarea></part></software>\n"
            "<software name=\"one\"><description>One</description>"
            "<part name=\"cart\" interface=\"sms_cart\"><dataarea name=\"rom\" size=\"16384\">"
            "<rom name=\"one.bin\" size=\"16384\" crc=\"0dd0d0c3\" offset=\"0\"/>"
            "</dataarea></part></software>\n</softwarelist>\n");
  const RunResult r = box.run({"--export-dat", "out.dat", "--dat", "list.xml"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("out.dat: 2 images written\n"), std::string::npos) << r.out;
  checked_dat(box, "out.dat");
  std::vector<std::string> got;
  for (const DatEntry& e : read_back(box, "out.dat")) {
    got.push_back(e.game + " | " + e.description + " | " + e.rom + " | " + crc_text(e.crc) + " " +
                  std::to_string(e.size));
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "twochips | Two & Chips | lo <1>.ic1 | 0dd0d0c1 32768",
                     "twochips | Two & Chips | hi.ic2 | 0dd0d0c2 16384",
                     "one | One | one.bin | 0dd0d0c3 16384",
                 }));
}

TEST(DatOut, TheExportOfARealDatTableCarriesItsRomsOverByteForByte) {
  const fs::path sources = PELMORA_DAT_SOURCES;
  struct Case {
    fs::path dat;
    bool names;  // a software list's entries are named by their descriptions, not their ROMs
  };
  for (const Case& c :
       {Case{sources / "libretro-database/metadat/no-intro/Sega - Master System - Mark III.dat",
             true},
        Case{sources / "mame/sms.xml", false}}) {
    SCOPED_TRACE(c.dat.string());
    Sandbox box;
    box.write_config("");
    const std::string input = box.read(c.dat.string());
    ASSERT_FALSE(input.empty());
    const RunResult r = box.run({"--export-dat", "table.dat", "--dat", c.dat.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    checked_dat(box, "table.dat");
    EXPECT_EQ(written_facts(read_back(box, "table.dat"), c.names),
              written_facts(entries_of(input), c.names));
  }
}

// Each game of a DAT with its parent, as expat reads the bytes.
std::map<std::string, std::string> parents_of(const std::string& bytes) {
  const DatRead read = expat_read_dat(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  EXPECT_TRUE(read.ok);
  std::map<std::string, std::string> parents;
  for (const DatRecord& r : read.records) parents[r.game] = r.cloneof;
  return parents;
}

// The export of No-Intro's parent/clone DAT names every clone's parent as the DAT did; a
// fixdat names a parent only when it holds that game too.
TEST(DatOut, DatsWrittenCarryTheParentCloneRelations) {
  const fs::path dat =
      fs::path(PELMORA_DAT_SOURCES) / "no-intro-parent-clone/Sega - SG-1000 (Parent-Clone).dat";
  Sandbox box;
  box.write_config("");
  const std::string input = box.read(dat.string());
  const std::map<std::string, std::string> parents = parents_of(input);
  ASSERT_EQ(parents.size(), 206u);
  const RunResult r = box.run({"--export-dat", "table.dat", "--dat", dat.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  checked_dat(box, "table.dat");
  EXPECT_EQ(parents_of(box.read("table.dat")), parents);

  // Bank Panic (Japan) present: the fixdat holds its clone (Taiwan) without a parent; Bomb Jack's
  // clones name their parent, which is missing too.
  box.write("Bank Panic (Japan).sg", make_image(32768, 0xd8a87095));
  const RunResult fix = box.run({"list", "--fixdat", "fix.dat", "--dat", dat.string()});
  ASSERT_EQ(fix.status, 0) << fix.err;
  checked_dat(box, "fix.dat");
  const std::map<std::string, std::string> missing = parents_of(box.read("fix.dat"));
  EXPECT_EQ(missing.size(), 205u);
  EXPECT_EQ(missing.count("Bank Panic (Japan)"), 0u);
  EXPECT_EQ(missing.at("Bank Panic (Taiwan)"), "");
  EXPECT_EQ(missing.at("Bomb Jack (Taiwan) (English Logo)"), "Bomb Jack (Japan, Australia)");
}

TEST(DatOut, NoFileIsAnInputAndAnOutputOrTwoOutputs) {
  // Under its own name, another name, a hard link, a symbolic link or a DAT= line of the
  // configuration: a usage error before anything is read or written.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string config;  // DAT= lines, with ROOT for the collection's path
    bool links;          // needs links the Windows program cannot make here
    std::string message;
  };
  const std::vector<Case> cases = {
      {"fixdat over the DAT",
       {"list", "--dat", "my.dat", "--fixdat", "my.dat"},
       "",
       false,
       "pelmora: my.dat is both --fixdat and --dat\n"},
      {"export over the DAT",
       {"--export-dat", "my.dat", "--dat", "my.dat"},
       "",
       false,
       "pelmora: my.dat is both --export-dat and --dat\n"},
      {"page and CSV in one file",
       {"list", "--csv", "p.csv", "--html", "p.csv"},
       "",
       false,
       "pelmora: p.csv is both --html and --csv\n"},
      {"another name",
       {"list", "--dat", "my.dat", "--fixdat", native("sub/../my.dat")},
       "",
       false,
       "pelmora: " + native("sub/../my.dat") + " is both --fixdat and --dat (my.dat)\n"},
      {"another name of a file not made yet",
       {"list", "--csv", "p.csv", "--html", native("sub/../p.csv")},
       "",
       false,
       "pelmora: " + native("sub/../p.csv") + " is both --html and --csv (p.csv)\n"},
      {"a hard link",
       {"list", "--dat", "my.dat", "--fixdat", "hard.dat"},
       "",
       true,
       "pelmora: hard.dat is both --fixdat and --dat (my.dat)\n"},
      {"a symbolic link",
       {"--export-dat", "soft.dat", "--dat", "my.dat"},
       "",
       true,
       "pelmora: soft.dat is both --export-dat and --dat (my.dat)\n"},
      {"a DAT= line",
       {"rename", "--fixdat", "my.dat"},
       "DAT=ROOTmy.dat",
       false,
       "pelmora: my.dat is both --fixdat and a DAT= line of the configuration"},
      {"a DAT= line through a link",
       {"list", "--fixdat", "soft.dat"},
       "DAT=ROOTmy.dat",
       true,
       "pelmora: soft.dat is both --fixdat and a DAT= line of the configuration"},
  };
  const std::string dat =
      "<?xml version=\"1.0\"?>\n<datafile><header><name>Mine</name></header>\n"
      "<game name=\"Ace\"><rom name=\"Ace.sms\" size=\"262144\" crc=\"887d9f6b\"/></game>\n"
      "</datafile>\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.links && windows_target()) continue;
    Sandbox box;
    std::string config = c.config;
    const size_t root = config.find("ROOT");
    if (root != std::string::npos) {
      config.replace(root, 4, native(box.collection().string() + "/"));
    }
    box.write_config("[SMS]\n" + config + "\n");
    box.write("my.dat", dat);
    box.mkdir("sub");
    const Bytes ace = known_image(kAce);
    box.write("ace.sms", ace);
    if (!windows_target()) {
      fs::create_hard_link(box.collection() / "my.dat", box.collection() / "hard.dat");
      fs::create_symlink("my.dat", box.collection() / "soft.dat");
    }
    const std::string before = box.tree();
    const RunResult r = box.run(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(box.read("my.dat"), dat);
    EXPECT_EQ(box.read("ace.sms"), std::string(ace.begin(), ace.end()));
    EXPECT_EQ(box.tree(), before);
    EXPECT_FALSE(box.exists("p.csv"));
  }
}

TEST(DatOut, NoNamedOutputIsAFileOfTheRunsOwn) {
  // A page, CSV file or DAT named like the journal, a report, a log, the database, the
  // configuration or a folder the run moves into would replace it (the journal of the moves
  // just made, the database just written) or be replaced by it. Refused while none of them
  // exists yet, before anything is read or written.
  struct Case {
    const char* what;
    std::vector<std::string> args;  // PROGRAM stands for the program folder
    std::string message;
  };
  const std::vector<Case> cases = {
      {"the journal",
       {"rename", "--csv", "SMSMoves.txt"},
       "SMSMoves.txt is both --csv and the move journal"},
      {"a report",
       {"list", "--fixdat", "SMSMiss.txt"},
       "SMSMiss.txt is both --fixdat and a report of the run"},
      {"another report",
       {"list", "--html", "SMSHave.txt"},
       "SMSHave.txt is both --html and a report of the run"},
      {"a log",
       {"scan", "--dir2dat", "SMSScan.txt"},
       "SMSScan.txt is both --dir2dat and a log of the run"},
      {"the database",
       {"list", "--csv", "PROGRAM/Pelmora.db"},
       "Pelmora.db is both --csv and the database"},
      {"the configuration",
       {"--export-dat", "PROGRAM/VexaInfo.cfg"},
       "VexaInfo.cfg is both --export-dat and the configuration"},
      {"the target folder",
       {"rename", "--html", "SMSRen"},
       "SMSRen is both --html and a folder the run moves images into"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    const Bytes ace = known_image(kAce);
    box.write("ace.sms", ace);
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
      if (arg.rfind("PROGRAM/", 0) == 0) arg = native((box.program_dir() / arg.substr(8)).string());
    }
    const std::string before = box.tree();
    const RunResult r = box.run(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(box.tree(), before);
    EXPECT_FALSE(fs::exists(box.program_dir() / "Pelmora.db"));
    EXPECT_FALSE(fs::exists(box.program_dir() / "VexaInfo.cfg"));
  }
}

TEST(DatOut, NoOutputReplacesAnImageTheRunMovedUnderItsName) {
  // SMSRen/ is there, and the page, the CSV file and the fixdat are named as the new names of
  // images the rename moves there: by the time they are written an image has each name.
  const std::string fighter = "Action Fighter (UE) [!]";
  const std::string kidd = "Alex Kidd in Miracle World (UE) (v1) [!]";
  Sandbox box;
  box.write_config("");
  box.mkdir("SMSRen");
  box.write("ace.sms", known_image(kAce));
  box.write("fighter.sms", known_image(fighter));
  box.write("kidd.sms", known_image(kidd));
  const auto before = contents_of(box.images());
  const std::string ace_new = std::string("SMSRen/") + kAce + ".sms";
  const std::string fighter_new = "SMSRen/" + fighter + ".sms";
  const std::string kidd_new = "SMSRen/" + kidd + ".sms";
  const RunResult r = box.run({"rename", "--html", native(ace_new), "--csv", native(fighter_new),
                               "--fixdat", native(kidd_new)});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(contents_of(box.images()), before);
  EXPECT_EQ(box.read(ace_new), as_text(known_image(kAce)));
  EXPECT_EQ(box.read(fighter_new), as_text(known_image(fighter)));
  EXPECT_EQ(box.read(kidd_new), as_text(known_image(kidd)));
  for (const std::string& line :
       {"Cannot write " + native(ace_new) + ": it exists and is no HTML page; it is not replaced\n",
        "Cannot write " + native(fighter_new) +
            ": it exists and is no CSV file of pelmora's; it is not replaced\n",
        "Cannot write " + native(kidd_new) +
            ": it exists and is no XML file; it is not replaced\n"}) {
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
  }
}

TEST(DatOut, NothingMissingWritesNoFixdat) {
  Sandbox box;
  box.write_config("");
  // A database that has every image of the table.
  std::string db = std::string("VEXA") + std::string("\0\0\0\2", 4);
  for (const char* text : table_texts()) {
    uint32_t crc = 0;
    ASSERT_TRUE(pelmora::text::parse_crc(std::string_view(text, 8), crc)) << text;
    for (int shift = 24; shift >= 0; shift -= 8) db += static_cast<char>(crc >> shift);
  }
  box.write("../program/Pelmora.db", db);
  box.write("missing.dat", "<?xml version=\"1.0\"?>\n<!-- the old one -->\n");
  const RunResult r = box.run({"list", "--fixdat", "missing.dat"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("You are missing 0 of 672"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Nothing is missing: no fixdat written\n"), std::string::npos) << r.out;
  EXPECT_EQ(box.read("missing.dat"), "<?xml version=\"1.0\"?>\n<!-- the old one -->\n");
}

// A scan's DAT: what one ROM of it must read back as.
struct ScannedRom {
  std::string game;
  std::string rom;
  Bytes image;  // the bytes the digests are of
};

TEST(DatOut, ADir2datHoldsEveryListedImageWithTheDigestsOfItsBytes) {
  Sandbox box;
  box.write_config("");
  // Names with every character XML escapes, and UTF-8; Windows file names cannot hold < > ".
  const std::string odd = windows_target() ? "Tom & Jerry's \xc3\x9c\xc3\xa9"
                                           : "Tom & Jerry <\"it's\"> \xc3\x9c\xc3\xa9";
  const Bytes ace = known_image(kAce);
  const Bytes other = make_image(65536, 0x1234abcd);
  const Bytes copier = make_image(32768, 0x0badcafe);
  const Bytes member = make_image(16384, 0x5eed0001);
  const Bytes strange = make_image(8192, 0x5eed0002);
  box.write("Ace.sms", ace);
  box.write("Sub/Ace.sms", other);  // the same game name in another folder
  box.write("copier.sms", with_copier_header(copier));
  box.write("pack.zip", zip_of("inner.sms", member));
  box.write(odd + ".sms", strange);
  box.write("zeros.sms", make_non_image(8192));  // no image: not listed
  const std::vector<ScannedRom> all = {{"Ace", "Ace.sms", ace},
                                       {"Ace (2)", "Ace.sms", other},
                                       {"copier", "copier.sms", copier},
                                       {"pack", "inner.sms", member},
                                       {odd, odd + ".sms", strange}};

  struct Case {
    const char* mode;
    std::vector<std::string> games;  // the games the DAT holds
  };
  for (const Case& c : {Case{"scand", {"Ace", "Ace (2)", "copier", "pack", odd}},
                        Case{"scannewd", {"Ace", "copier", "pack", odd}}}) {
    SCOPED_TRACE(c.mode);
    const RunResult r = box.run({c.mode, "--dir2dat", "found.dat"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("found.dat: " + std::to_string(c.games.size()) + " images written\n"),
              std::string::npos)
        << r.out;
    LogiqxCheck check = checked_dat(box, "found.dat");
    EXPECT_EQ(check.header["name"], "collection");
    EXPECT_EQ(check.header["author"], kAuthor);

    // The walk's order is the directory listing's: compare by name. Which of the two aces the
    // listing met first decides which gets " (2)"; the known one is "Ace" in a scannew run.
    std::map<std::string, DatEntry> got;
    for (const DatEntry& e : read_back(box, "found.dat")) got[e.game] = e;
    ASSERT_EQ(got.size(), c.games.size());
    for (const std::string& game : c.games) {
      SCOPED_TRACE(game);
      ASSERT_EQ(got.count(game), 1u);
      const DatEntry& e = got[game];
      // The two aces share the game name: each is told by its bytes.
      const ScannedRom* want = nullptr;
      for (const ScannedRom& s : all) {
        const bool ace = game.rfind("Ace", 0) == 0 && s.game.rfind("Ace", 0) == 0;
        if (ace ? crc_of(s.image) == e.crc : s.game == game) want = &s;
      }
      ASSERT_NE(want, nullptr);
      EXPECT_EQ(e.rom, want->rom);
      EXPECT_EQ(e.size, want->image.size());
      EXPECT_EQ(e.crc, crc_of(want->image));
      Sha1Digest sha1{};
      Md5Digest md5{};
      ASSERT_TRUE(sha1_of(want->image.data(), want->image.size(), sha1));
      ASSERT_TRUE(md5_of(want->image.data(), want->image.size(), md5));
      EXPECT_TRUE(e.has_sha1 && e.sha1 == sha1);
      EXPECT_TRUE(e.has_md5 && e.md5 == md5);
    }
    if (std::string(c.mode) == "scannewd") {
      EXPECT_EQ(got["Ace"].crc, crc_of(other)) << "the known ace is not in a scannew's DAT";
    }
    // The escapes as written: what the reader gave back went through them.
    const std::string text = box.read("found.dat");
    EXPECT_NE(text.find("Tom &amp; Jerry"), std::string::npos);
    EXPECT_NE(text.find("\xc3\x9c\xc3\xa9"), std::string::npos) << "UTF-8 kept as it is";
  }
}

TEST(DatOut, AFileThatDoesNotFitOrCannotBeMadeIsAUsageError) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // the whole line, or its start when it ends in ": "
    bool as_nobody = false;
  };
  const std::vector<Case> cases = {
      {{"scan", "--fixdat", "x.dat"}, "--fixdat goes with list, listd, rename, move and inplace"},
      {{"audit", "--fixdat", "x.dat"}, "--fixdat goes with list, listd, rename, move and inplace"},
      {{"rename", "--dry-run", "--fixdat", "x.dat"},
       "--fixdat writes a file, and --dry-run writes none"},
      {{"list", "--dir2dat", "x.dat"}, "--dir2dat goes with scan, scand, scannew and scannewd"},
      {{"rename", "--dir2dat", "x.dat"}, "--dir2dat goes with scan, scand, scannew and scannewd"},
      {{"list", "--export-dat", "x.dat"}, "--export-dat is a mode of its own"},
      {{"--undo", "--export-dat", "x.dat"}, "--export-dat is a mode of its own"},
      {{"rename", "--fixdat="}, "--fixdat needs a value"},
      {{"rename", "--fixdat", "no/such/x.dat"}, "cannot write no/such/x.dat: "},
      {{"scan", "--dir2dat", "folder"}, "cannot write folder: "},
      {{"--export-dat", "locked/x.dat"}, "cannot write locked/x.dat: Permission denied", true},
      {{"move", "--fixdat", "locked/x.dat"}, "cannot write locked/x.dat: Permission denied", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    if (c.as_nobody && windows_target()) continue;  // kRunsAsNobody
    Sandbox box;
    box.write_config("");
    box.write("ace.sms", known_image(kAce));
    box.mkdir("folder");
    box.mkdir("locked");
    if (c.as_nobody) box.give_to_nobody();
    // A folder that refuses new files, to its owner too.
    fs::permissions(box.collection() / "locked",
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                        fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::string before = box.tree();
    const RunResult r = box.run(c.args, "\n", {}, c.as_nobody ? RunAs::kNobody : RunAs::kSelf);
    EXPECT_EQ(r.status, 2);
    const std::string line = "pelmora: " + c.message;
    if (c.message.size() > 2 && c.message.compare(c.message.size() - 2, 2, ": ") == 0) {
      EXPECT_EQ(r.err.rfind(line, 0), 0u) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    } else {
      EXPECT_EQ(r.err, line + "\n");
    }
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(box.tree(), before) << "nothing read, moved or written";
  }
}

}  // namespace
}  // namespace pelmora::test
