// Nothing is ever lost: runs over collections where moves collide, are refused or cannot be
// made, each compared by the multiset of file contents before and after (the same bytes, only
// names and folders changed). Refused access runs as user 65534, since root ignores it.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/fixtures/harness.h"

namespace pelmora::test {
namespace {

std::set<std::string> names_of(const std::map<std::string, std::string>& files) {
  std::set<std::string> out;
  for (const auto& [name, contents] : files) out.insert(name);
  return out;
}

// Counts the occurrences of `needle` in `haystack`.
size_t count_of(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

void make_read_only(const fs::path& dir) {
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
}

class RenameSafety : public ::testing::Test {
 protected:
  void SetUp() override { box.write_config(""); }
  // Runs and checks that the collection holds the same bytes as before, only moved, and that
  // the run ends with `status` (1 when it met a file or folder it could not move or make).
  RunResult run_preserving(const std::vector<std::string>& args, RunAs as = RunAs::kSelf,
                           int status = 0) {
    const auto before = contents_of(box.images());
    const RunResult r = box.run(args, "\n", {}, as);
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(contents_of(box.images()), before) << "file contents changed:\n" << box.tree();
    return r;
  }
  Sandbox box;
};

TEST_F(RenameSafety, ThreeCopiesWithTheDuplicateFolderHoldingTheFirstCandidates) {
  box.write("SMSDupes/Ace of Aces (UE) [!].sms", known_image(kAce, 10));
  box.write("SMSDupes/Ace of Aces (UE) [!].sm0", known_image(kAce, 11));
  box.write("a.sms", known_image(kAce, 1));
  box.write("b.sms", known_image(kAce, 2));
  box.write("c.sms", known_image(kAce, 3));
  const RunResult r = run_preserving({"rename"});
  // One copy takes the name; the other two the first free temporary names.
  EXPECT_EQ(names_of(box.images()),
            (std::set<std::string>{
                "SMSRen/Ace of Aces (UE) [!].sms", "SMSDupes/Ace of Aces (UE) [!].sms",
                "SMSDupes/Ace of Aces (UE) [!].sm0", "SMSDupes/Ace of Aces (UE) [!].sm1",
                "SMSDupes/Ace of Aces (UE) [!].sm2"}));
  EXPECT_EQ(box.read("SMSDupes/Ace of Aces (UE) [!].sms"), as_text(known_image(kAce, 10)));
  EXPECT_EQ(box.read("SMSDupes/Ace of Aces (UE) [!].sm0"), as_text(known_image(kAce, 11)));
  EXPECT_EQ(count_of(r.out, "already exists"), 2u);
}

TEST_F(RenameSafety, InPlaceSwapAndRotationOfNames) {
  // A swap (two files bearing each other's names) and a rotation of three.
  const std::string ace = std::string(kAce) + ".sms", fighter = std::string(kFighter) + ".sms";
  box.write(ace, known_image(kFighter));
  box.write(fighter, known_image(kAce));
  box.write("Sub/keep.sms", known_image(kAce, 5));  // not walked by an in-place run
  run_preserving({"inplace"});
  EXPECT_EQ(box.images(),
            (std::map<std::string, std::string>{{ace, as_text(known_image(kAce))},
                                                {fighter, as_text(known_image(kFighter))},
                                                {"Sub/keep.sms", as_text(known_image(kAce, 5))}}));

  Sandbox rotation;
  rotation.write_config("");
  const std::string kidd = std::string(kKidd) + ".gg";
  rotation.write(std::string(kAce) + ".gg", known_image(kFighter));
  rotation.write(std::string(kFighter) + ".gg", known_image(kKidd));
  rotation.write(kidd, known_image(kAce));
  const auto before = contents_of(rotation.files());
  rotation.run({"inplace"});
  EXPECT_EQ(contents_of(rotation.images()), before);
  EXPECT_EQ(rotation.images(), (std::map<std::string, std::string>{
                                   {std::string(kAce) + ".gg", as_text(known_image(kAce))},
                                   {std::string(kFighter) + ".gg", as_text(known_image(kFighter))},
                                   {kidd, as_text(known_image(kKidd))}}));
}

TEST_F(RenameSafety, ReadOnlyTargetFolderSendsTheFileToDuplicates) {
  PELMORA_SKIP_POSIX_ONLY(kRunsAsNobody);
  box.mkdir("SMSRen");
  box.write("ace.sms", known_image(kAce));
  box.give_to_nobody();
  make_read_only(box.collection() / "SMSRen");
  const RunResult r = run_preserving({"rename"}, RunAs::kNobody);
  EXPECT_EQ(names_of(box.images()), (std::set<std::string>{"SMSDupes/Ace of Aces (UE) [!].sms"}));
  EXPECT_NE(r.out.find(native("File SMSRen/Ace of Aces (UE) [!].sms cannot be written, access "
                              "denied (Original: ace.sms)\n")),
            std::string::npos)
      << r.out;
}

TEST_F(RenameSafety, ReadOnlyTargetAndDuplicateFoldersLeaveTheFile) {
  PELMORA_SKIP_POSIX_ONLY(kRunsAsNobody);
  box.mkdir("SMSRen");
  box.mkdir("SMSDupes");
  box.write("ace.sms", known_image(kAce));
  box.give_to_nobody();
  make_read_only(box.collection() / "SMSRen");
  make_read_only(box.collection() / "SMSDupes");
  const RunResult r = run_preserving({"rename"}, RunAs::kNobody);
  // Every temporary name is refused in turn until the names run out.
  EXPECT_EQ(names_of(box.images()), (std::set<std::string>{"ace.sms"}));
  EXPECT_NE(r.out.find("Out of temp filenames!\n"), std::string::npos) << r.out;
}

TEST_F(RenameSafety, ReadOnlyStartDirectoryMovesNothing) {
  PELMORA_SKIP_POSIX_ONLY(kRunsAsNobody);
  box.write("ace.sms", known_image(kAce));
  box.write("kidd.sms", known_image(kKidd));
  // The journal goes to the user's home folder (no move is made without it).
  fs::create_directory(box.root() / "home");
  fs::permissions(box.root() / "home", fs::perms::owner_all);
  box.set_environment("HOME", (box.root() / "home").string());
  box.give_to_nobody();
  make_read_only(box.collection());
  RunResult r = run_preserving({"rename", "quiet"}, RunAs::kNobody, 1);
  EXPECT_EQ(names_of(box.images()), (std::set<std::string>{"ace.sms", "kidd.sms"}));
  // "SMSRen" is tried once, at the first known image; quiet never hides the error.
  EXPECT_EQ(count_of(r.err, "Error creating dir: 'SMSRen'\n"), 1u) << r.err;

  // In place, the refused rename leads to the duplicates folder, which cannot be made either.
  r = run_preserving({"inplace"}, RunAs::kNobody, 1);
  EXPECT_EQ(names_of(box.images()), (std::set<std::string>{"ace.sms", "kidd.sms"}));
  EXPECT_EQ(count_of(r.err, "Error creating dir: 'SMSDupes'\n"), 2u) << r.err;
}

TEST_F(RenameSafety, TargetOnAnotherFileSystemLeavesTheFileAndSaysSo) {
  PELMORA_SKIP_POSIX_ONLY("mounts a file system on the target folder");
  if (geteuid() != 0) GTEST_SKIP() << "mounting a file system on SMSRen needs root";
  // SMSRen is a file system of its own (a tmpfs, mounted in a mount namespace of the run's
  // own): every move into it fails with "Invalid cross-device link".
  box.mkdir("SMSRen");
  box.write("ace.sms", known_image(kAce));
  box.write("fighter.sms", known_image(kFighter));
  const auto before = contents_of(box.images());
  const std::string exe = (box.program_dir() / "pelmora").string();
  const std::string command = "cd '" + box.collection().string() +
                              "' && unshare -m /bin/sh -c 'mount -t tmpfs tmpfs SMSRen && exec " +
                              exe + " rename' >out.log 2>err.log </dev/null";
  const int status = std::system(command.c_str());
  if (WIFEXITED(status) && WEXITSTATUS(status) == 32) GTEST_SKIP() << "mount refused here";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  const std::string err = box.read("err.log");
  fs::remove(box.collection() / "out.log");
  fs::remove(box.collection() / "err.log");
  EXPECT_EQ(contents_of(box.images()), before);
  EXPECT_EQ(names_of(box.images()), (std::set<std::string>{"ace.sms", "fighter.sms"}));
  EXPECT_NE(err.find("Cannot move \"ace.sms\" to \"SMSRen/Ace of Aces (UE) [!].sms\": Invalid "
                     "cross-device link\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Cannot move \"fighter.sms\""), std::string::npos) << err;
  EXPECT_FALSE(box.exists("SMSDupes"));
}

TEST_F(RenameSafety, ExhaustedTemporaryNamesLeaveTheFile) {
  box.write("SMSRen/Ace of Aces (UE) [!].sms", known_image(kAce, 100));
  box.write("SMSDupes/Ace of Aces (UE) [!].sms", known_image(kAce, 101));
  for (int i = 0; i < 100; ++i) {
    const std::string ext = i < 10 ? "sm" + std::to_string(i) : "s" + std::to_string(i);
    box.write("SMSDupes/Ace of Aces (UE) [!]." + ext, known_image(kAce, 200 + i));
  }
  box.write("ace.sms", known_image(kAce, 1));
  const auto before = box.images();
  const RunResult r = run_preserving({"rename", "quiet"});
  EXPECT_EQ(box.images(), before);  // not a single name changed
  // quiet keeps the conflict message back, never the exhaustion.
  EXPECT_NE(r.out.find("Out of temp filenames!\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("already exists"), std::string::npos) << r.out;
}

TEST_F(RenameSafety, GroupFolderThatCannotBeCreated) {
  PELMORA_SKIP_POSIX_ONLY(kRunsAsNobody);
  box.write_config("[SMS]\nAces:Shooters\n");
  box.mkdir("SMSRen");
  box.write("ace.sms", known_image(kAce));
  box.write("kidd.sms", known_image(kKidd));  // no group: its target is SMSRen itself
  box.give_to_nobody();
  make_read_only(box.collection() / "SMSRen");
  const RunResult r = run_preserving({"rename", "dirs"}, RunAs::kNobody, 1);
  EXPECT_NE(r.err.find(native("Error creating dir: 'SMSRen/Shooters'\n")), std::string::npos)
      << r.err;
  // The grouped image cannot reach its missing folder and stays; the other is refused by the
  // read-only SMSRen and goes to the duplicates folder.
  EXPECT_EQ(
      names_of(box.images()),
      (std::set<std::string>{"ace.sms", "SMSDupes/Alex Kidd in Miracle World (UE) (v1) [!].sms"}));
}

TEST_F(RenameSafety, GroupFolderBlockedByAFile) {
  box.write_config("[SMS]\nAces:Shooters\n");
  box.write("SMSRen/Shooters", std::string("a file where the folder should be"));
  box.write("ace.sms", known_image(kAce));
  run_preserving({"rename", "dirs"}, RunAs::kSelf, 1);
  EXPECT_EQ(box.read("SMSRen/Shooters"), "a file where the folder should be");
  EXPECT_EQ(names_of(box.images()), (std::set<std::string>{"ace.sms", "SMSRen/Shooters"}));
}

TEST_F(RenameSafety, GatherToAMissingFolderLeavesEveryFile) {
  PELMORA_SKIP_POSIX_ONLY(kRunsAsNobody);
  // User 65534's gather folder lies below its home directory, which normally does not exist.
  const passwd* pw = getpwuid(65534);
  if (pw == nullptr || pw->pw_dir == nullptr) GTEST_SKIP() << "no user 65534";
  const std::string gather = std::string(pw->pw_dir) + "/e-book/t/";
  if (fs::exists(gather)) GTEST_SKIP() << gather << " exists";
  box.write("ace.sms", known_image(kAce));
  box.write("Sub/unknown.sms", make_image(32768, 0x0badf00d));
  box.give_to_nobody();
  const RunResult r = run_preserving({"movei"}, RunAs::kNobody, 1);
  EXPECT_EQ(names_of(box.images()), (std::set<std::string>{"ace.sms", "Sub/unknown.sms"}));
  EXPECT_NE(r.out.find("Moving ace.sms to " + gather + "ace.sms\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Moving unknown.sms to " + gather + "unknown.sms\n"), std::string::npos)
      << r.out;
  EXPECT_FALSE(box.exists("SMSRen"));
}

}  // namespace
}  // namespace pelmora::test
