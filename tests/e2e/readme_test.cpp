// The user guide of README.md, run as written: every block marked "console demo" is taken
// apart into commands ("$ " starts one, "> " continues it) and the output shown after each,
// and the commands run one after the other in one bash, in a home folder of their own, with
// the binary under test first on PATH: the built one, copied into a program folder, or the one
// PELMORA_README_BINARY names (the installed /usr/bin/pelmora in CI), where it lies. Each
// command must succeed and print what the guide shows: the same lines, in any order (lines about
// single files follow the directory listing), where "..." stands for lines the guide leaves out and
// "/home/you" for the home folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dat/dat.h"
#include "tests/fixtures/harness.h"

#ifndef PELMORA_SOURCE_DIR
#error "PELMORA_SOURCE_DIR must name the source tree"
#endif
#ifndef PELMORA_DEMO_TOOL_PATH
#error "PELMORA_DEMO_TOOL_PATH must name the built demo collection writer"
#endif

namespace pelmora::test {
namespace {

constexpr const char* kFence = "```console demo";
constexpr const char* kGuideHome = "/home/you";
constexpr const char* kStepEnd = "@@@ pelmora-readme-step-end ";

// One command of the guide and the output shown after it.
struct Step {
  std::string command;                // with its continuation lines, joined by "\n"
  std::vector<std::string> expected;  // output lines, trailing blanks removed
  bool elided = false;                // "..." among them: more lines may be printed
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string trim_right(std::string line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
    line.pop_back();
  }
  return line;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(trim_right(line));
  return lines;
}

// The steps of every demo block, in the order of the guide.
std::vector<Step> demo_steps(const std::string& readme) {
  std::vector<Step> steps;
  bool in_block = false;
  for (const std::string& line : lines_of(readme)) {
    if (!in_block) {
      in_block = line == kFence;
      continue;
    }
    if (line.rfind("```", 0) == 0) {
      in_block = false;
    } else if (line.rfind("$ ", 0) == 0) {
      steps.push_back(Step{line.substr(2), {}, false});
    } else if (steps.empty()) {
      ADD_FAILURE() << "output before the first command of a demo block: " << line;
    } else if ((line == ">" || line.rfind("> ", 0) == 0) && steps.back().expected.empty()) {
      steps.back().command += "\n" + (line.size() > 2 ? line.substr(2) : std::string());
    } else if (line == "...") {
      steps.back().elided = true;
    } else {
      steps.back().expected.push_back(line);
    }
  }
  EXPECT_FALSE(in_block) << "a demo block is not closed";
  return steps;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The lines of `expected` that `actual` lacks (each actual line serves once), and, for a step
// without "...", the lines `actual` has beyond them.
std::string mismatch(const Step& step, const std::vector<std::string>& actual,
                     const std::string& home) {
  std::multiset<std::string> left(actual.begin(), actual.end());
  std::string report;
  for (const std::string& line : step.expected) {
    const auto it = left.find(replace_all(line, kGuideHome, home));
    if (it == left.end()) {
      report += "  shown but not printed: " + line + "\n";
    } else {
      left.erase(it);
    }
  }
  if (!step.elided) {
    for (const std::string& line : left) report += "  printed but not shown: " + line + "\n";
  }
  return report;
}

// Runs the guide's demo blocks against the binary of the sandbox's program folder.
class ReadmeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* wrapper = std::getenv("PELMORA_TEST_WRAPPER");
    if (wrapper != nullptr && *wrapper != '\0') {
      GTEST_SKIP() << "the guide's session runs the native binary only";
    }
    if (std::system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bash";

    // An installed binary may stand in for the built one, run where it lies.
    binary_dir = box.program_dir();
    if (const char* installed = std::getenv("PELMORA_README_BINARY")) {
      ASSERT_EQ(fs::path(installed).filename(), "pelmora") << "the guide runs it as pelmora";
      binary_dir = fs::path(installed).parent_path();
    }
    // The guide's home folder, with the three things it takes from the source tree in
    // ~/pelmora.
    home = box.root() / "home";
    fs::create_directories(home / "pelmora" / "tools");
    fs::create_directories(home / "pelmora" / "docs");
    fs::create_directories(home / "pelmora" / "data");
    fs::create_directory_symlink(fs::path(PELMORA_SOURCE_DIR) / "data" / "no-intro",
                                 home / "pelmora" / "data" / "no-intro");
    fs::create_symlink(PELMORA_DEMO_TOOL_PATH, home / "pelmora" / "tools" / "make-demo-collection");
    fs::copy_file(fs::path(PELMORA_SOURCE_DIR) / "docs" / "VexaInfo.cfg",
                  home / "pelmora" / "docs" / "VexaInfo.cfg");
  }

  // Runs the steps in one bash and returns each step's output and exit status.
  std::vector<std::pair<std::string, int>> run_steps(const std::vector<Step>& steps) {
    const fs::path script = box.root() / "session.sh";
    const fs::path output = box.root() / "session.out";
    {
      std::ofstream out(script);
      out << "exec 2>&1\ncd \"$HOME\"\n";
      for (const Step& step : steps) {
        out << "{\n" << step.command << "\n}\necho \"" << kStepEnd << "$?\"\n";
      }
    }
    const std::string command = "env -i HOME='" + home.string() + "' PATH='" + binary_dir.string() +
                                ":/usr/local/bin:/usr/bin:/bin' LC_ALL=C bash --noprofile "
                                "--norc '" +
                                script.string() + "' >'" + output.string() + "' </dev/null 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status)) << status;

    std::vector<std::pair<std::string, int>> results;
    std::string text;
    for (const std::string& line : lines_of(read_text(output))) {
      if (line.rfind(kStepEnd, 0) == 0) {
        results.emplace_back(text, std::atoi(line.c_str() + std::string(kStepEnd).size()));
        text.clear();
      } else {
        text += line + "\n";
      }
    }
    if (!text.empty()) results.emplace_back(text + "(the session ended here)\n", -1);
    return results;
  }

  Sandbox box;
  fs::path home;
  fs::path binary_dir;  // the folder of the binary the session runs
};

TEST_F(ReadmeTest, DemoSessionRunsAsWritten) {
  const std::vector<Step> steps = demo_steps(read_text(fs::path(PELMORA_SOURCE_DIR) / "README.md"));
  ASSERT_GE(steps.size(), 20u) << "the guide's demo blocks were not found";

  const auto results = run_steps(steps);
  ASSERT_EQ(results.size(), steps.size()) << "the session stopped early";
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("$ " + steps[i].command);
    EXPECT_EQ(results[i].second, 0) << results[i].first;
    const std::string report = mismatch(steps[i], lines_of(results[i].first), home.string());
    EXPECT_TRUE(report.empty()) << report << "printed:\n" << results[i].first;
  }

  // What the session did to the collections, beyond what it printed: the first collection
  // is back under its old names and the SMSRen the run made is gone, the second one sorted, and the
  // database in the demo's own folder (PELMORA_HOME): nothing beside the binary, nothing in
  // the user folders of an installed one.
  EXPECT_FALSE(fs::exists(home / "pelmora-demo" / "SMSRen"));
  EXPECT_TRUE(fs::exists(home / "pelmora-demo" / "FANTZONE.SMS"));
  EXPECT_TRUE(fs::exists(home / "pelmora-sorted" / "SMSRen" / "SG-1000" /
                         "Girl's Garden (SG-1000) [!].sg"));
  EXPECT_TRUE(fs::exists(home / "pelmora-demo-home" / "Pelmora.db"));
  EXPECT_FALSE(fs::exists(binary_dir / "Pelmora.db")) << "the demo wrote beside the binary";
  EXPECT_FALSE(fs::exists(home / ".local")) << "the demo wrote into the user folders";
  EXPECT_FALSE(fs::exists(home / ".config")) << "the demo wrote into the user folders";
}

// The two commands at the top of the README are what users and scripts rely on.
TEST(ReadmeContractTest, OpensWithTheTwoCommands) {
  const std::string readme = read_text(fs::path(PELMORA_SOURCE_DIR) / "README.md");
  EXPECT_EQ(readme.substr(0, readme.find("\n```\n") + 5),
            "# Pelmora\n\n```sh\n"
            "cd ~/roms && ~/pelmora/run.sh list      "
            "# build (when needed) and run pelmora in a collection\n"
            "./test.sh                               # build and run every test\n"
            "```\n");
}

// The guide, the manual and the package description say that Game Gear needs a DAT: the
// built-in table holds none of the images of No-Intro's Game Gear DAT in data/no-intro/.
TEST(ReadmeContractTest, TheBuiltInTableHoldsNoImageOfTheGameGearDat) {
  const fs::path dat = fs::path(PELMORA_SOURCE_DIR) / "data" / "no-intro" / "Sega - Game Gear.dat";
  std::FILE* in = std::fopen(dat.c_str(), "rb");
  ASSERT_NE(in, nullptr) << dat;
  DatLoader loader;
  DatError err;
  const bool read = loader.add(in, dat.string(), err);
  std::fclose(in);
  ASSERT_TRUE(read) << err.what;
  const std::vector<DatEntry> entries = loader.take_entries();
  EXPECT_EQ(entries.size(), 915u);
  std::set<uint32_t> table;
  for (const char* text : table_texts())
    table.insert(std::stoul(std::string(text, 8), nullptr, 16));
  ASSERT_EQ(table.size(), 672u);
  for (const DatEntry& e : entries) EXPECT_FALSE(table.count(e.crc)) << e.name;
}

}  // namespace
}  // namespace pelmora::test
