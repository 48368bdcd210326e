// The manual page docs/pelmora.1 against the program: every keyword of the usage text and every
// long option of the --help text has an entry under MODES or OPTIONS and every entry there is
// a keyword of the usage text or a long option the program takes, every file the program names has
// an entry under FILES, and groff and man format the page without a warning, within 80 columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fixtures/harness.h"

#ifndef PELMORA_SOURCE_DIR
#error "PELMORA_SOURCE_DIR must name the source tree"
#endif

namespace pelmora::test {
namespace {

// Keywords the manual documents that the help lines leave out: the program recognises them,
// and they are neither hidden options nor modes of their own.
const std::set<std::string> kBeyondHelpLines = {"nosep",  "NODB",   "convert",
                                                "audit3", "audit4", "audit5"};

// Files and folders the program makes or reads by name besides those of the usage text.
const std::vector<std::string> kFurtherFiles = {
    "VexaInfo.cfg", "SMSDupesG.txt", "SMSDupesL.txt",   "SMSRen/", "SMSDupes/",
    "{Vexa}",       "_noscan.Vexa",  "_noscan.Pelmora", ".smd",    "SMSMoves.txt"};

fs::path manual_path() {
  return fs::path(PELMORA_SOURCE_DIR) / "docs" / "pelmora.1";
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The text a tag line of the page prints: a font macro's arguments run together (".BI sep X"
// is "sepX"), font changes and escapes resolved.
std::string tag_text(const std::string& line) {
  std::string text = line;
  if (!text.empty() && text[0] == '.') {
    const size_t space = text.find(' ');
    text = space == std::string::npos ? "" : text.substr(space + 1);
    std::string joined;
    for (char c : text) {
      if (c != ' ' && c != '"') joined += c;
    }
    text = joined;
  }
  text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
  text = replace_all(text, "\\-", "-");
  text = replace_all(text, "\\&", "");
  text = replace_all(text, "\\c", "");
  return text;
}

// The tags of the ".TP" entries of each section of the page.
std::map<std::string, std::vector<std::string>> entries_by_section(const std::string& page) {
  std::map<std::string, std::vector<std::string>> entries;
  std::string section;
  bool tag_next = false;
  for (const std::string& line : lines_of(page)) {
    if (line.rfind(".SH ", 0) == 0) {
      section = line.substr(4);
      tag_next = false;
    } else if (line == ".TP" || line.rfind(".TP ", 0) == 0) {
      tag_next = true;
    } else if (tag_next && line.rfind(".PD", 0) != 0) {
      entries[section].push_back(tag_text(line));
      tag_next = false;
    }
  }
  return entries;
}

// What the usage text names, as the program prints it when given no mode.
struct UsageText {
  std::set<std::string> keywords;  // of the synopsis and the help lines
  std::vector<std::string> files;  // base names of the output file lines
};

UsageText usage_text() {
  Sandbox box;
  const RunResult r = box.run({});
  UsageText usage;
  const std::string& err = r.err;
  const size_t start = err.find("Usage: Pelmora ");
  const size_t end = err.find("\n\n", start);
  EXPECT_NE(start, std::string::npos) << err;
  if (start == std::string::npos || end == std::string::npos) return usage;

  // The synopsis: "[rename|move|scan[d]|...|audit[2]" ... "[sep_]"; "x[y]" names x and xy.
  std::istringstream synopsis(err.substr(start + 15, end - start - 15));
  const std::regex optional_suffix(R"(^([A-Za-z0-9_]+)\[(.+)\]$)");
  for (std::string token; synopsis >> token;) {
    if (!token.empty() && token.front() == '[') token.erase(0, 1);
    auto count = [&](char c) { return std::count(token.begin(), token.end(), c); };
    while (!token.empty() && token.back() == ']' && count(']') > count('[')) token.pop_back();
    std::istringstream alternatives(token);
    for (std::string form; std::getline(alternatives, form, '|');) {
      std::smatch m;
      if (std::regex_match(form, m, optional_suffix)) {
        usage.keywords.insert(m[1]);
        usage.keywords.insert(m[1].str() + m[2].str());
      } else if (!form.empty()) {
        usage.keywords.insert(form);
      }
    }
  }

  // "keyword    = what it does" before the Enter pause, "name   = what it holds" after it.
  const std::regex described(R"(^(\S+)\s+= \S.*$)");
  const size_t pause = err.find("Hit ENTER to continue");
  EXPECT_NE(pause, std::string::npos) << err;
  for (const std::string& line : lines_of(err.substr(end, pause - end))) {
    std::smatch m;
    if (std::regex_match(line, m, described)) usage.keywords.insert(m[1]);
  }
  for (const std::string& line : lines_of(err.substr(pause))) {
    std::smatch m;
    if (std::regex_match(line, m, described)) usage.files.push_back(m[1]);
  }
  return usage;
}

// The long options the --help text lists ("  --html FILE ..." lines), without their values.
std::set<std::string> long_options() {
  Sandbox box;
  const RunResult r = box.run({"--help"});
  EXPECT_EQ(r.status, 0);
  std::set<std::string> options;
  const std::regex option_line(R"(^  (--[a-z0-9-]+).*$)");
  for (const std::string& line : lines_of(r.out)) {
    std::smatch m;
    if (std::regex_match(line, m, option_line)) options.insert(m[1]);
  }
  return options;
}

// Whether the program takes the long option `option`: a command line with it is refused for
// the unknown option after it, not for itself.
bool takes_long_option(const std::string& option) {
  Sandbox box;
  const RunResult r = box.run({option + "=x", "--zz-unknown"});
  return r.err.find("unknown option \"" + option) == std::string::npos;
}

// The long option an entry's tag names ("--html" and whatever follows it), or "".
std::string long_option_of(const std::string& entry) {
  std::smatch m;
  static const std::regex name(R"(^(--[a-z0-9-]+).*$)");
  return std::regex_match(entry, m, name) ? m[1].str() : std::string();
}

// Whether the manual entry `entry` stands for `keyword`: the same text, or a form whose
// placeholder X stands for the one character in its place (sepX for sep_).
bool covers(const std::string& entry, const std::string& keyword) {
  if (entry == keyword) return true;
  return !entry.empty() && entry.back() == 'X' && keyword.size() == entry.size() &&
         keyword.compare(0, entry.size() - 1, entry, 0, entry.size() - 1) == 0;
}

// Runs a shell command; its output (standard error included when the command says 2>&1).
std::string capture(const std::string& command, int& status) {
  std::string out;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  status = pclose(pipe);
  return out;
}

bool have_command(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ManualPageTest, ModesAndOptionsMatchTheUsageText) {
  const UsageText usage = usage_text();
  ASSERT_GE(usage.keywords.size(), 20u) << "the usage text was not understood";
  const auto sections = entries_by_section(read_text(manual_path()));
  std::vector<std::string> entries;
  for (const char* name : {"MODES", "OPTIONS"}) {
    ASSERT_TRUE(sections.count(name)) << "no section " << name;
    entries.insert(entries.end(), sections.at(name).begin(), sections.at(name).end());
  }

  for (const std::string& keyword : usage.keywords) {
    bool found = false;
    for (const std::string& entry : entries) found |= covers(entry, keyword);
    EXPECT_TRUE(found) << "the usage text names " << keyword << ", the manual has no entry";
  }
  const std::set<std::string> options = long_options();
  EXPECT_TRUE(options.count("--help") && options.count("--version"))
      << "the --help text's options were not understood";
  std::set<std::string> documented;
  for (const std::string& entry : entries) {
    const std::string option = long_option_of(entry);
    if (!option.empty()) {
      documented.insert(option);
      EXPECT_TRUE(options.count(option) || takes_long_option(option))
          << "the manual has an entry " << entry << " that the program does not take";
      continue;
    }
    EXPECT_TRUE(usage.keywords.count(entry) || kBeyondHelpLines.count(entry))
        << "the manual has an entry " << entry << " that the usage text does not name";
  }
  for (const std::string& option : options) {
    EXPECT_TRUE(documented.count(option))
        << "--help lists " << option << ", the manual has no entry";
  }
  // Each keyword once.
  const std::set<std::string> distinct(entries.begin(), entries.end());
  EXPECT_EQ(distinct.size(), entries.size());
}

TEST(ManualPageTest, FilesNamesEveryFileOfTheProgram) {
  const UsageText usage = usage_text();
  ASSERT_EQ(usage.files.size(), 6u) << "the usage text's file lines were not understood";
  const auto sections = entries_by_section(read_text(manual_path()));
  ASSERT_TRUE(sections.count("FILES"));
  const std::vector<std::string>& tags = sections.at("FILES");
  auto named = [&](const std::string& name) {
    for (const std::string& tag : tags) {
      if (tag.find(name) != std::string::npos) return true;
    }
    return false;
  };
  for (const std::string& base : usage.files) {
    const std::string name = base.find(".db") != std::string::npos ? base : base + ".txt";
    EXPECT_TRUE(named(name)) << name;
  }
  for (const std::string& name : kFurtherFiles) EXPECT_TRUE(named(name)) << name;
}

TEST(ManualPageTest, GroffFormatsItWithoutAWarning) {
  if (!have_command("groff")) GTEST_SKIP() << "groff is not installed";
  int status = 0;
  const std::string out =
      capture("groff -ww -mandoc -z '" + manual_path().string() + "' 2>&1", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "");
}

TEST(ManualPageTest, ManRendersItWithinEightyColumns) {
  if (!have_command("man")) GTEST_SKIP() << "man is not installed";
  int status = 0;
  const std::string err =
      capture("MANWIDTH=80 man -l '" + manual_path().string() + "' 2>&1 >/dev/null", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(err, "");
  const std::string page =
      capture("MANWIDTH=80 man -l '" + manual_path().string() + "' 2>/dev/null", status);
  EXPECT_NE(page.find("PELMORA(1)"), std::string::npos) << page;
  for (const char* section :
       {"\nMODES\n", "\nOPTIONS\n", "\nEXIT STATUS\n", "\nENVIRONMENT\n", "\nFILES\n"}) {
    EXPECT_NE(page.find(section), std::string::npos) << section;
  }
  for (const std::string& line : lines_of(page)) {
    // Columns: UTF-8 lead bytes, an overstruck character ("x\bx") counted once.
    size_t columns = 0;
    for (unsigned char c : line) {
      if (c == '\b') {
        if (columns > 0) --columns;
      } else if ((c & 0xC0) != 0x80) {
        ++columns;
      }
    }
    EXPECT_LE(columns, 80u) << line;
  }
}

}  // namespace
}  // namespace pelmora::test
