// The collection report: systems from the names, the UTF-8 repair, the counts, the page's
// escaping, missing-list cap and self-containment, the CSV rows and quoting, write errors.
#include <gtest/gtest.h>

#include <cstdio>

#include "forge/image_builder.h"
#include "report/report.h"
#include "tests/fixtures/report_fixture.h"

namespace pelmora {
namespace {

using test::csv_of;
using test::html_of;

// The search resumes one character after each hit, so overlapping matches count too: "aa" in "aaa"
// gives 2. The tests use it to prove how often a piece of markup occurs, where a plain find would
// show just that it occurs.
size_t count_of(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

TEST(ReportSystems, FromTheQualifiersOfTheName) {
  struct Case {
    const char* name;
    BuiltInSystem system;
  };
  // Near misses matter as much as hits here. "(MVP)" begins like "(MV)" yet falls back to Master
  // System, so a qualifier has to match whole and not by prefix, while "[GG]" shows that square
  // brackets serve for Game Gear as well as round ones. Master System is the fallback, for the
  // empty name too.
  const Case cases[] = {
      {"007 James Bond (MV) (v2.7) [!]", BuiltInSystem::kMultivision},
      {"Astro Flash (SC-3000) [!]", BuiltInSystem::kSc3000},
      {"Bank Panic (SG-1000) [!]", BuiltInSystem::kSg1000},
      {"BASIC Level III (SF-7000)", BuiltInSystem::kSf7000},
      {"Sonic the Hedgehog (GG) (UE)", BuiltInSystem::kGameGear},
      {"Columns [GG] (J)", BuiltInSystem::kGameGear},
      {"Ace of Aces (UE) [!]", BuiltInSystem::kMasterSystem},
      {"Thing (SC-3000) (SG-1000)", BuiltInSystem::kSc3000},     // the first qualifier wins
      {"SG-1000 Collection (J)", BuiltInSystem::kMasterSystem},  // no qualifier: not in ()
      {"Bank Panic (sg-1000)", BuiltInSystem::kMasterSystem},    // case significant
      {"Pit Pot (MVP)", BuiltInSystem::kMasterSystem},
      {"", BuiltInSystem::kMasterSystem},
  };
  for (const Case& c : cases) EXPECT_EQ(system_of_name(c.name), c.system) << c.name;

  // The built-in table, as its sources describe it: 65 SG-1000, 19 SC-3000, 4 SF-7000 and
  // 9 Othello Multivision images, no Game Gear one, the rest Master System.
  size_t counts[6] = {};
  // The name starts at offset 9 of each table text, so what stands before it is skipped; a text
  // shorter than that would be read past its end. The enum value is used directly as an index, so
  // it has to stay within 0 to 5.
  for (const char* text : test::table_texts()) ++counts[static_cast<int>(system_of_name(text + 9))];
  // The order is that of the enum values, not that of the comment above: the leading 575 is Master
  // System and the 0 after it Game Gear. The six add up to 672 images, so a new table entry
  // changes one of these numbers.
  const size_t want[6] = {575, 0, 65, 19, 4, 9};
  for (int s = 0; s < 6; ++s) EXPECT_EQ(counts[s], want[s]) << built_in_system_names()[s];
}

TEST(ReportUtf8, InvalidSequencesBecomeReplacementCharacters) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A sequence that starts well but is cut short becomes one U+FFFD, while bytes that can't belong
  // together are replaced one by one. After \xe0 the byte \x80 is not allowed, so \xe0\x80\xaf
  // gives three replacements; \xe2\x82 is a good start of a three-byte character, so it gives one
  // before the x.
  const Case cases[] = {
      {"Ace of Aces", "Ace of Aces"},
      {"Caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80", "Caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80"},
      {"Caf\xe9.sms", "Caf\uFFFD.sms"},                  // Latin-1
      {"\x80x\xff", "\uFFFDx\uFFFD"},                    // stray bytes
      {"\xc0\xaf", "\uFFFD\uFFFD"},                      // overlong "/"
      {"\xe0\x80\xaf", "\uFFFD\uFFFD\uFFFD"},            // overlong, three bytes
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xe2\x82x", "\uFFFDx"},                          // cut short: one U+FFFD
      {"\xf0\x9f\x98", "\uFFFD"},                        // cut short at the end
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},          // U+10FFFF itself
  };
  for (const Case& c : cases) EXPECT_EQ(valid_utf8(c.in), c.out) << c.in;
}

TEST(ReportTally, CountsPerGroupAndSystemWithIndexesOutsideInTheCatchAllRows) {
  ReportModel m;
  m.groups = {{"*a*", "A/", true}};
  m.systems = {"One", "Two"};
  // Builds an entry from just the fields that the tally depends on. The files are
  // default-constructed, since their number matters here and not their paths.
  const auto entry = [](int group, int system, EntryState state, size_t files) {
    ReportEntry e;
    e.group = group, e.system = system, e.state = state;
    e.files.resize(files);
    return e;
  };
  // The indexes 7, 9, -5 and -1 lie outside the one group and two systems of the model. They check
  // that an index is tested at both ends before it selects a row; otherwise the tally would write
  // outside its vectors.
  m.entries = {entry(0, 0, EntryState::kPresent, 1), entry(0, 1, EntryState::kPresent, 3),
               entry(0, 1, EntryState::kMissing, 0), entry(-1, 0, EntryState::kExcluded, 0),
               entry(7, 9, EntryState::kPresent, 0), entry(-5, -1, EntryState::kMissing, 0)};
  m.unknown.resize(2);
  m.damaged.resize(1);
  const ReportTotals t = tally(m);
  EXPECT_EQ(t.images, 6u);
  EXPECT_EQ(t.have, 3u);
  EXPECT_EQ(t.missing, 2u);
  EXPECT_EQ(t.excluded, 1u);
  EXPECT_EQ(t.duplicates, 1u);  // held by three files; one file or none is no duplicate
  EXPECT_EQ(t.unknown, 2u);
  EXPECT_EQ(t.damaged, 1u);
  // One row more than the model has: one group plus the catch-all makes 2, two systems plus the
  // catch-all makes 3. The sizes are asserted fatally because the lines below index these rows.
  ASSERT_EQ(t.groups.size(), 2u);
  ASSERT_EQ(t.systems.size(), 3u);
  // Compares in the order have, missing, excluded. Each entry lands in one group row and one
  // system row, so both sets add up to the 6 images: 3 + 3 by group and 2 + 2 + 2 by system.
  const auto same = [](const ReportCounts& c, uint64_t h, uint64_t m, uint64_t x) {
    return c.have == h && c.missing == m && c.excluded == x;
  };
  EXPECT_TRUE(same(t.groups[0], 2, 1, 0));
  EXPECT_TRUE(same(t.groups[1], 1, 1, 1));  // no group: -1, 7 and -5
  EXPECT_TRUE(same(t.systems[0], 1, 0, 1));
  EXPECT_TRUE(same(t.systems[1], 1, 1, 0));
  EXPECT_TRUE(same(t.systems[2], 1, 1, 0));  // other: 9 and -1
}

TEST(ReportHtml, EveryTextOfTheModelIsEscapedAndValidUtf8) {
  ReportModel m = test::sample_report_model();
  // The sample model already carries hostile file names. These changes put markup into the other
  // texts too, namely entry name, system, group pattern and table name, so that a place which
  // skips the escaping shows up.
  m.unknown.push_back({{"line\nbreak\x01\x7f.sms", ""}, 1, 2});
  m.entries[0].name = "<b>Tom</b> & \"Jerry\"";
  m.systems[0] = "Master <System>";
  m.groups[0].pattern = "*'<g>'*";
  m.tables[0].name = "DAT \"<x>\"";
  const std::string page = html_of(m);

  // Markup from the model would add elements; there is the page's own script and no image.
  EXPECT_EQ(count_of(page, "<script"), 1u);
  EXPECT_EQ(count_of(page, "<img"), 0u);
  // The raw name must be absent, and the loop below looks for its escaped form. Both checks are
  // needed: a page that dropped the name altogether would pass this one alone.
  EXPECT_EQ(page.find(test::kScriptFileName), std::string::npos);
  for (const char* shown : {
           "&lt;script&gt;alert(1)&lt;/script&gt;.sms",
           "Odd/x.zip \u203a &quot;&gt;&lt;img src=x onerror=&quot;document.title=&#39;owned&#39;"
           "&quot;&gt;.gg",
           "Tom &amp; Jerry&#39;s &#39;best&#39; &quot;hits&quot;.sms",
           "Bad &amp; Broken/it&#39;s.zip \u203a a&lt;b&gt;c.sms",
           "/home/collector/roms &amp; &lt;co&gt;",
           "&lt;b&gt;Tom&lt;/b&gt; &amp; &quot;Jerry&quot;", "Master &lt;System&gt;",
           "*&#39;&lt;g&gt;&#39;*", "DAT &quot;&lt;x&gt;&quot;", "Caf\uFFFD/Ol\uFFFD.sms",
           "line\u240Abreak\u2401\u2421.sms",  // controls as their pictures
       }) {
    EXPECT_NE(page.find(shown), std::string::npos) << shown;
  }
  // valid_utf8 leaves valid text as it is and replaces the rest, so an unchanged page holds no
  // invalid byte.
  EXPECT_EQ(valid_utf8(page), page);
  EXPECT_EQ(test::outside_references(page), std::vector<std::string>());
}

TEST(ReportHtml, ShowsTheModelsCountsAndBarsOfTheirShares) {
  const ReportModel m = test::sample_report_model();
  test::expect_page_shows(test::read_page(html_of(m)), m);
}

TEST(ReportHtml, TheRunIsShownWithItsTimeInUtc) {
  struct Case {
    int64_t time;
    const char* shown;
  };
  // The edges of the time conversion: the epoch, one second before it, which needs rounding down
  // to the previous day, the leap day of 2000, and a time above 2147483647 that a signed 32-bit
  // value can't hold. The expected texts are fixed, so the result must not depend on the local
  // time zone.
  const Case cases[] = {
      {0, "1970-01-01 00:00:00 UTC"},          {-1, "1969-12-31 23:59:59 UTC"},
      {951782400, "2000-02-29 00:00:00 UTC"},  {1766683824, "2025-12-25 17:30:24 UTC"},
      {4102444799, "2099-12-31 23:59:59 UTC"},
  };
  ReportModel m;
  // An argument with a blank is shown in quotes, and so is an empty one, which would otherwise
  // vanish from the command line. The quotes are then escaped for HTML, hence the &quot; expected
  // below.
  m.arguments = {"pelmora", "rename", "--html", "my page.html", ""};
  for (const Case& c : cases) {
    m.run_time = c.time;
    const std::string page = html_of(m);
    EXPECT_NE(page.find(c.shown), std::string::npos) << c.shown;
    EXPECT_NE(page.find("<code>pelmora rename --html &quot;my page.html&quot; &quot;&quot;</code>"),
              std::string::npos);
  }
}

TEST(ReportHtml, TheMissingListIsCappedPerGroupAndSaysHowManyMore) {
  ReportModel m;
  m.groups = {{"*big*", "Big/", true}, {"*off*", "Off/", false}};
  char name[32];
  for (int i = 0; i < 2500; ++i) {
    // Four digits keep the names equally long, so that none is the beginning of another and a
    // search for "Big 1000" can't match a different entry.
    std::snprintf(name, sizeof name, "Big %04d", i);
    m.entries.push_back({name, 0, std::nullopt, 0, 0, EntryState::kMissing, {}});
  }
  m.entries.push_back({"Off one", 0, std::nullopt, 1, 0, EntryState::kExcluded, {}});
  for (const char* small : {"Loose A", "Loose B", "Loose C"}) {
    m.entries.push_back({small, 0, std::nullopt, -1, 0, EntryState::kMissing, {}});
  }
  const std::string page = html_of(m);
  // The cap is 1000 names a group, taken in model order: 0000 to 0999 are listed, 1000 is the
  // first left out, and 2500 - 1000 = 1500 are announced as more.
  EXPECT_NE(page.find("Big 0999"), std::string::npos);
  EXPECT_EQ(page.find("Big 1000"), std::string::npos);
  EXPECT_EQ(count_of(page, "more, see SMSMiss.txt"), 1u);
  EXPECT_NE(page.find("and 1500 more, see SMSMiss.txt"), std::string::npos);
  EXPECT_NE(page.find("Loose C"), std::string::npos);  // a small group is listed whole
  EXPECT_EQ(page.find("Off one"), std::string::npos);  // excluded: counted, never listed
  EXPECT_NE(page.find("<p>1 more of unwanted groups are excluded"), std::string::npos);
  // One list for "*big*" and one for the entries without a group. "*off*" has just an excluded
  // entry and gets none.
  EXPECT_EQ(count_of(page, "<details>"), 2u);  // the groups that miss something
}

TEST(ReportHtml, ListsOfMoreThan200RowsStartFoldedShorterOnesOpen) {
  const std::string page = html_of(test::sample_report_model());
  // Laying out thousands of rows is what makes a large page slow to open (bench/README.md).
  EXPECT_NE(page.find("<details><summary>224 images and their files</summary>"), std::string::npos);
  // The counts in these summaries come from the sample model, so a change to that fixture has to
  // be carried over here.
  EXPECT_NE(page.find("<details open><summary>9 images held by several files</summary>"),
            std::string::npos);
  EXPECT_NE(page.find("<details open><summary>3 files</summary>"), std::string::npos);
}

TEST(ReportPageCheck, FindsWhatALoadWouldNeedAndPassesWhatStaysInside) {
  struct Case {
    const char* html;
    size_t found;
  };
  // This tests the checker that the page tests rely on, since one that found nothing would let
  // them pass. Attributes count whether quoted or bare and in either letter case. A link to
  // another site counts although it loads nothing until it is followed, while a fragment or an
  // image held in a data: address does not.
  const Case cases[] = {
      {"<a href=\"#missing\">x</a><img src='data:image/png;base64,AA'>", 0},
      {"<p>src=http://x href=y url(z) fetch(</p>", 0},  // text, not markup
      {"<img src=\"pic.png\">", 1},
      {"<IMG SRC=//host/pic.png>", 1},
      {"<a href='https://example.org/'>", 1},
      {"<link rel=stylesheet href=\"#x\">", 1},  // a link element loads by its kind
      {"<div style=\"background:url(x.png)\">", 1},
      {"<style>@import 'a.css'; p{background:url( \"data:x\" )}</style>", 1},
      {"<script src=\"a.js\"></script>", 1},
      {"<script>fetch('/x')</script>", 1},
      {"<body onload=\"new Image().src='//x'\">", 1},
      {"<meta http-equiv=Refresh content=\"0;url=x\">", 1},
      {"<!-- <img src=x> --><p>", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test::outside_references(c.html).size(), c.found) << c.html;
  }
}

TEST(ReportCsv, FieldsAreQuotedAsRfc4180Says) {
  struct Case {
    const char* path;
    const char* field;
  };
  // A comma, a quote, CR or LF puts the field in quotes, and quotes inside it are doubled. A lone
  // quote thus becomes four: the outer pair around a doubled one. Blanks, semicolons and
  // apostrophes need no quoting.
  const Case cases[] = {
      {"Europe/Ace.sms", "Europe/Ace.sms"},
      {"a,b.sms", "\"a,b.sms\""},
      {"say \"hi\".sms", "\"say \"\"hi\"\".sms\""},
      {"\"", "\"\"\"\""},
      {"line\nbreak.sms", "\"line\nbreak.sms\""},
      {"cr\rhere.sms", "\"cr\rhere.sms\""},
      {" padded .sms", " padded .sms"},  // blanks belong to the field
      {"it's;fine.sms", "it's;fine.sms"},
      {"Caf\xe9.sms", "Caf\uFFFD.sms"},
  };
  for (const Case& c : cases) {
    ReportModel m;
    m.unknown = {{{c.path, ""}, 0x00c0ffee, 16384}};
    // The header comes first and each line ends in CRLF. An unknown file has no name, so that
    // column stays empty, and the checksum keeps its leading zeros as eight hex digits.
    const std::string want = std::string("status,name,path,member,crc32,size,note\r\nunknown,,") +
                             c.field + ",,00c0ffee,16384,\r\n";
    EXPECT_EQ(csv_of(m), want) << c.path;
  }
}

TEST(ReportCsv, NoCellRunsAsAFormulaAndControlBytesAreEscaped) {
  struct Case {
    const char* path;
    const char* field;
  };
  // A field that starts with =, +, -, @, tab or CR gets an apostrophe in front, so that a
  // spreadsheet takes it as text. The apostrophe goes inside the quotes: "=a,b.sms" becomes
  // '=a,b.sms first and is quoted for its comma. Other control bytes are written out as the four
  // characters \x1b, while a tab further in stays as it is.
  const Case cases[] = {
      {"=cmd|' /C calc'!A0.sms", "'=cmd|' /C calc'!A0.sms"},
      {"+1.sms", "'+1.sms"},
      {"-2+3.sms", "'-2+3.sms"},
      {"@SUM(A1).sms", "'@SUM(A1).sms"},
      {"\t=1.sms", "'\t=1.sms"},
      {"\r=1.sms", "\"'\r=1.sms\""},
      {"=a,b.sms", "\"'=a,b.sms\""},
      {"a=b-c.sms", "a=b-c.sms"},  // only the first byte counts
      {"esc\x1b[2J.sms", "esc\\x1b[2J.sms"},
      {"del\x7f.sms", "del\\x7f.sms"},
      {"\x01\x1f.sms", "\\x01\\x1f.sms"},
      {"tab\there.sms", "tab\there.sms"},
  };
  for (const Case& c : cases) {
    ReportModel m;
    // The same text goes into path, member and the note of a damaged file, so that each of these
    // columns is shown to be guarded; the name column follows below.
    m.unknown = {{{c.path, c.path}, 0x00c0ffee, 16384}};
    m.damaged = {{{"x.zip", ""}, c.path}};
    const std::string want = std::string("status,name,path,member,crc32,size,note\r\nunknown,,") +
                             c.field + "," + c.field + ",00c0ffee,16384,\r\ndamaged,,x.zip,,,," +
                             c.field + "\r\n";
    EXPECT_EQ(csv_of(m), want) << c.path;
  }
  ReportModel m;
  m.entries = {{"-Minus (UE)", 0x1, 16384, -1, 0, EntryState::kMissing, {}}};
  EXPECT_EQ(
      csv_of(m),
      "status,name,path,member,crc32,size,note\r\nmissing,'-Minus (UE),,,00000001,16384,\r\n");
}

TEST(ReportCsv, OneRowPerFileOrMissingEntry) {
  ReportModel m;
  m.groups = {{"*[b*", "Bad/", false}};
  // The first file of a present entry makes the "have" row and each further one a "duplicate" row
  // that repeats name, checksum and size. A present entry without files still gets one row, with a
  // note in place of a path. The excluded entry gets no row. A size that is not known leaves its
  // column empty instead of showing 0.
  m.entries = {
      {"Ace of Aces (UE) [!]",
       0x887d9f6b,
       262144,
       -1,
       0,
       EntryState::kPresent,
       {{"Ace of Aces (UE) [!].sms", ""}, {"old/ace.zip", "ACE.SMS"}, {"x, y.zip", "a\"b"}}},
      {"Alex Kidd (UE)", 0x0a0b0c0d, std::nullopt, -1, 0, EntryState::kPresent, {}},
      {"Zillion (UE)", 0x00000001, 131072, -1, 0, EntryState::kMissing, {}},
      {"Zillion (UE) [b1]", 0x00000002, std::nullopt, 0, 0, EntryState::kExcluded, {}},
  };
  m.unknown = {{{"demo.sms", ""}, 0xdeadbeef, std::nullopt}};
  m.damaged = {{{"broken.zip", "x.sms"}, "Error in zipfile, corrupt"}};
  EXPECT_EQ(csv_of(m),
            "status,name,path,member,crc32,size,note\r\n"
            "have,Ace of Aces (UE) [!],Ace of Aces (UE) [!].sms,,887d9f6b,262144,\r\n"
            "duplicate,Ace of Aces (UE) [!],old/ace.zip,ACE.SMS,887d9f6b,262144,\r\n"
            "duplicate,Ace of Aces (UE) [!],\"x, y.zip\",\"a\"\"b\",887d9f6b,262144,\r\n"
            "have,Alex Kidd (UE),,,0a0b0c0d,,recorded by the database\r\n"
            "missing,Zillion (UE),,,00000001,131072,\r\n"
            "unknown,,demo.sms,,deadbeef,,\r\n"
            "damaged,,broken.zip,x.sms,,,\"Error in zipfile, corrupt\"\r\n");
}

TEST(ReportRenderers, AFailedWriteIsReported) {
  const ReportModel m = test::sample_report_model();
  const auto html = [](const ReportModel& model, std::FILE* f) {
    return write_html_report(model, f);
  };
  // The list needs elements of one type. The unary plus turns the lambda, which captures nothing,
  // into a plain function pointer that matches the one of write_csv_report.
  for (auto* render : {+html, &write_csv_report}) {
    // Writes to this Linux device fail for lack of space. As stdio buffers, a short report may
    // meet the error no sooner than at a flush, so a renderer has to flush and check before it
    // returns; the result of the fclose below is ignored.
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    EXPECT_FALSE(render(m, full)) << "a device that takes no byte";
    std::fclose(full);
    std::FILE* read_only = std::tmpfile();
    ASSERT_NE(read_only, nullptr);
    // With a null name freopen changes the mode of the open stream. It closes the old one even
    // when it fails, so from here on just the returned pointer is used and closed.
    std::FILE* reopened = std::freopen(nullptr, "rb", read_only);
    ASSERT_NE(reopened, nullptr);
    EXPECT_FALSE(render(m, reopened)) << "a stream open for reading only";
    std::fclose(reopened);
  }
}

}  // namespace
}  // namespace pelmora
