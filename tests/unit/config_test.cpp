// The configuration file: section handling, KEY=, EXT= and pattern lines, limits, messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/config.h"
#include "tests/fixtures/context.h"
#include "tests/fixtures/harness.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;

// Reads `text` as the configuration file beside a program in a scratch directory; returns
// what the reader printed.
class ConfigTest : public ::testing::Test {
 protected:
  // The trailing slash matters: the file name is appended directly to this directory, as the
  // message for a missing file shows.
  void SetUp() override { ctx.program_dir = dir.string() + "/"; }

  // Each call replaces the file, but ctx.config carries over. Once a file has been read, further
  // calls do nothing until a test assigns a fresh Configuration.
  std::string read(const std::string& text) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the reader opens it.
    std::ofstream(dir / "VexaInfo.cfg", std::ios::binary) << text;
    return test::printed(
        [&](std::FILE* out) { read_configuration(ctx.program_dir, ctx.config, out); });
  }
  const GroupPattern& group(int i) const { return ctx.config.groups[i]; }

  // Must stay declared before dir, which is initialised from it; members are initialised in order
  // of declaration.
  test::ScratchDir scratch{"pelmora-config"};
  const fs::path& dir = scratch.path();
  struct {
    std::string program_dir;
    Configuration config;
  } ctx;
};

// Each pass calls the reader twice and expects the message twice, because a failed open leaves
// read false. The directory gets its own pass since on Linux a directory can be opened for reading
// and fail only when it is read.
TEST_F(ConfigTest, MissingFileGivesDefaultsAndIsTriedAgain) {
  // Nothing of that name, then a directory of that name: neither is a file that opens.
  for (const bool directory : {false, true}) {
    SCOPED_TRACE(directory ? "a directory" : "nothing");
    if (directory) fs::create_directory(dir / "VexaInfo.cfg");
    const std::string out = test::printed([&](std::FILE* f) {
      read_configuration(ctx.program_dir, ctx.config, f);
      read_configuration(ctx.program_dir, ctx.config, f);
    });
    const std::string expected = "Cannot open " + ctx.program_dir + "VexaInfo.cfg Using Defaults\n";
    EXPECT_EQ(out, expected + expected);
    EXPECT_EQ(ctx.config.extension_list, ".sms.sg.sc.mv.sf7.gg");
    EXPECT_EQ(ctx.config.lookup_mask, 0u);
    EXPECT_FALSE(ctx.config.read);
  }
}

TEST_F(ConfigTest, LinesOutsideTheSectionAreIgnoredSilently) {
  EXPECT_EQ(read("garbage line\nSonic:Sonic\nKEY=ff\n[Other]\nmore garbage\n"), "");
  EXPECT_TRUE(ctx.config.read);
  EXPECT_EQ(group(0).pattern, "");
  EXPECT_EQ(ctx.config.lookup_mask, 0u);
  EXPECT_EQ(ctx.config.extension_list, ".sms.sg.sc.mv.sf7.gg");
  // Once read, a second call does nothing.
  EXPECT_EQ(read("garbage"), "");
}

// Each row of want matches the line at the same place in the text. "[Other:1]" holds a colon and
// is taken as a pattern line, so the section stays open for the lines after it. Backslashes become
// slashes, and a closing slash is added only where there is none.
TEST_F(ConfigTest, PatternLinesFillTheGroupTable) {
  const std::string printed = read(
      "[SMS]\n"
      "Sonic*(UE):Sonic\n"
      "Hacks:Hacks;sms;N\n"
      "Other:Other;;no\n"
      "Demos:Demos;abcdef\n"
      "Ext5:Five;abcde;x\n"
      " Spaced : Dir ; e ; n\n"
      "[Other:1]\n"
      "Deep:Action\\Japan\n"
      "Slash:Sports/\n"
      "Empty:\n"
      ":Misc\n");
  EXPECT_EQ(printed, "");
  struct Want {
    const char* pattern;
    const char* directory;
    const char* extension;
    int wanted;
  };
  const Want want[] = {
      {"Sonic*(UE)", "Sonic/", "", 1},
      {"Hacks", "Hacks/", "sms", 0},
      {"Other", "Other/", "", 0},
      {"Demos", "Demos/", "", 1},  // an extension of 6 characters is dropped
      {"Ext5", "Five/", "abcde", 1},
      {" Spaced ", " Dir /", " e ", 1},  // blanks are never trimmed; " n" is not "n"
      {"[Other", "1]/", "", 1},
      {"Deep", "Action/Japan/", "", 1},
      {"Slash", "Sports/", "", 1},
      {"Empty", "/", "", 1},
      {"", "Misc/", "", 1},
  };
  for (int i = 0; i < static_cast<int>(std::size(want)); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(group(i).pattern, want[i].pattern);
    EXPECT_EQ(group(i).directory, want[i].directory);
    EXPECT_EQ(group(i).extension, want[i].extension);
    EXPECT_EQ(group(i).wanted, want[i].wanted);
  }
  // The slot after the last row is still empty, so no line filled two groups.
  EXPECT_EQ(group(std::size(want)).directory, "");
}

// KEY is read as hexadecimal up to the first character that is no digit, so "1a2B3c4dzz" gives
// 0x1a2b3c4d. Nine digits exceed 32 bits and give the largest value, not the low 32 bits
// 0x23456789. A later EXT line replaces the earlier one, and a missing leading dot is added.
TEST_F(ConfigTest, ExtAndKeyLines) {
  struct Case {
    const char* text;
    const char* list;
    uint32_t mask;
  };
  const Case cases[] = {
      {"[SMS]\nEXT=gg\n", ".gg", 0},
      {"[SMS]\nEXT=.gg.sms\n", ".gg.sms", 0},
      {"[SMS]\nEXT=\n", ".", 0},
      {"[SMS]\nEXT=.sms\nEXT=.gg\n", ".gg", 0},
      {"[SMS]\nKEY=0\n", ".sms.sg.sc.mv.sf7.gg", 0},
      {"[SMS]\nKEY=1a2B3c4dzz\n", ".sms.sg.sc.mv.sf7.gg", 0x1a2b3c4d},
      {"[SMS]\nKEY=  0xff\n", ".sms.sg.sc.mv.sf7.gg", 0xff},
      {"[SMS]\nKEY=123456789\n", ".sms.sg.sc.mv.sf7.gg", 0xFFFFFFFFu},  // overflow, 32 bits
      {"[SMS]\nKEY=-1\n", ".sms.sg.sc.mv.sf7.gg", 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    // Without this reset the read flag of the previous case would turn the next read into a no-op.
    ctx.config = Configuration{};
    read(c.text);
    EXPECT_EQ(ctx.config.extension_list, c.list) << c.text;
    EXPECT_EQ(ctx.config.lookup_mask, c.mask) << c.text;
  }
}

// "B:b" lies in another section and takes no slot, so C follows A directly. Text after the closing
// bracket does not keep "[SMS] again" from reopening the section.
TEST_F(ConfigTest, SectionHeadersCloseAndReopenTheSection) {
  read("[SMS]\nA:a\n[GG]\nB:b\n[SMS] again\nC:c\n[SMS]\nD:d\n");
  EXPECT_EQ(group(0).pattern, "A");
  EXPECT_EQ(group(1).pattern, "C");
  EXPECT_EQ(group(2).pattern, "D");
  EXPECT_EQ(group(3).pattern, "");
}

// The comment line and the single letter are skipped without a message. A pattern of 100
// characters or a directory of 99 is refused, while 99 and 98 are kept. Refused lines take no
// slot, so the last line lands in group 0.
TEST_F(ConfigTest, UninterpretableLinesAreEchoedWithTheirLineEnd) {
  const std::string long_pattern(100, 'p');
  const std::string long_dir(99, 'd');
  const std::string printed =
      read("[SMS]\n# a comment\na\nSonic\n" + long_pattern + ":x\ny:" + long_dir + "\n" +
           std::string(99, 'q') + ":" + std::string(98, 'e') + "\n");
  EXPECT_EQ(printed, "Cannot interpret \"Sonic\n\"\nCannot interpret \"" + long_pattern +
                         ":x\n\"\nCannot interpret \"y:" + long_dir + "\n\"\n");
  EXPECT_EQ(group(0).pattern, std::string(99, 'q'));  // both fields at their limits are held
  EXPECT_EQ(group(0).directory, std::string(98, 'e') + "/");
}

// A ".." between separators is enough for refusal, with either slash: "a/../b" is refused although
// it resolves to a place inside the target.
TEST_F(ConfigTest, DirectoryThatClimbsOutOfTheTargetIsUninterpretable) {
  const std::string printed =
      read("[SMS]\nA:..\nB:../x\nC:Games\\..\\..\\y;sg\nD:a/../b\nE:..x/...\nF:/abs\nG:x..\\y\n");
  EXPECT_EQ(printed,
            "Cannot interpret \"A:..\n\"\nCannot interpret \"B:../x\n\"\n"
            "Cannot interpret \"C:Games\\..\\..\\y;sg\n\"\nCannot interpret \"D:a/../b\n\"\n");
  // Names that merely hold dots, and an absolute path, stay below the target.
  EXPECT_EQ(group(0).directory, "..x/.../");
  EXPECT_EQ(group(1).directory, "/abs/");
  EXPECT_EQ(group(2).directory, "x../y/");
  EXPECT_EQ(group(3).pattern, "");
}

TEST_F(ConfigTest, LongLinesAreReadIn199CharacterPieces) {
  // 250 characters without a ":" in the first 199: two lines, both uninterpretable.
  const std::string line(199, 'a');
  const std::string tail = std::string(50, 'b') + ":T";
  const std::string printed = read("[SMS]\n" + line + tail + "\n");
  // The first piece is echoed without a line end because it holds none. The rest, 50 letters and
  // ":T", is read as a line of its own and fills group 0.
  EXPECT_EQ(printed, "Cannot interpret \"" + line + "\"\n");
  EXPECT_EQ(group(0).pattern, std::string(50, 'b'));
  EXPECT_EQ(group(0).directory, "T/");
}

TEST_F(ConfigTest, CrlfFilesReadLikeLfFiles) {
  const std::string lf = "[SMS]\nKEY=ff\nEXT=.gg\nSonic:Sonic;sg;N\nBad\na\n";
  std::string crlf;
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  const std::string printed_lf = read(lf);
  // A copy, since ctx.config is reset before the second read.
  const Configuration from_lf = ctx.config;
  ctx.config = Configuration{};
  const std::string printed_crlf = read(crlf);
  EXPECT_EQ(printed_crlf, printed_lf);
  // The echo holds no carriage return, and the line "a" stays silent although the CR makes it one
  // character longer.
  EXPECT_EQ(printed_lf, "Cannot interpret \"Bad\n\"\n");
  EXPECT_EQ(ctx.config.extension_list, from_lf.extension_list);
  EXPECT_EQ(ctx.config.lookup_mask, from_lf.lookup_mask);
  EXPECT_EQ(group(0).directory, "Sonic/");
  EXPECT_EQ(group(0).extension, "sg");
  EXPECT_EQ(group(0).wanted, 0);
}

// P0 to P63 fill the table. The KEY line comes after the limit and is never applied, so the mask
// stays 0, yet the file counts as read.
TEST_F(ConfigTest, The64thPatternEndsTheReading) {
  std::string text = "[SMS]\n";
  for (int i = 0; i < 70; ++i) text += "P" + std::to_string(i) + ":D\n";
  text += "KEY=ff\n";
  EXPECT_EQ(read(text), "Only 64 patterns allowed!\n");
  EXPECT_EQ(group(63).pattern, "P63");
  EXPECT_EQ(ctx.config.lookup_mask, 0u);
  EXPECT_TRUE(ctx.config.read);
}

// The result is the index of the matching group, or -1. An asterisk separates fragments, each
// looked for anywhere in the name.
TEST(GroupMatch, FirstGroupWhoseFragmentsAllOccurWins) {
  const std::string ace = "Ace of Aces (UE) [!]";
  const std::string burner = "After Burner (UE) [b1]";
  Configuration config;
  Configuration& c = config;
  EXPECT_EQ(match_group(c, ace), -1);  // no groups at all
  c.groups[0].pattern = "(UE)*Ace";    // order of fragments does not matter
  EXPECT_EQ(match_group(c, ace), 0);
  c.groups[0].pattern = "ace";  // case counts
  EXPECT_EQ(match_group(c, ace), -1);
  c.groups[0].pattern = "Aces*Aces";  // one occurrence serves both
  EXPECT_EQ(match_group(c, ace), 0);
  c.groups[0].pattern = "Zzz";
  c.groups[1].pattern = "[b";
  EXPECT_EQ(match_group(c, burner), 1);
  EXPECT_EQ(match_group(c, ace), -1);
  c.groups[1].pattern = "";  // the used part ends at an empty pattern
  // "*" has only empty fragments and would match any name, so the -1 below shows that the search
  // stopped at the empty slot 1.
  c.groups[2].pattern = "*";
  EXPECT_EQ(match_group(c, ace), -1);
  c.groups[1].pattern = "*";
  EXPECT_EQ(match_group(c, ace), 1);
  EXPECT_EQ(match_group(c, burner), 1);
}

}  // namespace
}  // namespace pelmora
