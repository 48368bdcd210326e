// DAT files as the table of known images, in real runs over real DATs: images forged to a DAT
// entry's CRC and size are identified and renamed to its name, a CRC with another size is
// not; every mode works over the DAT table; a DAT that cannot be taken stops the run before it
// touches anything; names from a DAT never lead outside the target folder; each table keeps
// its own database.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "dat/dat.h"
#include "forge/zip_writer.h"
#include "tests/fixtures/harness.h"

#ifndef PELMORA_DAT_SOURCES
#error "PELMORA_DAT_SOURCES must name the folder of the real DATs"
#endif

namespace pelmora::test {
namespace {

const fs::path kSources = PELMORA_DAT_SOURCES;
const fs::path kNoIntro =
    kSources / "libretro-database/metadat/no-intro/Sega - Master System - Mark III.dat";
const fs::path kSmsList = kSources / "mame/sms.xml";
constexpr const char* kNoIntroName = "Sega - Master System - Mark III";

// The entries of the DATs `paths` as the loader makes them, in load order.
std::vector<DatEntry> entries_of(const std::vector<fs::path>& paths) {
  DatLoader loader;
  for (const fs::path& path : paths) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    EXPECT_NE(in, nullptr) << path;
    if (in == nullptr) return {};
    DatError error;
    EXPECT_TRUE(loader.add(in, path.string(), error))
        << path << ":" << error.line << ": " << error.what;
    std::fclose(in);
  }
  return loader.take_entries();
}

const DatEntry& entry_named(const std::vector<DatEntry>& entries, const std::string& name) {
  for (const DatEntry& e : entries) {
    if (e.name == name) return e;
  }
  ADD_FAILURE() << "no entry " << name;
  return entries.front();
}

// An image of the entry: its CRC and its size.
Bytes image_of(const DatEntry& e, uint32_t seed = 1) {
  return make_image(static_cast<uint32_t>(e.size), e.crc, 0x4C, seed);
}

std::string hex8(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

std::string database_of(const std::string& joined_names) {
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(joined_names.data()),
                          static_cast<uInt>(joined_names.size()));
  return "Pelmora-" + hex8(static_cast<uint32_t>(crc)) + ".db";
}

void copy_into(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

std::string write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path.string();
}

TEST(DatTable, ImagesOfADatsEntriesAreRenamedToItsNames) {
  const std::vector<DatEntry> table = entries_of({kNoIntro});
  ASSERT_EQ(table.size(), 1013u);
  const DatEntry& alex = entry_named(table, "Alex Kidd in Miracle World (USA, Europe)");
  const DatEntry& wonder = entry_named(table, "Wonder Boy (Japan, Europe) (En)");
  Sandbox box;
  box.write_config("");
  copy_into(kNoIntro, box.collection() / "nointro.dat");
  box.write("alex.sms", image_of(alex));
  box.write("wb.zip", zip_of("wb.sms", image_of(wonder)));
  // The CRC of an entry with another size is no image of it.
  box.write("other.sms", make_image(static_cast<uint32_t>(alex.size) / 2, alex.crc));
  const RunResult r = box.run({"rename", "changes", "--dat", "nointro.dat"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nTable: Sega - Master System - Mark III (2025.04.18), 1013 images\n"
                       "Stats: 1013 entries,"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("You have 2 of 1013 known"), std::string::npos) << r.out;
  EXPECT_TRUE(box.exists("SMSRen/" + alex.name + ".sms"));
  EXPECT_TRUE(box.exists("SMSRen/" + wonder.name + ".zip"));
  EXPECT_TRUE(box.exists("other.sms"));
  EXPECT_NE(box.read("SMSLog.txt").find("N: \"" + alex.name + "\"  O: \"alex\""),
            std::string::npos);
  EXPECT_NE(box.read("SMSHave.txt").find("\n" + wonder.name + "\n"), std::string::npos);
  // The table's own database; the built-in table's is not touched.
  EXPECT_TRUE(fs::exists(box.program_dir() / database_of(kNoIntroName)));
  EXPECT_FALSE(fs::exists(box.program_dir() / "Pelmora.db"));
}

TEST(DatTable, DatLinesOfTheConfigurationComeFirstAndChipsMakeOneImage) {
  // sms.xml's sonicc630 lies on four chips: the image is the chips back to back, its CRC their
  // CRCs combined, and it is No-Intro's full image of the same cartridge, which the later DAT
  // then gives no entry of its own.
  const std::vector<DatEntry> both = entries_of({kSmsList, kNoIntro});
  const DatEntry* chaos = nullptr;
  for (const DatEntry& e : both) {
    if (e.game == "sonicc630") chaos = &e;
  }
  ASSERT_NE(chaos, nullptr);
  EXPECT_EQ(chaos->crc, 0xd3ad67fau);
  EXPECT_EQ(chaos->size, 524288u);
  Sandbox box;
  // CRLF line ends in the configuration and in a DAT; a relative DAT= line (from the
  // configuration's folder) and one whose value is an absolute path (the Windows program's
  // with its drive letter), before a pattern line.
  copy_into(kSmsList, box.program_dir() / "dats" / "sms.xml");
  std::ifstream lf(kNoIntro, std::ios::binary);
  std::string crlf;
  for (char ch; lf.get(ch);) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  fs::create_directories(box.root() / "elsewhere");
  const std::string absolute = write_text(box.root() / "elsewhere" / "nointro.dat", crlf);
  box.write_config("[SMS]\r\nDAT=" + native("dats/sms.xml") + "\r\nDAT=" + native(absolute) +
                   "\r\n*:All\r\n");
  box.write("chaos.sms", image_of(*chaos));
  const RunResult r = box.run({"rename", "dirs"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nTable: sms, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Table: Sega - Master System - Mark III (2025.04.18), "), std::string::npos);
  EXPECT_NE(r.out.find("ROMs left out: the CRC and size of an earlier entry"), std::string::npos);
  EXPECT_NE(r.out.find("Stats: " + std::to_string(both.size()) + " entries"), std::string::npos)
      << r.out;
  EXPECT_TRUE(box.exists("SMSRen/All/" + chaos->name + ".sms")) << box.tree();
  EXPECT_NE(chaos->name.find("Sonic the Hedgehog Chaos (Europe, "), std::string::npos);
  EXPECT_TRUE(fs::exists(box.program_dir() / database_of("sms\n" + std::string(kNoIntroName))));
}

TEST(DatTable, AnOldClrMameProDatThatOpensWithEmulatorIsTheTable) {
  // The shape of the DATs older ROM managers wrote: an `emulator` header, CRLF line ends, the
  // good-dump names of that time.
  const std::string old =
      "emulator (\r\n\tname \"Sega Master System\"\r\n\tversion \"0.999.7\"\r\n)\r\n\r\n"
      "game (\r\n\tname \"Alex Kidd in Miracle World (UE) [!]\"\r\n"
      "\tdescription \"Alex Kidd in Miracle World (UE) [!]\"\r\n"
      "\trom ( name \"Alex Kidd in Miracle World (UE) [!].sms\" size 131072 crc 17a40e29 )\r\n"
      ")\r\n\r\n"
      "game (\r\n\tname \"Wonder Boy (JE) [!]\"\r\n\tdescription \"Wonder Boy (JE) [!]\"\r\n"
      "\trom ( name \"Wonder Boy (JE) [!].sms\" size 131072 crc e2fcb6f3 )\r\n)\r\n";
  Sandbox box;
  box.write_config("");
  box.write("old.dat", old);
  box.write("alex.sms", make_image(131072, 0x17a40e29));
  const RunResult r = box.run({"rename", "--dat", "old.dat"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nTable: Sega Master System (0.999.7), 2 images\nStats: 2 entries,"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("You have 1 of 2 known"), std::string::npos) << r.out;
  EXPECT_TRUE(box.exists("SMSRen/Alex Kidd in Miracle World (UE) [!].sms")) << box.tree();
  EXPECT_TRUE(fs::exists(box.program_dir() / database_of("Sega Master System")));
}

TEST(DatTable, ADatThatCannotBeTakenStopsTheRunBeforeItTouchesAnything) {
  // The system's reason, in its own words (Windows: "File not found", "Access denied").
  const std::string kReason = "pelmora: cannot read the DAT bad.dat: ";
  const std::string kNoSuchFile =
      windows_target() ? kReason : kReason + "No such file or directory\n";
  const std::string kAFolder = windows_target() ? kReason : kReason + "not a regular file\n";
  struct Case {
    const char* what;
    std::string text;  // empty: no such file; "/": a folder of that name
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing", "", kNoSuchFile},
      {"a folder", "/", kAFolder},
      {"truncated XML", "<?xml version=\"1.0\"?>\n<datafile>\n<game name=\"x\">\n", "bad.dat:"},
      {"bad CRC",
       "clrmamepro ( name \"x\" )\ngame ( name \"a\"\n rom ( name \"a.sms\" size 8192 "
       "crc XYZ ) )\n",
       "bad.dat:3: "},
      {"no DAT", "just some text\n", "bad.dat:1: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.write_config("");
    box.write("ace.sms", known_image("Ace of Aces (UE) [!]"));
    if (c.text == "/") {
      box.mkdir("bad.dat");
    } else if (!c.text.empty()) {
      box.write("bad.dat", c.text);
    }
    const RunResult r = box.run({"rename", "--dat", "bad.dat"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(box.exists("ace.sms"));
    EXPECT_FALSE(box.exists("SMSRen") || box.exists("SMSMiss.txt") || box.exists("SMSMoves.txt"));
    for (const auto& entry : fs::directory_iterator(box.program_dir())) {
      EXPECT_EQ(entry.path().filename().string().rfind("Pelmora", 0), std::string::npos)
          << entry.path();
    }
  }
}

TEST(DatTable, NamesFromADatStayInsideTheTargetFolder) {
  const std::vector<std::string> names = {"../../escape",      "a/b\\c",  "C:evil",
                                          "tab\there",         "dots...", "con",
                                          "Café (Jäpan) 日本", ".hidden", ""};
  std::string dat =
      "<?xml version=\"1.0\"?>\n<datafile><header><name>Hostile</name><description>x</description>"
      "<version>1</version><author>t</author></header>\n";
  for (size_t i = 0; i < names.size(); ++i) {
    std::string escaped;
    for (char ch : names[i]) escaped += ch == '\t' ? std::string("&#9;") : std::string(1, ch);
    dat += "<game name=\"g" + std::to_string(i) + "\"><description>d</description><rom name=\"" +
           escaped + ".sms\" size=\"32768\" crc=\"" + hex8(0x51000000u + i) + "\"/></game>\n";
  }
  dat += "</datafile>\n";
  Sandbox box;
  box.write_config("");
  const std::string path = write_text(box.root() / "hostile.xml", dat);
  for (size_t i = 0; i < names.size(); ++i) {
    box.write("f" + std::to_string(i) + ".sms", make_image(32768, 0x51000000u + i));
  }
  const RunResult r = box.run({"rename", "--dat", path});
  ASSERT_EQ(r.status, 0) << r.err;
  // Every image lies right inside SMSRen under its safe name; nothing was made elsewhere. (The
  // Windows program writes the characters its code page lacks as "_".)
  const std::string utf8 = windows_target()
                               ? "Caf\xc3\xa9 (J\xc3\xa4pan) __.sms"
                               : "Caf\xc3\xa9 (J\xc3\xa4pan) \xe6\x97\xa5\xe6\x9c\xac.sms";
  const std::set<std::string> want = {"_._.._escape.sms", "a_b_c.sms", "C_evil.sms", "tab_here.sms",
                                      "dots___.sms",      "_con.sms",  utf8,         "_hidden.sms",
                                      "_sms.sms"};
  std::set<std::string> got;
  for (const auto& entry : fs::recursive_directory_iterator(box.root())) {
    const fs::path relative = fs::relative(entry.path(), box.collection());
    if (entry.is_regular_file() && relative.parent_path() == "SMSRen") {
      got.insert(relative.filename().string());
    }
  }
  EXPECT_EQ(got, want) << box.tree();
  EXPECT_FALSE(fs::exists(box.root() / "escape.sms"));
}

TEST(DatTable, EveryModeWorksOverTheDatTable) {
  const std::vector<DatEntry> table = entries_of({kNoIntro});
  const DatEntry& alex = entry_named(table, "Alex Kidd in Miracle World (USA, Europe)");
  Sandbox box;
  box.write_config("[SMS]\n(USA, Europe):Western\n");
  copy_into(kNoIntro, box.collection() / "nointro.dat");
  box.write("alex.sms", image_of(alex));

  // The scan listing names images by the DAT; the audit lists the DAT names no pattern
  // matches; the MESS export lists the DAT's entries.
  RunResult r = box.run({"scannew", "--dat", "nointro.dat"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(box.exists("SMSScan.txt")) << "the one image is known";
  r = box.run({"audit", "--dat", "nointro.dat"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Unmatched listings"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("11 Hap Gam-Boy (Korea) (Unl)"), std::string::npos);
  EXPECT_EQ(r.out.find(alex.name + "\n"), std::string::npos) << "matched by (USA, Europe)";
  r = box.run({"mess_crcs", "--dat", "nointro.dat"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(hex8(alex.crc) + "="), std::string::npos) << r.out.substr(0, 500);

  // The separator and force63 rules over a DAT name; the group of the configuration.
  r = box.run({"rename", "dirs", "sep_", "--dat", "nointro.dat"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string underscored = alex.name;
  for (char& ch : underscored) ch = ch == ' ' ? '_' : ch;
  EXPECT_TRUE(box.exists("SMSRen/Western/" + underscored + ".sms")) << box.tree();
}

TEST(DatTable, EachTableKeepsItsOwnDatabase) {
  const std::vector<DatEntry> table = entries_of({kNoIntro});
  const DatEntry& alex = entry_named(table, "Alex Kidd in Miracle World (USA, Europe)");
  Sandbox box;
  box.write_config("");
  copy_into(kNoIntro, box.collection() / "nointro.dat");
  box.write("alex.sms", image_of(alex));
  box.write("ace.sms", known_image("Ace of Aces (UE) [!]"));
  RunResult r = box.run({"list", "--dat", "nointro.dat"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = box.run({"list"});
  EXPECT_NE(r.out.find("Unable to open Pelmora.db"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("You have 1 of 672"), std::string::npos) << r.out;
  fs::remove(box.collection() / "alex.sms");
  fs::remove(box.collection() / "SMSHave.txt");
  r = box.run({"list", "--dat", "nointro.dat"});
  const std::string db = database_of(kNoIntroName);
  EXPECT_NE(r.out.find("Found " + db + ", Ignoring SMSHave"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("You have 1 of 1013"), std::string::npos) << r.out;
  EXPECT_NE(box.read("SMSHave.txt").find(alex.name), std::string::npos);
  r = box.run({"list"});
  EXPECT_NE(r.out.find("Found Pelmora.db, Ignoring SMSHave"), std::string::npos) << r.out;
}

// A Logiqx DAT of 32 KiB images with the CRCs `crcs`, named by `header` (no header when empty).
std::string small_dat(const std::string& header, const std::vector<uint32_t>& crcs) {
  std::string dat = "<?xml version=\"1.0\"?>\n<datafile>\n";
  if (!header.empty()) dat += "<header><name>" + header + "</name></header>\n";
  for (const uint32_t crc : crcs) {
    const std::string name = "Game " + hex8(crc);
    dat += "<game name=\"" + name + "\"><rom name=\"" + name + ".sms\" size=\"32768\" crc=\"" +
           hex8(crc) + "\"/></game>\n";
  }
  return dat + "</datafile>\n";
}

std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string records(const std::vector<uint32_t>& crcs) {
  std::string bytes("VEXA\0\0\0\2", 8);
  for (const uint32_t crc : crcs) bytes += be32(crc);
  return bytes;
}

TEST(DatTable, TwoDatsOfOneNameShareADatabaseAndNeitherDropsTheOthersRecords) {
  // Two DATs named alike (as libretro's No-Intro and TOSEC Game Gear DATs are), each listing
  // an image the other does not.
  constexpr uint32_t kOnlyA = 0x6a000001, kBoth = 0x6a000002, kOnlyB = 0x6a000003;
  Sandbox box;
  box.write_config("");
  box.write("a.dat", small_dat("Sega - Game Gear", {kOnlyA, kBoth}));
  box.write("b.dat", small_dat("Sega - Game Gear", {kBoth, kOnlyB}));
  const fs::path db = box.program_dir() / database_of("Sega - Game Gear");
  box.write("a.sms", make_image(32768, kOnlyA));
  ASSERT_EQ(box.run({"list", "--dat", "a.dat"}).status, 0);
  EXPECT_EQ(box.read(db.string()), records({kOnlyA}));
  // The other DAT's run counts what the database remembers of its own images and writes back
  // the record of the image only the first lists, unchanged, behind its own.
  fs::remove(box.collection() / "a.sms");
  box.write("b.sms", make_image(32768, kOnlyB));
  RunResult r = box.run({"list", "--dat", "b.dat"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("You have 1 of 2"), std::string::npos) << r.out;
  EXPECT_EQ(box.read(db.string()), records({kOnlyB, kOnlyA}));
  fs::remove(box.collection() / "b.sms");
  r = box.run({"list", "--dat", "a.dat"});
  EXPECT_NE(r.out.find("You have 1 of 2"), std::string::npos) << r.out;
  EXPECT_EQ(box.read(db.string()), records({kOnlyA, kOnlyB}));
  // The built-in table's database keeps only its own records, as it always has.
  const fs::path builtin = box.program_dir() / "Pelmora.db";
  std::ofstream(builtin, std::ios::binary) << records({0x0badf00d, 0x887d9f6b});
  ASSERT_EQ(box.run({"list"}).status, 0);
  EXPECT_EQ(box.read(builtin.string()), records({0x887d9f6b}));
}

TEST(DatTable, ADatWithoutAHeaderNameHasADatabaseOfItsFileName) {
  // Each headerless DAT its own database, named by its file's name without its folder.
  Sandbox box;
  box.write_config("");
  box.write("Mine/x.dat", small_dat("", {0x6b000001}));
  box.write("y.dat", small_dat("", {0x6b000001}));
  box.write("x.sms", make_image(32768, 0x6b000001));
  RunResult r = box.run({"list", "--dat", native("Mine/x.dat")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nTable: x.dat, 1 images\n"), std::string::npos) << r.out;
  EXPECT_EQ(box.read((box.program_dir() / database_of("x.dat")).string()), records({0x6b000001}));
  fs::remove(box.collection() / "x.sms");
  fs::remove(box.collection() / "SMSHave.txt");
  r = box.run({"list", "--dat", "y.dat"});
  EXPECT_NE(r.out.find("Unable to open " + database_of("y.dat")), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("You are missing 1 of 1"), std::string::npos) << r.out;
  r = box.run({"list", "--dat", "y.dat", "--dat", native("Mine/x.dat")});
  EXPECT_NE(r.out.find("Unable to open " + database_of("y.dat\nx.dat")), std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace pelmora::test
