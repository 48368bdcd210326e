// The collection page and CSV file of real runs: every file the run met is on them where it
// lies after the run (archives with their member), known, duplicate, unknown or damaged; the
// counts are those of the text reports; the files are written whole or not at all, never
// through a planted link.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "forge/zip_writer.h"
#include "tests/fixtures/harness.h"
#include "tests/fixtures/report_fixture.h"

namespace pelmora::test {
namespace {

constexpr const char* kHang = "Hang-On (UE) [!]";
constexpr const char* kBank = "Bank Panic (SG-1000) [!]";
constexpr const char* kScriptMember = "<script>alert(1)</script>.sms";

using Row = std::vector<std::string>;

// The rows of an RFC 4180 file: quoted fields may hold commas, doubled quotes and line ends;
// every row ends in CR LF.
std::vector<Row> parse_csv(const std::string& text) {
  std::vector<Row> rows;
  Row row;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      row.push_back(field);
      rows.push_back(row);
      row.clear();
      field.clear();
      ++i;
    } else {
      field += c;
    }
  }
  EXPECT_TRUE(row.empty() && field.empty()) << "the last row does not end in CR LF";
  return rows;
}

// The rows of `status` as "name|path|member|crc32|size|note", in any order.
std::multiset<std::string> rows_of(const std::vector<Row>& rows, const std::string& status) {
  std::multiset<std::string> out;
  for (const Row& r : rows) {
    if (r.size() != 7) {
      ADD_FAILURE() << "a row of " << r.size() << " fields";
      continue;
    }
    if (r[0] == status)
      out.insert(r[1] + "|" + r[2] + "|" + r[3] + "|" + r[4] + "|" + r[5] + "|" + r[6]);
  }
  return out;
}

size_t count_status(const std::vector<Row>& rows, const std::string& status) {
  size_t n = 0;
  for (const Row& r : rows) n += !r.empty() && r[0] == status;
  return n;
}

// The N of "You have N of" and "You are missing N of" in the text report `text`.
int count_in(const std::string& text, const std::string& lead) {
  const size_t at = text.find(lead);
  return at == std::string::npos ? -1 : std::stoi(text.substr(at + lead.size()));
}

std::string hex_crc(const std::string& name) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", table_crc(name));
  return text;
}

TEST(CollectionReport, AListRunNamesEveryFileWhereItIs) {
  Sandbox box;
  box.write_config("");
  box.write("ace.sms", known_image(kAce));
  box.write("Sub/ace.zip", zip_of("ace.sms", known_image(kAce, 2)));
  box.write("hostile.zip", zip_of(kScriptMember, known_image(kHang)));
  // Markup in a plain file's name (a name Windows refuses: there, one with "&" and quotes).
  const std::string odd =
      windows_target() ? "Tom & Jerry's 'hits'.sms" : "<img src=x onerror=alert(1)>.sms";
  box.write(odd, make_image(32768, 0x0badf00d));
  box.write("tiny.sms", Bytes(4096, 0x11));
  box.write("broken.zip", Bytes(5000, 0x50));
  box.write("notes.zip", zip_of("readme.txt", Bytes(100, 'x')));
  const RunResult r = box.run({"listd", "--csv", "out.csv", "--html", "out.html"});
  ASSERT_EQ(r.status, 0) << r.err;

  const std::vector<Row> rows = parse_csv(box.read("out.csv"));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], (Row{"status", "name", "path", "member", "crc32", "size", "note"}));
  const std::string ace = std::string(kAce) + "|";
  const std::string ace_tail = "|" + hex_crc(kAce) + "|262144|";
  // The two copies of one image: one is had, the other a duplicate (in walk order).
  std::multiset<std::string> ace_rows = rows_of(rows, "have");
  for (const std::string& d : rows_of(rows, "duplicate")) ace_rows.insert(d);
  EXPECT_EQ(ace_rows, (std::multiset<std::string>{
                          ace + "ace.sms|" + ace_tail,
                          ace + native("Sub/ace.zip") + "|ace.sms" + ace_tail,
                          std::string(kHang) + "|hostile.zip|" + kScriptMember + "|" +
                              hex_crc(kHang) + "|32768|",
                      }));
  EXPECT_EQ(count_status(rows, "duplicate"), 1u);
  EXPECT_EQ(
      rows_of(rows, "unknown"),
      (std::multiset<std::string>{
          "|" + odd + "||0badf00d|32768|", "|tiny.sms|||4096|",
          "|notes.zip|||" + std::to_string(fs::file_size(box.collection() / "notes.zip")) + "|"}));
  EXPECT_EQ(rows_of(rows, "damaged"),
            (std::multiset<std::string>{"|broken.zip||||The zipfile seems to be corrupt, please "
                                        "check it"}));

  // The counts of the text reports.
  EXPECT_EQ(static_cast<int>(count_status(rows, "have")),
            count_in(box.read("SMSHave.txt"), "You have "));
  EXPECT_EQ(static_cast<int>(count_status(rows, "missing")),
            count_in(box.read("SMSMiss.txt"), "You are missing "));

  // The page holds the names as text: no markup of theirs survives.
  const std::string page = box.read("out.html");
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;.sms"), std::string::npos);
  EXPECT_EQ(page.find(kScriptMember), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
}

// A Logiqx DAT of 32 KiB images with the CRCs `crcs`, named by `header` (no header when empty).
std::string small_dat(const std::string& header, const std::vector<uint32_t>& crcs) {
  std::string dat = "<?xml version=\"1.0\"?>\n<datafile>\n";
  if (!header.empty()) dat += "<header><name>" + header + "</name></header>\n";
  for (const uint32_t crc : crcs) {
    const std::string name = "Game " + crc_text(crc);
    dat += "<game name=\"" + name + "\"><rom name=\"" + name + ".sms\" size=\"32768\" crc=\"" +
           crc_text(crc) + "\"/></game>\n";
  }
  return dat + "</datafile>\n";
}

TEST(CollectionReport, ThePageNamesTheSystemsOfADatTableByTheirDats) {
  // One row per DAT in load order, labelled with the DAT's header name (the file's name for
  // a DAT without one), counting that DAT's images.
  Sandbox box;
  box.write_config("");
  box.write("gg.dat", small_dat("Sega - Game Gear", {0x66000001, 0x66000002, 0x66000003}));
  box.write("sg.dat", small_dat("Sega - SG-1000", {0x55000001, 0x55000002}));
  box.write("ms.dat", small_dat("Sega - Master System - Mark III", {0x44000001}));
  box.write("mine.dat", small_dat("", {0x33000001, 0x33000002}));
  box.write("g.sms", make_image(32768, 0x66000002));
  box.write("m.sms", make_image(32768, 0x44000001));
  box.write("x.sms", make_image(32768, 0x33000001));
  const RunResult r = box.run({"list", "--dat", "gg.dat", "--dat", "sg.dat", "--dat", "ms.dat",
                               "--dat", "mine.dat", "--html", "page.html"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nTable: mine.dat, 2 images\n"), std::string::npos) << r.out;
  const PageFacts facts = read_page(box.read("page.html"));
  struct Row {
    std::string label;
    uint64_t have, missing;
  };
  const std::vector<Row> want = {{"Sega - Game Gear", 1, 2},
                                 {"Sega - SG-1000", 0, 2},
                                 {"Sega - Master System - Mark III", 1, 0},
                                 {"mine.dat", 1, 1}};
  ASSERT_EQ(facts.systems.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(facts.systems[i].label, want[i].label);
    EXPECT_EQ(facts.systems[i].counts[0], want[i].have) << want[i].label;
    EXPECT_EQ(facts.systems[i].counts[1], want[i].missing) << want[i].label;
  }
}

TEST(CollectionReport, ARenameRunNamesTheFilesWhereTheMovesPutThem) {
  Sandbox box;
  box.write_config("[SMS]\n(SG-1000):SG-1000\n*:Other\n");
  box.write("ace.sms", known_image(kAce));
  box.write("ace copy.sms", known_image(kAce, 2));
  box.write("bank.zip", zip_of("bank.sg", known_image(kBank)));
  const RunResult r = box.run({"rename", "dirs", "--csv", "out.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Row> rows = parse_csv(box.read("out.csv"));
  std::set<std::string> paths;
  for (const Row& row : rows) {
    if (row[0] == "have" || row[0] == "duplicate") paths.insert(row[2]);
  }
  EXPECT_EQ(paths, (std::set<std::string>{native("SMSRen/Other/Ace of Aces (UE) [!].sms"),
                                          native("SMSDupes/Ace of Aces (UE) [!].sms"),
                                          native("SMSRen/SG-1000/Bank Panic (SG-1000) [!].zip")}));
  for (std::string path : paths) {
    std::replace(path.begin(), path.end(), '\\', '/');  // the Windows program's separators
    EXPECT_TRUE(box.exists(path)) << path;
  }
}

TEST(CollectionReport, AnInPlaceRunFollowsAParkedFileToItsName) {
  // Each file bears the name of the other's image: whichever comes first is parked, and the
  // second pass gives it its name.
  Sandbox box;
  box.write_config("");
  box.write(std::string(kAce) + ".sms", known_image(kHang));
  box.write(std::string(kHang) + ".sms", known_image(kAce));
  const RunResult r = box.run({"inplace", "--csv", "out.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Row> rows = parse_csv(box.read("out.csv"));
  std::map<std::string, std::string> path_of;
  for (const Row& row : rows) {
    if (row[0] == "have") path_of[row[1]] = row[2];
  }
  EXPECT_EQ(path_of, (std::map<std::string, std::string>{{kAce, std::string(kAce) + ".sms"},
                                                         {kHang, std::string(kHang) + ".sms"}}));
  const Bytes ace = known_image(kAce);
  EXPECT_EQ(box.read(std::string(kAce) + ".sms"), std::string(ace.begin(), ace.end()));
}

TEST(CollectionReport, NoCsvCellRunsAsAFormula) {
  // A file name built to run a command when a spreadsheet opens the CSV file, and one that
  // drives a terminal: the first cell begins with "'", the second has its ESC written out.
  Sandbox box;
  box.write_config("");
  const std::string formula = windows_target() ? "=cmd' C calc'!A0.sms" : "=cmd|' /C calc'!A0.sms";
  const std::string escape = windows_target() ? "@SUM(1+1).sms" : "esc\x1b]0;owned\x07.sms";
  box.write(formula, make_image(32768, 0x0badf00d));
  box.write(escape, make_image(32768, 0x0badf00e));
  const RunResult r = box.run({"listd", "--csv", "out.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string text = box.read("out.csv");
  EXPECT_NE(text.find("\r\nunknown,,'" + formula + ",,0badf00d,32768,\r\n"), std::string::npos)
      << text;
  const std::string escaped = windows_target() ? "'@SUM(1+1).sms" : "esc\\x1b]0;owned\\x07.sms";
  EXPECT_NE(text.find("\r\nunknown,," + escaped + ",,0badf00e,32768,\r\n"), std::string::npos)
      << text;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    EXPECT_TRUE(b >= 0x20 || c == '\r' || c == '\n') << "control byte " << int{b};
  }
}

TEST(CollectionReport, TheOptionsGoOnlyWithRunsThatWriteReports) {
  const std::vector<std::vector<std::string>> refused = {
      {"scan", "--html", "p.html"},
      {"audit", "--csv", "p.csv"},
      {"rename", "--dry-run", "--html", "p.html"},
      {"list", "--csv"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    Sandbox box;
    box.write("ace.sms", known_image(kAce));
    const RunResult r = box.run(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("pelmora: --"), std::string::npos) << r.err;
    EXPECT_FALSE(box.exists("p.html") || box.exists("p.csv"));
    EXPECT_TRUE(box.exists("ace.sms"));
  }
}

TEST(CollectionReport, AFileNamedByMistakeIsNeitherWrittenNorReplaced) {
  // Refused before the run reads or moves anything: a folder that is not there, a file that
  // is not of the kind the option writes (an image, a document, a link planted to one).
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no folder",
       {"--csv", "no such folder/out.csv"},
       "pelmora: cannot write no such folder/out.csv"},
      {"an image", {"--html", "ace.sms"}, "pelmora: ace.sms exists and is no HTML page"},
      {"a document", {"--csv", "notes.txt"}, "pelmora: notes.txt exists and is no CSV file"},
      {"a planted link", {"--html", "page.html"}, "pelmora: page.html exists and is no HTML page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.write_config("");
    const Bytes ace = known_image(kAce);
    box.write("ace.sms", ace);
    box.write("notes.txt", "mine\n");
    const fs::path outside = box.root() / "outside.txt";
    std::ofstream(outside, std::ios::binary) << "precious";
    if (!windows_target()) fs::create_symlink(outside, box.collection() / "page.html");
    if (windows_target() && c.args[1] == "page.html") continue;  // no links for the Windows program
    std::vector<std::string> args = {"rename"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = box.run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(box.read("ace.sms"), std::string(ace.begin(), ace.end()));
    EXPECT_EQ(box.read("notes.txt"), "mine\n");
    EXPECT_EQ(box.read(outside.string()), "precious");
    EXPECT_FALSE(box.exists("SMSRen") || box.exists("SMSHave.txt"));
  }

  // A page and a CSV file of an earlier run are replaced whole.
  Sandbox box;
  box.write_config("");
  box.write("ace.sms", known_image(kAce));
  ASSERT_EQ(box.run({"list", "--html", "page.html", "--csv", "out.csv"}).status, 0);
  box.write("hang.sms", known_image(kHang));
  const RunResult r = box.run({"list", "--html", "page.html", "--csv", "out.csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_status(parse_csv(box.read("out.csv")), "have"), 2u);
  EXPECT_NE(box.read("page.html").find(kHang), std::string::npos);
}

}  // namespace
}  // namespace pelmora::test
