// The rename and move engine through the binary: where each run puts a known image, target
// names, archives, duplicates, group directories, the in-place parking and second pass.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "forge/zip_writer.h"
#include "tests/fixtures/harness.h"

namespace pelmora::test {
namespace {

// The name has 61 characters and reaches 64 with ".sc", just over the limit that force63 applies.
// Dropping its seven blanks brings the file name down to 57.
constexpr const char* kLong = "Chuugaku Hisshuu Eisakubun - Chuugaku 2-Nen (SC-3000) [a1][!]";

// One entry of the "Creating" display: the directory in a 25-character field, two blanks, and
// a line end after every second entry.
std::string creating(const std::string& dir, bool line_end) {
  // The field is padded by the length of `dir`: "Shooters/" has 9 characters and gets 16 blanks
  // before the two that follow. The comparison comes first because the subtraction is unsigned and
  // would wrap to a huge count for a directory longer than 25.
  return "Creating " + native(dir) + std::string(dir.size() < 25 ? 25 - dir.size() : 0, ' ') +
         "  " + (line_end ? "\n" : "");
}

class RenameRun : public ::testing::Test {
 protected:
  // A test that needs groups calls write_config again in its body, before its first run, in place
  // of this empty configuration.
  void SetUp() override { box.write_config(""); }
  // GoogleTest builds a new fixture object for each test, so no files or database records carry
  // over from one test to the next.
  Sandbox box;
};

TEST_F(RenameRun, EachRunSendsAKnownImageToItsTarget) {
  struct Case {
    std::vector<std::string> args;
    std::string file;
    std::string image;
    std::string target;
  };
  // Renaming puts the extension in lower case, so ace.SMS ends in .sms, while move keeps the file
  // name untouched. The two kLong rows differ only in force63 and the case of the source
  // extension: without the option the blanks stay, even at 64 characters.
  const Case cases[] = {
      {{"rename"}, "ace.SMS", kAce, "SMSRen/Ace of Aces (UE) [!].sms"},
      {{"inplace"}, "ace.SMS", kAce, "Ace of Aces (UE) [!].sms"},
      {{"move"}, "ace.SMS", kAce, "SMSRen/ace.SMS"},
      {{"rename", "sep_"}, "ace.SMS", kAce, "SMSRen/Ace_of_Aces_(UE)_[!].sms"},
      {{"rename", "nosep"}, "ace.SMS", kAce, "SMSRen/AceofAces(UE)[!].sms"},
      {{"inplace", "sep_"}, "ace.gg", kAce, "Ace_of_Aces_(UE)_[!].gg"},
      {{"rename", "force63"},
       "long.SC",
       kLong,
       "SMSRen/ChuugakuHisshuuEisakubun-Chuugaku2-Nen(SC-3000)[a1][!].sc"},
      {{"rename"},
       "long.sc",
       kLong,
       "SMSRen/Chuugaku Hisshuu Eisakubun - Chuugaku 2-Nen (SC-3000) [a1][!].sc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    // Each case gets its own sandbox instead of the fixture's box. In a shared one, the second
    // image of Ace of Aces would meet the first and be handled as a duplicate.
    Sandbox run_box;
    run_box.write_config("");
    const Bytes image = known_image(c.image);
    run_box.write(c.file, image);
    const RunResult r = run_box.run(c.args);
    EXPECT_EQ(r.status, 0);
    // The whole map is compared, so the check also fails if the source file is left behind or a
    // second copy appears.
    EXPECT_EQ(run_box.images(), (std::map<std::string, std::string>{{c.target, as_text(image)}}));
    EXPECT_EQ(engine_output(r), "");
  }
}

TEST_F(RenameRun, UnknownImagesStayAndNoDirectoryIsMade) {
  const Bytes unknown = make_image(32768, 0x0badf00d);
  // The second argument is the checksum the image is built to have, here one the test relies on
  // the table not knowing.
  box.write("mystery.sms", unknown);
  const RunResult r = box.run({"rename", "changes"});
  EXPECT_EQ(box.images(), (std::map<std::string, std::string>{{"mystery.sms", as_text(unknown)}}));
  EXPECT_FALSE(box.exists("SMSRen"));
  EXPECT_FALSE(box.exists("SMSLog.txt"));
  EXPECT_EQ(engine_output(r), "");
}

TEST_F(RenameRun, ListRunMovesNothingAndMakesNoDirectory) {
  box.write("ace.SMS", known_image(kAce));
  // Another seed gives the same checksum with other bytes, so both files are recognised as the
  // same entry although their contents differ.
  box.write("again.sms", known_image(kAce, 2));
  const auto before = box.images();
  const RunResult r = box.run({"list", "changes"});
  // Only the images are compared, not the whole tree, because a list run still writes its report
  // files into the collection.
  EXPECT_EQ(box.images(), before);
  EXPECT_FALSE(box.exists("SMSRen"));
  EXPECT_FALSE(box.exists("SMSDupes"));
  // Both copies are counted: the session's duplicate list names the image.
  EXPECT_NE(r.out.find("Ace of Aces (UE) [!] [2 copies]"), std::string::npos) << r.out;
}

TEST_F(RenameRun, ArchiveIsRenamedAsAWholeAndItsDuplicateKeepsItsExtension) {
  const Bytes first = zip_of("ace.sms", known_image(kAce, 1), 0);
  // The entry inside is called ace.sms in both archives, and the seeds make the contents differ,
  // so the maps below can tell which archive ended up where.
  const Bytes second = zip_of("ace.sms", known_image(kAce, 2), 0);
  box.write("x.ZIP", first);
  RunResult r = box.run({"rename"});
  EXPECT_EQ(
      box.images(),
      (std::map<std::string, std::string>{{"SMSRen/Ace of Aces (UE) [!].zip", as_text(first)}}));

  // The second archive is added only after the first run, which fixes which of the two owns the
  // target name. The renamed one gets .zip in lower case, but the one sent to SMSDupes keeps .ZIP.
  box.write("y.ZIP", second);
  r = box.run({"rename"});
  EXPECT_EQ(box.images(), (std::map<std::string, std::string>{
                              {"SMSRen/Ace of Aces (UE) [!].zip", as_text(first)},
                              {"SMSDupes/Ace of Aces (UE) [!].ZIP", as_text(second)}}));
  EXPECT_EQ(engine_output(r),
            native("File SMSRen/Ace of Aces (UE) [!].zip already exists (Original: y.ZIP)\n"));
}

TEST_F(RenameRun, SecondCopyGoesToDuplicatesAndThirdToTheNextTemporaryName) {
  // Three images of one entry, added one per run, make the outcome independent of the order in
  // which a directory is read. With the name taken in SMSDupes as well, the third file's extension
  // gives up its last letter for a digit: .sms becomes .sm0.
  const Bytes a = known_image(kAce, 1), b = known_image(kAce, 2), c = known_image(kAce, 3);
  box.write("a.sms", a);
  box.run({"rename"});
  box.write("b.sms", b);
  const RunResult second = box.run({"rename"});
  box.write("c.sms", c);
  const RunResult third = box.run({"rename", "quiet"});
  EXPECT_EQ(box.images(), (std::map<std::string, std::string>{
                              {"SMSRen/Ace of Aces (UE) [!].sms", as_text(a)},
                              {"SMSDupes/Ace of Aces (UE) [!].sms", as_text(b)},
                              {"SMSDupes/Ace of Aces (UE) [!].sm0", as_text(c)}}));
  EXPECT_EQ(engine_output(second),
            native("File SMSRen/Ace of Aces (UE) [!].sms already exists (Original: b.sms)\n"));
  EXPECT_EQ(engine_output(third), "");  // quiet
}

TEST_F(RenameRun, DirsSortsIntoGroupDirectoriesWithTheirExtensions) {
  // A group line reads pattern, directory, then an optional extension. The sg of the first group
  // replaces .SMS, and the groups without one keep the file's own extension in lower case. The
  // backslash yields nested directories. Fighter and Kidd share one directory, so it is announced
  // once, and kLong matches no group and lands directly in SMSRen.
  box.write_config(
      "[SMS]\n"
      "Aces*(UE):Shooters;sg\n"
      "Fighter:Action\\Japan\n"
      "Kidd:Action\\Japan\n");
  const Bytes ace = known_image(kAce), fighter = known_image(kFighter), kidd = known_image(kKidd);
  const Bytes other = known_image(kLong);
  box.write("ace.SMS", ace);
  box.write("fighter.SMS", fighter);
  box.write("kidd.gg", kidd);
  box.write("other.sc", other);
  const RunResult r = box.run({"rename", "dirs"});
  EXPECT_EQ(box.images(),
            (std::map<std::string, std::string>{
                {"SMSRen/Shooters/Ace of Aces (UE) [!].sg", as_text(ace)},
                {"SMSRen/Action/Japan/Action Fighter (UE) [!].sms", as_text(fighter)},
                {"SMSRen/Action/Japan/Alex Kidd in Miracle World (UE) (v1) [!].gg", as_text(kidd)},
                {"SMSRen/" + std::string(kLong) + ".sc", as_text(other)}}));
  // Two directories, shown once each, side by side.
  EXPECT_EQ(engine_output(r), creating("Shooters/", false) + creating("Action/Japan/", true));
}

TEST_F(RenameRun, DryRunWithDirsSaysWhichGroupDirectoriesItWouldCreateAndCreatesNone) {
  box.write_config("[SMS]\nAces*(UE):Shooters;sg\nFighter:Action\\Japan\n");
  box.write("ace.SMS", known_image(kAce));
  box.write("fighter.SMS", known_image(kFighter));
  // The full tree is taken here, since a dry run must not leave even a report or log file behind.
  const auto before = box.tree();
  const RunResult preview = box.run({"rename", "dirs", "--dry-run"});
  EXPECT_EQ(preview.status, 0) << preview.err;
  EXPECT_EQ(box.tree(), before);
  EXPECT_FALSE(box.exists("SMSRen"));
  // The blanks are written out as numbers: 25 - 9 = 16 for "Shooters/" and 25 - 13 = 12 for
  // "Action/Japan/", each followed by the two separating blanks.
  const std::string would = "Would create " + native("Shooters/") + std::string(16, ' ') + "  " +
                            "Would create " + native("Action/Japan/") + std::string(12, ' ') +
                            "  \n";
  // Only the start is compared, so the preview may print more after the directory display.
  EXPECT_EQ(engine_output(preview).substr(0, would.size()), would) << preview.out;
  EXPECT_EQ(preview.out.find("Creating"), std::string::npos) << preview.out;
  // The real run shows the same display, as what it does.
  const RunResult real = box.run({"rename", "dirs"});
  EXPECT_EQ(engine_output(real), creating("Shooters/", false) + creating("Action/Japan/", true));
}

TEST_F(RenameRun, MoveWithDirsKeepsTheNameAndMakesNoGroupDirectory) {
  box.write_config("[SMS]\nAces:Shooters\n");
  box.write("ace.SMS", known_image(kAce));
  const RunResult r = box.run({"move", "dirs"});
  EXPECT_TRUE(box.exists("SMSRen/ace.SMS"));
  EXPECT_FALSE(box.exists("SMSRen/Shooters"));
  EXPECT_EQ(engine_output(r), "");
}

TEST_F(RenameRun, InPlaceParkingAndSecondPassLogTwiceAndCountOnce) {
  // Each file bears the name of the other's image, so whichever the walk meets first finds
  // its target taken and is parked; the other then takes its name, and the second pass gives
  // the parked file the name that has been freed.
  const Bytes fighter = known_image(kFighter), ace = known_image(kAce);
  // The contents are crossed on purpose: neither file can take its target until the other has left
  // it.
  box.write("Ace of Aces (UE) [!].sms", fighter);
  box.write("Action Fighter (UE) [!].sms", ace);
  const RunResult r = box.run({"inplace", "changes"});
  EXPECT_EQ(box.images(), (std::map<std::string, std::string>{
                              {"Ace of Aces (UE) [!].sms", as_text(ace)},
                              {"Action Fighter (UE) [!].sms", as_text(fighter)}}));

  const std::string to_fighter = "N: \"Action Fighter (UE) [!]\"  O: \"Ace of Aces (UE) [!]\"\n";
  const std::string to_ace = "N: \"Ace of Aces (UE) [!]\"  O: \"Action Fighter (UE) [!]\"\n";
  const std::string log = box.read("SMSLog.txt");
  // Parked first: logged as itself, then again under its parking name in the second pass.
  const bool fighter_first = log.rfind(to_fighter, 0) == 0;
  // A parked file carries the prefix {Vexa} before its target name, not its old name. If the
  // fighter image is met first, the third log line therefore reads N: "Action Fighter (UE) [!]"
  // with O: "{Vexa}Action Fighter (UE) [!]".
  const std::string parked = fighter_first ? "Action Fighter (UE) [!]" : "Ace of Aces (UE) [!]";
  const std::string expected = (fighter_first ? to_fighter + to_ace : to_ace + to_fighter) +
                               "N: \"" + parked + "\"  O: \"{Vexa}" + parked + "\"\n";
  EXPECT_EQ(log, expected);
  EXPECT_EQ(engine_output(r), expected);
  // Counted once each: two images present, none in the session's duplicate list.
  EXPECT_NE(r.out.find("You have 2 of 672"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("copies]"), std::string::npos) << r.out;
  EXPECT_FALSE(box.exists("SMSDupes"));
}

TEST_F(RenameRun, InPlaceSecondPassSendsARealDuplicateToDuplicates) {
  const Bytes named = known_image(kAce, 1), copy = known_image(kAce, 2);
  box.write("Ace of Aces (UE) [!].sms", named);
  box.write("copy.sms", copy);
  // The copy is parked because its target is taken. Unlike in the swap above, the name is still
  // taken in the second pass, so the copy goes to SMSDupes and the message gives the parking name
  // as the original. It still counts as two copies, not three.
  const RunResult r = box.run({"inplace"});
  EXPECT_EQ(box.images(), (std::map<std::string, std::string>{
                              {"Ace of Aces (UE) [!].sms", as_text(named)},
                              {"SMSDupes/Ace of Aces (UE) [!].sms", as_text(copy)}}));
  EXPECT_EQ(engine_output(r), native("File ./Ace of Aces (UE) [!].sms already exists (Original: "
                                     "{Vexa}Ace of Aces (UE) [!].sms)\n"));
  EXPECT_NE(r.out.find("Ace of Aces (UE) [!] [2 copies]"), std::string::npos) << r.out;
}

TEST_F(RenameRun, InPlaceFileThatAlreadyBearsItsNameIsLeftAsItIs) {
  const Bytes ace = known_image(kAce);
  // The target exists here only because it is the file itself. Taking that for a conflict would
  // park the file and add a {Vexa} line to the log.
  box.write("Ace of Aces (UE) [!].sms", ace);
  const RunResult r = box.run({"inplace", "changes"});
  EXPECT_EQ(box.images(),
            (std::map<std::string, std::string>{{"Ace of Aces (UE) [!].sms", as_text(ace)}}));
  // Logged once: no parking, no second pass.
  EXPECT_EQ(engine_output(r), "N: \"Ace of Aces (UE) [!]\"  O: \"Ace of Aces (UE) [!]\"\n");
}

}  // namespace
}  // namespace pelmora::test
