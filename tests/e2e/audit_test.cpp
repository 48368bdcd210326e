// The name audit end to end: the unmatched-names listing against the configuration, the
// audit2 to audit4 variants, and the audit5 dump of the whole table.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/harness.h"

namespace pelmora::test {
namespace {

// The table's names, in table order, that hold none of `fragments`.
std::string names_without(const std::vector<std::string>& fragments) {
  std::string text;
  for (const char* entry : table_texts()) {
    const std::string name = entry + 9;
    bool matched = false;
    for (const std::string& f : fragments) matched |= name.find(f) != std::string::npos;
    if (!matched) text += name + "\n";
  }
  return text;
}

// Every part of every name from an opening `open` through its `close`, one per line.
std::string parts_of(char open, char close) {
  std::string text;
  for (const char* entry : table_texts()) {
    const std::string name = entry + 9;
    for (size_t at = name.find(open); at != std::string::npos; at = name.find(open, at + 1)) {
      text += name.substr(at, name.find(close, at) - at + 1) + "\n";
    }
  }
  return text;
}

class AuditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream db(box.program_dir() / "Pelmora.db", std::ios::binary);
    db.write("VEXA\0\0\0\2", 8);
  }
  Sandbox box;
};

TEST_F(AuditTest, WithoutConfigurationSaysNotFoundAfterItsSecondAttempt) {
  const RunResult r = box.run({"audit"});
  EXPECT_EQ(r.status, 0);
  const std::string cannot =
      "Cannot open " + native((box.program_dir() / "VexaInfo.cfg").string()) + " Using Defaults\n";
  EXPECT_EQ(r.out.rfind(cannot, 0), 0u) << r.out;
  EXPECT_EQ(after_stats(r),
            "Unmatched listings in VexaInfo.cfg\n" + cannot + "VexaInfo.cfg not found\n \n");
}

TEST_F(AuditTest, ListsTheNamesNoPatternMatchesInTableOrder) {
  struct Case {
    const char* config;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"[SMS]\n*:All\n", "[None found]\n"},
      {"[SMS]\nSonic*:Sonic\n(UE):UE\n(J):J\n", names_without({"Sonic", "(UE)", "(J)"})},
      // Fragments in any order; later patterns are reached.
      {"[SMS]\n[!]*(UE):Good\n(SG-1000):SG\n",
       [] {
         std::string text;
         for (const char* entry : table_texts()) {
           const std::string n = entry + 9;
           const bool good =
               n.find("[!]") != std::string::npos && n.find("(UE)") != std::string::npos;
           if (!good && n.find("(SG-1000)") == std::string::npos) text += n + "\n";
         }
         return text;
       }()},
      // A first pattern line with an empty pattern: as if the file held none.
      {"[SMS]\n:Misc\n*:All\n", "VexaInfo.cfg not found\n"},
      // A file without pattern lines.
      {"[SMS]\nEXT=.sms\n", "VexaInfo.cfg not found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    box.write_config(c.config);
    const RunResult r = box.run({"audit"});
    EXPECT_EQ(after_stats(r), "Unmatched listings in VexaInfo.cfg\n" + c.expected + " \n");
  }
}

TEST_F(AuditTest, Audit2FindsNoLongNameInThisTable) {
  box.write_config("[SMS]\n*:All\n");
  EXPECT_EQ(after_stats(box.run({"audit2"})),
            "Unmatched listings in VexaInfo.cfg\n[None found]\n \n");
}

TEST_F(AuditTest, Audit3AndAudit4EchoEveryParenthesisedAndBracketedPart) {
  box.write_config("[SMS]\n*:All\n");
  const std::string tail = "Unmatched listings in VexaInfo.cfg\n[None found]\n \n";

  const std::string parens = after_stats(box.run({"audit3"}));
  EXPECT_EQ(parens, parts_of('(', ')') + tail);
  EXPECT_EQ(parens.rfind("(MV)\n(v2.7)\n(Korean)\n(Korean)\n(Korean)\n(Brazil)\n(PD)\n", 0), 0u);

  const std::string brackets = after_stats(box.run({"audit4"}));
  EXPECT_EQ(brackets, parts_of('[', ']') + tail);
  EXPECT_EQ(brackets.rfind("[!]\n[!]\n", 0), 0u);

  // Both at once: each name's parts in the order they stand.
  const std::string both = after_stats(box.run({"audit3", "audit4"}));
  EXPECT_EQ(both.rfind("(MV)\n(v2.7)\n[!]\n(Korean)\n(Korean)\n(Korean)\n(Brazil)\n[!]\n", 0), 0u)
      << both.substr(0, 200);
}

TEST_F(AuditTest, Audit5DumpsTheWholeTableAndNothingElse) {
  box.write_config("[SMS]\n*:All\n");
  const RunResult r = box.run({"audit5"});
  const std::string dump = after_stats(r);
  const std::vector<std::string> lines = lines_of(dump);
  ASSERT_EQ(lines.size(), 672u) << "no notes, no unmatched listing";
  std::string empty_slots;
  for (int i = 1; i < 54; ++i) empty_slots += ",\"\"";
  EXPECT_EQ(lines[4],
            "\"[SMS]\",\"f0f35c22\",\"\",\"20-em-1 \",\"\",\"Brazil\",\"!\"" + empty_slots);
  for (int i = 0; i < 672; ++i) {
    EXPECT_EQ(lines[i].rfind("\"[SMS]\",\"" + std::string(table_texts()[i], 8) + "\",\"\",\"", 0),
              0u)
        << lines[i];
  }
  // audit5 replaces the whole audit, whatever other variant is given with it.
  EXPECT_EQ(after_stats(box.run({"audit5", "audit3"})), dump);
}

}  // namespace
}  // namespace pelmora::test
