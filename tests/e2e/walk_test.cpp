// The directory walk end to end: which directories are announced, entered and skipped, with
// the exact "Scanning"/"Skipping" lines, and that every level comes back to where it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/harness.h"

namespace pelmora::test {
namespace {

// Runs the program on small collections built in a sandbox and compares its Scanning and Skipping
// lines, and the listing it writes, with what the walk should give. The line helpers build the
// expected console text, while Collection writes images and hands back the listing line of each. A
// test keeps the lines of images the walk should reach and drops those of images it should not, so
// a file read by mistake shows up as an extra line. A directory is announced relative to its
// parent: Europe/Deep is expected as "./Deep".
constexpr const char* kExtensions = "*.sms.sg.sc.mv.sf7.gg";

// The order in which a directory yields its entries is not fixed, so both sides of a comparison go
// through here. The vector is taken by value, which leaves the caller's own in its order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::string scanning(const std::string& dir) {
  return native(dir + "/") + kExtensions;
}
std::string scanning_line(const std::string& dir) {
  return "Scanning " + scanning(dir);
}
// Unlike the scanning line, this one has neither a trailing separator nor the extension list.
std::string skipping_line(const std::string& dir) {
  return "Skipping " + native(dir) + " (noscan file found)";
}

// Writes an unknown 16 KiB image; returns the line a scan lists it with. Each image
// gets its own CRC so that lines tell the files apart.
class Collection {
 public:
  // Keeps a reference, so the sandbox must outlive the collection; the tests declare it first.
  explicit Collection(Sandbox& box) : box_(box) {}
  std::string image(const std::string& path) {
    // Counts up from 3a110000, so the second image of a test has CRC 3a110001. The order of the
    // image() calls therefore decides which CRC a file gets.
    const uint32_t crc = 0x3a110000u + next_++;
    box_.write(path, make_image(16384, crc));
    std::string name = std::filesystem::path(path).filename().string();
    // Cuts at the last dot only: ".secret.sms" is listed as ".secret". The path needs an extension
    // for this to work as meant.
    name = name.substr(0, name.rfind('.'));
    return "\"" + crc_text(crc) + " " + name + " (L-0016384)()\",";
  }

 private:
  Sandbox& box_;
  uint32_t next_ = 0;
};

TEST(Walk, WithoutTheSubdirectoryFlagOnlyTheStartDirectoryIsTaken) {
  Sandbox box;
  box.write_config("");
  Collection c(box);
  const std::string top = c.image("top.sms");
  // The returned line is dropped on purpose: this image must not appear in the listing.
  c.image("Europe/below.sms");
  const RunResult r = box.run({"scan"});
  EXPECT_EQ(after_stats(r), scanning_line(".") + "\n");
  EXPECT_EQ(lines_of(box.read("SMSScan.txt")), std::vector<std::string>{top});
}

TEST(Walk, SubdirectoriesAreEnteredDepthFirstAndAnnouncedOneLevelAtATime) {
  Sandbox box;
  box.write_config("");
  Collection c(box);
  std::vector<std::string> images = {c.image("top.sms"), c.image("Europe/a.gg"),
                                     c.image("Europe/Deep/b.sg"),
                                     c.image("Europe/Deep/Deeper/c.sc"), c.image("Japan/d.sms")};
  const RunResult r = box.run({"scand"});
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> out = lines_of(after_stats(r));
  EXPECT_EQ(sorted(out),
            sorted({scanning_line("."), scanning_line("./Europe"), scanning_line("./Deep"),
                    scanning_line("./Deeper"), scanning_line("./Japan")}));
  EXPECT_EQ(out.front(), scanning_line("."));
  // Depth first: Europe's whole tree is announced before or after Japan, never around it.
  const auto at = [&](const std::string& dir) {
    // A directory that was not announced gives the size of the list. If both sides of a check
    // below are missing, the positions are equal and the "+ 1" still fails it.
    return std::find(out.begin(), out.end(), scanning_line(dir)) - out.begin();
  };
  // Europe and Deep each hold one subdirectory, so the positions are fixed relative to Europe.
  // With Japan first, Europe, Deep and Deeper stand at 2, 3 and 4; otherwise at 1, 2 and 3.
  EXPECT_EQ(at("./Deep"), at("./Europe") + 1);
  EXPECT_EQ(at("./Deeper"), at("./Europe") + 2);
  // Every image was read from its own directory: the walk always came back.
  EXPECT_EQ(sorted(lines_of(box.read("SMSScan.txt"))), sorted(images));
  // The listing belongs in the start directory, even though images were read further down.
  EXPECT_FALSE(box.exists("Europe/SMSScan.txt"));
}

// The expected text is spelled out here instead of built with the helpers, so a mistake in them
// cannot hide. The directory is empty and is announced all the same.
TEST(Walk, EuropeIsAnnouncedWithTheExtensionList) {
  Sandbox box;
  box.write_config("");
  box.mkdir("Europe");
  const RunResult r = box.run({"scannewd"});
  EXPECT_EQ(after_stats(r), native("Scanning ./*.sms.sg.sc.mv.sf7.gg\n"
                                   "Scanning ./Europe/*.sms.sg.sc.mv.sf7.gg\n"));
}

TEST(Walk, ConfiguredExtensionListIsShownInEveryScanningLine) {
  Sandbox box;
  box.write_config("[SMS]\nEXT=.sms.bin\n");
  box.mkdir("Europe");
  const RunResult r = box.run({"scand"});
  EXPECT_EQ(after_stats(r), native("Scanning ./*.sms.bin\nScanning ./Europe/*.sms.bin\n"));
}

class NoScanMarker : public testing::TestWithParam<const char*> {};

// The fenced directory is announced first and then skipped, and Below is not announced at all.
// With a single subdirectory the order is fixed, so the lines are compared unsorted.
TEST_P(NoScanMarker, SkipsItsSubdirectoryAndEverythingBelow) {
  Sandbox box;
  box.write_config("");
  Collection c(box);
  const std::string top = c.image("top.sms");
  box.write(std::string("Fenced/") + GetParam(), std::string());
  c.image("Fenced/a.sms");
  c.image("Fenced/Below/b.sms");
  const RunResult r = box.run({"scand"});
  EXPECT_EQ(lines_of(after_stats(r)),
            (std::vector<std::string>{scanning_line("."), scanning_line("./Fenced"),
                                      skipping_line("./Fenced")}));
  EXPECT_EQ(lines_of(box.read("SMSScan.txt")), std::vector<std::string>{top});
}

// The start directory is walked as usual despite the marker: no skipping line, and its own images
// and those of Sub are listed.
TEST_P(NoScanMarker, CountsForNothingInTheStartDirectory) {
  Sandbox box;
  box.write_config("");
  Collection c(box);
  box.write(GetParam(), std::string());
  const std::vector<std::string> images = {c.image("top.sms"), c.image("Sub/a.sms")};
  const RunResult r = box.run({"scand"});
  EXPECT_EQ(sorted(lines_of(after_stats(r))), sorted({scanning_line("."), scanning_line("./Sub")}));
  EXPECT_EQ(sorted(lines_of(box.read("SMSScan.txt"))), sorted(images));
}

// Sub/Open lies beside the fenced directory and must still be read, whichever of the two the walk
// meets first.
TEST_P(NoScanMarker, DeeperMarkerFencesOnlyItsOwnBranch) {
  Sandbox box;
  box.write_config("");
  Collection c(box);
  const std::vector<std::string> images = {c.image("Sub/a.sms"), c.image("Sub/Open/b.sms")};
  box.write(std::string("Sub/Fenced/") + GetParam(), std::string());
  c.image("Sub/Fenced/c.sms");
  const RunResult r = box.run({"scand"});
  EXPECT_EQ(sorted(lines_of(after_stats(r))),
            sorted({scanning_line("."), scanning_line("./Sub"), scanning_line("./Open"),
                    scanning_line("./Fenced"), skipping_line("./Fenced")}));
  EXPECT_EQ(sorted(lines_of(box.read("SMSScan.txt"))), sorted(images));
}

TEST_P(NoScanMarker, DirectoryOfThatNameIsNoMarker) {
  // Only a file of that name fences its directory; a directory is walked like any other.
  Sandbox box;
  box.write_config("");
  Collection c(box);
  // The directory is announced under the marker's name like any other, which gives the third
  // scanning line below.
  box.mkdir(std::string("Sub/") + GetParam());
  const std::vector<std::string> images = {c.image("Sub/a.sms")};
  const RunResult r = box.run({"scand"});
  EXPECT_EQ(sorted(lines_of(after_stats(r))),
            sorted({scanning_line("."), scanning_line("./Sub"),
                    scanning_line(std::string("./") + GetParam())}));
  EXPECT_EQ(lines_of(box.read("SMSScan.txt")), images);
}

INSTANTIATE_TEST_SUITE_P(BothNames, NoScanMarker,
                         testing::Values("_noscan.Vexa", "_noscan.Pelmora"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // Drops the eight characters of "_noscan.", leaving "Vexa" and
                           // "Pelmora": a GoogleTest parameter name may not contain a dot.
                           return std::string(info.param).substr(8);
                         });

TEST(Walk, QuietKeepsTheScanningLineAndDropsTheSkippingLine) {
  Sandbox box;
  box.write_config("");
  box.write("Fenced/_noscan.Vexa", std::string());
  const RunResult r = box.run({"scand", "quiet"});
  EXPECT_EQ(after_stats(r), scanning_line(".") + "\n" + scanning_line("./Fenced") + "\n");
}

TEST(Walk, MarkerFileInTheStartDirectoryReachesTheIntake) {
  Sandbox box;
  // The extension list is set to the marker's own ending, so the name filter lets the file
  // through.
  box.write_config("[SMS]\nEXT=.Vexa\n");
  // Six bytes are no valid image size, so the refusal message proves the file was handed on
  // instead of being swallowed as a marker.
  box.write("_noscan.Vexa", std::string("marker"));
  const RunResult r = box.run({"scan"});
  EXPECT_EQ(after_stats(r),
            native("Scanning ./*.Vexa\n") + "Unrecognized image size in _noscan.Vexa\n");
}

TEST(Walk, HiddenDirectoriesAreNeverEnteredButHiddenFilesAreTaken) {
  Sandbox box;
  box.write_config("");
  Collection c(box);
  // The leading dot hides the file but does not keep it out of the listing; .cache below gets not
  // even a scanning line.
  const std::string hidden_file = c.image(".secret.sms");
  c.image(".cache/a.sms");
  const RunResult r = box.run({"scand"});
  EXPECT_EQ(after_stats(r), scanning_line(".") + "\n");
  EXPECT_EQ(lines_of(box.read("SMSScan.txt")), std::vector<std::string>{hidden_file});
}

TEST(Walk, LinkToADirectoryIsPassedOverAndLinkToAFileIsTaken) {
  PELMORA_SKIP_POSIX_ONLY("symbolic links: Wine shows a link to a directory as a plain directory");
  Sandbox box;
  box.write_config("");
  Collection c(box);
  const std::string real = c.image("Real/a.sms");
  // Lies beside the collection, so the walk can reach it only through a link. Of its line only the
  // first ten characters are used below: the quote, eight CRC digits and a space, here "3a110001
  // with the space after it.
  const std::string outside = c.image("../outside/b.sms");
  std::filesystem::create_directory_symlink("Real", box.collection() / "Again");
  // The target is resolved from Real, so it names the collection itself: a walk that followed it
  // would go round in a circle.
  std::filesystem::create_directory_symlink("..", box.collection() / "Real" / "Loop");
  std::filesystem::create_symlink("../outside/b.sms", box.collection() / "linked.sms");
  const RunResult r = box.run({"scand"});
  EXPECT_EQ(sorted(lines_of(after_stats(r))),
            sorted({scanning_line("."), scanning_line("./Real")}));
  // The file behind the link is listed under the link's name.
  EXPECT_EQ(sorted(lines_of(box.read("SMSScan.txt"))),
            sorted({real, outside.substr(0, 10) + "linked (L-0016384)()\","}));
}

TEST(Walk, SubdirectoryThatCannotBeEnteredIsAnnouncedAndPassedOver) {
  PELMORA_SKIP_POSIX_ONLY(kRunsAsNobody);
  Sandbox box;
  box.write_config("");
  Collection c(box);
  std::vector<std::string> images;
  for (const char* name : {"a.sms", "b.sms", "c.sms", "Open/d.sms"})
    images.push_back(c.image(name));
  c.image("Locked/e.sms");
  // Comes after the last file is written and before the chmod, so that the user the program runs
  // as owns the whole tree, the locked directory included.
  box.give_to_nobody();
  ASSERT_EQ(chmod((box.collection() / "Locked").c_str(), 0), 0);
  // Runs as an ordinary user because root would enter a directory of mode 0 regardless.
  const RunResult r = box.run({"scand"}, "\n", {}, RunAs::kNobody);
  EXPECT_EQ(sorted(lines_of(after_stats(r))),
            sorted({scanning_line("."), scanning_line("./Open"), scanning_line("./Locked")}));
  // Whatever order the listing gave, the files after the locked directory were still read.
  EXPECT_EQ(sorted(lines_of(box.read("SMSScan.txt"))), sorted(images));
}

TEST(Walk, FilesMadeDuringThePassAreNotMetAgain) {
  // Every file goes through (a lone "."), so the listing written during the walk would be
  // read back as a too-short image if the walk met it.
  Sandbox box;
  box.write_config("[SMS]\nEXT=.\n");
  Collection c(box);
  const std::string image = c.image("only.sms");
  const RunResult r = box.run({"scand"});
  // An exact comparison: a listing file met by the walk would add a refusal line here.
  EXPECT_EQ(after_stats(r), native("Scanning ./*.") + "\n");
  EXPECT_EQ(lines_of(box.read("SMSScan.txt")), std::vector<std::string>{image});
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Resumes one character after each match, so overlapping matches count too: "aa" occurs twice in
  // "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(Walk, TheRunsOwnFilesInTheStartFolderAreNoCandidatesWhateverTheExtensionList) {
  // "EXT=" empty: every name matches. The run's journal (opened before the walk), the folder's
  // lock file and the temporaries of reports (a killed run's, or another run's) are passed by
  // in the start folder; a file of the same name further down is the collector's own.
  Sandbox box;
  box.write_config("[SMS]\nEXT=\n");
  box.write("ace.sms", known_image("Ace of Aces (UE) [!]"));
  const std::string own[] = {"SMSMoves.txt", "Pelmora.lock", "SMSHave.txt.999999999.tmp",
                             "SMSMiss.txt.999999998.tmp", "SMSDupesG.txt.999999997.tmp"};
  const std::string page_temporary = "page.html.999999996.tmp";
  box.write("Sub/SMSMoves.txt", std::string("sub-folder journal"));
  box.write("Sub/SMSHave.txt.999999999.tmp", std::string("x"));
  // Nor are they read through a link.
  if (!windows_target()) fs::create_symlink("SMSMoves.txt", box.collection() / "journal-link");
  struct Case {
    std::vector<std::string> args;
    bool walks_sub;
    bool names_page;
  };
  const Case cases[] = {
      {{"rename"}, false, false},  // opens its journal, then walks the start folder
      {{"move"}, false, false},
      {{"scand"}, true, false},  // no stale temporaries are removed before a scan
      {{"listd", "--html", "page.html"}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    // A killed run's temporaries (engine runs remove them before the walk, scans do not).
    for (const std::string& name : own) {
      if (name != "SMSMoves.txt") box.write(name, std::string("x"));
    }
    box.write(page_temporary, std::string("x"));
    const RunResult r = box.run(c.args);
    EXPECT_LE(r.status, 1) << r.err;
    ASSERT_TRUE(box.exists("SMSMoves.txt"));
    for (const std::string& name : own) {
      // Only the sub-folder's files of those names are met, by the runs that walk it.
      const bool in_sub = name == "SMSMoves.txt" || name == "SMSHave.txt.999999999.tmp";
      EXPECT_EQ(count_of(r.out, "Unrecognized image size in " + name + "\n"),
                c.walks_sub && in_sub ? 1u : 0u)
          << r.out;
    }
    EXPECT_EQ(count_of(r.out, "in journal-link\n"), 0u) << r.out;
    // A temporary of a page is the run's own when the run writes that page there.
    EXPECT_EQ(count_of(r.out, "Unrecognized image size in " + page_temporary + "\n"),
              c.names_page ? 0u : 1u)
        << r.out;
  }
}

TEST(Walk, TheDatabaseLockIsNoCandidateWhereTheDatabaseLiesInTheStartFolder) {
  // A run started in the program folder, where the database and its lock lie.
  Sandbox box;
  box.write_config("[SMS]\nEXT=\n");
  ASSERT_EQ(box.run({"list"}, "\n", box.program_dir()).status, 0);
  ASSERT_TRUE(fs::exists(box.program_dir() / "Pelmora.db.lock"));
  fs::copy_file(box.program_dir() / "VexaInfo.cfg", box.program_dir() / "Pelmora.db.999999999.tmp");
  const RunResult r = box.run({"list"}, "\n", box.program_dir());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("Pelmora.db.lock"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Pelmora.db.999999999.tmp"), std::string::npos) << r.out;
  // The configuration beside them is met as any file.
  EXPECT_NE(r.out.find("Unrecognized image size in VexaInfo.cfg\n"), std::string::npos) << r.out;
}

TEST(Walk, SecondPassTakesOnlyParkedFiles) {
  // Two files bearing each other's canonical names: an in-place run parks one under a
  // "{Vexa}" name and walks again. That second walk must leave every other file alone.
  Sandbox box;
  box.write_config("");
  box.write("Ace of Aces (UE) [!].sms", make_image(32768, table_crc("Action Fighter (UE) [!]")));
  box.write("Action Fighter (UE) [!].sms", make_image(32768, table_crc("Ace of Aces (UE) [!]")));
  // This file and tiny.sms each cause a console message when they are read, so a second pass that
  // took them would print it twice.
  box.write("blank.sms", make_non_image(32768));
  box.write("tiny.sms", make_image(4096, 0x3a11ffff));
  const RunResult r = box.run({"inplace", "changes", "NODB"});
  // Stops the test here if nothing was parked, since the counts of one below would then hold
  // without a second pass having run.
  ASSERT_NE(box.read("SMSLog.txt").find("O: \"{Vexa}"), std::string::npos)
      << "no file was parked, so there was no second pass";
  EXPECT_EQ(count_of(r.out, "Format --> blank.sms\n"), 1u) << r.out;
  EXPECT_EQ(count_of(r.out, "Unrecognized image size in tiny.sms\n"), 1u) << r.out;
  // Both names exist before the run as well; these two checks show that neither file was lost in
  // the exchange.
  EXPECT_TRUE(box.exists("Ace of Aces (UE) [!].sms"));
  EXPECT_TRUE(box.exists("Action Fighter (UE) [!].sms"));
}

TEST(Walk, ListdWalksSubdirectoriesAndListDoesNot) {
  Sandbox box;
  box.write_config("");
  box.mkdir("Europe");
  const RunResult list = box.run({"list", "NODB"});
  // Searched for instead of compared whole, because a list run prints its totals after the walk.
  EXPECT_EQ(after_stats(list).find(scanning_line("./Europe")), std::string::npos);
  const RunResult listd = box.run({"listd", "NODB"});
  EXPECT_NE(after_stats(listd).find(scanning_line(".") + "\n" + scanning_line("./Europe") + "\n"),
            std::string::npos)
      << listd.out;
}

}  // namespace
}  // namespace pelmora::test
