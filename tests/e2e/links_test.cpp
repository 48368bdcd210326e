// Symbolic links in the collection: a link is never moved (moved, a relative one would dangle)
// and is never a copy of its own; its target counts where the walk meets it, or once through
// the link when the walk never meets it. With one thread and with eight readers ahead of the
// walk, which open files too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/fixtures/harness.h"

namespace pelmora::test {
namespace {

// One CSV row as (status, name, path), for the rows of files (have and duplicate).
using FileRow = std::tuple<std::string, std::string, std::string>;

// The have and duplicate rows of the CSV file `text` (no field here holds a comma or quote).
std::multiset<FileRow> file_rows(const std::string& text) {
  std::multiset<FileRow> rows;
  for (std::string line : lines_of(text)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    for (size_t from = 0;;) {
      const size_t comma = line.find(',', from);
      fields.push_back(line.substr(from, comma - from));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    if (fields.size() >= 3 && (fields[0] == "have" || fields[0] == "duplicate")) {
      rows.insert({fields[0], fields[1], fields[2]});
    }
  }
  return rows;
}

std::string as_text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

std::string left_in_place(const std::string& path) {
  return "\"" + native(path) + "\" is a symbolic link; left in place";
}

// The lines of `err` that say a link was left in place, sorted.
std::vector<std::string> link_lines(const std::string& err) {
  std::vector<std::string> out;
  for (const std::string& line : sorted_lines(err)) {
    if (line.find("is a symbolic link") != std::string::npos) out.push_back(line);
  }
  return out;
}

// The contents of the regular files below the collection (links not followed).
std::multiset<std::string> real_contents(const Sandbox& box) {
  std::multiset<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(box.collection())) {
    if (!fs::is_regular_file(e.symlink_status())) continue;
    std::ifstream f(e.path(), std::ios::binary);
    out.insert(std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()));
  }
  return out;
}

bool is_link_to(const Sandbox& box, const std::string& link, const std::string& target) {
  const fs::path path = box.collection() / link;
  return fs::is_symlink(fs::symlink_status(path)) && fs::read_symlink(path) == target;
}

class Links : public ::testing::TestWithParam<const char*> {
 protected:
  // Runs the binary with the readers of the test's parameter.
  RunResult run(const Sandbox& box, std::vector<std::string> args) const {
    args.push_back("--jobs");
    args.push_back(GetParam());
    return box.run(args);
  }
};

// Three images, each beside a relative link to it (made before and after it, so that either
// comes first in a listing in creation order), and a dangling link.
void beside(Sandbox& box) {
  box.write_config("");
  box.write("Sonic the Hedgehog.sms", known_image(kAce));
  fs::create_symlink("Sonic the Hedgehog.sms", box.collection() / "sonic-link.sms");
  fs::create_symlink("fighter.sms", box.collection() / "fighter-link.sms");
  box.write("fighter.sms", known_image(kFighter));
  box.write("kidd.gg", known_image(kKidd));
  fs::create_symlink("kidd.gg", box.collection() / "kidd-link.sms");
  fs::create_symlink("gone.sms", box.collection() / "dead.sms");
}

const std::vector<std::string> kBesideLinks = {"dead.sms", "fighter-link.sms", "kidd-link.sms",
                                               "sonic-link.sms"};

TEST_P(Links, ALinkBesideItsTargetIsLeftInPlaceAndAddsNoCopy) {
  PELMORA_SKIP_POSIX_ONLY("symbolic links");
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> targets;  // the images' files after the run
  };
  const std::map<std::string, std::string> unmoved = {
      {kAce, "Sonic the Hedgehog.sms"}, {kFighter, "fighter.sms"}, {kKidd, "kidd.gg"}};
  const std::vector<Case> cases = {
      {{"rename"},
       {{kAce, "SMSRen/Ace of Aces (UE) [!].sms"},
        {kFighter, "SMSRen/Action Fighter (UE) [!].sms"},
        {kKidd, "SMSRen/Alex Kidd in Miracle World (UE) (v1) [!].gg"}}},
      {{"move"},
       {{kAce, "SMSRen/Sonic the Hedgehog.sms"},
        {kFighter, "SMSRen/fighter.sms"},
        {kKidd, "SMSRen/kidd.gg"}}},
      {{"inplace"},
       {{kAce, "Ace of Aces (UE) [!].sms"},
        {kFighter, "Action Fighter (UE) [!].sms"},
        {kKidd, "Alex Kidd in Miracle World (UE) (v1) [!].gg"}}},
      {{"list"}, unmoved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Sandbox box;
    beside(box);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--csv", "found.csv", "NODB"});
    const RunResult r = run(box, args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Each image counts once, where its file is; no link is a copy, none went to SMSDupes.
    std::multiset<FileRow> expected;
    for (const auto& [image, path] : c.targets) expected.insert({"have", image, native(path)});
    EXPECT_EQ(file_rows(box.read("found.csv")), expected);
    EXPECT_FALSE(box.exists("SMSDupes"));
    EXPECT_FALSE(box.exists("SMSDupesL.txt"));
    EXPECT_NE(r.out.find("You have 3 of 672"), std::string::npos) << r.out;
    for (const auto& [image, path] : c.targets) {
      EXPECT_EQ(box.read(path), as_text(known_image(image))) << path;
    }
    // Every link is where it was, as it was.
    EXPECT_TRUE(is_link_to(box, "sonic-link.sms", "Sonic the Hedgehog.sms"));
    EXPECT_TRUE(is_link_to(box, "fighter-link.sms", "fighter.sms"));
    EXPECT_TRUE(is_link_to(box, "kidd-link.sms", "kidd.gg"));
    EXPECT_TRUE(is_link_to(box, "dead.sms", "gone.sms"));
    if (c.args[0] == std::string("list")) {
      EXPECT_EQ(link_lines(r.err), std::vector<std::string>{}) << "a list run moves nothing";
      continue;
    }
    std::vector<std::string> said;
    for (const std::string& link : kBesideLinks) said.push_back(left_in_place(link));
    EXPECT_EQ(link_lines(r.err), said);
    // No move of the run's journal concerns a link.
    for (const std::string& link : kBesideLinks) {
      EXPECT_EQ(box.read("SMSMoves.txt").find(link), std::string::npos) << link;
    }
  }
}

TEST_P(Links, APreviewDecidesOnLinksAsTheRealRunDoes) {
  PELMORA_SKIP_POSIX_ONLY("symbolic links");
  Sandbox box;
  beside(box);
  const std::string before = box.tree();
  const RunResult preview = run(box, {"rename", "--dry-run"});
  EXPECT_EQ(preview.status, 0) << preview.err;
  EXPECT_EQ(box.tree(), before);
  std::vector<std::string> said;
  for (const std::string& link : kBesideLinks) said.push_back(left_in_place(link));
  EXPECT_EQ(link_lines(preview.err), said);
  std::vector<std::string> would;
  for (const std::string& line : sorted_lines(preview.out)) {
    if (line.rfind("Would move", 0) == 0) would.push_back(line);
  }
  EXPECT_EQ(would, (std::vector<std::string>{
                       native("Would move \"Sonic the Hedgehog.sms\" to \"SMSRen/Ace of Aces "
                              "(UE) [!].sms\""),
                       native("Would move \"fighter.sms\" to \"SMSRen/Action Fighter (UE) "
                              "[!].sms\""),
                       native("Would move \"kidd.gg\" to \"SMSRen/Alex Kidd in Miracle World "
                              "(UE) (v1) [!].gg\""),
                   }));
  const RunResult real = run(box, {"rename"});
  EXPECT_EQ(link_lines(real.err), said);
}

// Links whose targets the walk never meets: a file outside the collection (two links to it),
// a file of a sub-folder (met only by a walk that enters it), a file whose own name is no
// candidate, and a file in a folder with a no-scan marker.
void elsewhere(Sandbox& box) {
  box.write_config("");
  const fs::path outside = box.root() / "outside";
  fs::create_directories(outside);
  const Bytes ace = known_image(kAce);
  std::ofstream(outside / "ace.sms", std::ios::binary)
      .write(reinterpret_cast<const char*>(ace.data()), static_cast<std::streamsize>(ace.size()));
  fs::create_symlink("../outside/ace.sms", box.collection() / "one.sms");
  fs::create_symlink(outside / "ace.sms", box.collection() / "two.sms");
  box.write("Sub/fighter.sms", known_image(kFighter));
  fs::create_symlink("Sub/fighter.sms", box.collection() / "sub-link.sms");
  box.write("kidd.bin", known_image(kKidd));
  fs::create_symlink("kidd.bin", box.collection() / "kidd.sms");
  box.write("Skipped/_noscan.Vexa", std::string());
  box.write("Skipped/bank.sg", known_image("Bank Panic (SG-1000) [!]"));
  fs::create_symlink("Skipped/bank.sg", box.collection() / "bank.sg");
}

TEST_P(Links, ATargetTheWalkNeverMeetsIsCountedOnceThroughALinkAndNotMoved) {
  PELMORA_SKIP_POSIX_ONLY("symbolic links");
  const std::set<std::string> ace_links = {"one.sms", "two.sms"};
  for (const char* mode : {"rename", "inplace", "list", "listd"}) {
    SCOPED_TRACE(mode);
    Sandbox box;
    elsewhere(box);
    const auto before = box.images();
    const RunResult r = run(box, {mode, "--csv", "found.csv", "NODB"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::multiset<FileRow> rows = file_rows(box.read("found.csv"));
    // The outside image once, through whichever of its two links came first.
    size_t aces = 0;
    for (const auto& [status, image, path] : rows) {
      if (image != kAce) continue;
      ++aces;
      EXPECT_EQ(status, "have");
      EXPECT_TRUE(ace_links.count(path)) << path;
    }
    EXPECT_EQ(aces, 1u);
    const bool walks_sub = mode == std::string("listd");
    EXPECT_EQ(
        rows.count({"have", kFighter, native(walks_sub ? "Sub/fighter.sms" : "sub-link.sms")}), 1u);
    EXPECT_EQ(rows.count({"have", kKidd, "kidd.sms"}), 1u);
    EXPECT_EQ(rows.count({"have", "Bank Panic (SG-1000) [!]", "bank.sg"}), 1u);
    EXPECT_EQ(rows.size(), 4u);
    // Nothing moved: every file is where and as it was, every link too.
    auto after = box.images();
    after.erase("found.csv");
    EXPECT_EQ(after, before);
    EXPECT_TRUE(is_link_to(box, "one.sms", "../outside/ace.sms"));
    EXPECT_TRUE(is_link_to(box, "sub-link.sms", "Sub/fighter.sms"));
    EXPECT_TRUE(is_link_to(box, "kidd.sms", "kidd.bin"));
    EXPECT_TRUE(fs::exists(box.root() / "outside" / "ace.sms"));
    EXPECT_FALSE(box.exists("SMSRen"));
    if (mode == std::string("rename") || mode == std::string("inplace")) {
      EXPECT_EQ(link_lines(r.err),
                (std::vector<std::string>{left_in_place("bank.sg"), left_in_place("kidd.sms"),
                                          left_in_place("one.sms"), left_in_place("sub-link.sms"),
                                          left_in_place("two.sms")}));
    } else {
      EXPECT_EQ(link_lines(r.err), std::vector<std::string>{});
    }
  }
}

TEST_P(Links, AFileWhoseTargetNameIsALinkToItIsNeverRemoved) {
  PELMORA_SKIP_POSIX_ONLY("symbolic links");
  // The target name is taken by a link to the very file: that name is not a second name of the
  // file (as a hard link would be), so the file is no "extra name" to remove.
  struct Case {
    const char* mode;
    const char* link;
    const char* to;
  };
  const Case cases[] = {
      {"inplace", "Ace of Aces (UE) [!].sms", "ace.sms"},
      {"rename", "SMSRen/Ace of Aces (UE) [!].sms", "../ace.sms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Sandbox box;
    box.write_config("");
    box.write("ace.sms", known_image(kAce));
    box.mkdir("SMSRen");
    fs::create_symlink(c.to, box.collection() / c.link);
    const RunResult r = run(box, {c.mode, "NODB"});
    EXPECT_LE(r.status, 1) << r.err;
    EXPECT_EQ(real_contents(box).count(as_text(known_image(kAce))), 1u) << box.tree();
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(box.collection() / c.link)));
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, Links, ::testing::Values("1", "8"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string("jobs") + info.param;
                         });

}  // namespace
}  // namespace pelmora::test
