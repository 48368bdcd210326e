// The change log through the binary: its line forms, what changesnew leaves out, the separator
// rule, quiet, appending across runs, and the runs that log without renaming.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/harness.h"

namespace pelmora::test {
namespace {

// The image is built for the table's CRC of kAce whatever the seed, so files of two seeds count as
// the same game, and the second one renamed in a collection is a duplicate.
Bytes ace_image(uint32_t seed = 1) {
  return make_image(32768, table_crc(kAce), 0x4C, seed);
}

TEST(ChangeLogRun, LineFormsAndWhatIsLeftOut) {
  struct Case {
    std::vector<std::string> args;
    std::string file;
    std::string line;  // empty: nothing logged and no log file made
  };
  const Case cases[] = {
      {{"rename", "changes"}, "ace.SMS", "N: \"Ace of Aces (UE) [!]\"  O: \"ace\"\n"},
      {{"rename", "changes-"}, "ace.SMS", "O: \"ace\"  N: \"Ace of Aces (UE) [!]\"\n"},
      {{"rename", "changesnew"}, "ace.SMS", "N: \"Ace of Aces (UE) [!]\"  O: \"ace\"\n"},
      {{"rename", "changesnew-"}, "ace.SMS", "O: \"ace\"  N: \"Ace of Aces (UE) [!]\"\n"},
      {{"rename"}, "ace.SMS", ""},
      {{"rename", "changesnew"}, "Ace of Aces (UE) [!].sms", ""},  // already its name
      {{"rename", "changesnew"},
       "ACE OF ACES (UE) [!].sms",  // letter case counts
       "N: \"Ace of Aces (UE) [!]\"  O: \"ACE OF ACES (UE) [!]\"\n"},
      {{"rename", "changesnew", "sep_"}, "Ace_of_Aces_(UE)_[!].sms", ""},
      {{"rename", "changes", "sep_"}, "ace.sms", "N: \"Ace_of_Aces_(UE)_[!]\"  O: \"ace\"\n"},
      {{"rename", "changes", "nosep"}, "ace.sms", "N: \"AceofAces(UE)[!]\"  O: \"ace\"\n"},
      {{"rename", "changes"}, "two.dots.sms", "N: \"Ace of Aces (UE) [!]\"  O: \"two.dots\"\n"},
      // In a move the file keeps its name, but the line names the table name.
      {{"move", "changes"}, "ace.SMS", "N: \"Ace of Aces (UE) [!]\"  O: \"ace\"\n"},
      {{"list", "changes"}, "ace.SMS", "N: \"Ace of Aces (UE) [!]\"  O: \"ace\"\n"},
  };
  for (const Case& c : cases) {
    // A command without options shows up twice here, since its first and last word are the same:
    // {"rename"} with ace.SMS traces as "rename rename ace.SMS".
    SCOPED_TRACE(c.args[0] + " " + c.args.back() + " " + c.file);
    // Each case needs its own collection: the log is appended to, so a line left by an earlier
    // case would break the exact comparisons below.
    Sandbox box;
    box.write_config("");
    box.write(c.file, ace_image());
    const RunResult r = box.run(c.args);
    EXPECT_EQ(engine_output(r), c.line);
    // A log that is missing and one that is empty both read as "", so only this check tells that a
    // run with nothing to log makes no file.
    EXPECT_EQ(box.exists("SMSLog.txt"), !c.line.empty());
    EXPECT_EQ(box.read("SMSLog.txt"), c.line);
  }
}

TEST(ChangeLogRun, AppendsAcrossRunsAndQuietSilencesOnlyTheConsole) {
  Sandbox box;
  box.write_config("");
  box.write("SMSLog.txt", std::string("written by an earlier run\n"));
  box.write("first.sms", ace_image(1));
  box.run({"rename", "changes"});
  // Added only after the first run, so that each run has one file to log and this one finds its
  // name already taken.
  box.write("second.sms", ace_image(2));
  const RunResult r = box.run({"rename", "changes-", "quiet"});
  EXPECT_EQ(engine_output(r), "");
  EXPECT_EQ(box.read("SMSLog.txt"),
            "written by an earlier run\n"
            "N: \"Ace of Aces (UE) [!]\"  O: \"first\"\n"
            "O: \"second\"  N: \"Ace of Aces (UE) [!]\"\n");
  // The second file went to the duplicates folder, yet its log line above gives the plain table
  // name.
  EXPECT_TRUE(box.exists("SMSDupes/Ace of Aces (UE) [!].sms"));
}

TEST(ChangeLogRun, ListRunWritesTheLogOfARenameWithoutTouchingAFile) {
  Sandbox box;
  box.write_config("");
  box.write("ace.SMS", ace_image(1));
  box.write("copy.sms", ace_image(2));
  // Taken before the run, so the log and reports it adds are not among the files compared below.
  const auto before = box.files();
  box.run({"list", "changes"});
  const std::string log = box.read("SMSLog.txt");
  // Each line is searched for by itself, so the order in which the run meets the two files does
  // not matter.
  EXPECT_NE(log.find("N: \"Ace of Aces (UE) [!]\"  O: \"ace\"\n"), std::string::npos) << log;
  EXPECT_NE(log.find("N: \"Ace of Aces (UE) [!]\"  O: \"copy\"\n"), std::string::npos) << log;
  for (const auto& [name, contents] : before) EXPECT_EQ(box.read(name), contents) << name;
  EXPECT_FALSE(box.exists("SMSRen"));
}

}  // namespace
}  // namespace pelmora::test
