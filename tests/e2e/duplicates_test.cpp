// Many copies of each image: every copy after the first goes to the duplicates folder under the
// next free temporary name, in the order the walk meets them, at one move and one journal line
// pair a copy. Checked against the inputs: the names each image's copies must get (its name
// sequence less the names taken before the run), the bytes each file holds afterwards, the
// journal's lines, the messages, a preview's moves and the reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/fixtures/harness.h"

namespace pelmora::test {
namespace {

constexpr const char* kAce = "Ace of Aces (UE) [!]";
constexpr const char* kFighter = "Action Fighter (UE) [!]";
constexpr const char* kKidd = "Alex Kidd in Miracle World (UE) (v1) [!]";

// The names a copy of `image` (a ".sms" file) can get, in the order they are given: its target,
// the same name in the duplicates folder, then the last two characters counted up (".sm0" to
// ".sm9", ".s10" to ".s99").
std::vector<std::string> name_sequence(const std::string& image) {
  std::vector<std::string> names{"SMSRen/" + image + ".sms", "SMSDupes/" + image + ".sms"};
  for (int i = 0; i < 100; ++i) {
    names.push_back("SMSDupes/" + image + (i < 10 ? ".sm" : ".s") + std::to_string(i));
  }
  return names;
}

struct Move {
  std::string from, to;
  bool operator==(const Move&) const = default;
};

// The quoted text at `at` (its opening quote), `at` moved past its closing one; with `escaped`
// a backslash takes the character after it as it is (the journal's "\\" and "\"").
std::string quoted(const std::string& line, size_t& at, bool escaped) {
  std::string text;
  for (++at; at < line.size() && line[at] != '"'; ++at) {
    if (escaped && line[at] == '\\' && at + 1 < line.size()) ++at;
    text += line[at];
  }
  ++at;
  return text;
}

// The moves of the lines that begin with `word` ("move" or "intend move" in the journal,
// "Would move" in a preview's output).
std::vector<Move> moves_of(const std::string& text, const std::string& word, bool escaped) {
  std::vector<Move> moves;
  const std::string head = word + " \"";
  for (const std::string& line : lines_of(text)) {
    if (line.rfind(head, 0) != 0) continue;
    size_t at = head.size() - 1;
    Move m;
    m.from = quoted(line, at, escaped);
    at = line.find('"', at);
    m.to = quoted(line, at, escaped);
    moves.push_back(m);
  }
  return moves;
}

std::vector<Move> journal_moves(const std::string& journal, const std::string& word) {
  return moves_of(journal, word, true);
}

// The moves a preview says it would make.
std::vector<Move> previewed_moves(const std::string& out) {
  return moves_of(out, "Would move", false);
}

// The engine's own messages: the taken targets and the names run out.
std::vector<std::string> conflict_lines(const std::string& out) {
  std::vector<std::string> kept;
  for (const std::string& line : lines_of(out)) {
    if (line.rfind("File ", 0) == 0 || line == "Out of temp filenames!") kept.push_back(line);
  }
  return kept;
}

TEST(Duplicates, EveryCopyTakesTheNextFreeNameAtOneMoveAndOneJournalLinePair) {
  Sandbox box;
  box.write_config("");
  // Ace of Aces outnumbers its names (1 + 101): its last two copies stay where they are.
  // Alex Kidd finds ".sm3" taken before the run; Action Fighter finds its target taken.
  const std::map<std::string, int> copies{{kAce, 104}, {kKidd, 30}, {kFighter, 12}};
  std::map<std::string, std::string> image_of;  // copy -> its image
  std::map<std::string, std::string> before;    // every file -> its bytes
  uint32_t seed = 1;
  for (const auto& [image, count] : copies) {
    for (int k = 0; k < count; ++k) {
      const std::string copy = image.substr(0, 3) + " copy " + std::to_string(k) + ".sms";
      image_of[copy] = image;
      before[copy] = as_text(known_image(image, seed++));
      box.write(copy, known_image(image, seed - 1));
    }
  }
  const std::string kidd_taken = std::string("SMSDupes/") + kKidd + ".sm3";
  const std::string fighter_taken = std::string("SMSRen/") + kFighter + ".sms";
  for (const std::string& taken : {kidd_taken, fighter_taken}) {
    before[taken] = "taken before the run: " + taken;
    box.write(taken, before[taken]);
  }
  ASSERT_EQ(box.images(), before);

  const RunResult preview = box.run({"rename", "--dry-run"});
  ASSERT_EQ(preview.status, 0) << preview.err;
  EXPECT_EQ(box.images(), before);
  const RunResult r = box.run({"rename"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string journal = box.read("SMSMoves.txt");
  const std::vector<Move> moves = journal_moves(journal, "move");
  const std::vector<Move> intended = journal_moves(journal, "intend move");

  // Each image's copies, in the order the run moved them, got its names in turn, skipping the
  // ones taken before; every other copy stayed.
  std::map<std::string, std::string> after;
  for (const auto& [file, bytes] : before) {
    if (!image_of.count(file)) after[file] = bytes;  // the files taken before the run stay
  }
  std::map<std::string, std::vector<std::string>> free_names;
  for (const auto& [image, count] : copies) {
    for (const std::string& name : name_sequence(image)) {
      if (name != kidd_taken && name != fighter_taken) free_names[image].push_back(name);
    }
  }
  std::map<std::string, size_t> given;
  std::set<std::string> moved;
  for (const Move& m : moves) {
    ASSERT_TRUE(image_of.count(m.from)) << m.from;
    const std::string& image = image_of[m.from];
    ASSERT_LT(given[image], free_names[image].size()) << m.from;
    EXPECT_EQ(m.to, native(free_names[image][given[image]++])) << m.from;
    after[free_names[image][given[image] - 1]] = before[m.from];
    moved.insert(m.from);
  }
  for (const auto& [copy, image] : image_of) {
    if (!moved.count(copy)) after[copy] = before[copy];
  }
  EXPECT_EQ(given[kAce], 102u);
  EXPECT_EQ(given[kKidd], 30u);
  EXPECT_EQ(given[kFighter], 12u);
  EXPECT_EQ(box.images(), after) << box.tree();

  // One intend line and one move line per copy moved; a name found taken costs one intend more,
  // once: ".sm3" for the Alex Kidd copy that met it, the target for the first Action Fighter
  // copy. The two copies left over cost none.
  std::map<std::string, int> intends;
  for (const Move& m : intended) ++intends[m.from];
  std::map<std::string, int> extra;
  for (const auto& [copy, image] : image_of) {
    const int lines = intends.count(copy) ? intends[copy] : 0;
    if (!moved.count(copy)) {
      EXPECT_EQ(lines, 0) << copy;
    } else if (lines != 1) {
      EXPECT_EQ(lines, 2) << copy;
      ++extra[image];
    }
  }
  EXPECT_EQ(extra, (std::map<std::string, int>{{kFighter, 1}, {kKidd, 1}}));
  EXPECT_EQ(moves.size(), 144u);
  EXPECT_EQ(intended.size(), 146u);

  // Every copy after an image's first finds its target taken; the names run out twice, each
  // time right after that line of a copy that stays.
  const std::vector<std::string> lines = conflict_lines(r.out);
  std::map<std::string, int> conflicts;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == "Out of temp filenames!") {
      ASSERT_GT(i, 0u);
      const std::string original = lines[i - 1].substr(lines[i - 1].rfind("Original: ") + 10);
      EXPECT_FALSE(moved.count(original.substr(0, original.size() - 1))) << lines[i - 1];
      continue;
    }
    for (const auto& [image, count] : copies) {
      const std::string head = native("File SMSRen/" + image + ".sms already exists (Original: ");
      if (lines[i].rfind(head, 0) == 0) ++conflicts[image];
    }
  }
  EXPECT_EQ(conflicts, (std::map<std::string, int>{{kAce, 103}, {kKidd, 29}, {kFighter, 12}}));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Out of temp filenames!"), 2);

  // The preview said the same moves in the same order, and the same conflicts.
  EXPECT_EQ(previewed_moves(preview.out), moves);
  EXPECT_EQ(conflict_lines(preview.out), lines);

  // The reports count every copy met.
  EXPECT_EQ(sorted_lines(box.read("SMSDupesL.txt")),
            (std::vector<std::string>{std::string(kAce) + " [104 copies]",
                                      std::string(kFighter) + " [12 copies]",
                                      std::string(kKidd) + " [30 copies]"}));
}

}  // namespace
}  // namespace pelmora::test
