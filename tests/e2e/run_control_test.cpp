// Run control through the binary: usage text and its pause, mode errors, the banner's stream,
// the start-up lines, the notes on guessed arguments, and the exit statuses.
#include <gtest/gtest.h>

#include <string>

#include "tests/fixtures/harness.h"

namespace pelmora::test {
namespace {

// Starts the program in a Sandbox with chosen arguments and compares its output streams and exit
// status with texts assembled from the constants below. Checking the streams apart also pins where
// the banner goes: standard output when no mode is given or the standard-output option is used,
// otherwise standard error. Status 0 covers usage text and completed runs, 2 a refused command
// line. Where box.tree() is compared, it shows what a run left in the collection.
const std::string kBanner =
    "Pelmora: Sega 8-bit collection auditor V 0.999.4 BETA\n"
    "Identifies, renames and reports Master System family images\n";

// The leading newline leaves a blank line after whatever was printed before. The text also appears
// in runs that cannot open Pelmora.db, so these counts do not come from that file.
const std::string kStats =
    "\nStats: 672 entries, 404 redumps, 43 hacks/trainers, 53 bad/overdumps\n";

const std::string kUsage =
    "Usage: Pelmora [rename|move|scan[d]|scannew[d]|list[d]|audit[2]\n"
    "       [changes[-]] [changesnew[-]] [quiet] [dirs|inplace] [deep] [sep_]\n"
    "\n"
    "rename     = rename ROMs\n"
    "move       = move ROMs\n"
    "scan       = generate listing of all ROMs [w/dirs]\n"
    "scannew    = generate listing of unknown ROMs [w/dirs]\n"
    "list       = lists ROMs you have/need [w/dirs]\n"
    "audit      = prints names not matching any line in Vexainfo.cfg\n"
    "inplace    = renames files in same dir, not making 'Ren' dir\n"
    "changes    = log rename/move operations (- reverses)\n"
    "changesnew = log rename/move operations that change a filename\n"
    "dirs       = move to dirs using Vexainfo.cfg info\n"
    "quiet      = suppress most non-error messages\n"
    "sepX       = replaces space in filenames with char X\n"
    "deep       = adds more detail to scanfiles where applicable\n"
    "force63    = force all filenames into Joliet CD format\n"
    "Hit ENTER to continue \n"
    "Several output files are created depending on selected options:\n"
    "\n"
    "Pelmora.db   = database of scanned ROMs\n"
    "SMSMiss      = ROMs missing (if in rename/move/list mode)\n"
    "SMSHave      = ROMS present (if in rename/move/list mode)\n"
    "SMSScan      = log of 'scan' and 'scannew'\n"
    "SMSLog       = log of 'changes' and 'changesnew'\n"
    "Vexa_ZIP     = log of ZIP errors\n"
    "\n";

const std::string kStandardOutputNote =
    "pelmora: taking \"vxxxxxn\" as the standard-output option (banner on standard output, a walk "
    "that changes nothing)\n";

const std::string kModeErrors =
    "Cannot use more than one of scan,list,rename\n"
    "and cannot mix 'sep' and 'nosep' or 'dirs' and 'inplace'\n";

TEST(RunControl, NoModeShowsUsageAndStatisticsWithoutReadingConfigOrDatabase) {
  Sandbox box;
  // A configuration that would print if it were read.
  box.write_config("[SMS]\nuninterpretable\n");
  // Only the first element spells out its type: that fixes the element type of the list, and the
  // braced ones then convert to it. None of these words selects a mode, so all three runs end in
  // the usage text.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"quiet", "deep"}, {"sep_", "force63", "NODB"}}) {
    const RunResult r = box.run(args, "\n");
    EXPECT_EQ(r.out, kBanner + kStats);
    EXPECT_EQ(r.err, kUsage);
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_EQ(box.tree(), "");  // nothing written to the collection
}

TEST(RunControl, UsagePauseToleratesClosedOrLongInput) {
  Sandbox box;
  // The empty input is end of file at the pause; the other is 100 characters and a line end. The
  // part of the usage text after the prompt must follow in both cases.
  for (const std::string& input : {std::string(), std::string(100, 'x') + "\n"}) {
    const RunResult r = box.run({}, input);
    EXPECT_EQ(r.err, kUsage);
    EXPECT_EQ(r.status, 0);
  }
}

TEST(RunControl, ConvertPrintsItsMessageFirst) {
  Sandbox box;
  box.write_config("");
  RunResult r = box.run({"convert"});
  EXPECT_EQ(r.out, "Cannot convert this system to other formats\n" + kBanner + kStats);
  EXPECT_EQ(r.err, kUsage);

  // convert is not a mode and does not stop the run: alone it ends in the usage text, while with
  // scan the walk still follows.
  r = box.run({"convert", "scan"});
  EXPECT_EQ(r.out.rfind("Cannot convert this system to other formats\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("Scanning " + native("./*.sms.sg.sc.mv.sf7.gg") + "\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, kBanner);
  EXPECT_EQ(r.status, 0);
}

TEST(RunControl, MoreThanOneModeOrAConflictIsRefused) {
  Sandbox box;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"scan", "list"},
                                             {"move", "inplace"},
                                             {"dirs", "inplace"},
                                             {"sep_", "nosep", "rename"},
                                             {"audit", "rename"}}) {
    const RunResult r = box.run(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kBanner + kUsage + kModeErrors);
    EXPECT_EQ(r.status, 2) << "a refused command line";
  }
  // With the standard-output option the banner goes to standard output.
  const RunResult r = box.run({"vxxxxxn", "rename"});
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(r.err, kStandardOutputNote + kUsage + kModeErrors);
  EXPECT_EQ(box.tree(), "");
}

TEST(RunControl, AModeRunReadsConfigBesideTheProgramThenTheDatabase) {
  Sandbox box;
  RunResult r = box.run({"scan"});
  // No configuration has been written yet, so the run reports that and goes on with the defaults.
  // The expected text also fixes the order: configuration, database, statistics, walk.
  EXPECT_EQ(r.out, "Cannot open " + native(box.program_dir().string() + "/VexaInfo.cfg") +
                       " Using Defaults\nUnable to open Pelmora.db\n" + kStats +
                       native("Scanning ./*.sms.sg.sc.mv.sf7.gg\n"));
  EXPECT_EQ(r.err, kBanner);
  EXPECT_EQ(r.status, 0);

  box.write_config("[SMS]\nEXT=.gg\nnot a pattern\n");
  r = box.run({"scan"});
  // The rejected line is quoted with its own line end, which puts the closing quote on the next
  // output line. It does not cancel EXT=.gg before it, as the walk's pattern shows.
  EXPECT_EQ(r.out, "Cannot interpret \"not a pattern\n\"\nUnable to open Pelmora.db\n" + kStats +
                       native("Scanning ./*.gg\n"));
}

TEST(RunControl, StandardOutputOptionAloneWalksWithoutAMode) {
  Sandbox box;
  box.write_config("");
  box.write("Ace.sms", make_image(32768, table_crc("Ace of Aces (UE) [!]")));
  const RunResult r = box.run({"vxxxxxn"});
  EXPECT_EQ(r.out, kBanner + "Unable to open Pelmora.db\n" + kStats +
                       native("Scanning ./*.sms.sg.sc.mv.sf7.gg\n"));
  EXPECT_EQ(r.err, kStandardOutputNote);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(box.tree(), "Ace.sms\n");  // no listing, rename or report
}

}  // namespace
}  // namespace pelmora::test
