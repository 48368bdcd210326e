// Argument recognition and the mode decision: arguments are matched by their first letter and
// characters at fixed positions, never as whole words, so the surprising cases matter most.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/run.h"

namespace pelmora {
namespace {

// Puts a program name in slot 0, as main would receive it, and then the arguments under test. The
// pointers refer to the strings in args, which outlives the call. No null pointer ends the list,
// so the count passed along is the sole bound.
RunOptions parse(std::vector<std::string> args) {
  std::vector<const char*> argv{"pelmora"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return parse_arguments(static_cast<int>(argv.size()), argv.data());
}

// Each option flag by name, so a case can list exactly the flags it expects on.
std::vector<std::string> flags_on(const RunOptions& o) {
  // The vector is compared whole, so its order counts: a case must list its flags in the order of
  // the add calls below. "sepn", for example, expects scan before sep_flag. A flag without an add
  // call here goes unchecked.
  std::vector<std::string> on;
  auto add = [&](bool f, const char* name) {
    if (f) on.push_back(name);
  };
  add(o.rename_type, "rename_type");
  add(o.move, "move");
  add(o.inplace, "inplace");
  add(o.gather, "gather");
  add(o.scan, "scan");
  add(o.scannew, "scannew");
  add(o.list, "list");
  add(o.subdirs, "subdirs");
  add(o.audit, "audit");
  add(o.audit2, "audit2");
  add(o.audit3, "audit3");
  add(o.audit4, "audit4");
  add(o.audit5, "audit5");
  add(o.dirs, "dirs");
  add(o.deep, "deep");
  add(o.quiet, "quiet");
  add(o.nodb, "nodb");
  add(o.force63, "force63");
  add(o.changes, "changes");
  add(o.changesnew, "changesnew");
  add(o.reversed_log, "reversed_log");
  add(o.sep_flag, "sep_flag");
  add(o.nosep, "nosep");
  add(o.mess, "mess");
  add(o.whole_names, "whole_names");
  add(o.stdout_flag, "stdout_flag");
  return on;
}

// A row that leaves out sep also checks that the separator is still a blank. The row for "sep "
// needs sep_flag to tell it from no separator argument, since both end with a blank.
struct Case {
  std::vector<std::string> args;
  std::vector<std::string> on;
  char sep = ' ';
};

// Positions count from 1 and letters match in either case. "scanner" has N fourth and fifth, so it
// gives scan and scannew, just like "scannew". Flags of several arguments add up: "audit2" with
// "audit3" turns on audit once and both numbered flags.
TEST(Arguments, EachArgumentSetsExactlyTheOptionsOfItsTests) {
  const std::vector<Case> cases = {
      {{"rename"}, {"rename_type"}},
      {{"RENAME"}, {"rename_type"}},
      {{"Rename"}, {"rename_type"}},
      {{"r"}, {"rename_type"}},
      {{"move"}, {"rename_type", "move"}},
      {{"inplace"}, {"rename_type", "inplace"}},
      {{"scan"}, {"scan"}},
      {{"scand"}, {"scan", "subdirs"}},
      {{"scannew"}, {"scan", "scannew"}},
      {{"scannewd"}, {"scan", "scannew", "subdirs"}},
      {{"scanall"}, {"scan"}},              // fourth character N
      {{"scandirs"}, {"scan", "subdirs"}},  // fifth character D
      {{"scanner"}, {"scan", "scannew"}},   // fifth character N
      {{"list"}, {"list"}},
      {{"listd"}, {"list", "subdirs"}},
      {{"l"}, {"list"}},
      {{"a"}, {}},  // too short for test 8
      {{"audit"}, {"audit"}},
      {{"audit2"}, {"audit", "audit2"}},
      {{"AUDIT5"}, {"audit", "audit5"}},
      {{"audit2", "audit3"}, {"audit", "audit2", "audit3"}},
      {{"audit7"}, {"audit"}},
      {{"changes"}, {"changes"}},
      {{"changes-"}, {"changes", "reversed_log"}},
      {{"changesnew"}, {"changes", "changesnew"}},
      {{"changesnew-"}, {"changes", "changesnew", "reversed_log"}},
      {{"quiet"}, {"quiet"}},
      {{"dirs"}, {"dirs"}},
      {{"deep"}, {"deep"}},
      {{"nosep"}, {"sep_flag", "nosep"}},
      {{"force63"}, {"force63"}},
      {{"NODB"}, {"nodb"}},
      {{"nodb"}, {"nodb"}},
      {{"sep_"}, {"sep_flag"}, '_'},
      {{"sepx"}, {"sep_flag"}, 'x'},  // the character as typed
      {{"SEPX"}, {"sep_flag"}, 'X'},
      {{"sepn"}, {"scan", "sep_flag"}, 'n'},  // fourth character N also selects a scan
      {{"sepxy"}, {}},
      {{"sep"}, {}},
      {{"sep "}, {"sep_flag"}, ' '},
      {{"vxxxxxn"}, {"stdout_flag"}},                   // seventh character N
      {{"moveit"}, {"rename_type", "move", "gather"}},  // M, V third, I fifth
      {{"messcrc"}, {"mess", "whole_names"}},
      {{"mess_crcs"}, {"mess"}},
      {{"convert"}, {}},
      {{"unknown", "xyz", ""}, {}},
  };
  for (const Case& c : cases) {
    // The quotes keep an empty argument or a trailing blank visible in a failure message.
    std::string label;
    for (const std::string& a : c.args) label += "'" + a + "' ";
    const RunOptions o = parse(c.args);
    // Comparing whole lists fails on an extra flag as well as on a missing one.
    EXPECT_EQ(flags_on(o), c.on) << label;
    EXPECT_EQ(o.sep_char, c.sep) << label;
  }
}

// Related flags count as one mode: "move" also sets rename_type, yet "rename" with "move" is a
// single run, while "move" with "inplace" conflicts. "convert" sets none of the listed flags, so
// alone it gives no mode and beside "scan" it does no harm. "nosep" conflicts with the separator
// '_' but not with a blank one.
TEST(Arguments, ModeDecisionCountsModesAndConflicts) {
  struct ModeCase {
    std::vector<std::string> args;
    ModeDecision mode;
  };
  const std::vector<ModeCase> cases = {
      {{}, ModeDecision::kNone},
      {{"quiet", "deep"}, ModeDecision::kNone},
      {{"convert"}, ModeDecision::kNone},
      {{"rename"}, ModeDecision::kRun},
      {{"rename", "move"}, ModeDecision::kRun},
      {{"rename", "inplace"}, ModeDecision::kRun},
      {{"scan", "scannew"}, ModeDecision::kRun},
      {{"convert", "scan"}, ModeDecision::kRun},
      {{"move", "dirs"}, ModeDecision::kRun},
      {{"vxxxxxn"}, ModeDecision::kRun},
      {{"sep ", "nosep", "rename"}, ModeDecision::kRun},
      {{"scan", "list"}, ModeDecision::kConflict},
      {{"rename", "list"}, ModeDecision::kConflict},
      {{"move", "inplace"}, ModeDecision::kConflict},
      {{"dirs", "inplace"}, ModeDecision::kConflict},
      {{"sep_", "nosep", "rename"}, ModeDecision::kConflict},
      {{"sep_", "nosep"}, ModeDecision::kConflict},  // a conflict alone is two modes
      {{"vxxxxxn", "list"}, ModeDecision::kConflict},
      {{"audit", "messcrc"}, ModeDecision::kConflict},
  };
  for (const ModeCase& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += "'" + a + "' ";
    // The arguments pass through parse_arguments first, so a failure here can come from either
    // function; the table of the test above tells which.
    EXPECT_EQ(decide_mode(parse(c.args)), c.mode) << label;
  }
}

}  // namespace
}  // namespace pelmora
